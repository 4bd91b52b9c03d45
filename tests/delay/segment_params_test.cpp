// Word offsets and phase words of single segments, against values worked
// out by hand from the model (every input is a short binary fraction, so
// the exact rational result is what extended precision must give).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "delay/delay.h"
#include "input/input.h"

namespace {

constexpr int64_t kSecond = 1000000000;  // 2001/252 01:46:40

Terminal terminal(int bit, int channel, uint32_t speed) {
    Terminal term{};
    std::strcpy(term.name, "TEST");
    term.bit = bit;
    term.channel = channel;
    term.speed = speed;
    return term;
}

DelayModel model(int64_t epoch, double delay, double rate) {
    DelayModel m{};
    m.epoch_sec = static_cast<uint32_t>(epoch);
    m.delay = delay;
    m.rate = rate;
    return m;
}

Stream stream(double frequency, int fft) {
    Stream st{};
    std::strcpy(st.label, "X");
    st.frequency = frequency;
    st.channel = 1;
    st.fft = fft;
    st.output = 1;
    return st;
}

struct Case {
    const char* what;
    int bit, channel;     // terminal mode: E = 32 / (bit * channel)
    uint32_t speed;       // samples/s
    int fft;
    double frequency;     // Hz
    double rotation;      // Hz
    int64_t t;
    double apriori_delay, apriori_rate;  // model epoch = t
    double clock_delay, clock_rate;      // model epoch = t
    double x;             // segment start, s
    int32_t word_offset;
    uint32_t phase, phase_rate, delay_step;
};

const Case kCases[] = {
    // E = 1, D = 2^-10 s: z = 1 sample = word 1, no residual;
    // phase = frac(1000.25 / 1024) = 0.976806640625 turn.
    {"zero rotation and clock: phase is frac(f*D)", 2, 16, 1024, 16, 1000.25, 0.0, kSecond,
     0x1p-10, 0.0, 0.0, 0.0, 0.0, 1, 0xFA100000u, 0, 0},
    // f = 2^30 Hz, speed 2^20: f*D = 5/8 turn; f*R/speed = 3 * 2^-10 turn;
    // E = 32: z = 5 * 2^-13 sample rounds to word 0, delta = z / 2^10.
    {"gigahertz phase and phase rate, E = 32", 1, 1, 1u << 20, 1024, 0x1p30, 0.0, kSecond,
     5 * 0x1p-33, 3 * 0x1p-20, 0.0, 0.0, 0.0, 0, 0xA0000000u, 0x00C00000u, 0x00000A00u},
    // f*D = -1/4 turn wraps to 3/4; z = -1 sample, word rint(-1/32) = 0,
    // delta = -1/64 turn wraps to 63/64.
    {"negative quarter turn", 1, 1, 4096, 64, 1024.0, 0.0, kSecond,
     -0x1p-12, 0.0, 0.0, 0.0, 0.0, 0, 0xC0000000u, 0, 0xFC000000u},
    // E = 1: z = 2.5 words rounds to the even 2, delta = 0.5 / 16; the phase
    // is that of the delay at x (256 * 2.5 / 1024 = 5/8), not of word 2.
    {"halfway 2.5 words rounds down to even", 2, 16, 1024, 16, 256.0, 0.0, kSecond,
     2.5 / 1024, 0.0, 0.0, 0.0, 0.0, 2, 0xA0000000u, 0, 0x08000000u},
    // z = 3.5 rounds up to 4, delta = -0.5 / 16 wraps to 31/32; phase 7/8.
    {"halfway 3.5 words rounds up to even", 2, 16, 1024, 16, 256.0, 0.0, kSecond,
     3.5 / 1024, 0.0, 0.0, 0.0, 0.0, 4, 0xE0000000u, 0, 0xF8000000u},
    // E = 32: z = 80 samples = 2.5 words -> word 2, residual 16 samples / 512.
    {"E = 32 halfway", 1, 1, 32768, 512, 0.0, 0.0, kSecond,
     80.0 / 32768, 0.0, 0.0, 0.0, 0.0, 2, 0, 0, 0x08000000u},
    // E = 4, x = 0.5, D = 11/1024 + 2^-21 (a-priori 10/1024, clock 2^-10 +
    // rate 2^-20 over 0.5 s): z = 523 + 2^-11 samples = 130.75.. words -> 131;
    // delta = (z - 524) / 64 = (-1 + 2^-11) / 64;
    // phase = frac(t * 0.25) + 131 * 4 * 0.25 / 1024 + 102400 * D
    //       = 1/4 + 131/1024 + 1100 + 25/512 -> 437/1024 turn;
    // rate = 2^-20 * 102400 / 1024 + 0.25 / 1024 = 356 * 2^-20 turn.
    {"rotation, clock model and segment start", 2, 4, 1024, 64, 102400.0, 0.25, kSecond + 1,
     10.0 / 1024, 0.0, 0x1p-10, 0x1p-20, 0.5, 131, 0x6D400000u, 0x00164000u, 0xFC008000u},
    // E = 1, speed 2^30: D = 2 s puts F at 2^31, one past the largest
    // offset; D just under it keeps 2^31 - 1.
    {"F of 2^31 is out of range", 2, 16, 1u << 30, 16, 0.0, 0.0, kSecond,
     2.0, 0.0, 0.0, 0.0, 0.0, kNoData, 0, 0, 0},
    {"F of 2^31 - 1 is in range", 2, 16, 1u << 30, 16, 0.0, 0.0, kSecond,
     2.0 - 0x1p-30, 0.0, 0.0, 0.0, 0.0, INT32_MAX, 0, 0, 0},
    {"F of -2^31 - 1 is out of range", 2, 16, 1u << 30, 16, 0.0, 0.0, kSecond,
     -2.0 - 0x1p-30, 0.0, 0.0, 0.0, 0.0, kNoData, 0, 0, 0},
    {"F far beyond 32 bits", 2, 16, 1u << 30, 16, 0.0, 0.0, kSecond,
     4000.0, 0.0, 0.0, 0.0, 0.0, kNoData, 0, 0, 0},
};

}  // namespace

TEST(SegmentParams, HandComputedCases) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        SegmentParam out;
        std::memset(&out, 0xA5, sizeof out);
        compute_segment_params(&out, model(c.t, c.apriori_delay, c.apriori_rate),
                               model(c.t, c.clock_delay, c.clock_rate),
                               terminal(c.bit, c.channel, c.speed), stream(c.frequency, c.fft), c.t,
                               c.rotation, c.x);
        EXPECT_EQ(out.word_offset, c.word_offset);
        EXPECT_EQ(out.phase, c.phase) << std::hex << out.phase;
        EXPECT_EQ(out.phase_rate, c.phase_rate) << std::hex << out.phase_rate;
        EXPECT_EQ(out.delay_step, c.delay_step) << std::hex << out.delay_step;
        EXPECT_EQ(out.reserved, 0u);
    }
}

TEST(SegmentParams, FractionRoundingUpToAWholeTurnGivesZero) {
    // f * D = -2^-70 turn: its fraction 1 - 2^-70 rounds to 1 in extended
    // precision, a whole turn, which is phase word 0 and not 2^32 truncated.
    SegmentParam out;
    compute_segment_params(&out, model(kSecond, -0x1p-70, 0.0), model(kSecond, 0.0, 0.0),
                           terminal(2, 16, 1024), stream(1.0, 16), kSecond, 0.0, 0.0);
    EXPECT_EQ(out.phase, 0u);
}

TEST(SegmentParams, ExtendedPrecisionKeepsTheLowBitsOfAGigahertzPhase) {
    // 8 GHz times an a-priori delay of 13574216911 * 2^-40 s (about 12.3 ms)
    // plus a clock delay of 3 * 2^-62 s is about 10^8 turns.  The total
    // delay has 56 significant bits and the phase 80: in extended precision
    // the phase word keeps its low bits, in double only 26 bits of the
    // fraction survive (and the clock term is lost from the sum).
    const double frequency = 8e9;
    const double apriori_delay = 13574216911.0 * 0x1p-40;
    const double clock_delay = 3 * 0x1p-62;
    SegmentParam out;
    compute_segment_params(&out, model(kSecond, apriori_delay, 0.0), model(kSecond, clock_delay, 0.0),
                           terminal(2, 16, 1024), stream(frequency, 16), kSecond, 0.0, 0.0);
    // Exact: 8e9 = 15625000 * 2^9, so the phase is
    // 15625000 * (13574216911 * 2^22 + 3) / 2^53 turns.
    const unsigned __int128 numerator =
        static_cast<unsigned __int128>(15625000U) * ((13574216911ULL << 22) + 3U);
    const uint32_t exact =
        static_cast<uint32_t>((numerator & ((static_cast<unsigned __int128>(1) << 53) - 1)) >> 21);
    EXPECT_EQ(exact, 0xE3E20AC6u);
    EXPECT_EQ(out.phase, exact) << std::hex << out.phase;

    // The same phase formed in double precision lands elsewhere.
    const double phi = frequency * (apriori_delay + clock_delay);
    const uint32_t in_double =
        static_cast<uint32_t>(static_cast<int64_t>((phi - std::floor(phi)) * 4294967296.0));
    EXPECT_EQ(in_double, 0xE3E20AC0u);
    EXPECT_NE(in_double, out.phase);
}

TEST(SegmentParams, NonFiniteModelsGiveZeroPhaseWordsAndNoData) {
    // A delay-file record of infinities must not turn into an undefined
    // conversion; the segment simply has no data.
    SegmentParam out;
    compute_segment_params(&out, model(kSecond, INFINITY, NAN), model(kSecond, 0.0, 0.0),
                           terminal(2, 16, 1024), stream(8e9, 16), kSecond, 0.5, 0.25);
    EXPECT_EQ(out.word_offset, kNoData);
    EXPECT_EQ(out.phase, 0u);
    EXPECT_EQ(out.phase_rate, 0u);
    EXPECT_EQ(out.delay_step, 0u);
}

TEST(TerminalGeometry, ValidOnlyForOneToThirtyTwoBitsPerWordStep) {
    struct Mode { int bit, channel; bool valid; };
    const Mode modes[] = {
        {1, 1, true},   {2, 16, true},  {1, 32, true},   {3, 1, true},  // 3: E = 10, no decoder
        {2, 32, false}, {4, 16, false}, {0, 4, false},   {1, 0, false},
        {-1, -1, false},            // unsigned product 1: must not pass
        {65536, 65536, false},      // 32-bit product wraps to 0
        {-2, -16, false},           // 32-bit product 32
        {INT32_MAX, INT32_MAX, false},
    };
    for (const Mode& m : modes)
        EXPECT_EQ(terminal_geometry_valid(terminal(m.bit, m.channel, 1024)), m.valid)
            << m.bit << " x " << m.channel;
}

TEST(TerminalGeometry, EveryDecodableModeHasAValidGeometry) {
    // The configuration check relies on this: refusing what no decoder
    // takes refuses every geometry the workers cannot compute.
    for (const char* name : {"TEST", "DOLK32"})
        for (int bit = -2; bit <= 70; bit++)
            for (int channel = -2; channel <= 70; channel++) {
                Terminal term = terminal(bit, channel, 1024);
                std::strcpy(term.name, name);
                if (find_decoder(term) != nullptr) {
                    EXPECT_TRUE(terminal_geometry_valid(term)) << bit << " x " << channel;
                }
            }
}

TEST(TerminalGeometry, InvalidTerminalGivesNoDataInsteadOfDividingByZero) {
    SegmentParam out;
    compute_segment_params(&out, model(kSecond, 0.0, 0.0), model(kSecond, 0.0, 0.0),
                           terminal(2, 32, 1024), stream(1e9, 16), kSecond, 0.0, 0.0);
    EXPECT_EQ(out.word_offset, kNoData);
    EXPECT_EQ(out.reserved, 0u);
}
