// Phase tables and spectrum kernels: table values, phase-word truncation and
// wrap, bin counts, and bit-exact agreement with plain scalar references in
// the defining operation order (so that a vectorised version is held to it).
#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "correlator/correlator.h"

namespace {

constexpr float kSentinel = -777.0f;

// A 16-byte aligned array of `bins` complex values, filled with `value`.
struct Bins {
    float* data;
    int bins;
    Bins(int count, float value) : bins(count) {
        data = static_cast<float*>(fftwf_malloc(sizeof(float) * 2 * (count + 1)));
        for (int v = 0; v < 2 * count; v++) data[v] = value;
    }
    ~Bins() { fftwf_free(data); }
    Bins(const Bins&) = delete;
    Bins& operator=(const Bins&) = delete;
    void randomise(std::mt19937& rng) {
        std::uniform_real_distribution<float> d(-50.0f, 50.0f);
        for (int v = 0; v < 2 * bins; v++) data[v] = d(rng);
    }
    bool same_as(const Bins& other) const {
        return std::memcmp(data, other.data, sizeof(float) * 2 * bins) == 0;
    }
};

class Kernels : public testing::Test {
protected:
    void SetUp() override {
        reset_context();
        init_phase_tables();
    }
};

TEST_F(Kernels, PhaseTablesHoldTheRoundedDoubleValues) {
    EXPECT_EQ(ctx.cos_table[0], 1.0f);
    EXPECT_EQ(ctx.sin_table[0], 0.0f);
    EXPECT_EQ(ctx.cos_table[128], -1.0f);
    EXPECT_EQ(ctx.sin_table[64], 1.0f);
    // cos(pi/2) and sin(pi) of the rounded double angles are not zero.
    EXPECT_NE(ctx.cos_table[64], 0.0f);
    EXPECT_NEAR(ctx.cos_table[64], 6.123234e-17f, 1e-22f);
    EXPECT_NE(ctx.sin_table[128], 0.0f);
    EXPECT_NEAR(ctx.sin_table[128], 1.224647e-16f, 1e-21f);
    EXPECT_EQ(ctx.sin_table[192], -1.0f);
}

// Rotating bins of value 1 shows, per bin, which table entry was applied.
TEST_F(Kernels, RotationUsesTheTopEightBitsOfTheAdvancingPhase) {
    struct Case {
        const char* what;
        uint32_t phase, step;
        std::vector<int> entries;  // expected table entry per bin
    } cases[] = {
        {"just below 1/256 turn truncates to entry 0", 0x00FFFFFFu, 0, {0}},
        {"exactly 1/256 turn is entry 1", 0x01000000u, 0, {1}},
        {"wraps past 2^32", 0xFFFFFFFFu, 1, {255, 0, 0}},
        {"step of a quarter turn", 0x00800000u, 0x40000000u, {0, 64, 128, 192, 0}},
        {"large step wraps every bin", 0xF0000000u, 0x20000000u, {240, 16, 48}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int count = static_cast<int>(c.entries.size());
        Bins in(count, 1.0f);
        for (int b = 0; b < count; b++) in.data[2 * b + 1] = 0.0f;
        Bins out(count + 1, kSentinel);
        rotate_spectrum(in.data, out.data, c.phase, c.step, count);
        for (int b = 0; b < count; b++) {
            EXPECT_EQ(out.data[2 * b], ctx.cos_table[c.entries[b]]) << "bin " << b;
            EXPECT_EQ(out.data[2 * b + 1], ctx.sin_table[c.entries[b]]) << "bin " << b;
        }
        EXPECT_EQ(out.data[2 * count], kSentinel);
        EXPECT_EQ(out.data[2 * count + 1], kSentinel);
    }
}

TEST_F(Kernels, RotationWritesExactlyCountBins) {
    for (int count : {-5, -1, 0, 1, 2, 7}) {
        SCOPED_TRACE(count);
        Bins in(8, 2.0f);
        Bins out(8, kSentinel);
        rotate_spectrum(in.data, out.data, 0x12345678u, 0x9abcdef0u, count);
        for (int b = 0; b < 8; b++) {
            const bool written = b < count;
            EXPECT_EQ(out.data[2 * b] != kSentinel, written) << "bin " << b;
            EXPECT_EQ(out.data[2 * b + 1] != kSentinel, written) << "bin " << b;
        }
    }
}

// The accumulation kernels work on whole pairs of bins: an odd count leaves
// its last bin alone.
TEST_F(Kernels, AccumulationTouchesOnlyWholeBinPairs) {
    for (int count : {-3, 0, 1, 2, 4, 5, 7}) {
        SCOPED_TRACE(count);
        const int changed = count > 0 ? 2 * (count / 2) : 0;
        Bins x(8, 1.5f), y(8, 0.5f), acc1(8, 10.0f), acc2(8, 10.0f);
        accumulate_spectrum(x.data, acc1.data, count);
        accumulate_cross(x.data, y.data, acc2.data, count);
        for (int b = 0; b < 8; b++) {
            const bool expect_changed = b < changed;
            EXPECT_EQ(acc1.data[2 * b] != 10.0f, expect_changed) << "spectrum bin " << b;
            EXPECT_EQ(acc1.data[2 * b + 1] != 10.0f, expect_changed) << "spectrum bin " << b;
            EXPECT_EQ(acc2.data[2 * b] != 10.0f, expect_changed) << "cross bin " << b;
            // x * conj(y) of values whose real and imaginary halves are
            // equal has an imaginary half of 0.75 - 0.75 = 0: only the real
            // half shows a change.
            EXPECT_EQ(acc2.data[2 * b + 1], 10.0f) << "cross bin " << b;
        }
    }
}

TEST_F(Kernels, CrossOfASpectrumWithItselfAddsPowerAndNoImaginaryPart) {
    std::mt19937 rng(11);
    const int count = 64;
    Bins x(count, 0.0f), acc(count, 0.0f);
    for (int round = 0; round < 20; round++) {
        x.randomise(rng);
        accumulate_cross(x.data, x.data, acc.data, count);
    }
    for (int b = 0; b < count; b++) {
        EXPECT_EQ(acc.data[2 * b + 1], 0.0f) << "bin " << b;
        EXPECT_GT(acc.data[2 * b], 0.0f) << "bin " << b;
    }
}

// ---- scalar references in the defining order ------------------------------

void reference_rotate(const float* in, float* out, uint32_t phase, uint32_t step, int count) {
    for (int b = 0; b < count; b++) {
        const float c = ctx.cos_table[phase >> 24];
        const float s = ctx.sin_table[phase >> 24];
        const float cr = c * in[2 * b];
        const float si = s * in[2 * b + 1];
        out[2 * b] = cr - si;
        const float sr = s * in[2 * b];
        const float ci = c * in[2 * b + 1];
        out[2 * b + 1] = sr + ci;
        phase = phase + step;
    }
}

void reference_spectrum(const float* x, float* acc, int count) {
    for (int m = 0; m < count / 2; m++)
        for (int v = 0; v < 4; v++) acc[4 * m + v] = acc[4 * m + v] + x[4 * m + v];
}

void reference_cross(const float* x, const float* y, float* acc, int count) {
    for (int b = 0; b < 2 * (count / 2); b++) {
        const float xr = x[2 * b], xi = x[2 * b + 1], yr = y[2 * b], yi = y[2 * b + 1];
        float re = acc[2 * b];
        float im = acc[2 * b + 1];
        const float p1 = xr * yr;
        const float p2 = xr * yi;
        re = re + p1;
        im = im - p2;
        const float p3 = xi * yi;
        const float p4 = xi * yr;
        re = re + p3;
        im = im + p4;
        acc[2 * b] = re;
        acc[2 * b + 1] = im;
    }
}

TEST_F(Kernels, EveryKernelEqualsItsScalarReferenceBitForBit) {
    std::mt19937 rng(2024);
    for (int count : {1, 2, 3, 5, 8, 33, 64, 257, 1024}) {
        SCOPED_TRACE(count);
        for (int round = 0; round < 4; round++) {
            Bins x(count, 0.0f), y(count, 0.0f), got(count, 0.0f), want(count, 0.0f);
            x.randomise(rng);
            y.randomise(rng);
            const uint32_t phase = rng(), step = rng();

            rotate_spectrum(x.data, got.data, phase, step, count);
            reference_rotate(x.data, want.data, phase, step, count);
            EXPECT_TRUE(got.same_as(want)) << "rotate_spectrum";

            got.randomise(rng);
            std::memcpy(want.data, got.data, sizeof(float) * 2 * count);
            accumulate_spectrum(x.data, got.data, count);
            reference_spectrum(x.data, want.data, count);
            EXPECT_TRUE(got.same_as(want)) << "accumulate_spectrum";

            accumulate_cross(x.data, y.data, got.data, count);
            reference_cross(x.data, y.data, want.data, count);
            EXPECT_TRUE(got.same_as(want)) << "accumulate_cross";
        }
    }
}

// The vector loops take four bins per step and leave the rest to the scalar
// code: every count from 0 to 40 and arrays that start one bin (rotation)
// or two bins (the accumulations, which need 16-byte alignment) past an
// aligned address must still equal the references bit for bit, and nothing
// past the counted bins may be written.
TEST_F(Kernels, VectorLoopsWithTailsAndOffsetStartsEqualTheReferences) {
    std::mt19937 rng(77);
    for (int count = 0; count <= 40; count++) {
        SCOPED_TRACE(count);
        for (int offset : {0, 1, 2, 3}) {
            const int total = count + offset + 2;
            Bins x(total, 0.0f), y(total, 0.0f), got(total, kSentinel), want(total, kSentinel);
            x.randomise(rng);
            y.randomise(rng);
            const uint32_t phase = rng(), step = rng();
            const int o = 2 * offset;   // floats
            rotate_spectrum(x.data + o, got.data + o, phase, step, count);
            reference_rotate(x.data + o, want.data + o, phase, step, count);
            EXPECT_TRUE(got.same_as(want)) << "rotate_spectrum offset " << offset;

            if (offset % 2 != 0) continue;   // 16-byte aligned starts only
            got.randomise(rng);
            std::memcpy(want.data, got.data, sizeof(float) * 2 * total);
            accumulate_spectrum(x.data + o, got.data + o, count);
            reference_spectrum(x.data + o, want.data + o, count);
            EXPECT_TRUE(got.same_as(want)) << "accumulate_spectrum offset " << offset;
            accumulate_cross(x.data + o, y.data + o, got.data + o, count);
            reference_cross(x.data + o, y.data + o, want.data + o, count);
            EXPECT_TRUE(got.same_as(want)) << "accumulate_cross offset " << offset;
        }
    }
}

}  // namespace
