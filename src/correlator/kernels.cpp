// Phase tables and the spectrum kernels of the correlation inner loops.
//
// Every routine is written as the exact sequence of single-precision
// operations that defines its result; the build forbids contraction into
// fused multiply-add.  On x86-64 processors with AVX2 the kernels run four
// or eight bins per step in 256-bit vectors (the pair products eight bins in
// 512-bit vectors where AVX-512 is present) whose lanes perform exactly the
// scalar operations of their bin, in the same order and with the same operands
// (no reassociation, no fused multiply-add), so the results are equal bit
// for bit; the bins that do not fill a vector go through the scalar code.
#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/util.h"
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

// Even lanes (real parts) from a, odd lanes (imaginary parts) from b.
#define ZEMO3_RE_IM(a, b) _mm256_blend_ps((a), (b), 0xAA)

// Bins 0 .. bins-1 in groups of eight; returns the first bin not done.
// One gather fetches the cosines of eight bins and one their sines; each is
// then spread to the (re, im) lanes of two vectors of four bins.
__attribute__((target("avx2"))) int64_t rotate_avx2(const float* in, float* out, uint32_t phase, uint32_t step,
                                                     int64_t bins) {
    __m256i ph = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                                    _mm256_set1_epi32(static_cast<int>(step)));
    ph = _mm256_add_epi32(ph, _mm256_set1_epi32(static_cast<int>(phase)));   // phase + b*step, mod 2^32
    const __m256i advance = _mm256_set1_epi32(static_cast<int>(8 * step));
    const __m256i low = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    const __m256i high = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
    int64_t b = 0;
    for (; b + 8 <= bins; b += 8) {
        const __m256i idx = _mm256_srli_epi32(ph, 24);
        const __m256 c8 = _mm256_i32gather_ps(ctx.cos_table, idx, 4);
        const __m256 s8 = _mm256_i32gather_ps(ctx.sin_table, idx, 4);
        for (int h = 0; h < 2; h++) {
            const __m256i spread = h == 0 ? low : high;
            const __m256 c = _mm256_permutevar8x32_ps(c8, spread);       // c c of each bin
            const __m256 s = _mm256_permutevar8x32_ps(s8, spread);       // s s of each bin
            const __m256 v = _mm256_loadu_ps(in + 2 * b + 8 * h);        // re im
            const __m256 w = _mm256_permute_ps(v, 0xB1);                 // im re
            const __m256 cv = _mm256_mul_ps(c, v);                       // c*re  c*im
            const __m256 sw = _mm256_mul_ps(s, w);                       // s*im  s*re
            // re: c*re - s*im; im: s*re + c*im.
            _mm256_storeu_ps(out + 2 * b + 8 * h, ZEMO3_RE_IM(_mm256_sub_ps(cv, sw), _mm256_add_ps(sw, cv)));
        }
        ph = _mm256_add_epi32(ph, advance);
    }
    return b;
}

// Bins from .. bins-1 in groups of four; returns the first bin not done.
__attribute__((target("avx2"))) int64_t cross_avx2(const float* x, const float* y, float* acc, int64_t from,
                                                    int64_t bins) {
    int64_t b = from;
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

// Eight bins per step in 512-bit vectors: the sum takes the real lanes from
// the addition and the imaginary lanes (mask 0xAAAA) from the subtraction.
__attribute__((target("avx512f"))) int64_t cross_avx512(const float* x, const float* y, float* acc,
                                                         int64_t bins) {
    int64_t b = 0;
    for (; b + 8 <= bins; b += 8) {
        const __m512 xv = _mm512_loadu_ps(x + 2 * b);
        const __m512 yv = _mm512_loadu_ps(y + 2 * b);                  // yr yi
        const __m512 ys = _mm512_shuffle_ps(yv, yv, 0xB1);              // yi yr
        const __m512 xr = _mm512_shuffle_ps(xv, xv, 0xA0);              // xr xr
        const __m512 xi = _mm512_shuffle_ps(xv, xv, 0xF5);              // xi xi
        const __m512 a = _mm512_loadu_ps(acc + 2 * b);
        const __m512 p = _mm512_mul_ps(xr, yv);                        // xr*yr  xr*yi
        // re: acc.re + xr*yr; im: acc.im - xr*yi.
        const __m512 a1 = _mm512_mask_sub_ps(_mm512_add_ps(a, p), 0xAAAA, a, p);
        const __m512 q = _mm512_mul_ps(xi, ys);                        // xi*yi  xi*yr
        _mm512_storeu_ps(acc + 2 * b, _mm512_add_ps(a1, q));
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
int64_t cross_avx512(const float*, const float*, float*, int64_t) { return 0; }
int64_t rotate_avx2(const float*, float*, uint32_t, uint32_t, int64_t) { return 0; }
int64_t cross_avx2(const float*, const float*, float*, int64_t from, int64_t) { return from; }
int64_t add_avx2(const float*, float*, int64_t) { return 0; }
#endif

}  // namespace

void rotate_spectrum(const float* in, float* out, uint32_t phase, uint32_t step, int32_t count) {
    if (count <= 0) return;
    const int64_t done = cpu_has_avx2() ? rotate_avx2(in, out, phase, step, count) : 0;
    rotate_bins(in, out, phase, step, done, count);
}

void accumulate_spectrum(const float* x, float* acc, int32_t count) {
    const int64_t n = static_cast<int64_t>(count / 2) * 4;  // floats of the whole bin pairs
    if (n <= 0) return;
    const int64_t done = cpu_has_avx2() ? add_avx2(x, acc, n) : 0;
    add_floats(x, acc, done, n);
}

void accumulate_cross(const float* x, const float* y, float* acc, int32_t count) {
    const int64_t bins = static_cast<int64_t>(count / 2) * 2;
    if (bins <= 0) return;
    int64_t done = 0;
    // Eight bins per step, then four (so that both vector forms run on
    // processors with 512-bit vectors), then one.
    if (cpu_has_avx512f()) done = cross_avx512(x, y, acc, bins);
    if (cpu_has_avx2()) done = cross_avx2(x, y, acc, done, bins);
    cross_bins(x, y, acc, done, bins);
}
