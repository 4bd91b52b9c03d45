// Bad input and write faults end to end: the zemo3 program runs on a small
// simulated scan (two stations, 2 s at 256,000 samples/s) that one case at
// a time spoils (a raw file, the schedule, a value, an option, the delay or
// correlation directory, the room left for writing).  Every case must end
// with its line, its exit status and exactly the correlation files it
// names, each of them whole: a header and complete records.  A run that
// hangs is stopped by an alarm, and a sanitizer report fails the case even
// when its exit status is the expected 1.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/util.h"
#include "simulate.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSpeed = 256000;          // samples per second, one channel
constexpr const char* kEpochText = "2024/100 12:00:00";
constexpr int kSeconds = 2;                  // of data and of the scan
constexpr int kFft = 256;
constexpr size_t kRecordBytes = 128 + 4 * kFft;
constexpr unsigned kTimeout = 120;           // s; a sanitizer build runs several times slower
const char* const kLevels = "-3.3359,-1.0,1.0,3.3359";

int64_t scan_epoch() {
    int64_t t = 0;
    parse_time_text(kEpochText, &t);
    return t;
}

// Noise with a band of tones in common: data that a correlation can show.
SimStation station_data(int i) {
    SimStation st;
    st.speed = kSpeed;
    st.bits = 2;
    st.channels = 1;
    st.noise_variance = noise_for_correlation(0.5);
    st.noise_seed = 30 + static_cast<uint64_t>(i);
    st.bands = {SimBand{0, 5, 64, 0.0, false}};
    return st;
}

const char* const kNames[2] = {"ALPHA", "BRAVO"};

// The two stations' raw files, simulated once per test program and copied
// into every scene.
const TempDir& simulated_data() {
    static const TempDir* data = [] {
        auto* dir = new TempDir;
        for (int i = 0; i < 2; i++)
            write_raw_file(dir->file(raw_file_name(kNames[i], scan_epoch())), station_data(i), scan_epoch(),
                           kSeconds);
        return dir;
    }();
    return *data;
}

// One run's scratch directory: raw files, an empty correlation directory
// and a schedule made of parts that a case may replace.
struct Scene {
    TempDir dir;
    int64_t epoch = scan_epoch();

    // Parts of the schedule.
    std::string epoch_text = kEpochText;
    long length = kSeconds;
    std::string object = "SRC";
    std::string stations = "AB";
    std::string process_inner;
    std::string station_defs = station_xml('A', "ALPHA", "T2") + station_xml('B', "BRAVO", "T2");
    std::string terminals = terminal_xml("T2", kSpeed, 1, 2, kLevels);
    std::string clocks = clock_xml('A', kEpochText, 0.0) + clock_xml('B', kEpochText, 1e-6);
    std::string streams = stream_xml("BB", 0.0, 1, kFft, 1);
    std::string sources = source_xml("SRC", "06h00m00.0", "+30d00'00.0");
    std::string schedule_text;            // when set, written instead of the parts

    std::string cor_arg;                  // --cor-file; empty: cor()
    std::vector<std::string> options;     // further options, after the usual ones; {dir} put in
    RunLimits limits{0, kTimeout};
    std::string skip;                     // why the case cannot run here

    Scene() {
        fs::create_directories(raw());
        fs::create_directories(cor());
        for (const char* name : kNames)
            fs::copy_file(simulated_data().file(raw_file_name(name, epoch)), raw_path(name));
    }
    std::string raw() const { return dir.file("raw"); }
    std::string cor() const { return dir.file("cor"); }
    std::string geo() const { return dir.file("geo"); }
    std::string stamp() const { return stamp_text(epoch); }
    // The raw file of a station named `name` under its default name.
    std::string raw_path(const std::string& name) const { return raw() + "/" + raw_file_name(name, epoch); }
    std::string cor_path(const std::string& a, const std::string& b) const {
        return cor() + "/" + cor_file_name(a, b, epoch, "BB");
    }

    std::string schedule() const {
        if (!schedule_text.empty()) return schedule_text;
        return schedule_xml(process_xml(epoch_text, length, object, stations, process_inner) + station_defs +
                            terminals + clocks + streams + sources);
    }

    RunResult run() const {
        write_file(dir.file("s.xml"), schedule());
        std::vector<std::string> args = {"--schedule=" + dir.file("s.xml"), "--raw-file=" + raw(),
                                         "--cor-file=" + (cor_arg.empty() ? cor() : cor_arg), "--cpu=2"};
        for (const std::string& word : options) args.push_back(expand(word));
        return run_zemo3_limited(args, limits);
    }

    // `text` with {dir}, {raw}, {cor}, {geo} and {stamp} put in.
    std::string expand(std::string text) const {
        const std::pair<const char*, std::string> keys[] = {
            {"{dir}", dir.path}, {"{raw}", raw()}, {"{cor}", cor()}, {"{geo}", geo()}, {"{stamp}", stamp()}};
        for (const auto& [key, value] : keys)
            for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
                text.replace(at, std::string(key).size(), value);
        return text;
    }
};

// True when `line` is `expected`, in which ":L>" stands for ":" and a
// source line number and a final "..." for any rest of the line.
bool line_matches(const std::string& line, std::string expected) {
    const bool prefix = expected.size() >= 3 && expected.compare(expected.size() - 3, 3, "...") == 0;
    if (prefix) expected.resize(expected.size() - 3);
    size_t at = 0;   // in line
    size_t from = 0; // in expected
    for (;;) {
        const size_t mark = expected.find(":L>", from);
        const size_t length = (mark == std::string::npos ? expected.size() : mark + 1) - from;
        if (line.compare(at, length, expected, from, length) != 0) return false;
        at += length;
        if (mark == std::string::npos) break;
        size_t digits = 0;
        while (at + digits < line.size() && std::isdigit(static_cast<unsigned char>(line[at + digits]))) digits++;
        if (digits == 0 || at + digits >= line.size() || line[at + digits] != '>') return false;
        at += digits + 1;
        from = mark + 3;
    }
    return prefix || at == line.size();
}

// True when one line of `output` matches `expected` (line_matches).
bool has_line(const std::string& output, const std::string& expected) {
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        if (line_matches(output.substr(at, end - at), expected)) return true;
        at = end + 1;
    }
    return false;
}

// A correlation file that a case leaves behind: its name (with {stamp})
// and its number of records, or -1 for an entry that is not a correlation
// file of ours (a link placed by the case).
struct LeftFile {
    std::string name;
    int records;
};

std::vector<LeftFile> three_files(int records) {
    return {{"ALPHA_ALPHA_{stamp}_BB.cor", records},
            {"ALPHA_BRAVO_{stamp}_BB.cor", records},
            {"BRAVO_BRAVO_{stamp}_BB.cor", records}};
}
const std::vector<LeftFile> kNoFiles;
const std::vector<LeftFile> kHeadersOnly = three_files(0);
const std::vector<LeftFile> kComplete = three_files(kSeconds);

enum Where { kOut, kErr };

struct Case {
    const char* name;
    std::function<void(Scene&)> setup;
    int status;
    Where where;
    std::string line;                          // expected line; empty: nothing printed at all
    std::vector<LeftFile> files;
    std::function<void(const Scene&)> check;   // further checks, may be empty
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Runs one case and checks its line, status and files.
void run_case(const Case& c) {
    Scene scene;
    c.setup(scene);
    if (!scene.skip.empty()) GTEST_SKIP() << scene.skip;
    const RunResult r = scene.run();
    ASSERT_NE(r.signal, SIGALRM) << "no end within " << kTimeout << " s\n" << r.out << r.err;
    EXPECT_EQ(r.signal, 0) << r.out << r.err;
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    const std::string line = scene.expand(c.line);
    if (line.empty())   // a case that must pass without a word
        EXPECT_EQ(r.out + r.err, "");
    else
        EXPECT_TRUE(has_line(c.where == kOut ? r.out : r.err, line))
            << "expected on standard " << (c.where == kOut ? "output" : "error") << ":\n"
            << line << "\nstandard output:\n" << r.out << "standard error:\n" << r.err;

    std::vector<std::string> names;
    for (const LeftFile& f : c.files) names.push_back(scene.expand(f.name));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(list_dir(scene.cor()), names);
    for (const LeftFile& f : c.files) {
        if (f.records < 0) continue;
        const std::string path = scene.cor() + "/" + scene.expand(f.name);
        try {
            const CorFile file = read_cor_file(path);
            EXPECT_EQ(file.header.magic, 0x3EA2F983U) << path;
            EXPECT_EQ(file.header.record_count, kSeconds) << path;
            EXPECT_EQ(file.records.size(), static_cast<size_t>(f.records)) << path;
            for (size_t i = 0; i < file.records.size(); i++)
                EXPECT_EQ(file.records[i].header.start_sec, static_cast<int32_t>(scene.epoch + i)) << path;
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
    if (c.check) c.check(scene);
}

// ---- case helpers -------------------------------------------------------------

// Replaces BRAVO's raw file by what `make` puts at its path.
std::function<void(Scene&)> replace_raw(std::function<void(Scene&, const std::string&)> make) {
    return [make](Scene& s) {
        const std::string path = s.raw_path("BRAVO");
        fs::remove(path);
        make(s, path);
    };
}

// Cuts BRAVO's raw file to `bytes`.
std::function<void(Scene&)> cut_raw(uintmax_t bytes) {
    return [bytes](Scene& s) { fs::resize_file(s.raw_path("BRAVO"), bytes); };
}

// A Unix socket bound at `path`: stat finds it, and opening it for reading
// fails whoever runs the program.
void make_socket(Scene& s, const std::string& path) {
    const int fd = bind_unix_socket(path);
    if (fd < 0)
        s.skip = "no Unix socket at " + path;
    else
        close(fd);
}

std::string long_text(size_t n) { return std::string(n, 'x'); }

// Station A of the given name, terminal and unit; B as usual.
std::function<void(Scene&)> station_a(const std::string& name, const std::string& terminal,
                                      const std::string& unit = "") {
    return [=](Scene& s) {
        s.station_defs = station_xml('A', name, terminal, 0.0, 0.0, 0.0, unit) + station_xml('B', "BRAVO", "T2");
    };
}

std::function<void(Scene&)> option(const std::string& word) {
    return [word](Scene& s) { s.options.push_back(word); };
}

// A terminal T2 with these values in place of the usual ones.
std::function<void(Scene&)> terminal(uint32_t speed, int channels, int bits) {
    return [=](Scene& s) { s.terminals = terminal_xml("T2", speed, channels, bits, kLevels); };
}

// Two changes of the scene, in order.
std::function<void(Scene&)> both(std::function<void(Scene&)> a, std::function<void(Scene&)> b) {
    return [=](Scene& s) {
        a(s);
        b(s);
    };
}

std::function<void(Scene&)> stream(int channel, int fft, const std::string& inner = "") {
    return [=](Scene& s) {
        s.streams = stream_xml("BB", 0.0, channel, fft, 1);
        if (!inner.empty()) s.streams.insert(s.streams.rfind("</stream>"), inner);
    };
}

// 65 stations with keys that XML and the key paths take, all on ALPHA's
// raw file.
void sixty_five_stations(Scene& s) {
    const std::string keys = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-#";
    ASSERT_EQ(keys.size(), 65u);
    s.stations = keys;
    s.station_defs.clear();
    for (size_t i = 0; i < keys.size(); i++)
        s.station_defs += strprintf("<station key='%c'><name>S%02zu</name><terminal>T2</terminal><file>%s</file>"
                                    "</station>\n",
                                    keys[i], i, raw_file_name("ALPHA", s.epoch).c_str());
}

void sixty_five_streams(Scene& s) {
    s.streams.clear();
    for (int k = 1; k <= 65; k++) s.streams += stream_xml("L" + std::to_string(k), 0.0, 1, kFft, 1);
}

// Delay files by the per-station names that serve every epoch.
void delay_files(Scene& s, size_t alpha_bytes) {
    fs::create_directories(s.geo());
    Apriori a{};
    a.epoch_sec = static_cast<uint32_t>(s.epoch);
    write_delay_file(s.geo() + "/BRAVO_YYYYDDDHHMMSS.geo", {a, a});
    write_file(s.geo() + "/ALPHA_YYYYDDDHHMMSS.geo", std::string(alpha_bytes, '\0'));
    s.options.push_back("--geo-file=" + s.geo());
}

// The spectra of the file of stations a and b: true for each record whose
// bins are all zero.
std::vector<bool> zero_records(const Scene& s, const std::string& a, const std::string& b) {
    std::vector<bool> zero;
    for (const CorRecord& r : read_cor_file(s.cor_path(a, b)).records)
        zero.push_back(std::all_of(r.spectrum.begin(), r.spectrum.end(),
                                   [](std::complex<float> v) { return v == std::complex<float>(0.0f, 0.0f); }));
    return zero;
}

const std::string kLength = "ZEMO3 : [ERROR] process[0001]/length   -> not between 0 and 4294967295  <schedule:L>";

const Case kBadInput[] = {
    // A control: the scene itself runs clean, so each fault below is the case's own.
    {"Control", [](Scene&) {}, 0, kOut, "ZEMO3 : [LEVEL-0] 観測データ[2024/100 12:00:00,0002<sec>]...", kComplete,
     [](const Scene& s) {
         EXPECT_EQ(zero_records(s, "BRAVO", "BRAVO"), (std::vector<bool>{false, false}));
     }},

    // ---- raw files
    {"MissingRawFile", replace_raw([](Scene&, const std::string&) {}), 1, kErr,
     "File : stat('{raw}/BRAVO_{stamp}.raw') -> No such file or directory <schedule:L>", kNoFiles, {}},
    {"UnreadableRawFile",
     [](Scene& s) {
         const std::string path = s.raw_path("BRAVO");
         chmod(path.c_str(), 0);
         if (FILE* f = fopen(path.c_str(), "rb")) {
             fclose(f);
             s.skip = "permission bits do not stop this user's reads (root); see RawFileIsASocket";
         }
     },
     1, kOut, "ZEMO3 : [ERROR]  fopen('{raw}/BRAVO_{stamp}.raw') -> Permission denied <read:L>", kHeadersOnly, {}},
    {"RawFileIsASocket", replace_raw(make_socket), 1, kOut,
     "ZEMO3 : [ERROR]  fopen('{raw}/BRAVO_{stamp}.raw') -> No such device or address <read:L>", kHeadersOnly, {}},
    {"RawFileIsADirectory", replace_raw([](Scene&, const std::string& p) { fs::create_directory(p); }), 1, kOut,
     "ZEMO3 : [ERROR]  fopen('{raw}/BRAVO_{stamp}.raw') -> Is a directory <read:L>", kHeadersOnly, {}},
    // 1/16 s of data for a 2 s scan: the missing data correlate as zeros,
    // the second second entirely.
    {"RawFileFarShorterThanItsProcess", cut_raw(16000 / 16 * 4), 0, kOut,
     "ZEMO3 : [LEVEL-0] 観測データ[2024/100 12:00:00,0002<sec>]...", kComplete,
     [](const Scene& s) {
         EXPECT_EQ(zero_records(s, "BRAVO", "BRAVO"), (std::vector<bool>{false, true}));
         EXPECT_EQ(zero_records(s, "ALPHA", "BRAVO"), (std::vector<bool>{false, true}));
         EXPECT_EQ(zero_records(s, "ALPHA", "ALPHA"), (std::vector<bool>{false, false}));
     }},
    {"EmptyRawFile", cut_raw(0), 0, kOut, "ZEMO3 : [LEVEL-0] 観測データ[2024/100 12:00:00,0002<sec>]...",
     kComplete,
     [](const Scene& s) { EXPECT_EQ(zero_records(s, "BRAVO", "BRAVO"), (std::vector<bool>{true, true})); }},
    {"RawFileNameOf1000Characters",
     [](Scene& s) { s.process_inner = "<station key='B'><file>" + long_text(1000) + "</file></station>"; }, 1,
     kErr, "File : stat('{raw}/" + long_text(1000) + "') -> File name too long <schedule:L>", kNoFiles, {}},

    // ---- the schedule
    {"ScheduleNotXml", [](Scene& s) { s.schedule_text = "epoch 2024/100 12:00:00, stations AB\n"; }, 1, kErr,
     "ZEMO3 : [ERROR] xmlReadFile('{dir}/s.xml') -> cannot load the schedule <schedule:L>", kNoFiles, {}},
    {"ScheduleMissing", option("--schedule={dir}/none.xml"), 1, kErr,
     "ZEMO3 : [ERROR] xmlReadFile('{dir}/none.xml') -> cannot load the schedule <schedule:L>", kNoFiles, {}},
    {"SixtyFiveStations", sixty_five_stations, 1, kErr,
     "ZEMO3 : [ERROR] process[0001]/stations -> more than 64 stations  <schedule:L>", kNoFiles, {}},
    {"SixtyFiveStreams", sixty_five_streams, 1, kErr,
     "ZEMO3 : [ERROR] process[0001]/stream   -> more than 64 streams  <schedule:L>", kNoFiles, {}},
    {"TwoStationsOfOneName", [](Scene& s) { s.station_defs = station_xml('A', "ALPHA", "T2") +
                                                             station_xml('B', "ALPHA", "T2"); },
     1, kErr,
     "ZEMO3 : [ERROR] correlation file '{cor}/ALPHA_ALPHA_{stamp}_BB.cor' would hold two pairs <ZEMO:L>",
     kNoFiles, {}},
    {"OneStationKeyTwice", [](Scene& s) { s.stations = "AA"; }, 1, kErr,
     "ZEMO3 : [ERROR] correlation file '{cor}/ALPHA_ALPHA_{stamp}_BB.cor' would hold two pairs <ZEMO:L>",
     kNoFiles, {}},

    // ---- names of 15 characters fit their fields; 16 and more do not
    {"StationNameOf15Characters",
     [](Scene& s) {
         fs::copy_file(s.raw_path("ALPHA"), s.raw_path("ABCDEFGHIJKLMNO"));
         station_a("ABCDEFGHIJKLMNO", "T2")(s);
     },
     0, kOut, "ZEMO3 : [LEVEL-0] 観測データ[2024/100 12:00:00,0002<sec>]...",
     {{"ABCDEFGHIJKLMNO_ABCDEFGHIJKLMNO_{stamp}_BB.cor", kSeconds},
      {"ABCDEFGHIJKLMNO_BRAVO_{stamp}_BB.cor", kSeconds},
      {"BRAVO_BRAVO_{stamp}_BB.cor", kSeconds}},
     {}},
    {"StationNameOf16Characters", station_a("ABCDEFGHIJKLMNOP", "T2"), 1, kErr,
     "ZEMO3 : [ERROR] station[@key='A']/name      -> too long <schedule:L>", kNoFiles, {}},
    {"StationNameOf1000Characters", station_a(long_text(1000), "T2"), 1, kErr,
     "ZEMO3 : [ERROR] station[@key='A']/name      -> too long <schedule:L>", kNoFiles, {}},
    {"TerminalNameOf16Characters", station_a("ALPHA", "T234567890123456"), 1, kErr,
     "ZEMO3 : [ERROR] station[@key='A']/terminal  -> too long <schedule:L>", kNoFiles, {}},
    {"TerminalNameOf1000Characters", station_a("ALPHA", long_text(1000)), 1, kErr,
     "ZEMO3 : [ERROR] station[@key='A']/terminal  -> too long <schedule:L>", kNoFiles, {}},
    {"UnitOf16Characters", station_a("ALPHA", "T2", "U234567890123456"), 1, kErr,
     "ZEMO3 : [ERROR] station[@key='A']/unit      -> too long <schedule:L>", kNoFiles, {}},
    {"UnitOf1000Characters", station_a("ALPHA", "T2", long_text(1000)), 1, kErr,
     "ZEMO3 : [ERROR] station[@key='A']/unit      -> too long <schedule:L>", kNoFiles, {}},
    {"StreamLabelOf16Characters",
     [](Scene& s) { s.streams = stream_xml("L234567890123456", 0.0, 1, kFft, 1); }, 1, kErr,
     "ZEMO3 : [ERROR] stream[01]/label     -> too long <schedule:L>", kNoFiles, {}},
    {"StreamLabelOf1000Characters", [](Scene& s) { s.streams = stream_xml(long_text(1000), 0.0, 1, kFft, 1); },
     1, kErr, "ZEMO3 : [ERROR] stream[01]/label     -> too long <schedule:L>", kNoFiles, {}},
    {"ObjectOf16Characters", [](Scene& s) { s.object = "S234567890123456"; }, 1, kErr,
     "ZEMO3 : [ERROR] process[0001]/object   -> too long  <schedule:L>", kNoFiles, {}},
    {"ObjectOf1000Characters", [](Scene& s) { s.object = long_text(1000); }, 1, kErr,
     "ZEMO3 : [ERROR] process[0001]/object   -> too long  <schedule:L>", kNoFiles, {}},
    {"StreamSourceOf16Characters",
     [](Scene& s) {
         s.object = "Multi";
         stream(1, kFft, "<source>S234567890123456</source>")(s);
     },
     1, kErr, "ZEMO3 : [ERROR] source[S234567890123456]     -> too long <schedule:L>", kNoFiles, {}},

    // ---- values: the scan's length, the terminal, the stream
    {"NegativeLength", [](Scene& s) { s.length = -1; }, 1, kErr, kLength, kNoFiles, {}},
    // A process without seconds is skipped without a word.
    {"ZeroLength", [](Scene& s) { s.length = 0; }, 0, kOut, "", kNoFiles, {}},
    {"LengthBeyond32Bits", [](Scene& s) { s.length = 4294967296L; }, 1, kErr, kLength, kNoFiles, {}},
    {"FftZero", stream(1, 0), 1, kErr, "ZEMO3 : [ERROR] stream[01]/fft       -> fft=0 below 2 <ZEMO3:L>",
     kNoFiles, {}},
    {"SpeedZero", terminal(0, 1, 2), 1, kErr,
     "ZEMO3 : [ERROR] terminal[T2]/speed   -> speed=0 gives no sample word per second <ZEMO3:L>", kNoFiles,
     {}},
    {"BitThree", terminal(kSpeed, 1, 3), 1, kOut,
     "ZEMO3 :  unsupported terminal mode such as bit=3 channel=1 <ZEMO3:L>", kNoFiles, {}},
    {"TerminalOfThreeChannels", terminal(kSpeed, 3, 2), 1, kOut,
     "ZEMO3 :  unsupported terminal mode such as bit=2 channel=3 <ZEMO3:L>", kNoFiles, {}},
    // A one-channel terminal reads its only channel whatever the number.
    {"StreamChannelThreeOnOneChannel", stream(3, kFft), 0, kOut,
     "ZEMO3 : [LEVEL-0] 観測データ[2024/100 12:00:00,0002<sec>]...", kComplete, {}},
    // A terminal of two channels has no channel 3 (its decoder would read
    // the other channel's bits) and no channel 0.
    {"StreamChannelThreeOfTwo", both(terminal(kSpeed, 2, 2), stream(3, kFft)), 1, kErr,
     "ZEMO3 : [ERROR] stream[01]/channel   -> channel=3 not in 1 .. 2 of station[A] <ZEMO3:L>", kNoFiles, {}},
    {"StreamChannelZeroOfTwo", both(terminal(kSpeed, 2, 2), stream(0, kFft)), 1, kErr,
     "ZEMO3 : [ERROR] stream[01]/channel   -> channel=0 not in 1 .. 2 of station[A] <ZEMO3:L>", kNoFiles, {}},
    {"SpecialChannelThreeOfTwo",
     both(terminal(kSpeed, 2, 2), stream(1, kFft, "<special key='B'><channel>3</channel></special>")), 1, kErr,
     "ZEMO3 : [ERROR] stream[01]/special[@key='B']/channel -> channel=3 not in 1 .. 2 of station[B] <ZEMO3:L>",
     kNoFiles, {}},

    // ---- options
    {"CpuZero", option("--cpu=0"), 1, kErr, "ZEMO3 : [ERROR] --cpu='0' -> not between 1 and 32", kNoFiles, {}},
    {"Cpu64", option("--cpu=64"), 1, kErr, "ZEMO3 : [ERROR] --cpu='64' -> not between 1 and 32", kNoFiles, {}},
    {"EpochThatDoesNotParse", option("--epoch=2024-100 12:00"), 1, kErr,
     "ZEMO3 : [ERROR] --epoch='2024-100 12:00' -> not in the form 'YYYY/DDD HH:MM:SS'", kNoFiles, {}},

    // ---- delay files: found only once the correlation files exist
    {"DelayFileOf20Bytes", [](Scene& s) { delay_files(s, 20); }, 1, kOut,
     "ZEMO3 : [ERROR]  fread('{geo}/ALPHA_YYYYDDDHHMMSS.geo') -> shorter than one record <ZEMO:L>",
     kHeadersOnly, {}},
    {"DelayDirectoryMissing", option("--geo-file={dir}/nogeo"), 1, kOut,
     "ZEMO3 : [ERROR] fopen('{dir}/nogeo/ALPHA_YYYYDDDHHMMSS.geo') -> No such file or directory <ZEMO:L>",
     kHeadersOnly, {}},

    // ---- the correlation directory (a path under a regular file stops root too)
    {"CorrelationDirectoryUnderAFile",
     [](Scene& s) {
         write_file(s.dir.file("file"), "x");
         s.cor_arg = s.dir.file("file/sub");
     },
     1, kOut, "ZEMO3 : [ERROR]  fopen('{dir}/file/sub/ALPHA_ALPHA_{stamp}_BB.cor') -> Not a directory <ZEMO:L>",
     kNoFiles, {}},
    {"CorrelationDirectoryMissing", [](Scene& s) { s.cor_arg = s.dir.file("nocor"); }, 1, kOut,
     "ZEMO3 : [ERROR]  fopen('{dir}/nocor/ALPHA_ALPHA_{stamp}_BB.cor') -> No such file or directory <ZEMO:L>",
     kNoFiles, {}},
};

class BadInput : public testing::TestWithParam<Case> {};

TEST_P(BadInput, EndsWithItsLineStatusAndFiles) { run_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(EndToEnd, BadInput, testing::ValuesIn(kBadInput),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// ---- write faults ---------------------------------------------------------------
// A correlation file whose write fails ends the run with the write line and
// status 1.  Headers and records are small enough to stay in the stream's
// buffer, so these errors show only when the file is closed.  Every file
// left behind holds a header and whole records: a header that failed
// leaves no file, a record that failed is cut away again.

std::function<void(Scene&)> file_size_limit(uint64_t bytes) {
    return [bytes](Scene& s) { s.limits.file_size = bytes; };
}

const Case kWriteFaults[] = {
    {"HeaderToAFullDevice",
     [](Scene& s) {
         if (!fs::exists("/dev/full")) s.skip = "no /dev/full";
         fs::create_symlink("/dev/full", s.cor_path("ALPHA", "BRAVO"));
     },
     1, kOut, "ZEMO3 : [ERROR] fwrite('{cor}/ALPHA_BRAVO_{stamp}_BB.cor') -> No space left on device <ZEMO:L>",
     {{"ALPHA_ALPHA_{stamp}_BB.cor", 0}, {"ALPHA_BRAVO_{stamp}_BB.cor", -1}},
     [](const Scene& s) { EXPECT_TRUE(fs::is_symlink(s.cor_path("ALPHA", "BRAVO"))); }},
    {"HeaderBeyondTheFileSizeLimit", file_size_limit(100), 1, kOut,
     "ZEMO3 : [ERROR] fwrite('{cor}/ALPHA_ALPHA_{stamp}_BB.cor') -> File too large <ZEMO:L>", kNoFiles, {}},
    // Room for the header, one record and part of the next.
    {"RecordBeyondTheFileSizeLimit", file_size_limit(256 + kRecordBytes + 500), 1, kOut,
     "ZEMO3 : [ERROR]  write('{cor}/ALPHA_ALPHA_{stamp}_BB.cor') -> File too large <ZEMO:L>", three_files(1),
     [](const Scene& s) { EXPECT_EQ(zero_records(s, "ALPHA", "BRAVO"), (std::vector<bool>{false})); }},
    {"RecordsJustWithinTheFileSizeLimit", file_size_limit(256 + kSeconds * kRecordBytes), 0, kOut,
     "ZEMO3 : [LEVEL-0] 観測データ[2024/100 12:00:00,0002<sec>]...", kComplete, {}},
};

class WriteFault : public testing::TestWithParam<Case> {};

TEST_P(WriteFault, EndsWithTheWriteLineAndWholeFiles) { run_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(EndToEnd, WriteFault, testing::ValuesIn(kWriteFaults),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
