/*
 * Checks print_process_summary against exact text. Each test fills the global ctx tables directly,
 * with no schedule parsing, then captures what the function writes to standard output. The helpers
 * write one station, terminal, shuffle, stream or set of specials into ctx, and make_process
 * builds a zeroed Process carrying an epoch, length, object and station keys. SummaryTest resets
 * the context before and after each test and fixes the raw directory and CPU count that the
 * Process and Raw-File lines print. SmallSummaryTest adds one station and one stream, against
 * which single lines are compared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "common/context.h"
#include "schedule/schedule.h"

namespace {

constexpr int64_t kScheduledEpoch = 1270900800;  // 2010/100 12:00:00 UTC

std::string summary_of(const Process& process) {
    testing::internal::CaptureStdout();
    print_process_summary(process);
    // Flushes stdio before the capture ends, so buffered output from the summary is included.
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Lines of `text` that begin with `prefix`.
std::vector<std::string> lines_with(const std::string& text, const std::string& prefix) {
    // getline strips the newline, and a line shorter than the prefix never matches.
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    return out;
}

void set_identity_shuffle(int i) {
    for (int k = 0; k < 32; k++) ctx.shuffle_perms[i][k] = k;
}

// Stores a shuffle list as the schedule writes it: first number at bit 31.
void set_shuffle_list(int i, const std::vector<int>& list) {
    // The list needs 32 entries; list[0] goes to bit 31, so the summary prints the list back in
    // the order given, and the identity prints as 31 down to 00.
    for (int idx = 0; idx < 32; idx++) ctx.shuffle_perms[i][31 - idx] = list[idx];
}

void set_station(int i, char key, const char* name, double x, double y, double z, const char* unit) {
    Station& st = ctx.station_table[i];
    // ASSERT in a void helper ends only the helper; the test goes on with the failure recorded.
    ASSERT_TRUE(copy_text(st.name, sizeof st.name, name));
    st.position[0] = x;
    st.position[1] = y;
    st.position[2] = z;
    st.key = key;
    ASSERT_TRUE(copy_text(ctx.unit_table[i], sizeof ctx.unit_table[i], unit));
}

void set_terminal(int i, const char* name, uint32_t speed, int bit, int channel,
                  std::vector<float> levels) {
    Terminal& t = ctx.terminal_table[i];
    ASSERT_TRUE(copy_text(t.name, sizeof t.name, name));
    t.speed = speed;
    t.bit = bit;
    t.channel = channel;
    // At most four levels are copied; entries past the given ones stay as they were.
    for (size_t l = 0; l < levels.size() && l < 4; l++) t.level[l] = levels[l];
}

void set_stream(int s, const char* label, const char* source, double frequency, int channel,
                int fft, int output) {
    Stream& sm = ctx.stream_table[s];
    ASSERT_TRUE(copy_text(sm.label, sizeof sm.label, label));
    sm.frequency = frequency;
    sm.channel = channel;
    sm.fft = fft;
    sm.output = output;
    // The source shown on a Stream line comes from source_table at the same index.
    ASSERT_TRUE(copy_text(ctx.source_table[s].name, sizeof ctx.source_table[s].name, source));
}

// Specials of every station for stream s at their defaults.
void default_specials(int s, int nstations, int sideband) {
    for (int i = 0; i < nstations; i++) {
        Special& sp = ctx.special_table[i][s];
        sp.offset = 0;
        // The default channel is the stream's own, so set_stream for s must come first.
        sp.channel = ctx.stream_table[s].channel;
        sp.sideband = sideband;
        sp.rotation = 0.0;
    }
}

Process make_process(int64_t epoch, uint32_t length, const char* object, const char* stations) {
    Process p;
    // Zeroing first leaves every field not set below at zero and pads the texts with zeros.
    std::memset(&p, 0, sizeof p);
    p.epoch = epoch;
    p.length = length;
    EXPECT_TRUE(copy_text(p.object, sizeof p.object, object));
    EXPECT_TRUE(copy_text(p.stations, sizeof p.stations, stations));
    return p;
}

class SummaryTest : public testing::Test {
protected:
    void SetUp() override {
        reset_context();
        // Every Raw-File line prints this as its directory.
        ctx.raw_dir = "./raw-file";
        ctx.cpu_count = 8;
    }
    void TearDown() override { reset_context(); }
};

// Three stations: a 2-bit terminal, a 1-bit one with a shuffle of its own
// and a unit, a 4-bit one (no Terminal line); two streams, the second in the
// lower sideband; a third stream after an empty label that must not show.
TEST_F(SummaryTest, RichProcessPrintsTheWholeBlock) {
    // Clipping moved the process on by 30 s; the clocks keep the epoch of
    // the schedule or their own.
    Process process = make_process(kScheduledEpoch + 30, 60, "3C84", "ABC");
    // Printed as ut1utc=-0.123456 with cpu=08 and pcal=0 on the Process line, whose epoch is the
    // process's own 12:00:30.
    ctx.ut1utc = -0.123456;
    ctx.cpu_count = 8;
    ctx.pcal_mode = false;

    set_station(0, 'A', "USUDA64", -3855355.4, 3427427.1, 3740971.0, "");
    set_station(1, 'B', "KASHIM34", -3997649.2, 3276690.8, 3724278.9, "U1");
    set_station(2, 'C', "LONGSTATION1", 0.0, 0.0, 0.0, "X");

    ctx.clock_table[0] = Clock{static_cast<uint32_t>(kScheduledEpoch), 0, 1.5e-6, -2.0e-13, 0, 0, 0};
    // Station B's clock has an epoch of its own, a day and a half earlier, printed as 2010/099
    // 00:00:00.
    ctx.clock_table[1] = Clock{1270771200U, 0, -3.25e-7, 1.0e-12, 2.5e-20, -1.0e-25, 5.0e-30};
    ctx.clock_table[2] = Clock{static_cast<uint32_t>(kScheduledEpoch), 0, 0, 0, 0, 0, 0};

    set_terminal(0, "ADS3000", 1024000000U, 2, 1, {-1.5f, -0.5f, 0.5f, 1.5f});
    // Speeds print as whole Msps, so 1024000000 shows as 1024; the two-level list is padded with
    // blanks to the width of four levels, and the 4-bit terminal C gets no line.
    set_terminal(1, "K5", 16000000U, 1, 4, {-1.0f, 1.0f});
    set_terminal(2, "VSREC", 32000000U, 4, 1, {});

    set_identity_shuffle(0);
    set_shuffle_list(1, {24, 25, 26, 27, 28, 29, 30, 31, 16, 17, 18, 19, 20, 21, 22, 23,
                         8,  9,  10, 11, 12, 13, 14, 15, 0,  1,  2,  3,  4,  5,  6,  7});
    set_identity_shuffle(2);

    ctx.raw_file_names[0] = "USUDA64_2010100120000.raw";
    ctx.raw_file_names[1] = "KASHIM34_2010100120000_U1.raw";
    // Names are right-aligned in 26 columns: A's 25-character name gets one blank, C's 15
    // characters get eleven, and B's 29 overflow with none.
    ctx.raw_file_names[2] = "C100120000X.dat";

    set_stream(0, "L1", "3C84", 8.4e9, 1, 512, 1);
    default_specials(0, 3, 0);
    // Stream 1 is upper sideband, so only stations that differ from the defaults get a Special
    // line: B for channel 3, and C for offset -25 and a rotation of 1500, printed as +0.001500
    // MHz.
    ctx.special_table[1][0].channel = 3;
    ctx.special_table[2][0].offset = -25;
    ctx.special_table[2][0].rotation = 1500.0;
    set_stream(1, "LOWERSIDEBAND", "3C84", 2.2e9, 2, 1024, 10);
    // Lower sideband prints a Special line for every station, defaults included.
    default_specials(1, 3, 1);
    // Index 2 keeps an empty label, so HIDDEN at index 3 is never reached even though stream_count
    // is 4.
    set_stream(3, "HIDDEN", "3C84", 1.0e9, 1, 256, 1);
    ctx.stream_count = 4;

    const std::string expected =
        "-------------------------------------------------------------------------------------------"
        "------------------------------\n"
        "      Process  :  epoch='2010/100 12:00:30' length=0060 object=3C84 stations=ABC "
        "<ut1utc=-0.123456 cpu=08 pcal=0>\n"
        "   Station[A]  :  name=USUDA64  position=<-3855355.400000 +3427427.100000 +3740971.000000> "
        "unit=\n"
        "   Station[B]  :  name=KASHIM34 position=<-3997649.200000 +3276690.800000 +3724278.900000> "
        "unit=U1\n"
        "   Station[C]  :  name=LONGSTATION1 position=<      +0.000000       +0.000000       +0.000000> "
        "unit=X\n"
        "     Clock[A]  :  epoch='2010/100 12:00:00' delay=+1.50e-06 rate=-2.00e-13 acel=+0.00e+00 "
        "jerk=+0.00e+00 snap=+0.00e+00\n"
        "     Clock[B]  :  epoch='2010/099 00:00:00' delay=-3.25e-07 rate=+1.00e-12 acel=+2.50e-20 "
        "jerk=-1.00e-25 snap=+5.00e-30\n"
        "     Clock[C]  :  epoch='2010/100 12:00:00' delay=+0.00e+00 rate=+0.00e+00 acel=+0.00e+00 "
        "jerk=+0.00e+00 snap=+0.00e+00\n"
        "  Terminal[A]  :  name=ADS3000  speed=1024[Msps] bit=02 channel=01 "
        "level=<-1.5,-0.5,+0.5,+1.5>\n"
        "  Terminal[B]  :  name=K5       speed=0016[Msps] bit=01 channel=04 level=<-1.0,+1.0>"
        "                \n"
        "  Shuffle[A]   :  31,30,29,28,27,26,25,24,23,22,21,20,19,18,17,16,15,14,13,12,11,10,09,08,"
        "07,06,05,04,03,02,01,00\n"
        "  Shuffle[B]   :  24,25,26,27,28,29,30,31,16,17,18,19,20,21,22,23,08,09,10,11,12,13,14,15,"
        "00,01,02,03,04,05,06,07\n"
        "  Shuffle[C]   :  31,30,29,28,27,26,25,24,23,22,21,20,19,18,17,16,15,14,13,12,11,10,09,08,"
        "07,06,05,04,03,02,01,00\n"
        "  Raw-File[A]  :  directory=./raw-file name= USUDA64_2010100120000.raw\n"
        "  Raw-File[B]  :  directory=./raw-file name=KASHIM34_2010100120000_U1.raw\n"
        "  Raw-File[C]  :  directory=./raw-file name=           C100120000X.dat\n"
        "  Stream[001]  :  label=L1       source=3C84     frequency= +8.400000000[GHz] channel=01 "
        "fft=000512 output=0001[Hz]\n"
        "  ->Special[B] :  offset=+00000[point] channel=03 sideband=USB,rotation=+0.000000[MHz]\n"
        "  ->Special[C] :  offset=-00025[point] channel=01 sideband=USB,rotation=+0.001500[MHz]\n"
        "  Stream[002]  :  label=LOWERSIDEBAND source=3C84     frequency= +2.200000000[GHz] "
        "channel=02 fft=001024 output=0010[Hz]\n"
        "  ->Special[A] :  offset=+00000[point] channel=02 sideband=LSB,rotation=+0.000000[MHz]\n"
        "  ->Special[B] :  offset=+00000[point] channel=02 sideband=LSB,rotation=+0.000000[MHz]\n"
        "  ->Special[C] :  offset=+00000[point] channel=02 sideband=LSB,rotation=+0.000000[MHz]\n";
    EXPECT_EQ(summary_of(process), expected);
}

// One station, one stream: the base for the single-line cases below.
class SmallSummaryTest : public SummaryTest {
protected:
    void SetUp() override {
        SummaryTest::SetUp();
        set_station(0, 'A', "STA1", 1.0, 2.0, 3.0, "");
        set_terminal(0, "T", 16000000U, 1, 1, {-1.0f, 1.0f});
        set_identity_shuffle(0);
        ctx.raw_file_names[0] = "a.raw";
        set_stream(0, "L1", "SRC", 8.0e9, 1, 512, 1);
        default_specials(0, 1, 0);
    }
    // Scheduled epoch, length 1, object SRC and station A; some tests change fields of this copy.
    Process process_ = make_process(kScheduledEpoch, 1, "SRC", "A");
};

// The speed is divided by a million and truncated: 1999999 shows 0001, and the largest 32-bit
// value, 4294967295, shows 4294.
TEST_F(SmallSummaryTest, SpeedShowsWholeMegasamplesTruncated) {
    struct Case {
        uint32_t speed;
        const char* shown;
    } cases[] = {{999999U, "speed=0000[Msps]"},
                 {1999999U, "speed=0001[Msps]"},
                 {2000000U, "speed=0002[Msps]"},
                 {4294967295U, "speed=4294[Msps]"}};
    for (const Case& c : cases) {
        ctx.terminal_table[0].speed = c.speed;
        std::vector<std::string> t = lines_with(summary_of(process_), "  Terminal[A]");
        ASSERT_EQ(t.size(), 1u) << c.speed;
        EXPECT_NE(t[0].find(c.shown), std::string::npos) << t[0];
    }
}

TEST_F(SmallSummaryTest, TerminalLineOnlyForOneOrTwoBits) {
    // Bits 0, 3, 4 and -1 each give no Terminal line.
    for (int bit : {0, 3, 4, -1}) {
        ctx.terminal_table[0].bit = bit;
        EXPECT_TRUE(lines_with(summary_of(process_), "  Terminal[").empty()) << bit;
    }
}

TEST_F(SmallSummaryTest, UpperSidebandSpecialShowsOnlyWhenNotDefault) {
    struct Case {
        const char* what;
        int32_t offset;
        int32_t channel;
        double rotation;
        const char* line;  // nullptr: no Special line
    } cases[] = {
        {"defaults", 0, 1, 0.0, nullptr},
        {"offset", 7, 1, 0.0,
         "  ->Special[A] :  offset=+00007[point] channel=01 sideband=USB,rotation=+0.000000[MHz]"},
        {"channel", 0, 2, 0.0,
         "  ->Special[A] :  offset=+00000[point] channel=02 sideband=USB,rotation=+0.000000[MHz]"},
        {"rotation", 0, 1, -2.5e6,
         "  ->Special[A] :  offset=+00000[point] channel=01 sideband=USB,rotation=-2.500000[MHz]"},
        {"NaN rotation", 0, 1, std::nan(""),
         "  ->Special[A] :  offset=+00000[point] channel=01 sideband=USB,rotation=+nan[MHz]"},
        {"long offset", 1234567, 1, 0.0,
         "  ->Special[A] :  offset=+1234567[point] channel=01 sideband=USB,rotation=+0.000000[MHz]"},
    };
    // Each case rewrites the one special and prints again; a NaN rotation is not equal to zero, so
    // it prints, and an offset of seven digits widens the field instead of being cut.
    for (const Case& c : cases) {
        Special& sp = ctx.special_table[0][0];
        sp.offset = c.offset;
        sp.channel = c.channel;
        sp.rotation = c.rotation;
        std::vector<std::string> lines = lines_with(summary_of(process_), "  ->Special[");
        if (c.line == nullptr) {
            EXPECT_TRUE(lines.empty()) << c.what;
        } else {
            ASSERT_EQ(lines.size(), 1u) << c.what;
            EXPECT_EQ(lines[0], c.line) << c.what;
        }
    }
}

TEST_F(SmallSummaryTest, NoStreamsEndsWithRawFileLines) {
    // With every label empty, no Stream line prints and the output ends at the last Raw-File line.
    std::memset(ctx.stream_table, 0, sizeof ctx.stream_table);
    std::string text = summary_of(process_);
    EXPECT_TRUE(lines_with(text, "  Stream[").empty());
    const std::string last = "  Raw-File[A]  :  directory=./raw-file name=                     a.raw\n";
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
}

TEST_F(SmallSummaryTest, EmptyLabelEndsTheStreams) {
    // SetUp writes no stream at index 1, so stream 2 after it is not printed, even though its
    // lower sideband would force a Special line.
    set_stream(2, "L3", "SRC", 8.0e9, 1, 512, 1);
    default_specials(2, 1, 1);  // would print a Special line if reached
    std::vector<std::string> streams = lines_with(summary_of(process_), "  Stream[");
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].compare(0, 14, "  Stream[001] "), 0);
    EXPECT_TRUE(lines_with(summary_of(process_), "  ->Special[").empty());
}

TEST_F(SmallSummaryTest, PcalFlagAndLongLengthOnProcessLine) {
    ctx.pcal_mode = true;
    ctx.cpu_count = 32;
    ctx.ut1utc = 0.25;
    // 86400 needs five digits, so the four-digit length field widens.
    process_.length = 86400;
    std::vector<std::string> p = lines_with(summary_of(process_), "      Process  :");
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0],
              "      Process  :  epoch='2010/100 12:00:00' length=86400 object=SRC stations=A "
              "<ut1utc=+0.250000 cpu=32 pcal=1>");
}

// More than 64 keys: 64 stations are shown, the Process line keeps all keys.
TEST_F(SummaryTest, AtMost64Stations) {
    std::string keys;
    // 66 distinct keys, the characters from '!' onward.
    for (int i = 0; i < 66; i++) keys += static_cast<char>('!' + i);
    Process process = make_process(kScheduledEpoch, 1, "SRC", keys.c_str());
    for (int i = 0; i < kMaxStations; i++) {
        std::string name = "S" + std::to_string(i);
        set_station(i, keys[i], name.c_str(), 0, 0, 0, "");
    }
    std::string text = summary_of(process);
    EXPECT_EQ(lines_with(text, "   Station[").size(), 64u);
    EXPECT_EQ(lines_with(text, "  Raw-File[").size(), 64u);
    EXPECT_NE(text.find("stations=" + keys + " <"), std::string::npos);
    // The 65th key, keys[64], has no Station line.
    EXPECT_EQ(text.find("Station[" + std::string(1, keys[64]) + "]"), std::string::npos);
}

}  // namespace
