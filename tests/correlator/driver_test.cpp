// The configuration check that the driver's process must pass before
// anything of it is printed or created: one line per refusal, from the
// source it names, and no refusal of what can be correlated.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/context.h"
#include "correlator/correlator.h"

namespace {

// Two stations A and B of 2-bit, 2-channel terminals at 1.024 Msps and one
// stream of fft 64 and output 1 on channel 1, correlated by 2 workers.
void setup() {
    // The context is global: each case starts from this setup and changes one thing.
    reset_context();
    ctx.cpu_count = 2;
    ctx.station_count = 2;
    ctx.stream_count = 1;
    for (int i = 0; i < 2; i++) {
        ctx.station_table[i].key = static_cast<char>('A' + i);
        std::strcpy(ctx.station_table[i].name, i == 0 ? "ALPHA" : "BRAVO");
        Terminal& t = ctx.terminal_table[i];
        std::strcpy(t.name, "T2");
        t.speed = 1024000;
        t.bit = 2;
        t.channel = 2;
        // Each station's first special reads channel 1, the stream's channel.
        ctx.special_table[i][0].channel = 1;
    }
    Stream& s = ctx.stream_table[0];
    std::strcpy(s.label, "X1");
    s.channel = 1;
    s.fft = 64;
    s.output = 1;
}

// "<SOURCE:NNN>" with the line number replaced by L.
std::string without_line(std::string text) {
    // Each ':' followed by digits and then '>' has its digits replaced by L: "<ZEMO3:142>" becomes
    // "<ZEMO3:L>", so the expected lines need no line numbers.
    for (size_t at = text.find(':'); at != std::string::npos; at = text.find(':', at + 1)) {
        size_t end = at + 1;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') end++;
        // At least one digit and a closing '>' are needed; other colons are left as they are.
        if (end > at + 1 && end < text.size() && text[end] == '>') text.replace(at + 1, end - at - 1, "L");
    }
    return text;
}

struct Outcome {
    bool ok;
    std::string out, err;
};

// Both streams are captured, so a case can tell which one a refusal is printed on.
Outcome check() {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool ok = process_can_run();
    // Output still buffered in stdout is flushed into the capture before it is read.
    fflush(stdout);
    Outcome o{ok, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
    o.out = without_line(o.out);
    o.err = without_line(o.err);
    return o;
}

}  // namespace

// Unsupported terminal modes are printed on standard output without "[ERROR]"; every other refusal
// goes to standard error.
TEST(ConfigurationCheck, EachRefusalLine) {
    struct Case {
        const char* what;
        std::function<void()> edit;
        std::string out, err;  // the one line expected on each stream
    };
    const std::string e = "ZEMO3 : [ERROR] ";
    const std::vector<Case> cases = {
        {"3 bits", [] { ctx.terminal_table[1].bit = 3; },
         "ZEMO3 :  unsupported terminal mode such as bit=3 channel=2 <ZEMO3:L>\n", ""},
        {"32 channels", [] { ctx.terminal_table[1].channel = 32; },
         "ZEMO3 :  unsupported terminal mode such as bit=2 channel=32 <ZEMO3:L>\n", ""},
        {"no channel", [] { ctx.terminal_table[0].channel = 0; },
         "ZEMO3 :  unsupported terminal mode such as bit=2 channel=0 <ZEMO3:L>\n", ""},
        {"bit rate of 2^32 or more", [] { ctx.terminal_table[0].speed = 4294967295U; }, "",
         e + "terminal[T2]/speed   -> bit rate 17179869180 reaches 2^32 <ZEMO3:L>\n"},
        {"no sample word per second", [] { ctx.terminal_table[1].speed = 7; }, "",
         e + "terminal[T2]/speed   -> speed=7 gives no sample word per second <ZEMO3:L>\n"},
        {"stream channel beyond the terminal's", [] {
             // The specials are moved to channel 3 as well, yet the one expected line is the
             // stream's.
             ctx.stream_table[0].channel = 3;
             ctx.special_table[0][0].channel = ctx.special_table[1][0].channel = 3;
         }, "", e + "stream[01]/channel   -> channel=3 not in 1 .. 2 of station[A] <ZEMO3:L>\n"},
        {"special channel beyond the terminal's", [] { ctx.special_table[1][0].channel = 3; }, "",
         e + "stream[01]/special[@key='B']/channel -> channel=3 not in 1 .. 2 of station[B] <ZEMO3:L>\n"},
        {"fft below 2", [] { ctx.stream_table[0].fft = 1; }, "",
         e + "stream[01]/fft       -> fft=1 below 2 <ZEMO3:L>\n"},
        {"fft not a multiple of the samples per word", [] { ctx.stream_table[0].fft = 12; }, "",
         e + "stream[01]/fft       -> fft=12 not a multiple of the 8 samples per word of station[A] <ZEMO3:L>\n"},
        {"N * fft * output of 2^32 or more", [] { ctx.stream_table[0].output = 1 << 25; }, "",
         e + "stream[01]/output    -> cpu*fft*output=4294967296 reaches 2^32 <ZEMO3:L>\n"},
    };
    for (const Case& c : cases) {
        setup();
        c.edit();
        const Outcome o = check();
        EXPECT_FALSE(o.ok) << c.what;
        EXPECT_EQ(o.out, c.out) << c.what;
        EXPECT_EQ(o.err, c.err) << c.what;
    }
}

TEST(ConfigurationCheck, PassesEveryProcessThatCanBeCorrelated) {
    struct Case {
        const char* what;
        std::function<void()> edit;
    };
    const std::vector<Case> cases = {
        {"as set up", [] {}},
        {"1-bit single channel and DOLK32 2-bit 4 channels", [] {
             ctx.terminal_table[0].bit = 1;
             ctx.terminal_table[0].channel = 1;
             std::strcpy(ctx.terminal_table[1].name, "DOLK32");
             ctx.terminal_table[1].channel = 4;
         }},
        // A one-channel terminal reads its only channel whatever the number.
        {"channel 3 of a one-channel terminal", [] {
             ctx.terminal_table[0].channel = 1;
             ctx.special_table[0][0].channel = 3;
         }},
        // A stream without output periods is never correlated.
        {"fft 1 in a stream without output periods", [] {
             ctx.stream_table[0].fft = 1;
             ctx.stream_table[0].output = 0;
         }},
        {"N * fft * output just below 2^32", [] {
             // 1 * 65,536 * 65,535 = 4,294,901,760, just below 2^32.
             ctx.cpu_count = 1;
             ctx.stream_table[0].fft = 65536;
             ctx.stream_table[0].output = 65535;
         }},
    };
    for (const Case& c : cases) {
        setup();
        c.edit();
        const Outcome o = check();
        EXPECT_TRUE(o.ok) << c.what << ": " << o.out << o.err;
        // A process that passes prints nothing on either stream.
        EXPECT_EQ(o.out + o.err, "") << c.what;
    }
}
