// The process loop: clipping to the window, check mode, real-time mode,
// skipped processes, and the exit status of whole runs.
#include <filesystem>
#include <chrono>
#include <ctime>

#include "schedule_fixture.h"

// Each case clips a process of length n from epoch e to the window [w0, w1), which is half-open: a
// process ending at w0 or starting at w1 does not run. For "starts 10 s early", e = t0 - 10 and n
// = 30 cover t0 - 10 to t0 + 20, so the kept part is epoch t0 with length 20.
TEST(Clipping, ToTheCommandLineWindow) {
    const int64_t t0 = 1290340800;  // 2010/321 12:00:00
    const int64_t len = 3600;
    // d1 lies 2147483647 s after d0, so the default window reaches past the 32-bit signed range.
    // For "runs past 2038", e = d1 - 7 with n = 30 keeps 7 s.
    const int64_t d0 = 43200, d1 = 43200 + 2147483647LL;  // the default window
    struct Case { const char* what; int64_t w0, w1, e; uint32_t n; bool runs; int64_t e_out; uint32_t n_out; };
    const Case cases[] = {
        {"ends exactly at the start", t0, t0 + len, t0 - 30, 30, false, 0, 0},
        {"ends before the start", t0, t0 + len, t0 - 31, 30, false, 0, 0},
        {"starts 10 s early", t0, t0 + len, t0 - 10, 30, true, t0, 20},
        {"runs 5 s into the end", t0, t0 + len, t0 + len - 5, 30, true, t0 + len - 5, 5},
        {"starts at the end", t0, t0 + len, t0 + len, 30, false, 0, 0},
        {"starts after the end", t0, t0 + len, t0 + len + 100, 30, false, 0, 0},
        {"wholly inside", t0, t0 + len, t0 + 100, 30, true, t0 + 100, 30},
        {"the window exactly", t0, t0 + len, t0, 3600, true, t0, 3600},
        {"covers the window", t0, t0 + len, t0 - 100, 4000, true, t0, 3600},
        {"empty process inside", t0, t0 + len, t0 + 100, 0, false, 0, 0},
        {"window of length 0", t0, t0, t0 - 10, 30, false, 0, 0},
        {"window of negative length", t0, t0 - 5, t0 - 10, 30, false, 0, 0},
        {"default window, inside", d0, d1, t0, 600, true, t0, 600},
        {"default window, ends at its end", d0, d1, d1 - 30, 30, true, d1 - 30, 30},
        {"default window, runs past 2038", d0, d1, d1 - 7, 30, true, d1 - 7, 7},
        {"default window, before noon of 1970", d0, d1, d0 - 1, 2, true, d0, 1},
        {"longest length", t0, t0 + len, t0 - 10, 4294967295u, true, t0, 3600},
    };
    // Epoch and length are checked only when the process runs, so a refused case may leave them in
    // any state.
    for (const Case& c : cases) {
        Process p{};
        p.epoch = c.e;
        p.length = c.n;
        EXPECT_EQ(clip_process(p, c.w0, c.w1), c.runs) << c.what;
        if (c.runs) {
            EXPECT_EQ(p.epoch, c.e_out) << c.what;
            EXPECT_EQ(p.length, c.n_out) << c.what;
        }
    }
}

// Check mode moves the epoch by n / 2, rounded down, and keeps one second. For n = 11 the shift is
// 5, and for n = 2 it is 1. The largest length gives 2147483647, with no overflow.
TEST(CheckMode, KeepsTheMiddleSecond) {
    struct Case { uint32_t n; int64_t shift; };
    for (Case c : {Case{10, 5}, Case{1, 0}, Case{11, 5}, Case{2, 1}, Case{4294967295u, 2147483647}}) {
        Process p{};
        p.epoch = 1000;
        p.length = c.n;
        apply_check_mode(p);
        EXPECT_EQ(p.epoch, 1000 + c.shift) << c.n;
        EXPECT_EQ(p.length, 1u) << c.n;
    }
}

// The scan ended 10 s ago, more than the 4 s hold, so the wait must return almost at once.
TEST(RealTime, AScanLongOverRunsAtOnce) {
    Process p{};
    p.epoch = static_cast<int64_t>(time(nullptr)) - 100;
    p.length = 90;  // ended 10 s ago
    auto start = std::chrono::steady_clock::now();
    wait_for_scan_end(p);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

namespace {

// What the loop handed over for each process it ran.
struct Ran {
    // Number of the process in the schedule, read from ctx.process_number.
    int number;
    int64_t epoch;
    uint32_t length;
    // Wall-clock time of the callback, used to check the real-time hold.
    int64_t at;            // time of the hand-over, Unix seconds
    std::string raw_name;  // station 0's raw file name
    int32_t stations;
};
// The callback stores into this file-scope vector. LoopTest::run clears it before each loop.
std::vector<Ran> ran;

// Reads the shared ctx as the loop has set it for the current process. Indexing raw_file_names[0]
// assumes at least one station.
bool record(const Process& p) {
    ran.push_back({ctx.process_number, p.epoch, p.length, static_cast<int64_t>(time(nullptr)), ctx.raw_file_names[0],
                   ctx.station_count});
    return true;
}

}  // namespace

class LoopTest : public ScheduleTest {
protected:
    int refused = 0;
    // Stderr is captured only around process_loop, so err holds that loop's messages alone.
    // refused is the loop's return value, which equals the number of skipped processes in these
    // tests.
    void run(const RunOptions& options) {
        ran.clear();
        testing::internal::CaptureStderr();
        refused = process_loop(xpath, options, record);
        err = testing::internal::GetCapturedStderr();
    }
};

// The second process names station Z, which the schedule does not define. It is skipped with one
// error, while the others still run and keep their schedule numbers, 1 and 3.
TEST_F(LoopTest, FaultyProcessIsSkippedAndCounted) {
    Sched s;
    s.process = Sched::process_xml("2010/321 12:00:00", "10", "SRC", "AB") +
                Sched::process_xml("2010/321 12:00:00", "10", "SRC", "AZ") +
                Sched::process_xml("2010/321 12:01:00", "20", "SRC", "A");
    raw("ALPHA_2010321120100.raw");
    load(s);
    run(RunOptions{});
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(without_line(err), "ZEMO3 : [ERROR] station[@key='Z']           -> not assigned <schedule:L>\n");
    ASSERT_EQ(ran.size(), 2u);
    EXPECT_EQ(ran[0].number, 1);
    EXPECT_EQ(ran[0].length, 10u);
    EXPECT_EQ(ran[0].stations, 2);
    EXPECT_EQ(ran[1].number, 3);
    EXPECT_EQ(time_text(ran[1].epoch), "2010/321 12:01:00");
    EXPECT_EQ(ran[1].stations, 1);
}

// The window 12:00:00 + 2100 s ends at 12:35:00. Process 1 is cut to 12:00:00 + 20 s, and process
// 3 from 600 s to 300 s.
TEST_F(LoopTest, WindowAndCheckModeChangeTheRunButNotTheStamp) {
    Sched s;
    s.process = Sched::process_xml("2010/321 11:59:50", "30", "SRC", "A") +  // clipped to 12:00:00 + 20
                Sched::process_xml("2010/321 11:00:00", "60", "SRC", "A") +  // wholly before: skipped
                Sched::process_xml("2010/321 12:30:00", "600", "SRC", "A");  // cut at 12:35:00
    raw("ALPHA_2010321115950.raw");
    raw("ALPHA_2010321110000.raw");
    raw("ALPHA_2010321123000.raw");
    load(s);
    RunOptions options;
    ASSERT_TRUE(parse_time_text("2010/321 12:00:00", &options.window_start));
    options.window_length = 2100;
    run(options);
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(err, "");
    ASSERT_EQ(ran.size(), 2u);
    EXPECT_EQ(ran[0].number, 1);
    EXPECT_EQ(time_text(ran[0].epoch), "2010/321 12:00:00");
    EXPECT_EQ(ran[0].length, 20u);
    // The raw file name keeps the unclipped schedule epoch, 11:59:50.
    EXPECT_EQ(ran[0].raw_name, "ALPHA_2010321115950.raw");  // the schedule's epoch
    EXPECT_EQ(ran[1].number, 3);
    EXPECT_EQ(ran[1].length, 300u);

    options.check_mode = true;
    run(options);
    ASSERT_EQ(ran.size(), 2u);
    // Check mode works on the clipped spans. 20 s gives +10, and 300 s from 12:30:00 gives +150,
    // which is 12:32:30.
    EXPECT_EQ(time_text(ran[0].epoch), "2010/321 12:00:10");  // middle of the clipped 20 s
    EXPECT_EQ(ran[0].length, 1u);
    EXPECT_EQ(time_text(ran[1].epoch), "2010/321 12:32:30");
    EXPECT_EQ(ran[1].length, 1u);
    // After the run, ctx still holds process 3's scheduled epoch, 12:30:00, which is 150 s before
    // the handed-over epoch.
    EXPECT_EQ(ctx.scheduled_epoch, ran[1].epoch - 150);  // the schedule's epoch is kept for the reader

    // A zero-length window runs nothing and refuses nothing.
    options.window_length = 0;
    run(options);
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(refused, 0);
}

TEST_F(LoopTest, RealTimeModeHoldsTheProcessUntilFourSecondsAfterItsEnd) {
    const int64_t now = static_cast<int64_t>(time(nullptr));
    // A 10 s scan that began 8 s ago; in check mode its middle second
    // E + 5 = now - 3 ends at now - 2, so it is held until now + 2.
    const int64_t epoch = now - 8;
    const std::string stamp = stamp_text(epoch);
    raw("ALPHA_" + stamp + ".raw");
    Sched s;
    s.process = Sched::process_xml(time_text(epoch), "10", "SRC", "A");
    load(s);
    ctx.realtime_mode = true;
    RunOptions options;
    options.check_mode = true;
    run(options);
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0].epoch, epoch + 5);
    // The handed-over second is epoch + 5 and ends at epoch + 6, so the hand-over must come no
    // earlier than 4 s after that end.
    EXPECT_GE(ran[0].at, ran[0].epoch + 1 + 4);
}

// A schedule with no process, or one whose root is not schedule, runs nothing and reports no
// error.
TEST_F(LoopTest, ScheduleWithoutProcessesOrWithAnotherRoot) {
    load("<schedule><station key='A'/></schedule>");
    run(RunOptions{});
    EXPECT_TRUE(ran.empty());
    load("<plan><process><epoch>2010/321 12:00:00</epoch></process></plan>");
    run(RunOptions{});
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(err, "");
}

// Runs the executable with dir as its working directory. Raw files exist only for stations ALPHA
// and BRAVO at 12:00:00.
TEST(Executable, ExitStatusOfWholeRuns) {
    TempDir dir;
    Sched s;
    write_file(dir.file("raw-file/ALPHA_2010321120000.raw"), "");
    write_file(dir.file("raw-file/BRAVO_2010321120000_u1.raw"), "");
    std::string good = s.process;
    s.process = good + Sched::process_xml("2010/321 12:00:00", "10", "SRC", "AC") + good;
    write_file(dir.file("three.xml"), s.xml());
    s.process = good;
    write_file(dir.file("one.xml"), s.xml());
    write_file(dir.file("other-root.xml"), "<plan><process/></plan>");
    std::filesystem::create_directories(dir.file("cor-file"));

    // Check mode keeps each run to one correlated second.
    RunResult three = run_zemo3({"--schedule=three.xml", "--cpu=2", "--check"}, dir.path);
    // One unassigned station C in the middle process is enough to make the whole run's status 1.
    EXPECT_EQ(three.status, 1);
    EXPECT_EQ(without_line(three.err), "ZEMO3 : [ERROR] station[@key='C']           -> not assigned <schedule:L>\n");

    // The separate-argument form of --schedule is accepted, and a stray positional word does not
    // fail the run.
    RunResult one = run_zemo3({"--schedule", "one.xml", "stray-word", "--check"}, dir.path);
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.err, "");

    // With C removed, the same three-process schedule finishes with status 0 and no message.
    RunResult removed = run_zemo3({"--schedule=three.xml", "--remove=C", "--check"}, dir.path);
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(removed.err, "");

    // A file whose root is not schedule runs nothing and exits with 0.
    RunResult other = run_zemo3({"--schedule=other-root.xml"}, dir.path);
    EXPECT_EQ(other.status, 0);
    EXPECT_EQ(other.err, "");

    // The raw directory given on the command line is where files are tested.
    RunResult elsewhere = run_zemo3({"--schedule=one.xml", "--raw-file=nowhere"}, dir.path);
    // The raw file is looked for under the given directory, so the stat failure there gives status
    // 1.
    EXPECT_EQ(elsewhere.status, 1);
    EXPECT_EQ(without_line(elsewhere.err),
              "File : stat('nowhere/ALPHA_2010321120000.raw') -> No such file or directory <schedule:L>\n");
}
