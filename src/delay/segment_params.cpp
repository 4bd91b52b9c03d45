// Word offset and phase words of one FFT segment of one station.
//
// Everything after the model evaluation runs in extended precision (long
// double, 64-bit significand): the fringe phase is frequency (GHz) times a
// delay of milliseconds, some 10^7 turns, of which the phase word keeps 32
// bits of the fraction.  Double precision would lose the low bits.
#include <cmath>
#include <cstdint>

#include "delay/delay.h"

namespace {

constexpr long double kTwo32 = 4294967296.0L;  // 2^32

// Phase word of y turns: the fractional part of y times 2^32, truncated
// toward zero to 64 bits, of which the low 32 bits are kept.  A negative y
// wraps (-0.25 turn gives 0xc0000000); a fraction that rounds up to a whole
// turn gives 0.  A y that is not finite (a model of infinities, a zero
// speed) has no fraction and gives 0 rather than an undefined conversion.
uint32_t phase_word(long double y) {
    long double f = y - floorl(y);
    long double scaled = f * kTwo32;
    if (!(scaled >= 0.0L && scaled <= kTwo32)) return 0;
    return static_cast<uint32_t>(static_cast<int64_t>(scaled));
}

}  // namespace

bool terminal_geometry_valid(const Terminal& terminal) {
    if (terminal.bit < 1 || terminal.channel < 1) return false;
    // Each factor is positive and at most 2^31 - 1, so the 64-bit product
    // cannot wrap the way the 32-bit one could.
    uint64_t bits = static_cast<uint64_t>(terminal.bit) * static_cast<uint64_t>(terminal.channel);
    return bits <= 32;
}

// Fills `out` for a segment that starts x seconds (double) into second t
// (Unix seconds) at a station with the given a-priori and clock models,
// terminal and special rotation (Hz), correlated in `stream`:
//   word_offset  first 32-bit word of the segment from the station's word 0
//                of second t, or kNoData when it does not fit in 32 bits;
//   phase        fringe phase at the segment's first sample, turns * 2^32;
//   phase_rate   phase advance per sample, turns * 2^32;
//   delay_step   residual-delay phase advance per frequency bin, turns * 2^32
//                (the caller adds the dither).
// A terminal whose word geometry is undefined (bit * channel outside 1..32)
// gives a no-data record with zero phase words instead of a division by
// zero.  The configuration check refuses such a terminal before any
// parameter wave; the branch is a guard.
void compute_segment_params(SegmentParam* out, const Apriori& apriori, const Clock& clock,
                            const Terminal& terminal, const Stream& stream, int64_t t,
                            double rotation, double x) {
    out->reserved = 0;
    if (!terminal_geometry_valid(terminal)) {
        out->word_offset = kNoData;
        out->phase = out->phase_rate = out->delay_step = 0;
        return;
    }
    const long double E = static_cast<long double>(samples_per_word(terminal));
    const long double speed = static_cast<long double>(terminal.speed);  // samples/s
    const long double frequency = static_cast<long double>(stream.frequency);  // Hz
    const long double xl = static_cast<long double>(x);

    // Total delay (s) and delay rate (s/s) at t + x: a-priori plus clock.
    const long double D = polynomial_delay(apriori, t, xl) + polynomial_delay(clock, t, xl);
    const long double R = polynomial_rate(apriori, t, xl) + polynomial_rate(clock, t, xl);

    // Delayed position in samples from the station's first sample of second
    // t, and the nearest whole word (ties to even, default rounding mode).
    const long double z = speed * (xl + D);
    const long double F = rintl(z / E);
    if (F >= -2147483648.0L && F <= 2147483647.0L)
        out->word_offset = static_cast<int32_t>(F);
    else
        out->word_offset = kNoData;

    // Rotation phase at the start of second t: the product in double, its
    // fraction in extended.
    const double G = static_cast<double>(t) * rotation;
    const long double Gl = static_cast<long double>(G);
    const long double rotation_l = static_cast<long double>(rotation);

    // Turns: rotation up to the second, rotation over the F * E samples up
    // to the segment's first word, fringe phase of the delay at x.
    const long double phi = ((Gl - floorl(Gl)) + (F * E * rotation_l) / speed) + frequency * D;
    // Turns per sample: fringe rate, then the rotation divided in double.
    const long double rho =
        (R * frequency) / speed + static_cast<long double>(rotation / static_cast<double>(terminal.speed));
    // Turns per frequency bin: the residual delay in samples (within +-E/2)
    // over the number of FFT points.
    const long double delta = (z - F * E) / static_cast<long double>(stream.fft);

    out->phase = phase_word(phi);
    out->phase_rate = phase_word(rho);
    out->delay_step = phase_word(delta);
}
