// Fringe measures of correlation files.
#include "fringes.h"

#include <cmath>
#include <complex>
#include <stdexcept>
#include <vector>

namespace {

using Complex = std::complex<double>;

// Bin-by-bin sum of records first .. first + count - 1.
std::vector<Complex> summed(const CorFile& file, size_t first, size_t count) {
    // Throws when the window runs past the file's last record, so first + count must not exceed
    // the record count.
    if (first + count > file.records.size()) throw std::out_of_range("records beyond the file");
    // There is one bin for each half of the FFT length, e.g. 128 bins at fft 256. The sums start
    // at zero.
    std::vector<Complex> sum(static_cast<size_t>(file.header.fft / 2));
    for (size_t r = first; r < first + count; r++)
        for (size_t b = 0; b < sum.size(); b++) sum[b] += Complex(file.records[r].spectrum[b]);
    return sum;
}

// An angle brought into (-pi, pi].
double wrapped(double a) { return std::arg(std::polar(1.0, a)); }

}  // namespace

// Sums the window's records in each file. It then fits a delay and a phase to the cross bins about
// the middle bin, and scales the summed cross spectrum by the geometric mean of the two auto
// powers.
Fringe measure_fringe(const CorFile& cross, const CorFile& auto_a, const CorFile& auto_b, size_t first,
                      size_t count) {
    const std::vector<Complex> c = summed(cross, first, count);
    const std::vector<Complex> a = summed(auto_a, first, count);
    const std::vector<Complex> b = summed(auto_b, first, count);
    const size_t bins = c.size();
    const int fft = cross.header.fft;
    Fringe f;
    // A first slope from adjacent bins, then a least-squares line through
    // the bin phases left about it, both about the band's middle bin.
    Complex lag{};
    // Products of neighbouring bins from bin 1 on: the angle of their sum gives a coarse slope in
    // radians per bin without unwrapping any phase.
    for (size_t k = 1; k + 1 < bins; k++) lag += c[k + 1] * std::conj(c[k]);
    const double middle = static_cast<double>(bins) / 2.0;
    double slope = std::arg(lag);   // radians per bin
    Complex turned{};
    // Turning each bin back by the coarse slope lets the summed bins point along the phase at the
    // band's middle.
    for (size_t k = 1; k < bins; k++) turned += c[k] * std::polar(1.0, -slope * (static_cast<double>(k) - middle));
    double phase = std::arg(turned);
    std::vector<double> left(bins, 0.0);
    double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    const double n = static_cast<double>(bins - 1);
    for (size_t k = 1; k < bins; k++) {
        const double x = static_cast<double>(k) - middle;
        // Residual phases are wrapped so the fit sees small deviations only. Bin 0 is left out, so
        // the fit has n = bins - 1 points.
        left[k] = wrapped(std::arg(c[k]) - phase - slope * x);
        sx += x;
        sy += left[k];
        sxx += x * x;
        sxy += x * left[k];
    }
    const double beta = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double alpha = (sy - beta * sx) / n;
    double squares = 0.0;
    for (size_t k = 1; k < bins; k++) {
        const double d = left[k] - alpha - beta * (static_cast<double>(k) - middle);
        squares += d * d;
    }
    slope += beta;
    phase = wrapped(phase + alpha);
    // Bins are fft-th parts of a cycle per sample, so one sample of delay turns the phase by 2 pi
    // / fft per bin. At fft 256, a slope of 0.0245 rad gives 1.0 sample.
    f.delay = slope * fft / (2.0 * M_PI);
    f.phase = phase;
    f.scatter = std::sqrt(squares / n);
    Complex cross_sum{};
    double power_a = 0.0, power_b = 0.0;
    for (size_t k = 0; k < bins; k++) {
        cross_sum += c[k];
        power_a += a[k].real();
        power_b += b[k].real();
    }
    // Unlike the fits, the amplitude includes bin 0.
    f.amplitude = std::abs(cross_sum) / std::sqrt(power_a * power_b);
    return f;
}

double mean_misalignment(uint32_t speed, int fft, int output, int cpu, int64_t t0, int seconds,
                         int samples_per_word_a, const std::function<double(int64_t, double)>& delay_a,
                         int samples_per_word_b, const std::function<double(int64_t, double)>& delay_b) {
    // Segments per worker per output period, by integer division: 256000 / (3 * 256 * 2) = 166.
    const uint32_t nseg = speed / static_cast<uint32_t>(cpu * fft * output);
    auto residual = [&](int64_t t, double x, int per_word, const std::function<double(int64_t, double)>& delay) {
        // The start in samples, delay included, less its nearest whole-word multiple, so the
        // result lies within half a word of zero.
        const double z = speed * (x + delay(t, x));
        return z - std::nearbyint(z / per_word) * per_word;
    };
    double sum = 0.0;
    long count = 0;
    for (int64_t t = t0; t < t0 + seconds; t++)
        for (int v = 0; v < output; v++)
            for (int k = 0; k < cpu; k++)
                for (uint32_t i = 0; i < nseg; i++) {
                    // The fraction of the second at which the start falls: output period v, worker
                    // k's share, and segment i within it.
                    const double x = (static_cast<double>(i) / (static_cast<double>(nseg) * cpu) +
                                      (static_cast<double>(k) / cpu + v)) / output;
                    sum += std::fabs(residual(t, x, samples_per_word_a, delay_a) -
                                     residual(t, x, samples_per_word_b, delay_b));
                    count++;
                }
    return count == 0 ? 0.0 : sum / static_cast<double>(count);
}
