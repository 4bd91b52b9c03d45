// Phase tables and the spectrum kernels of the correlation inner loops.
//
// Every routine is written as the exact sequence of single-precision
// operations that defines its result; the build forbids contraction into
// fused multiply-add.  On x86-64 processors with AVX2 the kernels run four
// bins per step in 256-bit vectors whose lanes perform exactly the scalar
// operations of their bin, in the same order and with the same operands
// (no reassociation, no fused multiply-add), so the results are equal bit
// for bit; the bins that do not fill a vector go through the scalar code.
#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "correlator/correlator.h"

void init_phase_tables() {
    for (int i = 0; i < 256; i++) {
        double a = (static_cast<double>(i) * 6.283185307179586) * 0.00390625;
        ctx.cos_table[i] = static_cast<float>(std::cos(a));
        ctx.sin_table[i] = static_cast<float>(std::sin(a));
    }
}

namespace {

// ---- scalar definitions (also the tails of the vector loops) ---------------
// Bin indices are 64-bit so that 2*b cannot overflow for any count.

void rotate_bins(const float* in, float* out, uint32_t phase, uint32_t step, int64_t from, int64_t to) {
    phase += static_cast<uint32_t>(from) * step;   // the phase of bin `from`, mod 2^32
    for (int64_t b = from; b < to; b++) {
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

void cross_bins(const float* x, const float* y, float* acc, int64_t from, int64_t to) {
    for (int64_t b = from; b < to; b++) {
        float xr = x[2 * b], xi = x[2 * b + 1];
        float yr = y[2 * b], yi = y[2 * b + 1];
        acc[2 * b] = (acc[2 * b] + xr * yr) + xi * yi;
        acc[2 * b + 1] = (acc[2 * b + 1] - xr * yi) + xi * yr;
    }
}

void add_floats(const float* x, float* acc, int64_t from, int64_t to) {
    for (int64_t f = from; f < to; f++) acc[f] = acc[f] + x[f];
}

// ---- AVX2 -------------------------------------------------------------------
#if defined(__x86_64__)

bool have_avx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

// Even lanes (real parts) from a, odd lanes (imaginary parts) from b.
#define ZEMO3_RE_IM(a, b) _mm256_blend_ps((a), (b), 0xAA)

// Bins 0 .. bins-1 in groups of four; returns the first bin not done.
__attribute__((target("avx2"))) int64_t rotate_avx2(const float* in, float* out, uint32_t phase, uint32_t step,
                                                     int64_t bins) {
    // Phase words of the four bins, each twice: one for re, one for im.
    __m256i ph = _mm256_setr_epi32(static_cast<int>(phase), static_cast<int>(phase),
                                   static_cast<int>(phase + step), static_cast<int>(phase + step),
                                   static_cast<int>(phase + 2 * step), static_cast<int>(phase + 2 * step),
                                   static_cast<int>(phase + 3 * step), static_cast<int>(phase + 3 * step));
    const __m256i advance = _mm256_set1_epi32(static_cast<int>(4 * step));
    int64_t b = 0;
    for (; b + 4 <= bins; b += 4) {
        const __m256i idx = _mm256_srli_epi32(ph, 24);
        const __m256 c = _mm256_i32gather_ps(ctx.cos_table, idx, 4);   // c c of each bin
        const __m256 s = _mm256_i32gather_ps(ctx.sin_table, idx, 4);   // s s of each bin
        const __m256 v = _mm256_loadu_ps(in + 2 * b);                  // re im
        const __m256 w = _mm256_permute_ps(v, 0xB1);                   // im re
        const __m256 cv = _mm256_mul_ps(c, v);                         // c*re  c*im
        const __m256 sw = _mm256_mul_ps(s, w);                         // s*im  s*re
        // re: c*re - s*im; im: s*re + c*im.
        _mm256_storeu_ps(out + 2 * b, ZEMO3_RE_IM(_mm256_sub_ps(cv, sw), _mm256_add_ps(sw, cv)));
        ph = _mm256_add_epi32(ph, advance);
    }
    return b;
}

__attribute__((target("avx2"))) int64_t cross_avx2(const float* x, const float* y, float* acc, int64_t bins) {
    int64_t b = 0;
    for (; b + 4 <= bins; b += 4) {
        const __m256 xv = _mm256_loadu_ps(x + 2 * b);
        const __m256 yv = _mm256_loadu_ps(y + 2 * b);                  // yr yi
        const __m256 ys = _mm256_permute_ps(yv, 0xB1);                 // yi yr
        const __m256 xr = _mm256_moveldup_ps(xv);                      // xr xr
        const __m256 xi = _mm256_movehdup_ps(xv);                      // xi xi
        const __m256 a = _mm256_loadu_ps(acc + 2 * b);
        const __m256 p = _mm256_mul_ps(xr, yv);                        // xr*yr  xr*yi
        // re: acc.re + xr*yr; im: acc.im - xr*yi.
        const __m256 a1 = ZEMO3_RE_IM(_mm256_add_ps(a, p), _mm256_sub_ps(a, p));
        const __m256 q = _mm256_mul_ps(xi, ys);                        // xi*yi  xi*yr
        _mm256_storeu_ps(acc + 2 * b, _mm256_add_ps(a1, q));
    }
    return b;
}

__attribute__((target("avx2"))) int64_t add_avx2(const float* x, float* acc, int64_t floats) {
    int64_t f = 0;
    for (; f + 8 <= floats; f += 8)
        _mm256_storeu_ps(acc + f, _mm256_add_ps(_mm256_loadu_ps(acc + f), _mm256_loadu_ps(x + f)));
    return f;
}

#undef ZEMO3_RE_IM

#else
bool have_avx2() { return false; }
int64_t rotate_avx2(const float*, float*, uint32_t, uint32_t, int64_t) { return 0; }
int64_t cross_avx2(const float*, const float*, float*, int64_t) { return 0; }
int64_t add_avx2(const float*, float*, int64_t) { return 0; }
#endif

}  // namespace

void rotate_spectrum(const float* in, float* out, uint32_t phase, uint32_t step, int32_t count) {
    if (count <= 0) return;
    const int64_t done = have_avx2() ? rotate_avx2(in, out, phase, step, count) : 0;
    rotate_bins(in, out, phase, step, done, count);
}

void accumulate_spectrum(const float* x, float* acc, int32_t count) {
    const int64_t n = static_cast<int64_t>(count / 2) * 4;  // floats of the whole bin pairs
    if (n <= 0) return;
    const int64_t done = have_avx2() ? add_avx2(x, acc, n) : 0;
    add_floats(x, acc, done, n);
}

void accumulate_cross(const float* x, const float* y, float* acc, int32_t count) {
    const int64_t bins = static_cast<int64_t>(count / 2) * 2;
    if (bins <= 0) return;
    const int64_t done = have_avx2() ? cross_avx2(x, y, acc, bins) : 0;
    cross_bins(x, y, acc, done, bins);
}
