// Raw-data simulator: common sky signal, station delays, noise,
// quantisation, word packing, delay files and the quantisation prediction.
#include "simulate.h"

#include <erfa.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "common/util.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kSpeedOfLight = 299792458.0;   // m/s

// Four doubles operated on together (vector instructions where the
// processor has them; the same results either way).
typedef double V4 __attribute__((vector_size(32)));

// splitmix64: a small, well-mixed 64-bit generator; also the seed mixer.
uint64_t splitmix(uint64_t& state) {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Uniform double in [0, 1) from 53 random bits.
double uniform(uint64_t& state) { return static_cast<double>(splitmix(state) >> 11) * 0x1.0p-53; }

// Seed of the noise of one block of one channel.
uint64_t block_seed(uint64_t seed, int channel, int64_t block) {
    uint64_t s = seed;
    uint64_t a = splitmix(s);
    s = a ^ (static_cast<uint64_t>(channel) * 0x632be59bd9b4e019ULL);
    uint64_t b = splitmix(s);
    s = b ^ static_cast<uint64_t>(block);
    return splitmix(s);
}

// Fractional part in [0, 1) of a number of turns.
long double turns(long double x) { return x - floorl(x); }

// Runs work(i) for i = 0 .. count - 1 on up to one thread per processor.
template <typename Work>
void run_parallel(int64_t count, Work work) {
    if (count <= 0) return;
    const int64_t threads = std::min<int64_t>(count, std::max(1u, std::thread::hardware_concurrency()));
    std::atomic<int64_t> next{0};
    auto body = [&]() {
        for (int64_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) work(i);
    };
    std::vector<std::thread> pool;
    for (int64_t t = 1; t < threads; t++) pool.emplace_back(body);
    body();
    for (auto& t : pool) t.join();
}

// The tones of one band, ready to be evaluated: phases theta_q (turns) for
// q = 1 .. P/2 - 1, and the amplitude that gives the real part variance 1.
struct PreparedBand {
    const SimBand* band = nullptr;
    int tones = 0;
    double amplitude = 0.0;
    double f0 = 0.0;                 // F0, Hz
    std::vector<double> theta;       // index q - 1
};

PreparedBand prepare_band(const SimBand& band, uint32_t speed) {
    PreparedBand p;
    p.band = &band;
    p.tones = band.period / 2 - 1;
    p.amplitude = std::sqrt(2.0 / p.tones);
    p.f0 = first_bin_frequency(band, speed);
    uint64_t state = band.seed ^ 0x5be3a1d7c0ffee11ULL;
    p.theta.resize(static_cast<size_t>(p.tones));
    for (double& t : p.theta) t = uniform(state);
    return p;
}

// Delay (s) of the station at sample m of a file starting at start_second.
double delay_at(const SimStation& station, int64_t start_second, int64_t m) {
    if (!station.delay) return 0.0;
    const int64_t fs = station.speed;
    return station.delay(start_second + m / fs, static_cast<double>(m % fs) / static_cast<double>(fs));
}

// Values before quantisation of the kSimBlock samples of block `block` of
// one channel; band is null for a noise-only channel.  Its loop over the
// tones is nearly all of the simulator's time; the sanitizer builds leave
// it uninstrumented (it reads its arguments and writes only its own local
// arrays and `out`, each block by one thread), so that they check the
// correlator rather than spend minutes on test data.
__attribute__((no_sanitize("address", "thread", "undefined")))
void fill_block(const SimStation& station, const PreparedBand* band, int channel, int64_t start_second,
                int64_t block, double* out) {
    const int64_t m0 = block * kSimBlock;
    if (band == nullptr) {
        std::fill(out, out + kSimBlock, 0.0);
    } else {
        const SimBand& b = *band->band;
        const long double fs = station.speed;
        const int P = b.period;
        const long double d0 = delay_at(station, start_second, m0);
        const long double d1 = delay_at(station, start_second, m0 + kSimBlock);
        const long double dd = (d1 - d0) / kSimBlock;             // s per sample
        const long double lsb = b.lower_sideband ? 0.5L : 0.0L;  // (F0 - L) / fs, turns per sample
        // Time counts from the Unix epoch, the same origin for every station
        // whatever its file's first second: sample M0 is the block's first.
        const int64_t M0 = start_second * static_cast<int64_t>(station.speed) + m0;
        // Terms common to every tone, in turns.
        const long double common0 = -turns(band->f0 * d0) + lsb * static_cast<long double>(M0 & 1);
        const long double common_step = -band->f0 * dd + lsb;
        // Phasors z and steps w of the tones in groups of four, the last
        // group padded with silent tones.
        const int groups = (band->tones + 3) / 4;
        std::vector<V4> zr(groups, V4{}), zi(groups, V4{}), wr(groups, V4{}), wi(groups, V4{});
        for (int q = 1; q <= band->tones; q++) {
            // phi_q(j) = q (M0 + j) / P - f_q D_j + theta_q - F0 D_j + lsb (M0 + j)
            const long double fq = fs * q / P;
            const long double start = static_cast<long double>((q * (M0 % P)) % P) / P -
                                      turns(fq * d0) + band->theta[q - 1] + common0;
            const long double step = static_cast<long double>(q) / P - fq * dd + common_step;
            const double a = kTwoPi * static_cast<double>(turns(start));
            const double s = kTwoPi * static_cast<double>(turns(step));
            const int g = (q - 1) / 4, l = (q - 1) % 4;
            zr[g][l] = std::cos(a);
            zi[g][l] = std::sin(a);
            wr[g][l] = std::cos(s);
            wi[g][l] = std::sin(s);
        }
        // Per sample: sum the real parts, then advance every phasor by its
        // step, four tones per vector operation (through plain pointers, so
        // that no build leaves an element access out of line).
        V4* const pzr = zr.data();
        V4* const pzi = zi.data();
        const V4* const pwr = wr.data();
        const V4* const pwi = wi.data();
        for (int j = 0; j < kSimBlock; j++) {
            V4 acc = {0.0, 0.0, 0.0, 0.0};
            for (int g = 0; g < groups; g++) {
                const V4 r = pzr[g], i = pzi[g];
                acc += r;
                pzr[g] = r * pwr[g] - i * pwi[g];
                pzi[g] = r * pwi[g] + i * pwr[g];
            }
            out[j] = band->amplitude * ((acc[0] + acc[1]) + (acc[2] + acc[3]));
        }
    }
    // White Gaussian noise (Box-Muller), the whole variance on a noise-only
    // channel so that every channel has the same total rms.
    const double variance = station.noise_variance + (band == nullptr ? 1.0 : 0.0);
    if (variance <= 0.0) return;
    const double sigma = std::sqrt(variance);
    uint64_t state = block_seed(station.noise_seed, channel, block);
    for (int j = 0; j < kSimBlock; j += 2) {
        const double u1 = 1.0 - uniform(state);   // (0, 1]
        const double u2 = uniform(state);
        const double r = sigma * std::sqrt(-2.0 * std::log(u1));
        out[j] += r * std::cos(kTwoPi * u2);
        out[j + 1] += r * std::sin(kTwoPi * u2);
    }
}

// Samples of one channel in one word; 0 for an unsupported mode.
int samples_per_word(const SimStation& station) {
    if (station.bits != 1 && station.bits != 2) return 0;
    const int c = station.channels;
    if (c != 1 && c != 2 && c != 4 && c != 8 && c != 16) return 0;
    return 32 / (station.bits * c);
}

// Checks the station's configuration and prepares its bands, one entry per
// channel (null: noise only).
std::vector<PreparedBand> prepare_station(const SimStation& station) {
    if (samples_per_word(station) == 0)
        throw std::invalid_argument(strprintf("unsupported mode: %d bits, %d channels", station.bits,
                                              station.channels));
    if (station.speed == 0 || station.speed % static_cast<uint32_t>(samples_per_word(station)) != 0)
        throw std::invalid_argument("speed is not a whole number of words per second");
    if (station.noise_variance < 0.0) throw std::invalid_argument("negative noise variance");
    std::vector<PreparedBand> bands(static_cast<size_t>(station.channels));
    for (const SimBand& b : station.bands) {
        if (b.channel < 0 || b.channel >= station.channels)
            throw std::invalid_argument(strprintf("band channel %d outside the terminal", b.channel));
        if (b.period < 4 || b.period % 2 != 0) throw std::invalid_argument("band period must be even and >= 4");
        if (bands[static_cast<size_t>(b.channel)].band != nullptr)
            throw std::invalid_argument("two bands on one channel");
        bands[static_cast<size_t>(b.channel)] = prepare_band(b, station.speed);
    }
    return bands;
}

const PreparedBand* band_of(const std::vector<PreparedBand>& bands, int channel) {
    const PreparedBand& p = bands[static_cast<size_t>(channel)];
    return p.band == nullptr ? nullptr : &p;
}

void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

void put_le(std::string& bytes, uint64_t value, int size) {
    for (int b = 0; b < size; b++) bytes.push_back(static_cast<char>((value >> (8 * b)) & 0xff));
}

double normal_cdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

double normal_pdf(double x) { return std::exp(-0.5 * x * x) / std::sqrt(kTwoPi); }

// Integral of f over [a, b] by composite Simpson with n (even) intervals.
template <typename F>
double simpson(F f, double a, double b, int n) {
    const double h = (b - a) / n;
    double sum = f(a) + f(b);
    for (int i = 1; i < n; i++) sum += f(a + i * h) * (i % 2 == 1 ? 4.0 : 2.0);
    return sum * h / 3.0;
}

}  // namespace

DelayFunction constant_delay(double seconds) {
    return [seconds](int64_t, double) { return seconds; };
}

DelayFunction model_delay(const DelayModel& model) {
    return [model](int64_t t, double x) { return static_cast<double>(polynomial_delay(model, t, x)); };
}

DelayFunction sum_delay(DelayFunction a, DelayFunction b) {
    return [a, b](int64_t t, double x) { return a(t, x) + b(t, x); };
}

double first_bin_frequency(const SimBand& band, uint32_t speed) {
    return band.lower_sideband ? band.lo - speed / 2.0 : band.lo;
}

double schedule_frequency(const SimBand& band, uint32_t speed) {
    const double f0 = first_bin_frequency(band, speed);
    return band.lower_sideband ? -f0 : f0;
}

double total_rms(const SimStation& station) { return std::sqrt(1.0 + station.noise_variance); }

double noise_for_correlation(double rho) { return 1.0 / rho - 1.0; }

void simulate_values(const SimStation& station, int channel, int64_t start_second, int64_t first,
                     int64_t count, double* out) {
    if (count <= 0) return;
    if (first < 0) throw std::invalid_argument("sample before the file's start");
    std::vector<PreparedBand> bands = prepare_station(station);
    if (channel < 0 || channel >= station.channels) throw std::invalid_argument("channel outside the terminal");
    const PreparedBand* band = band_of(bands, channel);
    const int64_t b0 = first / kSimBlock, b1 = (first + count - 1) / kSimBlock;
    run_parallel(b1 - b0 + 1, [&](int64_t i) {
        std::vector<double> values(kSimBlock);
        const int64_t block = b0 + i;
        fill_block(station, band, channel, start_second, block, values.data());
        const int64_t lo = std::max(first, block * kSimBlock);
        const int64_t hi = std::min(first + count, (block + 1) * kSimBlock);
        for (int64_t m = lo; m < hi; m++) out[m - first] = values[static_cast<size_t>(m - block * kSimBlock)];
    });
}

uint32_t quantise(double v, int bits, double v0) {
    if (bits == 1) return v >= 0.0 ? 1U : 0U;
    if (v < -v0) return 0U;
    if (v < 0.0) return 1U;
    if (v < v0) return 2U;
    return 3U;
}

std::vector<uint32_t> simulate_words(const SimStation& station, int64_t start_second, int seconds) {
    std::vector<PreparedBand> bands = prepare_station(station);
    const int S = samples_per_word(station);
    const int b = station.bits;
    const double v0 = station.threshold * total_rms(station);
    const int64_t samples = static_cast<int64_t>(station.speed) * std::max(seconds, 0);
    std::vector<uint32_t> words(static_cast<size_t>(samples / S), 0U);
    // Chunks of whole blocks; a block is a whole number of words, so chunks
    // write disjoint words.
    constexpr int64_t kChunkBlocks = 16;
    constexpr int64_t kChunk = kChunkBlocks * kSimBlock;
    const int64_t chunks = (samples + kChunk - 1) / kChunk;
    run_parallel(chunks, [&](int64_t k) {
        std::vector<double> values(kSimBlock);
        for (int c = 0; c < station.channels; c++) {
            const PreparedBand* band = band_of(bands, c);
            for (int64_t block = k * kChunkBlocks; block < (k + 1) * kChunkBlocks; block++) {
                const int64_t m0 = block * kSimBlock;
                if (m0 >= samples) break;
                fill_block(station, band, c, start_second, block, values.data());
                const int64_t end = std::min<int64_t>(kSimBlock, samples - m0);
                for (int64_t j = 0; j < end; j++) {
                    const int64_t m = m0 + j;
                    const uint32_t code = quantise(values[static_cast<size_t>(j)], b, v0);
                    const int bit = (c * S + static_cast<int>(m % S)) * b;
                    words[static_cast<size_t>(m / S)] |= code << bit;
                }
            }
        }
    });
    return words;
}

void write_raw_file(const std::string& path, const SimStation& station, int64_t start_second, int seconds) {
    std::vector<uint32_t> words = simulate_words(station, start_second, seconds);
    std::string bytes;
    bytes.reserve(words.size() * 4);
    for (uint32_t w : words) put_le(bytes, w, 4);
    write_bytes(path, bytes);
}

std::string raw_file_name(const std::string& station_name, int64_t epoch, const std::string& unit) {
    if (unit.empty()) return strprintf("%s_%s.raw", station_name.c_str(), stamp_text(epoch).c_str());
    return strprintf("%s_%s_%s.raw", station_name.c_str(), stamp_text(epoch).c_str(), unit.c_str());
}

void write_delay_file(const std::string& path, const std::vector<Apriori>& records) {
    std::string bytes;
    bytes.reserve(records.size() * sizeof(Apriori));
    for (const Apriori& r : records) {
        put_le(bytes, r.epoch_sec, 4);
        put_le(bytes, r.epoch_nsec, 4);
        for (double v : {r.delay, r.rate, r.acel, r.jerk, r.snap}) {
            uint64_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            put_le(bytes, bits, 8);
        }
    }
    write_bytes(path, bytes);
}

Apriori model_about(const DelayModel& m, int64_t t) {
    const double u = static_cast<double>(t - static_cast<int64_t>(m.epoch_sec)) -
                     static_cast<double>(m.epoch_nsec) * 1e-9;
    Apriori a{};
    a.epoch_sec = static_cast<uint32_t>(t);
    a.epoch_nsec = 0;
    a.delay = static_cast<double>(polynomial_delay(m, t, 0.0L));
    a.rate = static_cast<double>(polynomial_rate(m, t, 0.0L));
    a.acel = m.acel + m.jerk * u + m.snap * u * u / 2.0;
    a.jerk = m.jerk + m.snap * u;
    a.snap = m.snap;
    return a;
}

std::vector<Apriori> delay_records(const DelayModel& model, int64_t first, int count) {
    std::vector<Apriori> records;
    for (int i = 0; i < count; i++) records.push_back(model_about(model, first + i));
    return records;
}

double axis_station_delay(double z, const Source& source, int64_t t, double ut1utc) {
    const time_t tt = static_cast<time_t>(t);
    struct tm utc {};
    gmtime_r(&tt, &utc);
    double djm0 = 0.0, djm = 0.0;
    eraCal2jd(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, &djm0, &djm);
    int64_t day_seconds = t % 86400;
    if (day_seconds < 0) day_seconds += 86400;
    const double mjd = djm + static_cast<double>(day_seconds) / 86400.0;
    const double d = mjd + ut1utc / 86400.0;
    double npb[3][3];
    eraPnm06a(2400000.5, d, npb);
    double s[3] = {std::cos(source.dec) * std::cos(source.ra), std::cos(source.dec) * std::sin(source.ra),
                   std::sin(source.dec)};
    double sp[3];
    eraRxp(npb, s, sp);
    return sp[2] * z / -kSpeedOfLight;
}

double quantised_correlation(double rho, int bits, double threshold, const float* levels) {
    if (rho >= 1.0) return 1.0;
    if (rho <= -1.0) return -1.0;
    if (bits == 1) return 2.0 / M_PI * std::asin(rho);
    const double v0 = threshold;
    const double edges[5] = {-HUGE_VAL, -v0, 0.0, v0, HUGE_VAL};
    const double s = std::sqrt(1.0 - rho * rho);
    // E[q(y) | x] for y = rho x + s e, e standard normal.
    auto conditional = [&](double x) {
        double e = 0.0;
        for (int b = 0; b < 4; b++) {
            const double hi = b == 3 ? 1.0 : normal_cdf((edges[b + 1] - rho * x) / s);
            const double lo = b == 0 ? 0.0 : normal_cdf((edges[b] - rho * x) / s);
            e += levels[b] * (hi - lo);
        }
        return e;
    };
    // E[q(x) q(y)] over the four intervals of x, cut at +-12 (beyond them the
    // density is below 1e-31), and E[q(x)^2].
    constexpr double kCut = 12.0;
    double cross = 0.0, power = 0.0;
    for (int a = 0; a < 4; a++) {
        const double lo = std::max(edges[a], -kCut), hi = std::min(edges[a + 1], kCut);
        if (hi <= lo) continue;
        cross += levels[a] * simpson([&](double x) { return normal_pdf(x) * conditional(x); }, lo, hi, 4000);
        const double p = (a == 3 ? 1.0 : normal_cdf(edges[a + 1])) - (a == 0 ? 0.0 : normal_cdf(edges[a]));
        power += static_cast<double>(levels[a]) * levels[a] * p;
    }
    return cross / power;
}

double quantised_cross_correlation(double rho, int bits_a, const float* levels_a, int bits_b,
                                   const float* levels_b, double threshold) {
    // Intervals of a quantiser: code c covers [edges[c], edges[c + 1]).
    struct Quantiser {
        int codes;
        double edges[5];
        const float* levels;
    };
    auto quantiser = [&](int bits, const float* levels) {
        if (bits == 1) return Quantiser{2, {-HUGE_VAL, 0.0, HUGE_VAL, 0.0, 0.0}, levels};
        return Quantiser{4, {-HUGE_VAL, -threshold, 0.0, threshold, HUGE_VAL}, levels};
    };
    const Quantiser qa = quantiser(bits_a, levels_a), qb = quantiser(bits_b, levels_b);
    auto probability = [](double lo, double hi) {
        return (hi == HUGE_VAL ? 1.0 : normal_cdf(hi)) - (lo == -HUGE_VAL ? 0.0 : normal_cdf(lo));
    };
    auto power = [&](const Quantiser& q) {
        double p = 0.0;
        for (int c = 0; c < q.codes; c++)
            p += static_cast<double>(q.levels[c]) * q.levels[c] * probability(q.edges[c], q.edges[c + 1]);
        return p;
    };
    if (!(rho > -1.0 && rho < 1.0)) throw std::invalid_argument("correlation outside (-1, 1)");
    const double s = std::sqrt(1.0 - rho * rho);
    // E[b(y) | x] for y = rho x + s e, e standard normal.
    auto conditional = [&](double x) {
        double e = 0.0;
        for (int c = 0; c < qb.codes; c++) {
            const double hi = qb.edges[c + 1] == HUGE_VAL ? 1.0 : normal_cdf((qb.edges[c + 1] - rho * x) / s);
            const double lo = qb.edges[c] == -HUGE_VAL ? 0.0 : normal_cdf((qb.edges[c] - rho * x) / s);
            e += qb.levels[c] * (hi - lo);
        }
        return e;
    };
    constexpr double kCut = 12.0;   // beyond +-12 the density is below 1e-31
    double cross = 0.0;
    for (int c = 0; c < qa.codes; c++) {
        const double lo = std::max(qa.edges[c], -kCut), hi = std::min(qa.edges[c + 1], kCut);
        if (hi <= lo) continue;
        cross += qa.levels[c] * simpson([&](double x) { return normal_pdf(x) * conditional(x); }, lo, hi, 4000);
    }
    return cross / std::sqrt(power(qa) * power(qb));
}
