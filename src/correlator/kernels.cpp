// Phase tables and the spectrum kernels of the correlation inner loops.
//
// Every routine is written as the exact sequence of single-precision
// operations that defines its result; the build forbids contraction into
// fused multiply-add, so vectorised forms must keep this order too.
#include <cmath>

#include "correlator/correlator.h"

void init_phase_tables() {
    for (int i = 0; i < 256; i++) {
        double a = (static_cast<double>(i) * 6.283185307179586) * 0.00390625;
        ctx.cos_table[i] = static_cast<float>(std::cos(a));
        ctx.sin_table[i] = static_cast<float>(std::sin(a));
    }
}

// Bin indices are 64-bit so that 2*b cannot overflow for any count.
void rotate_spectrum(const float* in, float* out, uint32_t phase, uint32_t step, int32_t count) {
    for (int64_t b = 0; b < count; b++) {
        uint32_t idx = phase >> 24;
        float c = ctx.cos_table[idx];
        float s = ctx.sin_table[idx];
        float re = in[2 * b];
        float im = in[2 * b + 1];
        out[2 * b] = c * re - s * im;
        out[2 * b + 1] = s * re + c * im;
        phase += step;
    }
}

void accumulate_spectrum(const float* x, float* acc, int32_t count) {
    const int64_t n = static_cast<int64_t>(count / 2) * 4;  // floats of the whole bin pairs
    for (int64_t f = 0; f < n; f++) acc[f] = acc[f] + x[f];
}

void accumulate_cross(const float* x, const float* y, float* acc, int32_t count) {
    const int64_t bins = static_cast<int64_t>(count / 2) * 2;
    for (int64_t b = 0; b < bins; b++) {
        float xr = x[2 * b], xi = x[2 * b + 1];
        float yr = y[2 * b], yi = y[2 * b + 1];
        acc[2 * b] = (acc[2 * b] + xr * yr) + xi * yi;
        acc[2 * b + 1] = (acc[2 * b + 1] - xr * yi) + xi * yr;
    }
}
