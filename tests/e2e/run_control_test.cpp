// The process loop end to end on small simulated scans: record counts and
// file sizes, output 0, check mode, the command-line window, a faulty
// process among good ones, real-time mode, log levels and a process left
// without stations.  Where a test says "the right data", it looks for
// fringes: station B's clock runs 1e-4 s/s fast, so each second of its
// recording lies 25.6 samples further behind, and a second read from the
// wrong place leaves no fringes.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "common/util.h"
#include "fringes.h"
#include "simulate.h"
#include "test_support.h"

namespace {

constexpr uint32_t kSpeed = 256000;   // samples per second, one channel
constexpr double kClockDelayB = 20e-6;  // s
constexpr double kClockRateB = 1e-4;    // s/s: 25.6 samples a second
constexpr const char* kEpochText = "2024/100 12:00:00";
constexpr int kDataSeconds = 4;

int64_t epoch_of(const char* text) {
    int64_t t = 0;
    parse_time_text(text, &t);
    return t;
}

// Two stations at the geocentre, 2-bit single-channel terminals, recording
// a band of tones of period 512 samples at baseband (stream frequency 0,
// no fringe rotation), with analogue correlation 0.5; B behind by its clock.
SimStation small_station(int i, int64_t clock_epoch) {
    SimStation st;
    st.speed = kSpeed;
    st.bits = 2;
    st.channels = 1;
    st.noise_variance = noise_for_correlation(0.5);
    st.noise_seed = 10 + static_cast<uint64_t>(i);
    st.bands = {SimBand{0, 7, 512, 0.0, false}};
    if (i == 1) {
        Clock c{};
        c.epoch_sec = static_cast<uint32_t>(clock_epoch);
        c.delay = kClockDelayB;
        c.rate = kClockRateB;
        st.delay = model_delay(c);
    }
    return st;
}

const char* const kNames[2] = {"ALPHA", "BRAVO"};

// Writes both stations' raw files of `seconds` seconds from `epoch`, named
// with the stamp of `epoch`, into `raw`.
void write_small_data(const std::string& raw, int64_t epoch, int seconds) {
    std::filesystem::create_directories(raw);
    for (int i = 0; i < 2; i++)
        write_raw_file(raw + "/" + raw_file_name(kNames[i], epoch), small_station(i, epoch), epoch, seconds);
}

// The stations, terminal, clocks (of the epoch `clock_epoch`) and source,
// around the processes and streams given.
std::string small_schedule(const std::string& processes, const std::string& streams,
                           const std::string& clock_epoch = kEpochText) {
    return schedule_xml(processes + station_xml('A', "ALPHA", "T2") + station_xml('B', "BRAVO", "T2") +
                        terminal_xml("T2", kSpeed, 1, 2, "-3.3359,-1.0,1.0,3.3359") +
                        clock_xml('A', clock_epoch, 0.0) + clock_xml('B', clock_epoch, kClockDelayB, kClockRateB) +
                        streams + source_xml("SRC", "06h00m00.0", "+30d00'00.0"));
}

std::string one_stream(int fft = 256, int output = 1) { return stream_xml("BB", 0.0, 1, fft, output); }

// A scratch directory with the 4-second scan's raw files from 2024/100
// 12:00:00 and an empty correlation directory.
struct SmallRun {
    TempDir dir;
    int64_t epoch = epoch_of(kEpochText);
    SmallRun() {
        write_small_data(raw(), epoch, kDataSeconds);
        std::filesystem::create_directories(cor());
    }
    std::string raw() const { return dir.file("raw"); }
    std::string cor() const { return dir.file("cor"); }

    // Runs zemo3 on the schedule text with the given further options.
    RunResult run(const std::string& schedule, std::vector<std::string> options = {}) const {
        write_file(dir.file("s.xml"), schedule);
        std::vector<std::string> args = {"--schedule=" + dir.file("s.xml"), "--raw-file=" + raw(),
                                         "--cor-file=" + cor(), "--cpu=2"};
        args.insert(args.end(), options.begin(), options.end());
        return run_zemo3(args);
    }

    CorFile file(int j, int k, int64_t stamp, const std::string& label = "BB") const {
        return read_cor_file(cor() + "/" + cor_file_name(kNames[j], kNames[k], stamp, label));
    }
};

// True when records first .. first + count - 1 of the A-B file show the
// fringes of the simulated signal: a flat phase near zero and most of the
// amplitude (about 0.43; data read a second off give about 0.01).
bool fringes_present(const SmallRun& run, int64_t stamp, size_t first, size_t count, std::string* what,
                     const std::string& label = "BB") {
    const Fringe f = measure_fringe(run.file(0, 1, stamp, label), run.file(0, 0, stamp, label),
                                    run.file(1, 1, stamp, label), first, count);
    *what = strprintf("delay %+.3f samples, phase %+.3f rad, amplitude %.3f", f.delay, f.phase, f.amplitude);
    return std::fabs(f.delay) < 0.1 && std::fabs(f.phase) < 0.1 && f.amplitude > 0.35;
}

int count_lines(const std::string& text, const std::string& prefix) {
    int n = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (text.compare(at, prefix.size(), prefix) == 0) n++;
        at = end + 1;
    }
    return n;
}

}  // namespace

TEST(EndToEnd, RecordCountsAndFileSizesPerStream) {
    SmallRun run;
    struct StreamCase {
        const char* label;
        int fft;
        int output;
    };
    // Different ffts share the spectra sized for the largest; output 0
    // leaves header-only files.
    const StreamCase streams[] = {{"S256", 256, 3}, {"S512", 512, 1}, {"S1024", 1024, 0}};
    std::string xml;
    for (const StreamCase& s : streams) xml += stream_xml(s.label, 0.0, 1, s.fft, s.output);
    const int length = 3;
    RunResult r = run.run(small_schedule(process_xml(kEpochText, length, "SRC", "AB"), xml));
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    std::vector<std::string> expected_names;
    for (int j = 0; j < 2; j++)
        for (int k = j; k < 2; k++)
            for (const StreamCase& s : streams) {
                expected_names.push_back(cor_file_name(kNames[j], kNames[k], run.epoch, s.label));
                const CorFile f = run.file(j, k, run.epoch, s.label);
                const int records = length * s.output;
                SCOPED_TRACE(expected_names.back());
                EXPECT_EQ(f.size, 256u + static_cast<size_t>(records) * (128 + 4 * s.fft));
                EXPECT_EQ(f.header.record_count, records);
                EXPECT_EQ(f.header.process_number, 1);
                EXPECT_EQ(f.header.fft, s.fft);
                EXPECT_EQ(f.header.speed, kSpeed);
                ASSERT_EQ(f.records.size(), static_cast<size_t>(records));
                // Second by second, and within a second period 0 to O - 1.
                for (int i = 0; i < records; i++) {
                    const CorRecordHeader& h = f.records[static_cast<size_t>(i)].header;
                    const int v = i % s.output;
                    EXPECT_EQ(h.start_sec, static_cast<int32_t>(run.epoch + i / s.output)) << i;
                    EXPECT_EQ(h.end_sec, h.start_sec) << i;
                    EXPECT_EQ(h.start_nsec, static_cast<int32_t>(int64_t{v} * 1000000000 / s.output)) << i;
                    EXPECT_EQ(h.end_nsec, static_cast<int32_t>((int64_t{v} * 1000000000 + 1000000000) / s.output))
                        << i;
                }
            }
    std::sort(expected_names.begin(), expected_names.end());
    EXPECT_EQ(list_dir(run.cor()), expected_names);
    // Each record carries its own period's data.
    std::string what;
    for (size_t i = 0; i < 9; i++)
        EXPECT_TRUE(fringes_present(run, run.epoch, i, 1, &what, "S256")) << i << ": " << what;
    EXPECT_TRUE(fringes_present(run, run.epoch, 0, 3, &what, "S512")) << what;
}

TEST(EndToEnd, CheckModeCorrelatesTheMiddleSecond) {
    SmallRun run;
    RunResult r = run.run(small_schedule(process_xml(kEpochText, kDataSeconds, "SRC", "AB"), one_stream(256, 2)),
                          {"--check"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const int64_t middle = run.epoch + kDataSeconds / 2;
    // Named with the moved epoch, one second of records.
    EXPECT_EQ(list_dir(run.cor()).size(), 3u);
    const CorFile f = run.file(0, 1, middle);
    EXPECT_EQ(f.header.record_count, 2);
    ASSERT_EQ(f.records.size(), 2u);
    EXPECT_EQ(f.records[0].header.start_sec, static_cast<int32_t>(middle));
    EXPECT_EQ(f.records[1].header.start_sec, static_cast<int32_t>(middle));
    std::string what;
    EXPECT_TRUE(fringes_present(run, middle, 0, 2, &what)) << what;
}

TEST(EndToEnd, WindowClippingAProcessReadsItsOwnSeconds) {
    SmallRun run;
    // The scan runs 4 s from the epoch; the window keeps its seconds 1 and 2.
    RunResult r = run.run(small_schedule(process_xml(kEpochText, kDataSeconds, "SRC", "AB"), one_stream()),
                          {"--epoch=2024/100 12:00:01", "--length=2"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const int64_t start = run.epoch + 1;
    EXPECT_EQ(list_dir(run.cor()),
              (std::vector<std::string>{cor_file_name("ALPHA", "ALPHA", start, "BB"),
                                        cor_file_name("ALPHA", "BRAVO", start, "BB"),
                                        cor_file_name("BRAVO", "BRAVO", start, "BB")}));
    const CorFile f = run.file(0, 1, start);
    EXPECT_EQ(f.header.record_count, 2);
    ASSERT_EQ(f.records.size(), 2u);
    EXPECT_EQ(f.records[0].header.start_sec, static_cast<int32_t>(start));
    EXPECT_EQ(f.records[1].header.start_sec, static_cast<int32_t>(start + 1));
    std::string what;
    for (size_t i = 0; i < 2; i++) EXPECT_TRUE(fringes_present(run, start, i, 1, &what)) << i << ": " << what;
}

TEST(EndToEnd, FringeCheckFailsOnTheWrongSecond) {
    // The check that the tests above rely on: the same recording under a
    // name that claims it starts a second later is read one second off,
    // and its fringes are gone.
    SmallRun run;
    const int64_t later = run.epoch + 1;
    for (int i = 0; i < 2; i++)
        std::filesystem::copy_file(run.raw() + "/" + raw_file_name(kNames[i], run.epoch),
                                   run.raw() + "/" + raw_file_name(kNames[i], later));
    RunResult r = run.run(small_schedule(process_xml("2024/100 12:00:01", 2, "SRC", "AB"), one_stream()));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string what;
    for (size_t i = 0; i < 2; i++) {
        EXPECT_FALSE(fringes_present(run, later, i, 1, &what)) << i << ": " << what;
        const Fringe f = measure_fringe(run.file(0, 1, later), run.file(0, 0, later), run.file(1, 1, later), i, 1);
        EXPECT_LT(f.amplitude, 0.05) << i;
    }
}

TEST(EndToEnd, FaultyProcessBetweenTwoGoodOnes) {
    SmallRun run;
    // Process 2 names a station that is not defined; process 3 reads its
    // seconds 2 and 3 from the files that start at the epoch.
    std::string third_files;
    for (int i = 0; i < 2; i++)
        third_files += strprintf("<station key='%c'><file>%s</file></station>", "AB"[i],
                                 raw_file_name(kNames[i], run.epoch).c_str());
    const std::string processes = process_xml(kEpochText, 1, "SRC", "AB") +
                                  process_xml("2024/100 12:00:01", 1, "SRC", "ZA") +
                                  process_xml("2024/100 12:00:02", 2, "SRC", "AB", third_files);
    RunResult r = run.run(small_schedule(processes, one_stream()));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("station[@key='Z']"), std::string::npos) << r.err;
    // Files of processes 1 and 3 only, with their numbers.
    const int64_t third = run.epoch + 2;
    EXPECT_EQ(list_dir(run.cor()).size(), 6u);
    for (int j = 0; j < 2; j++)
        for (int k = j; k < 2; k++) {
            const CorFile first = run.file(j, k, run.epoch), last = run.file(j, k, third);
            EXPECT_EQ(first.header.process_number, 1);
            EXPECT_EQ(first.records.size(), 1u);
            EXPECT_EQ(last.header.process_number, 3);
            EXPECT_EQ(last.records.size(), 2u);
        }
    std::string what;
    EXPECT_TRUE(fringes_present(run, run.epoch, 0, 1, &what)) << what;
    EXPECT_TRUE(fringes_present(run, third, 0, 2, &what)) << what;
    EXPECT_EQ(run.file(0, 1, third).records[0].header.start_sec, static_cast<int32_t>(third));
}

TEST(EndToEnd, RealTimeModeRunsAnEndedScanAndWaitsForARecentOne) {
    {
        SCOPED_TRACE("a scan that ended long ago runs as without the mode");
        SmallRun run;
        RunResult r = run.run(small_schedule(process_xml(kEpochText, 2, "SRC", "AB"), one_stream()), {"--realtime"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(run.file(0, 1, run.epoch).records.size(), 2u);
        std::string what;
        EXPECT_TRUE(fringes_present(run, run.epoch, 0, 2, &what)) << what;
    }
    {
        SCOPED_TRACE("a scan that ended a moment ago waits until 4 s after its end");
        TempDir dir;
        const int64_t epoch = static_cast<int64_t>(time(nullptr)) - 4;   // 1 s long: due at about now + 1
        write_small_data(dir.file("raw"), epoch, 1);
        std::filesystem::create_directories(dir.file("cor"));
        const std::string epoch_text = time_text(epoch);
        write_file(dir.file("s.xml"),
                   small_schedule(process_xml(epoch_text, 1, "SRC", "AB"), one_stream(), epoch_text));
        RunResult r = run_zemo3({"--schedule=" + dir.file("s.xml"), "--raw-file=" + dir.file("raw"),
                                 "--cor-file=" + dir.file("cor"), "--cpu=2", "--realtime"});
        EXPECT_GE(static_cast<int64_t>(time(nullptr)), epoch + 1 + 4);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(read_cor_file(dir.file("cor") + "/" + cor_file_name("ALPHA", "BRAVO", epoch, "BB")).records.size(),
                  1u);
    }
}

TEST(EndToEnd, LogLevelsPrintTheirLines) {
    // 2 stations, 2 s, one stream of output 1: 2 workers of 500 segments.
    struct Case {
        int level;
        int timing, read, apri, param3;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0},
        {1, 2, 0, 0, 0},
        {2, 2, 4, 4, 0},
        {3, 2, 4, 4, 2 * 2 * 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        SmallRun run;
        RunResult r = run.run(small_schedule(process_xml(kEpochText, 2, "SRC", "AB"), one_stream()),
                              {"--message=" + std::to_string(c.level)});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(count_lines(r.out, "ZEMO3 : [LEVEL-0] 観測データ[2024/100 12:00:00,0002<sec>]"), 1);
        EXPECT_EQ(count_lines(r.out, "ZEMO3 : [level-1] 観測データ[2024/100 12:00:00,0001<sec>]"), c.timing / 2);
        EXPECT_EQ(count_lines(r.out, "ZEMO3 : [level-1] 観測データ[2024/100 12:00:01,0001<sec>]"), c.timing / 2);
        EXPECT_EQ(count_lines(r.out, "ZEMO3 : [level-1] "), c.timing);
        EXPECT_EQ(count_lines(r.out, "ZEMO3 : [level-2] fread[File='"), c.read);
        EXPECT_EQ(count_lines(r.out, "ZEMO3 : [level-2] apri["), c.apri);
        EXPECT_EQ(count_lines(r.out, "ZEMO3 : [level-2] param3["), c.param3);
        EXPECT_EQ(count_lines(r.out, "ZEMO3 : [level-2] "), c.read + c.apri + c.param3);
    }
}

// Every station removed: the summary shows the process with no station
// and its streams (a lower-sideband stream lists no special, there being
// no station), then the process is passed over without files.
TEST(EndToEnd, ProcessWithoutStationsIsSummarisedAndSkippedWithoutFiles) {
    SmallRun run;
    RunResult r = run.run(small_schedule(process_xml(kEpochText, 2, "SRC", "AB"),
                                         one_stream() + stream_xml("LL", -8.4e9, 1, 512, 2)),
                          {"--remove=BA"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(list_dir(run.cor()), std::vector<std::string>{});
    EXPECT_EQ(r.out,
              std::string(121, '-') + "\n" +
                  "      Process  :  epoch='2024/100 12:00:00' length=0002 object=SRC stations= "
                  "<ut1utc=+0.000000 cpu=02 pcal=0>\n"
                  "  Stream[001]  :  label=BB       source=SRC      frequency= +0.000000000[GHz] channel=01 "
                  "fft=000256 output=0001[Hz]\n"
                  "  Stream[002]  :  label=LL       source=SRC      frequency= +8.400000000[GHz] channel=01 "
                  "fft=000512 output=0002[Hz]\n"
                  "ZEMO3 : process[0001] has no station to correlate -> skipped\n");
}
