// Delay files: which candidate name is loaded, which record a second gets,
// and the lines that end the program when a file is missing or unusable.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/util.h"
#include "delay/delay.h"
#include "test_support.h"

namespace {

constexpr int64_t kNoon = 1289995200;  // 2010/321 12:00:00 UTC

// A record whose every value is derived from `marker`, so that a loaded
// record tells which file and which position it came from.
Apriori record(uint32_t sec, uint32_t nsec, double marker) {
    Apriori r;
    r.epoch_sec = sec;
    r.epoch_nsec = nsec;
    r.delay = marker * 1e-3;
    r.rate = -marker * 1e-9;
    r.acel = marker * 1e-12;
    r.jerk = -marker * 1e-15;
    r.snap = marker * 1e-18;
    return r;
}

std::string bytes_of(const std::vector<Apriori>& records) {
    std::string bytes(records.size() * sizeof(Apriori), '\0');
    if (!records.empty()) std::memcpy(bytes.data(), records.data(), bytes.size());
    return bytes;
}

// The delay of a record made with `marker`.
double delay_of(double marker) { return record(0, 0, marker).delay; }

bool same(const Apriori& a, const Apriori& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class GeoFiles : public testing::Test {
protected:
    TempDir dir;

    // One process at 2010/321 12:00:00 with stations ST1, ST2, ... and
    // streams X01, X02, ... whose sources are 3C84, 3C85, ...
    void SetUp() override {
        reset_context();
        ctx.geo_dir = dir.path;
        ctx.current_process.epoch = kNoon;
        ctx.scheduled_epoch = kNoon;
        set_counts(1, 1);
    }
    void TearDown() override {
        free_geo_files();
        reset_context();
    }

    void set_counts(int stations, int streams) {
        ctx.station_count = stations;
        ctx.stream_count = streams;
        for (int s = 0; s < stations; s++) {
            std::string name = "ST" + std::to_string(s + 1);
            copy_text(ctx.station_table[s].name, 16, name);
        }
        for (int p = 0; p < streams; p++) {
            copy_text(ctx.stream_table[p].label, 16, strprintf("X%02d", p + 1));
            copy_text(ctx.source_table[p].name, 16, "3C" + std::to_string(84 + p));
        }
    }

    // Writes a delay file under `name` relative to the delay directory.
    void write_geo(const std::string& name, const std::vector<Apriori>& records) {
        write_file(dir.file(name), bytes_of(records));
    }

    // Loads the files and returns the record of (s, p) for second t.
    Apriori load_and_lookup(int s, int p, int64_t t) {
        load_geo_files();
        Apriori out;
        EXPECT_EQ(lookup_geo_file(&out, s, p, t), &out);
        return out;
    }

    // Runs load_geo_files in a child whose standard output goes to its
    // standard error, so that the death test sees the line.
    static void load_to_stderr() {
        dup2(2, 1);
        load_geo_files();
    }
};

// The six names of station ST1, stream X01 (source 3C84) at 2010/321 12:00:00.
const char* const kCandidates[6] = {
    "ST1_2010/321 12:00:00_X01.geo", "ST1_2010/321 12:00:00_3C84.geo", "ST1_YYYYDDDHHMMSS_X01.geo",
    "ST1_YYYYDDDHHMMSS_3C84.geo",    "ST1_2010/321 12:00:00.geo",      "ST1_YYYYDDDHHMMSS.geo",
};

}  // namespace

TEST_F(GeoFiles, NearestRecordWithTheTieToTheLaterOne) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, uint32_t>> times;  // seconds, nanoseconds
        int64_t t;
        int expected;
        bool line;  // the level-2 line is printed
    };
    const std::vector<std::pair<uint32_t, uint32_t>> three = {{100, 0}, {110, 0}, {120, 0}};
    const std::vector<std::pair<uint32_t, uint32_t>> five = {{100, 0}, {102, 0}, {104, 0}, {106, 0}, {108, 0}};
    const Case cases[] = {
        {"before the first", three, 99, 0, false},
        {"long before the first", three, -4000000000LL, 0, false},
        {"after the last", three, 121, 2, false},
        {"long after the last", three, 10000000000LL, 2, false},
        {"exact first", three, 100, 0, true},
        {"exact middle", three, 110, 1, true},
        {"exact last", three, 120, 2, true},
        {"nearer the earlier", three, 104, 0, true},
        {"nearer the later", three, 116, 2, true},
        {"midway between two", {{100, 0}, {102, 0}}, 101, 1, true},
        {"midway, low half", five, 101, 1, true},
        {"midway, high half", five, 107, 4, true},
        {"10.0 s and 11.9 s", {{10, 0}, {11, 900000000}}, 11, 1, true},
        {"10.9 s and 12.0 s", {{10, 900000000}, {12, 0}}, 11, 0, true},
        {"first record within the second", {{11, 500000000}, {12, 0}}, 11, 0, false},
        {"last record within the second", {{9, 0}, {10, 500000000}}, 11, 1, false},
        {"one record, before", {{100, 0}}, 50, 0, false},
        {"one record, exact", {{100, 0}}, 100, 0, true},
        {"one record, after", {{100, 0}}, 150, 0, false},
    };
    for (const Case& c : cases) {
        std::vector<Apriori> records;
        for (size_t i = 0; i < c.times.size(); i++)
            records.push_back(record(c.times[i].first, c.times[i].second, static_cast<double>(i + 1)));
        write_geo(kCandidates[5], records);
        ctx.log_level = 2;
        testing::internal::CaptureStdout();
        Apriori out = load_and_lookup(0, 0, c.t);
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(same(out, records[static_cast<size_t>(c.expected)])) << c.what << ": got " << out.delay * 1e3;
        EXPECT_EQ(ctx.geo_record_counts[0][0], static_cast<int64_t>(records.size())) << c.what;
        EXPECT_EQ(printed.empty(), !c.line) << c.what << ": " << printed;
        free_geo_files();
    }
}

TEST_F(GeoFiles, SearchOfALongFileAgreesWithAScanOfEveryRecord) {
    // 1000 records at uneven steps of 1 to 4 s with varying nanoseconds.
    std::vector<Apriori> records;
    uint32_t sec = 1000;
    for (int i = 0; i < 1000; i++) {
        uint32_t nsec = static_cast<uint32_t>((i * 379) % 4) * 250000000u;
        records.push_back(record(sec, nsec, i + 1));
        sec += 1 + static_cast<uint32_t>((i * 7) % 4);
    }
    write_geo(kCandidates[5], records);
    load_geo_files();
    auto time_of = [](const Apriori& r) { return r.epoch_sec + r.epoch_nsec * 1e-9; };
    for (int64_t t = 990; t < sec + 10; t++) {
        size_t best = 0;
        for (size_t i = 1; i < records.size(); i++) {
            double x = static_cast<double>(t);
            if (std::fabs(time_of(records[i]) - x) <= std::fabs(time_of(records[best]) - x)) best = i;
        }
        Apriori out;
        lookup_geo_file(&out, 0, 0, t);
        ASSERT_TRUE(same(out, records[best])) << "t=" << t << " got " << out.delay * 1e3 << " want " << best + 1;
    }
}

TEST_F(GeoFiles, LevelTwoLineShowsTheChosenRecord) {
    std::vector<Apriori> records = {record(kNoon - 2, 0, 1), record(kNoon, 5, 2), record(kNoon + 2, 0, 3)};
    write_geo(kCandidates[5], records);
    load_geo_files();
    for (int level = 0; level <= 3; level++) {
        ctx.log_level = level;
        testing::internal::CaptureStdout();
        Apriori out;
        lookup_geo_file(&out, 0, 0, kNoon);
        std::string printed = testing::internal::GetCapturedStdout();
        if (level < 2)
            EXPECT_EQ(printed, "");
        else
            EXPECT_EQ(printed,
                      "ZEMO3 : [level-2] apri[     ST1@2010/321 12:00:00.000000005 "
                      "+2.0000000e-03,-2.0000000e-09,+2.0000000e-12,-2.0000000e-15,+2.0000000e-18]\n");
    }
}

TEST_F(GeoFiles, PartialRecordAtTheEndIsIgnored) {
    std::string bytes = bytes_of({record(100, 0, 1), record(200, 0, 2)}) + std::string("\x01\x02\x03\x04", 4);
    ASSERT_EQ(bytes.size(), 100u);
    write_file(dir.file(kCandidates[5]), bytes);
    load_geo_files();
    EXPECT_EQ(ctx.geo_record_counts[0][0], 2);
    Apriori out;
    lookup_geo_file(&out, 0, 0, 1000);
    EXPECT_TRUE(same(out, record(200, 0, 2)));
    lookup_geo_file(&out, 0, 0, 200);
    EXPECT_TRUE(same(out, record(200, 0, 2)));
}

TEST_F(GeoFiles, FirstExistingCandidateIsLoaded) {
    // Candidates k .. 6 exist; the file of candidate k must be the one read.
    for (int k = 0; k < 6; k++) {
        TempDir fresh;
        ctx.geo_dir = fresh.path;
        for (int j = k; j < 6; j++) write_file(fresh.file(kCandidates[j]), bytes_of({record(100, 0, j + 1)}));
        Apriori out = load_and_lookup(0, 0, 100);
        EXPECT_EQ(out.delay, delay_of(k + 1)) << "first candidate present: " << k + 1;
        free_geo_files();
    }
}

TEST_F(GeoFiles, StreamAndStationNamesServeTheirStreams) {
    // ST1: its own file for X01 (name 1) and the per-station timed name 5
    // for the other streams; ST2: only the fixed per-station name 6.
    set_counts(2, 3);
    write_geo("ST1_2010/321 12:00:00_X01.geo", {record(100, 0, 11)});
    write_geo("ST1_2010/321 12:00:00.geo", {record(100, 0, 15)});
    write_geo("ST2_YYYYDDDHHMMSS.geo", {record(100, 0, 26), record(101, 0, 27)});
    load_geo_files();
    const double expected[2][3] = {{11, 15, 15}, {26, 26, 26}};
    for (int s = 0; s < 2; s++) {
        for (int p = 0; p < 3; p++) {
            Apriori out;
            lookup_geo_file(&out, s, p, 50);
            EXPECT_EQ(out.delay, delay_of(expected[s][p])) << "station " << s << " stream " << p;
        }
    }
    // A per-station file is loaded once for each stream.
    EXPECT_EQ(ctx.geo_record_counts[1][0], 2);
    EXPECT_EQ(ctx.geo_record_counts[1][2], 2);
    EXPECT_NE(ctx.geo_records[1][0], ctx.geo_records[1][1]);
    EXPECT_NE(ctx.geo_records[0][1], ctx.geo_records[0][2]);
}

TEST_F(GeoFiles, TimedNamesCarryTheEpochAsRun) {
    // The window moved the process to 12:10:00; the schedule said 12:00:00.
    ctx.current_process.epoch = kNoon + 600;
    write_geo("ST1_2010/321 12:00:00_X01.geo", {record(100, 0, 1)});
    write_geo("ST1_2010/321 12:10:00_X01.geo", {record(100, 0, 2)});
    EXPECT_EQ(load_and_lookup(0, 0, 100).delay, delay_of(2));
    free_geo_files();

    // Without a timed name for 12:10:00, a fixed name serves whatever the epoch.
    std::filesystem::remove(dir.file("ST1_2010/321 12:10:00_X01.geo"));
    write_geo("ST1_YYYYDDDHHMMSS_3C84.geo", {record(100, 0, 4)});
    EXPECT_EQ(load_and_lookup(0, 0, 100).delay, delay_of(4));
}

TEST_F(GeoFiles, LongDirectoryNamesAreNotCut) {
    std::string deep = dir.path;
    for (int i = 0; i < 12; i++) deep += "/" + std::string(30, static_cast<char>('a' + i));
    ASSERT_GT(deep.size(), 300u);
    ctx.geo_dir = deep;
    write_file(deep + "/ST1_YYYYDDDHHMMSS.geo", bytes_of({record(100, 0, 9)}));
    EXPECT_EQ(load_and_lookup(0, 0, 100).delay, delay_of(9));
}

TEST_F(GeoFiles, ReleaseClearsEveryImage) {
    set_counts(2, 2);
    write_geo("ST1_YYYYDDDHHMMSS.geo", {record(100, 0, 1)});
    write_geo("ST2_YYYYDDDHHMMSS.geo", {record(100, 0, 2)});
    load_geo_files();
    free_geo_files();
    for (int s = 0; s < 2; s++) {
        for (int p = 0; p < 2; p++) {
            EXPECT_EQ(ctx.geo_records[s][p], nullptr);
            EXPECT_EQ(ctx.geo_record_counts[s][p], 0);
        }
    }
    // The next process loads afresh.
    write_geo("ST2_YYYYDDDHHMMSS.geo", {record(100, 0, 3)});
    EXPECT_EQ(load_and_lookup(1, 1, 100).delay, delay_of(3));
}

TEST_F(GeoFiles, MissingFileNamesTheSixthCandidate) {
    EXPECT_EXIT(load_to_stderr(), testing::ExitedWithCode(1),
                "ZEMO3 : \\[ERROR\\] fopen\\('" + regex_literal(dir.path) +
                    "/ST1_YYYYDDDHHMMSS\\.geo'\\) -> No such file or directory <ZEMO:[0-9]+>\n");
    // The second station lacks its file while the first has one.
    set_counts(2, 1);
    write_geo(kCandidates[0], {record(100, 0, 1)});
    EXPECT_EXIT(load_to_stderr(), testing::ExitedWithCode(1),
                "ZEMO3 : \\[ERROR\\] fopen\\('" + regex_literal(dir.path) +
                    "/ST2_YYYYDDDHHMMSS\\.geo'\\) -> No such file or directory <ZEMO:[0-9]+>\n");
}

TEST_F(GeoFiles, FileShorterThanOneRecordEndsTheProgram) {
    for (size_t size : {size_t{0}, size_t{47}}) {
        write_file(dir.file(kCandidates[2]), std::string(size, '\x11'));
        EXPECT_EXIT(load_to_stderr(), testing::ExitedWithCode(1),
                    "ZEMO3 : \\[ERROR\\]  fread\\('" + regex_literal(dir.file(kCandidates[2])) +
                        "'\\) -> shorter than one record <ZEMO:[0-9]+>\n")
            << size;
    }
}

TEST_F(GeoFiles, FileThatCannotBeOpenedEndsTheProgram) {
    // A socket exists for stat but cannot be opened as a file, even by root.
    const std::string path = dir.file(kCandidates[5]);
    const int fd = bind_unix_socket(path);
    ASSERT_GE(fd, 0);
    EXPECT_EXIT(load_to_stderr(), testing::ExitedWithCode(1),
                "ZEMO3 : \\[ERROR\\]  fopen\\('" + regex_literal(path) + "'\\) -> No such device or address <ZEMO:[0-9]+>\n");
    close(fd);
}

TEST_F(GeoFiles, ReadOfFewerBytesThanTheSizeEndsTheProgram) {
    // A directory under the name: its status reports a size, its read fails.
    std::string path = dir.file(kCandidates[5]);
    std::filesystem::create_directories(path);
    for (int i = 0; i < 8; i++) write_file(path + "/entry-with-a-long-name-" + std::to_string(i), "x");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    if (st.st_size < 48) GTEST_SKIP() << "directories report no size on this file system";
    EXPECT_EXIT(load_to_stderr(), testing::ExitedWithCode(1),
                "ZEMO3 : \\[ERROR\\]  fread\\('" + regex_literal(path) + "'\\) -> Is a directory <ZEMO:[0-9]+>\n");
}

TEST_F(GeoFiles, FileDeliveringLessThanItsSizeEndsTheProgram) {
    // Kernel attribute files report a page as their size and deliver a few
    // bytes without an error.
    const std::string source = "/sys/devices/system/cpu/online";
    struct stat st;
    if (stat(source.c_str(), &st) != 0 || st.st_size < 48) GTEST_SKIP() << "no such attribute file here";
    std::string path = dir.file(kCandidates[5]);
    std::filesystem::create_symlink(source, path);
    EXPECT_EXIT(load_to_stderr(), testing::ExitedWithCode(1),
                "ZEMO3 : \\[ERROR\\]  fread\\('" + regex_literal(path) +
                    "'\\) -> fewer bytes than the file's size <ZEMO:[0-9]+>\n");
}
