// Self-tests of the raw-data simulator that the end-to-end tests and the
// example rely on: its files decode with the library's decoders, its delays
// have the right size and sign, its phases follow the sky frequency, and its
// quantised correlation matches quantisation theory.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "input/input.h"
#include "simulate.h"
#include "test_support.h"

namespace {

constexpr float kLevels2[4] = {-3.3359f, -1.0f, 1.0f, 3.3359f};
constexpr float kLevels1[4] = {-1.0f, 1.0f, 0.0f, 0.0f};
constexpr int64_t kStart = 1712318400;   // 2024/096 12:00:00

const float* levels_for(int bits) { return bits == 2 ? kLevels2 : kLevels1; }

Terminal terminal_for(const SimStation& st) {
    Terminal t{};
    t.speed = st.speed;
    t.bit = st.bits;
    t.channel = st.channels;
    std::memcpy(t.level, levels_for(st.bits), sizeof t.level);
    return t;
}

// Decodes `count` samples of one channel with the library's decoder.
std::vector<float> decode_channel(const std::vector<uint32_t>& words, const SimStation& st, int channel,
                                  int32_t count) {
    Terminal t = terminal_for(st);
    SampleDecoder decoder = find_decoder(t);
    EXPECT_NE(decoder, nullptr);
    std::vector<float> out(static_cast<size_t>(count), 99.0f);
    decoder(words.data(), out.data(), count, channel, t.level);
    return out;
}

double correlation(const std::vector<double>& a, const std::vector<double>& b) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size(); i++) {
        ab += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    return ab / std::sqrt(aa * bb);
}

}  // namespace

// ---- files and decoders ----------------------------------------------------

struct Mode {
    int bits;
    int channels;
};

class SimulatedFile : public testing::TestWithParam<Mode> {};

// Every sample of every channel decodes to the level of the code that the
// simulated value quantises to, and the file holds exactly one second of words.
TEST_P(SimulatedFile, DecodesToTheQuantisedValues) {
    const Mode mode = GetParam();
    SimStation st;
    st.speed = 32768;
    st.bits = mode.bits;
    st.channels = mode.channels;
    st.noise_variance = 0.5;
    st.noise_seed = 7;
    st.delay = constant_delay(3.7e-5);
    st.bands = {SimBand{mode.channels - 1, 3, 64, 0.0, false}};
    const int S = 32 / (mode.bits * mode.channels);

    std::vector<uint32_t> words = simulate_words(st, kStart, 1);
    ASSERT_EQ(words.size(), st.speed / static_cast<size_t>(S));

    const double v0 = st.threshold * total_rms(st);
    for (int c = 0; c < mode.channels; c++) {
        std::vector<double> values(st.speed);
        simulate_values(st, c, kStart, 0, st.speed, values.data());
        std::vector<float> decoded = decode_channel(words, st, c, static_cast<int32_t>(st.speed));
        int mismatches = 0;
        for (size_t m = 0; m < values.size(); m++)
            if (decoded[m] != levels_for(st.bits)[quantise(values[m], st.bits, v0)]) mismatches++;
        EXPECT_EQ(mismatches, 0) << "channel " << c;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, SimulatedFile,
                         testing::Values(Mode{1, 1}, Mode{1, 2}, Mode{1, 4}, Mode{1, 16}, Mode{2, 1},
                                         Mode{2, 2}, Mode{2, 4}, Mode{2, 16}),
                         [](const testing::TestParamInfo<Mode>& info) {
                             return std::to_string(info.param.bits) + "bit" +
                                    std::to_string(info.param.channels) + "ch";
                         });

// The raw file is the words little-endian, and a station's noise-only
// channels share nothing with the signal of another station.
TEST(SimulatedFile, WritesLittleEndianWordsAndKeepsTheSignalInItsChannel) {
    SimStation a;
    a.speed = 16384;
    a.bits = 2;
    a.channels = 4;
    a.noise_variance = 0.25;
    a.noise_seed = 1;
    a.bands = {SimBand{2, 5, 128, 0.0, false}};
    SimStation b = a;
    b.noise_seed = 2;

    TempDir dir;
    write_raw_file(dir.file("a.raw"), a, kStart, 2);
    std::string bytes = read_file(dir.file("a.raw"));
    std::vector<uint32_t> words = simulate_words(a, kStart, 2);
    ASSERT_EQ(bytes.size(), words.size() * 4);
    for (size_t i = 0; i < words.size(); i += 997) {
        uint32_t w = 0;
        for (int k = 0; k < 4; k++) w |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[4 * i + k])) << (8 * k);
        EXPECT_EQ(w, words[i]) << "word " << i;
    }

    std::vector<uint32_t> wb = simulate_words(b, kStart, 2);
    for (int c = 0; c < 4; c++) {
        std::vector<float> da = decode_channel(words, a, c, 2 * 16384);
        std::vector<float> db = decode_channel(wb, b, c, 2 * 16384);
        double r = correlation(std::vector<double>(da.begin(), da.end()), std::vector<double>(db.begin(), db.end()));
        if (c == 2)
            EXPECT_GT(r, 0.6) << "signal channel";
        else
            EXPECT_LT(std::fabs(r), 0.03) << "noise channel " << c;
    }
}

// A part of the samples equals the same part of the whole: blocks, noise and
// delays do not depend on where the computation starts.
TEST(SimulatedValues, APartEqualsThatPartOfTheWhole) {
    SimStation st;
    st.speed = 8192;
    st.noise_variance = 1.0;
    st.noise_seed = 9;
    st.delay = model_delay(DelayModel{static_cast<uint32_t>(kStart), 0, 1.0e-3, 3.0e-6, 0, 0, 0});
    st.bands = {SimBand{0, 4, 32, 8.0e9, true}};
    std::vector<double> whole(3 * 8192), part(3001);
    simulate_values(st, 0, kStart, 0, static_cast<int64_t>(whole.size()), whole.data());
    simulate_values(st, 0, kStart, 12345, 3001, part.data());
    for (size_t i = 0; i < part.size(); i++) ASSERT_EQ(part[i], whole[12345 + i]) << i;

    // The total variance is 1 (signal) plus the noise variance.
    double sum2 = 0;
    for (double v : whole) sum2 += v * v;
    EXPECT_NEAR(sum2 / whole.size(), 2.0, 0.06);
}

TEST(SimulatedFile, RefusesWhatCannotBePacked) {
    SimStation st;
    st.speed = 1000;   // not a whole number of 16-sample words
    st.bits = 2;
    EXPECT_THROW(simulate_words(st, kStart, 1), std::invalid_argument);
    st.speed = 1024;
    st.channels = 3;
    EXPECT_THROW(simulate_words(st, kStart, 1), std::invalid_argument);
    st.channels = 2;
    st.bands = {SimBand{2, 1, 64, 0.0, false}};
    EXPECT_THROW(simulate_words(st, kStart, 1), std::invalid_argument);
}

// ---- delays and phases -------------------------------------------------------

// Station b delayed by a whole number of samples against station a: the
// cross-correlation sum_m a[m] b[m + l] of the decoded data peaks at l = lag.
TEST(SimulatedDelay, CrossCorrelationPeaksAtTheDelayDifference) {
    const uint32_t fs = 65536;
    for (int lag : {-3, 0, 1, 5}) {
        SimStation a;
        a.speed = fs;
        a.bits = 2;
        a.noise_variance = 1.0;
        a.noise_seed = 11;
        a.bands = {SimBand{0, 21, 256, 0.0, false}};   // F0 = 0: no fringe phase
        SimStation b = a;
        b.noise_seed = 12;
        const double base = 0.37 / fs;                  // a fraction of a sample
        a.delay = constant_delay(base);
        b.delay = constant_delay(base + static_cast<double>(lag) / fs);
        std::vector<float> da = decode_channel(simulate_words(a, kStart, 1), a, 0, fs);
        std::vector<float> db = decode_channel(simulate_words(b, kStart, 1), b, 0, fs);
        int best = 0;
        double best_value = -1e300;
        for (int l = -8; l <= 8; l++) {
            double sum = 0;
            for (int m = 8; m < static_cast<int>(fs) - 8; m++) sum += static_cast<double>(da[m]) * db[m + l];
            if (sum > best_value) {
                best_value = sum;
                best = l;
            }
        }
        EXPECT_EQ(best, lag);
    }
}

// One tone (P = 4, at fs/4), no noise: the phase of the recorded tone
// differs between two stations by -2 pi nu (D_a - D_b) in the upper sideband
// and by +2 pi nu (D_a - D_b) in the lower, nu being the tone's sky frequency
// F0 + fs/4.  This is the fringe phase that the correlator removes with
// frequency * D, the frequency being F0.
TEST(SimulatedDelay, ToneCarriesTheSkyFrequencyPhaseOfTheDelay) {
    const uint32_t fs = 4096;
    const double da = 1.2345678e-4, db = -7.654321e-5;
    for (bool lower : {false, true}) {
        SimBand band{0, 31, 4, 8.4e9 + 12345.0, lower};
        const double nu = first_bin_frequency(band, fs) + fs / 4.0;
        std::complex<double> xa, xb;
        for (double d : {da, db}) {
            SimStation st;
            st.speed = fs;
            st.noise_variance = 0.0;
            st.delay = constant_delay(d);
            st.bands = {band};
            std::vector<double> v(fs);
            simulate_values(st, 0, kStart, 0, fs, v.data());
            std::complex<double> x;
            for (uint32_t m = 0; m < fs; m++) x += v[m] * std::polar(1.0, -2.0 * M_PI * (m % 4) / 4.0);
            (d == da ? xa : xb) = x;
        }
        EXPECT_NEAR(std::abs(xa) / fs, std::sqrt(2.0) / 2.0, 1e-9);   // amplitude sqrt(2 / tones) / 2
        const double measured = std::arg(xa * std::conj(xb));
        const double sign = lower ? 1.0 : -1.0;
        const double expected = std::remainder(sign * 2.0 * M_PI * nu * (da - db), 2.0 * M_PI);
        EXPECT_NEAR(std::remainder(measured - expected, 2.0 * M_PI), 0.0, 1e-6) << (lower ? "LSB" : "USB");
    }
}

// A station on the rotation axis seeing a source at the pole is a distance
// z nearer to it: delay about -z / c; sources south of the equator flip it.
TEST(SimulatedDelay, AxisStationDelay) {
    Source north{};
    north.dec = M_PI / 2;
    EXPECT_NEAR(axis_station_delay(6.0e6, north, kStart), -6.0e6 / 299792458.0, 1e-7);
    Source south{};
    south.ra = 1.0;
    south.dec = -M_PI / 6;
    EXPECT_NEAR(axis_station_delay(6.0e6, south, kStart), 0.5 * 6.0e6 / 299792458.0, 1e-4);
    EXPECT_EQ(axis_station_delay(0.0, south, kStart), 0.0);
}

// ---- delay files ------------------------------------------------------------

TEST(DelayFile, RecordsAreTheModelAboutEachSecondIn48LittleEndianBytes) {
    DelayModel m{static_cast<uint32_t>(kStart), 250000000U, 2.5e-3, -3.0e-7, 4.0e-11, -2.0e-14, 6.0e-18};
    std::vector<Apriori> records = delay_records(m, kStart + 10, 3);
    ASSERT_EQ(records.size(), 3u);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(records[i].epoch_sec, static_cast<uint32_t>(kStart + 10 + i));
        EXPECT_EQ(records[i].epoch_nsec, 0u);
        for (double x : {0.0, 0.3, 0.999}) {
            long double want = polynomial_delay(m, kStart + 10 + i, x);
            EXPECT_NEAR(static_cast<double>(polynomial_delay(records[i], kStart + 10 + i, x)),
                        static_cast<double>(want), 1e-17);
            EXPECT_NEAR(static_cast<double>(polynomial_rate(records[i], kStart + 10 + i, x)),
                        static_cast<double>(polynomial_rate(m, kStart + 10 + i, x)), 1e-20);
        }
    }

    TempDir dir;
    write_delay_file(dir.file("d.geo"), records);
    std::string bytes = read_file(dir.file("d.geo"));
    ASSERT_EQ(bytes.size(), 3u * 48u);
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        for (int k = 0; k < 4; k++) v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + k])) << (8 * k);
        return v;
    };
    auto f64 = [&](size_t at) {
        uint64_t v = 0;
        for (int k = 0; k < 8; k++) v |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + k])) << (8 * k);
        double d;
        std::memcpy(&d, &v, sizeof d);
        return d;
    };
    EXPECT_EQ(u32(48), static_cast<uint32_t>(kStart + 11));
    EXPECT_EQ(u32(52), 0u);
    EXPECT_EQ(f64(56), records[1].delay);
    EXPECT_EQ(f64(64), records[1].rate);
    EXPECT_EQ(f64(72), records[1].acel);
    EXPECT_EQ(f64(80), records[1].jerk);
    EXPECT_EQ(f64(88), records[1].snap);
}

TEST(RawFileName, DefaultNames) {
    EXPECT_EQ(raw_file_name("ST1", kStart), "ST1_2024096120000.raw");
    EXPECT_EQ(raw_file_name("ST1", kStart, "U2"), "ST1_2024096120000_U2.raw");
}

// ---- quantisation theory --------------------------------------------------------

TEST(QuantisationTheory, SmallCorrelationEfficiency) {
    const double rho = 1e-3;
    EXPECT_NEAR(quantised_correlation(rho, 2, 0.9816, kLevels2) / rho, 0.8825, 0.001);
    EXPECT_NEAR(quantised_correlation(rho, 1, 0.0, kLevels1) / rho, 2.0 / M_PI, 1e-6);
    EXPECT_DOUBLE_EQ(quantised_correlation(1.0, 2, 0.9816, kLevels2), 1.0);
    EXPECT_NEAR(quantised_correlation(0.999999, 2, 0.9816, kLevels2), 1.0, 1e-3);
    EXPECT_NEAR(quantised_correlation(-0.5, 2, 0.9816, kLevels2), -quantised_correlation(0.5, 2, 0.9816, kLevels2),
                1e-12);
}

// Two-bit levels that ignore the threshold make a one-bit quantiser: the
// numerical integration must then give the closed form (2 / pi) asin(rho).
TEST(QuantisationTheory, TwoBitIntegrationReducesToOneBit) {
    const float sign_levels[4] = {-1.0f, -1.0f, 1.0f, 1.0f};
    for (double rho : {0.05, 0.3, 0.7, 0.95})
        EXPECT_NEAR(quantised_correlation(rho, 2, 0.9816, sign_levels), 2.0 / M_PI * std::asin(rho), 1e-7) << rho;
}

// Measured normalised correlation of simulated quantised data equals the
// prediction for the analogue correlation set by the noise, within the
// statistical error of the samples used.
TEST(QuantisationTheory, SimulatedDataMatchesThePrediction) {
    const uint32_t fs = 524288;
    const int64_t n = fs;
    for (double rho : {0.2, 0.5, 0.8}) {
        SimStation a;
        a.speed = fs;
        a.noise_variance = noise_for_correlation(rho);
        a.noise_seed = 101;
        a.delay = constant_delay(2.3e-6);
        a.bands = {SimBand{0, 41, 4096, 0.0, false}};   // long period: close to Gaussian
        SimStation b = a;
        b.noise_seed = 202;
        std::vector<double> va(n), vb(n);
        simulate_values(a, 0, kStart, 0, n, va.data());
        simulate_values(b, 0, kStart, 0, n, vb.data());
        const double analogue = correlation(va, vb);
        EXPECT_NEAR(analogue, rho, 4.0 * (1 - rho * rho) / std::sqrt(static_cast<double>(n)) + 0.004) << rho;
        for (int bits : {1, 2}) {
            const double v0 = a.threshold * total_rms(a);
            std::vector<double> qa(n), qb(n);
            for (int64_t m = 0; m < n; m++) {
                qa[m] = levels_for(bits)[quantise(va[m], bits, v0)];
                qb[m] = levels_for(bits)[quantise(vb[m], bits, v0)];
            }
            const double measured = correlation(qa, qb);
            const double predicted = quantised_correlation(rho, bits, a.threshold, levels_for(bits));
            // Statistical error of n samples, and the scatter of the P
            // signal values about a Gaussian.
            EXPECT_NEAR(measured, predicted, 4.0 / std::sqrt(static_cast<double>(n)) + 0.003)
                << "rho " << rho << ", " << bits << " bits";
        }
    }
}

// The prediction for two stations of their own bit counts: equal
// quantisers give quantised_correlation, and a 2-bit with a 1-bit station
// matches Gaussian pairs quantised that way.
TEST(QuantisationTheory, CrossCorrelationOfDifferentQuantisers) {
    for (double rho : {0.05, 0.5, 0.9}) {
        EXPECT_NEAR(quantised_cross_correlation(rho, 2, kLevels2, 2, kLevels2, 0.9816),
                    quantised_correlation(rho, 2, 0.9816, kLevels2), 1e-9) << rho;
        EXPECT_NEAR(quantised_cross_correlation(rho, 1, kLevels1, 1, kLevels1, 0.9816), 2.0 / M_PI * std::asin(rho),
                    1e-7) << rho;
    }
    std::mt19937_64 random(7);
    std::normal_distribution<double> normal;
    const int n = 1000000;
    for (double rho : {0.2, 0.5}) {
        const double s = std::sqrt(1.0 - rho * rho);
        double ab = 0.0, aa = 0.0, bb = 0.0;
        for (int m = 0; m < n; m++) {
            const double x = normal(random), y = rho * x + s * normal(random);
            const double a = kLevels2[quantise(x, 2, 0.9816)], b = kLevels1[quantise(y, 1, 0.0)];
            ab += a * b;
            aa += a * a;
            bb += b * b;
        }
        const double predicted = quantised_cross_correlation(rho, 2, kLevels2, 1, kLevels1, 0.9816);
        EXPECT_NEAR(ab / std::sqrt(aa * bb), predicted, 4.0 / std::sqrt(static_cast<double>(n))) << rho;
        // Between the two equal-quantiser predictions.
        EXPECT_LT(predicted, quantised_correlation(rho, 2, 0.9816, kLevels2)) << rho;
        EXPECT_GT(predicted, quantised_correlation(rho, 1, 0.0, kLevels1)) << rho;
    }
    EXPECT_THROW(quantised_cross_correlation(1.0, 2, kLevels2, 1, kLevels1, 0.9816), std::invalid_argument);
}
