// Fringe measures of correlation files: the phase slope across the band
// (residual delay), the band phase, its scatter, and the normalised band
// amplitude, for comparison with what the simulated data must give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "test_support.h"

// What one station pair's spectra show, summed over a run of records.
struct Fringe {
    double delay = 0.0;       // residual delay, samples: the phase slope across the bins
    double phase = 0.0;       // phase at the band's middle bin on the fitted line, radians in (-pi, pi]
    double scatter = 0.0;     // rms of the bin phases about the fitted line, radians
    double amplitude = 0.0;   // |sum of cross bins| / sqrt(sum auto_a bins * sum auto_b bins)
};

// Sums records first .. first + count - 1 of the cross file of a pair and of
// the two stations' autocorrelation files bin by bin, and measures the sums.
// The line is fitted to the phases of bins 1 .. fft/2 - 1 (bin 0 carries no
// signal) by least squares, after a first slope from the phase of the sum
// of C[b+1] conj(C[b]) has taken out the wraps.
Fringe measure_fringe(const CorFile& cross, const CorFile& auto_a, const CorFile& auto_b, size_t first,
                      size_t count);

// The whole file.
inline Fringe measure_fringe(const CorFile& cross, const CorFile& auto_a, const CorFile& auto_b) {
    return measure_fringe(cross, auto_a, auto_b, 0, cross.records.size());
}

// Mean misalignment, in samples, between the FFT segments of two stations.
// The correlator starts each station's segment at the whole word nearest to
// its delayed position z = speed * (x + D) and removes the rest r = z -
// word * samples_per_word by a phase slope, which turns the segment
// circularly: the two stations' segments then overlap on fft - |r_a - r_b|
// samples of the common signal, and the cross amplitude drops by that
// fraction.  Segment starts x as the correlator lays them out: nseg = speed
// / (cpu * fft * output) per worker, x = (i / (nseg cpu) + (k / cpu + v)) /
// output.  Averaged over every segment of `seconds` seconds from t0.
double mean_misalignment(uint32_t speed, int fft, int output, int cpu, int64_t t0, int seconds,
                         int samples_per_word_a, const std::function<double(int64_t, double)>& delay_a,
                         int samples_per_word_b, const std::function<double(int64_t, double)>& delay_b);
