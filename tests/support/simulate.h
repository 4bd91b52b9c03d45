// Raw-data simulator: one common sky signal recorded by several stations at
// known delays, quantised and packed into raw data files, for end-to-end
// tests and the example.
//
// Model.  Each band is a complex baseband signal
//     c(t) = sum_q A exp(2 pi i (f_q t + theta_q)),  f_q = q fs / P,  q = 1 .. P/2 - 1,
// equal-amplitude tones with random phases (flat power spectrum, close to
// Gaussian samples), scaled so that the real part has variance 1.  Station k
// with total delay D_k(t) (s) records sample m of a channel (the file's
// first sample is m = 0, taken at the start of its first second F; t_m =
// F + m / fs, Unix seconds, one time origin for every station) as
//     v_k[m] = Re{ c(t_m - D_k) exp(-2 pi i F0 D_k) exp(2 pi i (F0 - L) t_m) } + n_k[m]
// where L is the local oscillator, F0 the sky frequency of the correlator's
// first output bin (F0 = L in the upper sideband, L - fs/2 in the lower, so
// that the last factor is (-1)^m there), and n_k independent white Gaussian
// noise.  A correlator that removes D_k, fringe phase F0 D_k included, sees
// the same signal at every station: flat cross phase.
//
// Evaluation: time is cut into blocks of kSimBlock samples counted from the
// file's first sample; within a block D is taken linear between its values
// at the block's ends, so each tone advances by one complex multiplication
// per sample from a phasor set afresh with sincos at the block start.  Noise
// is drawn per block from a seed, so every value is reproducible whatever
// part of the file is computed and however the work is spread over threads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/context.h"

constexpr int kSimBlock = 1024;   // samples per evaluation block

// Total delay (s) of a station at the Unix second t plus x seconds
// (0 <= x < 1).  Called from several threads at once: it must not change
// shared state.
using DelayFunction = std::function<double(int64_t t, double x)>;

// A delay that is the same at every time.
DelayFunction constant_delay(double seconds);

// The Taylor form of a clock or a-priori model, delay + rate u + acel u^2/2
// + jerk u^3/6 + snap u^4/24 with u the time from the model's epoch, as the
// correlator evaluates it (rounded to double).
DelayFunction model_delay(const DelayModel& model);

// The sum of two delays.
DelayFunction sum_delay(DelayFunction a, DelayFunction b);

// One band of the sky signal and the terminal channel that records it.
struct SimBand {
    int channel = 0;            // terminal channel, from 0
    uint64_t seed = 1;          // tone phases; equal seed and period: the same sky signal
    // P, samples (even, >= 4): tones at q fs / P.  A station with a constant
    // delay sees only P distinct signal values, so quantised correlations
    // scatter about the Gaussian theory (quantised_correlation) by up to
    // about 0.02 for P = 512 and 0.003 for P = 4096; take P >= 4096 where
    // amplitudes are compared with the theory.  With P = fft every bin
    // holds one tone; with P > fft several tones share a bin and beat, and
    // when the segments start at few distinct offsets within the period the
    // signal power differs from bin to bin: compare the band's sums
    // (sum cross / sqrt(sum auto_j * sum auto_k)), not per-bin ratios.
    // Cost: P/2 complex multiplications per sample.
    int period = 512;
    double lo = 0.0;            // L, local oscillator, Hz
    bool lower_sideband = false;
};

// One station's terminal, delay and noise.  Channels without a band carry
// noise only, of the same total variance as the signal channels.
struct SimStation {
    uint32_t speed = 0;         // fs, samples per second in each channel
    int bits = 2;               // 1 or 2
    int channels = 1;           // 1, 2, 4, 8 or 16
    double noise_variance = 1.0;    // of n_k, the signal's variance being 1
    double threshold = 0.9816;      // 2-bit threshold v0 in units of the total rms
    uint64_t noise_seed = 1;        // independent noise: different seeds
    DelayFunction delay;            // total delay D_k; empty: zero
    std::vector<SimBand> bands;     // at most one per channel
};

// F0, the sky frequency (Hz) of the correlator's first output bin.
double first_bin_frequency(const SimBand& band, uint32_t speed);

// The schedule's stream frequency for the band: +F0, or -F0 in the lower
// sideband.
double schedule_frequency(const SimBand& band, uint32_t speed);

// Total rms of every channel of the station before quantisation.
double total_rms(const SimStation& station);

// Noise variance that gives two stations with equal noise the analogue
// correlation coefficient rho (0 < rho <= 1): 1 / rho - 1.
double noise_for_correlation(double rho);

// Values before quantisation of samples first .. first + count - 1 of
// `channel` (from 0) of a station whose file starts at the Unix second
// start_second; sample 0 is the file's first sample.
void simulate_values(const SimStation& station, int channel, int64_t start_second, int64_t first,
                     int64_t count, double* out);

// Quantisation code of a value: 1 bit: 1 when v >= 0, else 0; 2 bits: 0 below
// -v0, 1 below 0, 2 below v0, 3 from v0 on (code 0 most negative).
uint32_t quantise(double v, int bits, double v0);

// The sample words of `seconds` seconds from start_second: each word holds
// S = 32 / (bits * channels) samples of every channel, sample j of channel c
// at bit (c S + j) bits.  Throws std::invalid_argument for an unsupported
// mode or a speed that is not a whole number of words per second.
std::vector<uint32_t> simulate_words(const SimStation& station, int64_t start_second, int seconds);

// simulate_words written as a raw data file of little-endian words.
void write_raw_file(const std::string& path, const SimStation& station, int64_t start_second,
                    int seconds);

// The default raw file name of a station: "%s_%s.raw" (name, stamp of the
// epoch) or "%s_%s_%s.raw" with a unit.
std::string raw_file_name(const std::string& station_name, int64_t epoch, const std::string& unit = "");

// A delay file: the records as 48-byte little-endian records, in order.
void write_delay_file(const std::string& path, const std::vector<Apriori>& records);

// The model re-expanded as a Taylor series about the whole second t
// (epoch_sec = t, epoch_nsec = 0); exact for these quartic models up to
// rounding.
Apriori model_about(const DelayModel& model, int64_t t);

// model_about for the seconds first, first + 1, ..., first + count - 1.
std::vector<Apriori> delay_records(const DelayModel& model, int64_t first, int count);

// Geometric delay (s) that the correlator's model gives a station on the
// Earth's rotation axis, at (0, 0, z) metres: -s'_3 z / c, with s' the
// source's direction rotated by the IAU 2006/2000A bias-precession-nutation
// matrix of the second t (UT1 - UTC = ut1utc seconds).  Constant in time up
// to the slow motion of the axis.
double axis_station_delay(double z, const Source& source, int64_t t, double ut1utc = 0.0);

// Expected normalised correlation E[q(x) q(y)] / E[q(x)^2] of two quantised
// signals whose analogue values are unit-variance jointly Gaussian with
// correlation rho.  1 bit: (2 / pi) asin(rho).  2 bits: thresholds -v0, 0,
// +v0 (v0 = threshold, in units of the rms) and levels[0..3], integrated
// numerically.
double quantised_correlation(double rho, int bits, double threshold, const float* levels);

// Expected normalised correlation E[a(x) b(y)] / sqrt(E[a(x)^2] E[b(y)^2])
// of two stations that quantise unit-variance jointly Gaussian values of
// correlation rho with their own bit counts and levels (1 bit: levels[0]
// below 0, levels[1] from 0 on; 2 bits: thresholds -v0, 0, +v0, v0 =
// threshold in units of the rms).  Equals quantised_correlation for two
// equal quantisers; it also covers a 1-bit with a 2-bit station.  -1 < rho < 1.
double quantised_cross_correlation(double rho, int bits_a, const float* levels_a, int bits_b,
                                   const float* levels_b, double threshold);
