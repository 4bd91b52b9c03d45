// Streams, the source of each stream with its coordinates, and specials.
#include <cmath>

#include "schedule_fixture.h"

namespace {
const double kPi = 3.141592653589793;

// A stream with channel 1, fft 256 and output 1 but no frequency; the inner XML goes in just
// before the closing tag.
std::string stream_xml(const std::string& label, const std::string& inner = "") {
    return "<stream><label>" + label + "</label><channel>1</channel><fft>256</fft><output>1</output>" + inner +
           "</stream>";
}
}  // namespace

// Right ascension is ((h + m/60) + s/3600) / 12 * pi and declination ((d + m/60) + s/3600) / 180 *
// pi; the first character of a declination is taken as its sign, '+' positive and anything else
// negative, so "545d30'00" reads as -45.5 degrees.
TEST(Coordinates, TextsToRadians) {
    struct Case { const char* text; bool ra; bool ok; double expect; };
    // Texts with colons, without seconds or with 'm' in a declination are refused, as is the empty
    // text.
    const Case cases[] = {
        {"12h00m00.0", true, true, kPi},
        {"06h00m00.0", true, true, kPi / 2},
        {"00h00m00", true, true, 0.0},
        {"05h34m31.94", true, true, ((5 + 34 / 60.0) + 31.94 / 3600.0) / 12.0 * kPi},
        {"12:00:00", true, false, 0},
        {"12h00", true, false, 0},
        {"+90d00'00.0", false, true, kPi / 2},
        {"-30d00'00.0", false, true, -kPi / 6},
        {"+22d00'52.06", false, true, ((22 + 0 / 60.0) + 52.06 / 3600.0) / 180.0 * kPi},
        {"30d00'00.0", false, true, -((0 + 0 / 60.0) + 0.0 / 3600.0) / 180.0 * kPi},  // '3' is the sign
        {"545d30'00", false, true, -((45 + 30 / 60.0) + 0.0 / 3600.0) / 180.0 * kPi},
        {" 10d00'00", false, true, -(10.0 / 180.0) * kPi},  // any sign but '+' is negative
        {"+10d00m00", false, false, 0},
        {"", false, false, 0},
    };
    for (const Case& c : cases) {
        // Preset to a value no case expects, so a success that writes nothing would show.
        double v = 12345.0;
        bool ok = c.ra ? parse_ra(c.text, &v) : parse_dec(c.text, &v);
        EXPECT_EQ(ok, c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.expect) << c.text;
        }
    }
    // Exact comparisons pin the arithmetic: 12h must give kPi itself, and -30 degrees must equal
    // 30.0 / -180.0 * kPi bit for bit.
    double v = 0;
    ASSERT_TRUE(parse_ra("12h00m00.0", &v));
    EXPECT_EQ(v, kPi);  // exactly, in double
    ASSERT_TRUE(parse_dec("-30d00'00.0", &v));
    EXPECT_EQ(v, 30.0 / -180.0 * kPi);
}

class StreamsTest : public ScheduleTest {};

TEST_F(StreamsTest, StreamKeysAndTheSourceOfEveryStream) {
    // X1 names its own source OTHER and X2 has no frequency; the process object is SRC.
    Sched s;
    s.streams = "<stream><label>X1</label><source>OTHER</source><frequency>8.2e9</frequency><channel>3</channel>"
                "<fft>1024</fft><output>2</output></stream>" +
                stream_xml("X2");
    load(s);
    ASSERT_EQ(parse(), 0) << err;
    EXPECT_EQ(ctx.stream_count, 2);
    const Stream& x1 = ctx.stream_table[0];
    EXPECT_STREQ(x1.label, "X1");
    EXPECT_EQ(x1.frequency, 8.2e9);
    EXPECT_EQ(x1.channel, 3);
    EXPECT_EQ(x1.fft, 1024);
    EXPECT_EQ(x1.output, 2);
    EXPECT_EQ(ctx.stream_table[1].frequency, 0.0);  // no frequency
    // The entry after the last stream has an empty label.
    EXPECT_STREQ(ctx.stream_table[2].label, "");
    // Not "Multi": every stream has the process object, its own source is ignored.
    for (int k = 0; k < 2; k++) {
        EXPECT_STREQ(ctx.source_table[k].name, "SRC");
        EXPECT_EQ(ctx.source_table[k].ra, kPi);
        EXPECT_EQ(ctx.source_table[k].dec, kPi / 2);
        // The source name "SRC" is followed by zeros at least through byte 15.
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&ctx.source_table[k]);
        for (int b = 3; b < 16; b++) EXPECT_EQ(bytes[b], 0);
    }
}

TEST_F(StreamsTest, MultiResolvesASourcePerStream) {
    Sched s;
    s.sources = "<source name='S1'><ra>06h00m00.0</ra><dec>-30d00'00.0</dec></source>"
                "<source name='None'><ra>00h00m00.0</ra><dec>+00d00'00.0</dec></source>"
                "<source name='multi'><ra>12h00m00.0</ra><dec>+00d00'00.0</dec></source>";
    s.streams = stream_xml("A", "<source>S1</source>") + stream_xml("B");
    // The second object has blanks and a newline around it and still resolves to the source stored
    // as "multi", but the lowercase name does not switch on per-stream sources.
    s.process = Sched::process_xml("2010/321 12:00:00", "10", "Multi", "AB") +
                Sched::process_xml("2010/321 12:00:00", "10", "  multi \n", "AB");
    load(s);
    // Under Multi, stream A takes its own source S1, and stream B, which names none, gets the
    // source named None.
    ASSERT_EQ(parse(1), 0) << err;
    EXPECT_STREQ(ctx.source_table[0].name, "S1");
    EXPECT_EQ(ctx.source_table[0].ra, kPi / 2);
    EXPECT_DOUBLE_EQ(ctx.source_table[0].dec, -kPi / 6);
    EXPECT_STREQ(ctx.source_table[1].name, "None");
    // Only "Multi" itself selects per-stream sources.
    ASSERT_EQ(parse(2), 0) << err;
    EXPECT_STREQ(ctx.source_table[0].name, "multi");
    EXPECT_STREQ(ctx.source_table[1].name, "multi");
}

TEST_F(StreamsTest, SidebandDefaultsAndSpecialKeys) {
    struct Case { const char* frequency; const char* sideband; int expect; };
    // Sideband 1 is lower: a negative frequency gives it by default, USB in a special does not
    // undo that, and LSB sets it only when spelt exactly in capitals, with surrounding blanks
    // allowed.
    const Case cases[] = {
        {nullptr, nullptr, 0}, {"8e9", nullptr, 0}, {"-8e9", nullptr, 1}, {"-8e9", "USB", 1},
        {"8e9", "LSB", 1},     {"8e9", "lsb", 0},   {"8e9", " LSB ", 1}, {"8e9", "LSB!", 0},
    };
    for (const Case& c : cases) {
        Sched s;
        std::string inner = c.frequency ? std::string("<frequency>") + c.frequency + "</frequency>" : "";
        // The special sits inside the stream and belongs to station B, index 1 in special_table.
        if (c.sideband) inner += std::string("<special key='B'><sideband>") + c.sideband + "</sideband></special>";
        s.streams = stream_xml("X", inner);
        load(s);
        ASSERT_EQ(parse(), 0) << err;
        const char* what = c.sideband ? c.sideband : "(none)";
        EXPECT_EQ(ctx.special_table[1][0].sideband, c.expect) << (c.frequency ? c.frequency : "") << what;
        // Station A has no special: the frequency's default alone.
        EXPECT_EQ(ctx.special_table[0][0].sideband, c.frequency && c.frequency[0] == '-' ? 1 : 0);
        // The stream keeps the magnitude, so -8e9 is stored as 8e9.
        EXPECT_GE(ctx.stream_table[0].frequency, 0.0);
        if (c.frequency) {
            EXPECT_EQ(ctx.stream_table[0].frequency, 8e9);
        }
    }
}

TEST_F(StreamsTest, SpecialsAreReadAndResetForEveryProcess) {
    Sched s;
    s.streams = "<stream><label>X</label><channel>2</channel><fft>256</fft><output>1</output></stream>";
    // Process 1 gives specials inside its own stream (the other keys come
    // from the root's stream); process 2 gives none.
    s.process = Sched::process_xml(
                    "2010/321 12:00:00", "10", "SRC", "AB",
                    "<stream><special key='A'><offset>-12</offset><channel>4</channel><rotation>1.5e3</rotation>"
                    "</special><special key='B'><offset>3</offset><offset>4</offset></special></stream>") +
                Sched::process_xml("2010/321 12:00:00", "10", "SRC", "AB");
    load(s);
    ASSERT_EQ(parse(1), 0) << err;
    // a and b are references, so after parse(2) they show the values that process 2 wrote over
    // them.
    const Special& a = ctx.special_table[0][0];
    EXPECT_EQ(a.offset, -12);
    EXPECT_EQ(a.channel, 4);
    EXPECT_EQ(a.sideband, 0);
    EXPECT_EQ(a.rotation, 1.5e3);
    const Special& b = ctx.special_table[1][0];
    EXPECT_EQ(b.offset, 0);  // given twice: the default
    EXPECT_EQ(b.channel, 2);  // the stream's channel
    ASSERT_EQ(parse(2), 0) << err;
    // Process 2 has no specials, so station A's entry falls back to offset 0, the stream's channel
    // 2 and rotation 0.
    EXPECT_EQ(a.offset, 0);
    EXPECT_EQ(a.channel, 2);
    EXPECT_EQ(a.rotation, 0.0);
}

TEST_F(StreamsTest, ProcessStreamTakesMissingKeysFromTheRootStreamAtItsPosition) {
    Sched s;
    s.streams = "<stream><label>R1</label><frequency>1e9</frequency><channel>1</channel><fft>64</fft>"
                "<output>1</output></stream>"
                "<stream><label>R2</label><frequency>-2e9</frequency><channel>2</channel><fft>128</fft>"
                "<output>2</output><special key='A'><offset>9</offset></special></stream>"
                "<stream><label>R3</label><channel>3</channel><fft>256</fft><output>3</output></stream>";
    // Process 1 has two streams: the first gives only a label and the second only an fft, and each
    // fills its other keys from the root stream in the same position.
    s.process = Sched::process_xml("2010/321 12:00:00", "10", "SRC", "AB",
                                   "<stream><label>P1</label></stream><stream><fft>4096</fft></stream>") +
                Sched::process_xml("2010/321 12:00:00", "10", "SRC", "AB");
    load(s);
    ASSERT_EQ(parse(1), 0) << err;
    ASSERT_EQ(ctx.stream_count, 2);  // the process's own streams are counted
    EXPECT_STREQ(ctx.stream_table[0].label, "P1");
    EXPECT_EQ(ctx.stream_table[0].frequency, 1e9);
    EXPECT_EQ(ctx.stream_table[0].fft, 64);
    EXPECT_STREQ(ctx.stream_table[1].label, "R2");
    // R2's -2e9 is kept as 2e9, and its negative sign still makes station B's stream 1 lower
    // sideband.
    EXPECT_EQ(ctx.stream_table[1].frequency, 2e9);
    EXPECT_EQ(ctx.stream_table[1].channel, 2);
    EXPECT_EQ(ctx.stream_table[1].fft, 4096);
    // A special of the root stream R2 carries over to process stream 1.
    EXPECT_EQ(ctx.special_table[0][1].offset, 9);
    EXPECT_EQ(ctx.special_table[1][1].sideband, 1);
    // Process 2 has no streams of its own and takes all three root streams.
    ASSERT_EQ(parse(2), 0) << err;
    EXPECT_EQ(ctx.stream_count, 3);
    EXPECT_STREQ(ctx.stream_table[2].label, "R3");
}

TEST_F(StreamsTest, NoStreamsAndAtMost64) {
    Sched s;
    s.streams.clear();
    load(s);
    ASSERT_EQ(parse(), 0) << err;
    EXPECT_EQ(ctx.stream_count, 0);
    EXPECT_EQ(ctx.station_count, 2);

    // s.streams was cleared above, so this builds exactly 65 streams; only the first 64 are kept.
    for (int k = 1; k <= 65; k++) s.streams += stream_xml("L" + std::to_string(k));
    load(s);
    ASSERT_EQ(parse(), 0) << err;
    EXPECT_EQ(ctx.stream_count, 64);
    EXPECT_STREQ(ctx.stream_table[63].label, "L64");
}
