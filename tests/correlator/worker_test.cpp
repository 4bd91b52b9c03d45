// The correlation worker on synthetic buffers: the context is filled
// directly (stations, windows, segment lists, spectra) and the merged
// spectra are compared with a slow reference in double precision (naive
// decoding and DFT, phases quantised to 256ths of a turn), or with each
// other where the result must be exact.
#include <fftw3.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "correlator/correlator.h"

namespace {

using cd = std::complex<double>;

constexpr int kStream = 1;            // the stream being correlated
constexpr int kGuard = 4;             // floats after each spectrum, must stay untouched
constexpr float kGuardValue = 4321.0f;

struct StationSetup {
    Terminal terminal{};
    Special special{};                 // for kStream
    int32_t window_start = 0;          // raw_word_offsets: first buffered word
    std::vector<uint32_t> words;       // the buffered window
};

struct Scenario {
    int32_t fft = 64;
    int cpu = 1;
    int spt = 1;                       // segments_per_thread
    bool complex_mode = false;
    bool pcal_mode = false;
    int64_t second = 1000;             // its parity selects the buffers
    std::vector<StationSetup> stations;
    // rows[w][s]: the records of worker row w for station s, end marker excluded.
    std::vector<std::vector<std::vector<SegmentParam>>> rows;

    int S() const { return static_cast<int>(stations.size()); }
    int floats() const { return 2 * (fft / 2); }
};

int reference_samples_per_word(const Terminal& t) { return 32 / (t.bit * t.channel); }

// What the context points at while a scenario runs.
struct Installed {
    std::vector<std::vector<SegmentParam>> lists;
    std::vector<std::vector<uint32_t>> other_parity;
    std::vector<std::vector<float>> spectra;  // by j * S + k
    int S = 0;

    const float* spectrum(int j, int k) const { return spectra[j * S + k].data(); }
};

// Fills the context from the scenario; the shared spectra start as
// `initial` (the driver clears them to 0).
void install(const Scenario& sc, Installed& in, float initial = 0.0f) {
    reset_context();
    init_phase_tables();
    const int S = sc.S();
    const int p = static_cast<int>(sc.second & 1);
    in.S = S;
    ctx.cpu_count = sc.cpu;
    ctx.segments_per_thread = sc.spt;
    ctx.complex_mode = sc.complex_mode;
    ctx.pcal_mode = sc.pcal_mode;
    ctx.station_count = S;
    ctx.stream_count = 2;
    ctx.stream_index = kStream;
    ctx.stream_table[kStream].fft = sc.fft;
    ctx.stream_table[0].fft = 16;  // another stream, not to be used
    ctx.current_second.store(sc.second);

    std::mt19937 rng(99);
    in.other_parity.resize(S);
    for (int s = 0; s < S; s++) {
        const StationSetup& st = sc.stations[s];
        ctx.terminal_table[s] = st.terminal;
        ctx.special_table[s][kStream] = st.special;
        // The other stream's settings differ, so using them would show.
        ctx.special_table[s][0] = Special{0, st.special.channel + 1, 1 - st.special.sideband, 0.0};
        ctx.raw_buffers[p][s] = const_cast<uint32_t*>(st.words.data());
        ctx.raw_word_offsets[p][s] = st.window_start;
        ctx.raw_word_counts[p][s] = static_cast<int32_t>(st.words.size());
        // The other parity holds a different second's data.
        in.other_parity[s].resize(st.words.size());
        for (uint32_t& word : in.other_parity[s]) word = rng();
        ctx.raw_buffers[1 - p][s] = in.other_parity[s].data();
        ctx.raw_word_offsets[1 - p][s] = st.window_start;
        ctx.raw_word_counts[1 - p][s] = static_cast<int32_t>(st.words.size());
    }

    in.lists.clear();
    in.lists.reserve(static_cast<size_t>(sc.cpu) * S);
    for (int w = 0; w < sc.cpu; w++)
        for (int s = 0; s < S; s++) {
            std::vector<SegmentParam> list;
            if (w < static_cast<int>(sc.rows.size())) list = sc.rows[w][s];
            list.push_back(SegmentParam{kEndOfList, 0xdeadbeefu, 0xdeadbeefu, 0xdeadbeefu, 0});
            in.lists.push_back(std::move(list));
            ctx.segment_params[w][s] = in.lists.back().data();
        }

    in.spectra.assign(static_cast<size_t>(S) * S, {});
    for (int j = 0; j < S; j++)
        for (int k = j; k < S; k++) {
            std::vector<float>& v = in.spectra[j * S + k];
            v.assign(sc.floats() + kGuard, kGuardValue);
            for (int f = 0; f < sc.floats(); f++) v[f] = initial;
            ctx.spectra[j][k] = v.data();
        }
}

void* worker_thread(void* w) { return correlation_worker(w); }

// Runs the scenario's workers: worker 0 on this thread when there is one,
// otherwise all of them at once on threads of their own.
void run_workers(int cpu) {
    if (cpu == 1) {
        correlation_worker(reinterpret_cast<void*>(intptr_t(0)));
        return;
    }
    std::vector<pthread_t> threads(cpu);
    for (int w = 0; w < cpu; w++)
        ASSERT_EQ(pthread_create(&threads[w], nullptr, worker_thread, reinterpret_cast<void*>(intptr_t(w))), 0);
    for (pthread_t t : threads) pthread_join(t, nullptr);
}

void expect_lock_free() {
    ASSERT_EQ(pthread_mutex_trylock(&ctx.fft_lock), 0) << "fft_lock still held";
    pthread_mutex_unlock(&ctx.fft_lock);
}

void expect_guards_intact(const Scenario& sc, const Installed& in) {
    for (int j = 0; j < sc.S(); j++)
        for (int k = j; k < sc.S(); k++)
            for (int g = 0; g < kGuard; g++)
                EXPECT_EQ(in.spectrum(j, k)[sc.floats() + g], kGuardValue) << "pair " << j << "," << k;
}

// ---- the slow reference -------------------------------------------------

// exp(+2*pi*i*q/256) with q the top 8 bits of the phase word.
cd turn(uint32_t phase) {
    const double a = 2.0 * std::numbers::pi * static_cast<double>(phase >> 24) / 256.0;
    return {std::cos(a), std::sin(a)};
}

// Sample l of the segment with word offset o, read bit by bit from the
// window; zero without data, outside the window, or past the last whole word.
std::vector<double> reference_samples(const Scenario& sc, int s, int32_t o) {
    const StationSetup& st = sc.stations[s];
    const Terminal& t = st.terminal;
    const int n = sc.fft;
    const int S = reference_samples_per_word(t);
    const int c = st.special.channel - 1;
    const bool interleaved = std::strstr(t.name, "DOLK32") != nullptr && t.channel == 4;
    std::vector<double> x(n, 0.0);
    if (o == kNoData) return x;
    const int64_t first = static_cast<int64_t>(o) - st.window_start;
    const int64_t words = n / S;
    if (first < 0 || first + words > static_cast<int64_t>(st.words.size())) return x;
    for (int l = 0; l < words * S; l++) {
        const uint32_t word = st.words[first + l / S];
        const int j = l % S;
        const int position = (interleaved ? (4 * j + c) * t.bit : (c * S + j) * t.bit) % 32;
        const uint32_t code = (word >> position) & ((1u << t.bit) - 1u);
        x[l] = t.level[code];
    }
    // Lower sideband: negate the samples whose number, counted from the
    // nominal start of the second, is even.
    if (st.special.sideband == 1)
        for (int l = 0; l < n; l++)
            if (((static_cast<int64_t>(o) * S + l) & 1) == 0) x[l] = -x[l];
    return x;
}

// Bins 0 .. n/2-1 of station s's rotated spectrum for one record.
std::vector<cd> reference_spectrum(const Scenario& sc, int s, const SegmentParam& r) {
    const int n = sc.fft;
    const std::vector<double> x = reference_samples(sc, s, r.word_offset);
    std::vector<cd> z(n);
    for (int l = 0; l < n; l++)
        z[l] = sc.complex_mode ? x[l] * turn(r.phase + static_cast<uint32_t>(l) * r.phase_rate) : cd(x[l]);
    std::vector<cd> X(n / 2);
    const uint32_t start = sc.complex_mode ? 0u : r.phase;
    for (int b = 0; b < n / 2; b++) {
        cd sum = 0;
        for (int l = 0; l < n; l++)
            sum += z[l] * std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>((l * b) % n) / n);
        X[b] = sum * turn(start + static_cast<uint32_t>(b) * r.delay_step);
    }
    return X;
}

struct Reference {
    std::vector<std::vector<cd>> value;   // by j * S + k, bins 0 .. n/2-1
    std::vector<double> scale;            // largest sum of product magnitudes, per pair
};

Reference reference(const Scenario& sc) {
    const int S = sc.S(), half = sc.fft / 2, used = 2 * (half / 2);
    Reference ref;
    ref.value.assign(static_cast<size_t>(S) * S, std::vector<cd>(half));
    std::vector<std::vector<double>> magnitude(static_cast<size_t>(S) * S, std::vector<double>(half));
    for (int w = 0; w < sc.cpu && w < static_cast<int>(sc.rows.size()); w++)
        for (size_t i = 0; i < sc.rows[w][0].size(); i++) {
            std::vector<std::vector<cd>> X(S);
            for (int s = 0; s < S; s++) X[s] = reference_spectrum(sc, s, sc.rows[w][s][i]);
            for (int j = 0; j < S; j++)
                for (int k = j; k < S; k++)
                    for (int b = 0; b < used; b++) {
                        const bool vector_sum = sc.pcal_mode && j == k;
                        ref.value[j * S + k][b] += vector_sum ? X[j][b] : X[j][b] * std::conj(X[k][b]);
                        magnitude[j * S + k][b] +=
                            vector_sum ? std::abs(X[j][b]) : std::abs(X[j][b]) * std::abs(X[k][b]);
                    }
        }
    const double f = 1.0 / (static_cast<double>(sc.fft) * sc.fft * 0.625 * sc.spt * sc.cpu);
    ref.scale.assign(static_cast<size_t>(S) * S, 0.0);
    for (size_t q = 0; q < ref.value.size(); q++)
        for (int b = 0; b < half; b++) {
            ref.value[q][b] *= f;
            ref.scale[q] = std::max(ref.scale[q], magnitude[q][b] * f);
        }
    return ref;
}

// Every merged value lies within single-precision tolerance of the
// reference, relative to the largest magnitude of its pair.
void expect_matches_reference(const Scenario& sc, const Installed& in) {
    const Reference ref = reference(sc);
    const int S = sc.S();
    double largest = 0.0;
    for (int j = 0; j < S; j++)
        for (int k = j; k < S; k++) {
            const double tolerance = 2e-5 * ref.scale[j * S + k] + 1e-30;
            int failures = 0;
            for (int b = 0; b < sc.fft / 2 && failures < 5; b++) {
                const cd want = ref.value[j * S + k][b];
                const float* got = in.spectrum(j, k) + 2 * b;
                largest = std::max(largest, std::abs(want) / tolerance);
                if (std::abs(got[0] - want.real()) > tolerance || std::abs(got[1] - want.imag()) > tolerance) {
                    failures++;
                    ADD_FAILURE() << "pair " << j << "," << k << " bin " << b << ": got (" << got[0] << ", "
                                  << got[1] << "), want (" << want.real() << ", " << want.imag()
                                  << "), tolerance " << tolerance;
                }
            }
        }
    EXPECT_GT(largest, 1000.0) << "the scenario produced no signal to compare";
    expect_guards_intact(sc, in);
}

// ---- scenario building ----------------------------------------------------

struct Mode {
    int bit, channel;
    const char* name;
    int special_channel;  // from 1
    int sideband;
};

StationSetup make_station(const Mode& m, int32_t window_start, int word_count, std::mt19937& rng) {
    StationSetup st;
    std::snprintf(st.terminal.name, sizeof st.terminal.name, "%s", m.name);
    st.terminal.speed = 1024000;
    st.terminal.bit = m.bit;
    st.terminal.channel = m.channel;
    const float levels[4] = {-3.0f, -1.0f, 1.0f, 3.0f};
    const float one_bit[4] = {-1.0f, 1.0f, 0.0f, 0.0f};
    std::memcpy(st.terminal.level, m.bit == 1 ? one_bit : levels, sizeof levels);
    st.special = Special{0, m.special_channel, m.sideband, 0.0};
    st.window_start = window_start;
    st.words.resize(word_count);
    for (uint32_t& word : st.words) word = rng();
    return st;
}

// A scenario with random windows, random word offsets inside them (some odd,
// some negative), random phase words and, with probability `no_data`, records
// without data (never segment 0 of station 0 of row 0).
Scenario random_scenario(const std::vector<Mode>& modes, int32_t fft, int cpu, int spt, bool complex_mode,
                         bool pcal_mode, uint32_t seed, double no_data = 0.15) {
    std::mt19937 rng(seed);
    Scenario sc;
    sc.fft = fft;
    sc.cpu = cpu;
    sc.spt = spt;
    sc.complex_mode = complex_mode;
    sc.pcal_mode = pcal_mode;
    sc.second = 1000 + (seed & 1);
    for (const Mode& m : modes) {
        const int32_t start = static_cast<int32_t>(rng() % 41) - 30;
        sc.stations.push_back(make_station(m, start, 200, rng));
    }
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    sc.rows.assign(cpu, std::vector<std::vector<SegmentParam>>(sc.S()));
    for (int w = 0; w < cpu; w++)
        for (int i = 0; i < spt; i++)
            for (int s = 0; s < sc.S(); s++) {
                const StationSetup& st = sc.stations[s];
                const int words = fft / reference_samples_per_word(st.terminal);
                const int room = static_cast<int>(st.words.size()) - words;
                SegmentParam r{};
                r.word_offset = st.window_start + static_cast<int32_t>(rng() % (room + 1));
                r.phase = rng();
                r.phase_rate = rng() >> 8;  // a slow fringe, as in practice
                r.delay_step = rng();
                if (unit(rng) < no_data && !(w == 0 && i == 0 && s == 0)) r.word_offset = kNoData;
                sc.rows[w][s].push_back(r);
            }
    return sc;
}

const Mode k2bit1ch{2, 1, "VSSP", 1, 0};
const Mode k2bit1chLower{2, 1, "VSSP", 1, 1};

class Worker : public testing::Test {
protected:
    void TearDown() override { reset_context(); }
};

// ---- agreement with the reference ---------------------------------------

TEST_F(Worker, MatchesTheDoublePrecisionReference) {
    const Mode k2bit16chLower{2, 16, "ADS3000", 5, 1};
    const Mode k1bit4ch{1, 4, "K5", 3, 0};
    const Mode kDolk2bit4chLower{2, 4, "XDOLK32", 2, 1};
    const Mode k1bit1ch{1, 1, "K4", 1, 0};
    const Mode k1bit16chLower{1, 16, "ADS1000", 2, 1};
    const Mode k2bit8ch{2, 8, "ADS2000", 8, 0};
    const Mode k2bit2ch{2, 2, "OCTAVE", 2, 0};
    struct Case {
        const char* what;
        std::vector<Mode> modes;
        int32_t fft;
        int cpu, spt;
        bool complex_mode, pcal_mode;
    } cases[] = {
        {"real mode, one lower sideband", {k2bit1ch, k2bit1chLower, k2bit1ch}, 64, 1, 3, false, false},
        {"complex mode", {k2bit1ch, k2bit1chLower, k2bit1ch}, 64, 1, 3, true, false},
        {"phase calibration", {k2bit1ch, k2bit1chLower, k2bit1ch}, 64, 1, 3, false, true},
        {"phase calibration in complex mode", {k2bit1ch, k2bit1chLower, k2bit1ch}, 64, 1, 3, true, true},
        {"mixed terminal modes", {k2bit16chLower, k1bit4ch, kDolk2bit4chLower, k1bit1ch}, 32, 1, 4, false, false},
        {"mixed terminal modes, complex", {k2bit16chLower, k1bit4ch, kDolk2bit4chLower, k1bit1ch}, 32, 1, 4, true,
         false},
        {"fft 6: odd number of bins", {k2bit16chLower, k1bit16chLower, k2bit8ch}, 6, 1, 5, false, false},
        {"fft not a multiple of the samples per word", {k2bit16chLower, k1bit1ch, k2bit2ch}, 40, 1, 3, false,
         false},
        {"single station", {k2bit1chLower}, 32, 1, 4, false, false},
        {"four workers at once", {k2bit1ch, k2bit1chLower, k2bit16chLower}, 32, 4, 2, false, false},
        {"three workers, complex phase calibration", {k2bit1ch, k1bit4ch, k2bit16chLower}, 32, 3, 2, true, true},
    };
    uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Scenario sc = random_scenario(c.modes, c.fft, c.cpu, c.spt, c.complex_mode, c.pcal_mode, seed++);
        Installed in;
        install(sc, in);
        run_workers(sc.cpu);
        expect_matches_reference(sc, in);
        expect_lock_free();
    }
}

// The negation of a lower sideband starts at sample (o AND 1) when a word
// holds one sample of the channel, and at sample 0 otherwise.  In
// phase-calibration mode the autocorrelation holds the spectrum itself, so
// the sign pattern shows in it.
TEST_F(Worker, LowerSidebandNegationFollowsTheSampleNumber) {
    const Mode k2bit16chLower{2, 16, "ADS3000", 1, 1};
    for (const Mode& mode : {k2bit16chLower, k2bit1chLower}) {
        for (int32_t offset : {5, -3, 4, 0, -8, 7}) {
            SCOPED_TRACE(testing::Message() << "bit*channel " << mode.bit * mode.channel << ", offset " << offset);
            std::mt19937 rng(7);
            Scenario sc;
            sc.fft = 32;
            sc.pcal_mode = true;
            sc.stations.push_back(make_station(mode, -10, 64, rng));
            sc.stations.push_back(make_station(k2bit1ch, -10, 64, rng));
            sc.rows = {{{SegmentParam{offset, 0x11111111u, 0, 0x01000000u, 0}},
                        {SegmentParam{offset, 0x22222222u, 0, 0x01000000u, 0}}}};
            Installed in;
            install(sc, in);
            run_workers(1);
            expect_matches_reference(sc, in);
        }
    }
}

// ---- exact properties ------------------------------------------------------

TEST_F(Worker, SameNoiseAtTwoStationsGivesCrossEqualToAutocorrelation) {
    for (bool complex_mode : {false, true}) {
        SCOPED_TRACE(complex_mode ? "complex mode" : "real mode");
        Scenario sc = random_scenario({k2bit1ch}, 64, 1, 4, complex_mode, false, 5, 0.0);
        sc.stations.push_back(sc.stations[0]);
        for (auto& row : sc.rows) row.push_back(row[0]);
        Installed in;
        install(sc, in);
        run_workers(1);
        const size_t bytes = sizeof(float) * sc.floats();
        EXPECT_EQ(std::memcmp(in.spectrum(0, 1), in.spectrum(0, 0), bytes), 0);
        EXPECT_EQ(std::memcmp(in.spectrum(1, 1), in.spectrum(0, 0), bytes), 0);
        for (int b = 0; b < sc.fft / 2; b++) {
            EXPECT_GT(in.spectrum(0, 0)[2 * b], 0.0f) << "bin " << b;
            EXPECT_EQ(in.spectrum(0, 0)[2 * b + 1], 0.0f) << "bin " << b;
        }
    }
}

// A segment without data for a station adds exactly zero to every product
// that involves the station but still counts in the divisor: with one extra
// such segment the pairs of that station come out at exactly half.
TEST_F(Worker, SegmentWithoutDataAddsZeroAndCountsInTheDivisor) {
    const Scenario one = random_scenario({k2bit1ch, k2bit1chLower}, 64, 1, 1, false, false, 8, 0.0);
    Scenario two = one;
    two.spt = 2;
    two.rows[0][0].push_back(one.rows[0][0][0]);   // station 0 has data again
    two.rows[0][1].push_back(SegmentParam{kNoData, 0x12345678u, 0x1000u, 0x9abcdef0u, 0});

    Installed a, b;
    install(one, a);
    run_workers(1);
    std::vector<std::vector<float>> first = a.spectra;
    install(two, b);
    run_workers(1);
    for (auto [j, k] : {std::pair{0, 1}, std::pair{1, 1}})
        for (int v = 0; v < one.floats(); v++) {
            EXPECT_EQ(b.spectrum(j, k)[v], first[j * 2 + k][v] / 2) << "pair " << j << "," << k << " float " << v;
        }
    expect_matches_reference(two, b);
}

TEST_F(Worker, OddBinCountLeavesTheLastBinAtZero) {
    const Mode k2bit16ch{2, 16, "ADS3000", 3, 0};
    for (bool pcal_mode : {false, true}) {
        SCOPED_TRACE(pcal_mode ? "phase calibration" : "normal");
        const Scenario sc = random_scenario({k2bit16ch, k2bit16ch, k2bit16ch}, 6, 1, 6, false, pcal_mode, 21, 0.0);
        Installed in;
        install(sc, in);
        run_workers(1);
        for (int j = 0; j < 3; j++)
            for (int k = j; k < 3; k++) {
                const float* v = in.spectrum(j, k);
                EXPECT_NE(v[0], 0.0f);
                EXPECT_EQ(v[4], 0.0f) << "pair " << j << "," << k;
                EXPECT_EQ(v[5], 0.0f) << "pair " << j << "," << k;
            }
        expect_guards_intact(sc, in);
    }
}

// In complex mode the fringe phase is applied to the samples; the spectrum
// is then turned by the delay step alone, from phase 0.  A station with a
// quarter-turn fringe phase therefore holds i * X in its phase-calibration
// autocorrelation, not -X.
TEST_F(Worker, ComplexModeTurnsTheSpectrumFromPhaseZero) {
    std::mt19937 rng(3);
    Scenario sc;
    sc.fft = 32;
    sc.complex_mode = true;
    sc.pcal_mode = true;
    sc.stations.push_back(make_station(k2bit1ch, 0, 8, rng));
    sc.rows = {{{SegmentParam{0, 0x40000000u, 0, 0, 0}}}};
    Installed turned;
    install(sc, turned);
    run_workers(1);
    sc.rows[0][0][0].phase = 0;
    Installed plain;
    install(sc, plain);
    run_workers(1);
    for (int b = 0; b < sc.fft / 2; b++) {
        const cd x(plain.spectrum(0, 0)[2 * b], plain.spectrum(0, 0)[2 * b + 1]);
        const cd y(turned.spectrum(0, 0)[2 * b], turned.spectrum(0, 0)[2 * b + 1]);
        const double tolerance = 1e-5 * (std::abs(x) + 1e-3);
        EXPECT_NEAR(y.real(), -x.imag(), tolerance) << "bin " << b;
        EXPECT_NEAR(y.imag(), x.real(), tolerance) << "bin " << b;
    }
}

TEST_F(Worker, PhaseCalibrationAutocorrelationsHoldComplexSums) {
    const Scenario sc = random_scenario({k2bit1ch, k2bit1chLower}, 64, 1, 3, false, true, 31, 0.0);
    Installed in;
    install(sc, in);
    run_workers(1);
    for (int s = 0; s < 2; s++) {
        int complex_bins = 0;
        for (int b = 1; b < sc.fft / 2; b++)
            if (std::abs(in.spectrum(s, s)[2 * b + 1]) > 1e-3f * std::abs(in.spectrum(s, s)[2 * b])) complex_bins++;
        EXPECT_GT(complex_bins, sc.fft / 4) << "station " << s;
    }
    expect_matches_reference(sc, in);
}

// A record whose words are not all in the buffered window is correlated as a
// segment without data instead of being read from outside the buffer.
TEST_F(Worker, RecordOutsideTheWindowIsTakenAsWithoutData) {
    const Scenario base = random_scenario({k2bit1ch, k2bit1ch}, 64, 1, 2, false, false, 41, 0.0);
    const int32_t start = base.stations[1].window_start;
    const int32_t end = start + static_cast<int32_t>(base.stations[1].words.size());
    std::vector<std::vector<float>> without;
    for (int32_t offset : {kNoData, start - 1, end - 3, end, -2000000000, 2000000000}) {
        SCOPED_TRACE(offset);
        Scenario sc = base;
        sc.rows[0][1][1].word_offset = offset;
        Installed in;
        install(sc, in);
        run_workers(1);
        if (offset == kNoData)
            without = in.spectra;
        else
            for (size_t q = 0; q < without.size(); q++) EXPECT_EQ(in.spectra[q], without[q]) << "pair slot " << q;
    }
}

// ---- periods without work --------------------------------------------------

TEST_F(Worker, ListsWithOnlyTheEndMarkerAddNothing) {
    struct Case {
        int spt;
        float initial;
    } cases[] = {{0, 0.0f}, {0, 1.25f}, {3, 0.0f}, {3, -2.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "segments_per_thread " << c.spt << ", spectra at " << c.initial);
        Scenario sc = random_scenario({k2bit1ch, k2bit1chLower}, 32, 2, 0, false, false, 51);
        sc.spt = c.spt;
        Installed in;
        install(sc, in, c.initial);
        run_workers(sc.cpu);
        for (int j = 0; j < 2; j++)
            for (int k = j; k < 2; k++)
                for (int v = 0; v < sc.floats(); v++) EXPECT_EQ(in.spectrum(j, k)[v], c.initial);
        expect_guards_intact(sc, in);
        expect_lock_free();
    }
}

TEST_F(Worker, ProcessWithoutStationsDoesNothing) {
    reset_context();
    init_phase_tables();
    ctx.cpu_count = 1;
    ctx.segments_per_thread = 5;
    ctx.stream_index = kStream;
    ctx.stream_table[kStream].fft = 64;
    ctx.station_count = 0;  // no lists, no spectra
    EXPECT_EQ(correlation_worker(reinterpret_cast<void*>(intptr_t(0))), nullptr);
    expect_lock_free();
}

// ---- fatal paths -------------------------------------------------------------

TEST_F(Worker, UnsupportedTerminalModeEndsTheProgram) {
    const Scenario sc = random_scenario({k2bit1ch, k2bit1ch}, 32, 1, 1, false, false, 61, 0.0);
    Installed in;
    install(sc, in);
    ctx.terminal_table[1].channel = 32;
    EXPECT_EXIT(
        {
            dup2(2, 1);  // the line goes to standard output
            correlation_worker(reinterpret_cast<void*>(intptr_t(0)));
        },
        testing::ExitedWithCode(1), "unsupported terminal mode such as bit=2 channel=32");
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Limits this process's address space to 64 MiB above what it uses now and
// runs worker 0.
void run_with_little_address_space() {
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    const rlim_t used = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    const rlimit limit{used + (64u << 20), used + (64u << 20)};
    setrlimit(RLIMIT_AS, &limit);
    correlation_worker(reinterpret_cast<void*>(intptr_t(0)));
}

// The allocation failure is provoked by limiting the address space of the
// death-test child below the first array (8n + 32 bytes).  Sanitizers
// reserve address space of their own and are skipped.
TEST_F(Worker, FailedAllocationEndsTheProgramWithItsLine) {
    if (kSanitized) GTEST_SKIP() << "address-space limit conflicts with the sanitizer";
    reset_context();
    ctx.cpu_count = 1;
    ctx.segments_per_thread = 1;
    ctx.station_count = 1;
    ctx.stream_index = kStream;
    ctx.stream_table[kStream].fft = 1 << 26;  // 512 MiB per array
    EXPECT_EXIT(run_with_little_address_space(),
        testing::ExitedWithCode(1), "^ZEMO3 : fftwf_malloc\\('536870912'\\) <ZEMO3:[0-9]+>$");
}

}  // namespace
