// zemo3-floor: the least work that any FX correlator must do for the
// whole-run benchmark dataset, timed on the same machine as zemo3.
//
//     zemo3-floor THREADS FFT SPEED LEVELS FILE...
//
// For every station file (2-bit, 1-channel words, SPEED samples per second)
// and every FFT segment of FFT consecutive samples: decode the samples
// through the level table, one FFTW real-to-complex transform, and one
// complex multiply-accumulate per station pair (autocorrelations included)
// and bin.  Nothing else: no delays, no fringe rotation, no reading during
// the timing (the files are loaded first), threads started once for the
// whole run, each with a contiguous share of the segments.  The FFTW plan is
// made with FFTW_ESTIMATE, the planning mode the correlator uses; decoding
// and the products use the correlator's own vectorised routines.  The sums
// are merged and printed so the compiler cannot drop the work.
//
// Prints: seconds of data, wall seconds, and seconds of data per wall second.
#include <fftw3.h>
#include <sys/time.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "correlator/correlator.h"
#include "input/input.h"

namespace {

double now() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}

std::vector<uint32_t> load(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) { std::perror(path); std::exit(1); }
    std::fseek(f, 0, SEEK_END);
    const long bytes = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    std::vector<uint32_t> words(static_cast<size_t>(bytes / 4));
    if (std::fread(words.data(), 4, words.size(), f) != words.size()) { std::perror(path); std::exit(1); }
    std::fclose(f);
    return words;
}

struct Job {
    int fft;
    int stations;
    const std::vector<std::vector<uint32_t>>* data;
    float level[4];           // the terminal's levels
    int64_t first, last;      // segments [first, last)
    std::vector<float> sums;  // pairs x fft/2 bins x (re, im)
};

// Decoding and the pair products use the correlator's own vectorised
// decoder and kernel, so that the floor's loops are as fast as the
// correlator's and the ratio measures only the work the floor leaves out.
void run(Job& job, fftwf_plan plan) {
    const int n = job.fft, bins = n / 2, S = job.stations;
    const int words = n / 16;
    float* in = fftwf_alloc_real(static_cast<size_t>(n));
    std::vector<fftwf_complex*> spectra(static_cast<size_t>(S));
    for (auto& s : spectra) s = fftwf_alloc_complex(static_cast<size_t>(bins + 1));
    const size_t pairs = static_cast<size_t>(S * (S + 1) / 2);
    float* sums = fftwf_alloc_real(pairs * 2 * static_cast<size_t>(bins));
    std::memset(sums, 0, pairs * 2 * static_cast<size_t>(bins) * sizeof(float));
    for (int64_t seg = job.first; seg < job.last; seg++) {
        for (int k = 0; k < S; k++) {
            decode_2bit_1ch((*job.data)[k].data() + seg * words, in, n, 0, job.level);
            fftwf_execute_dft_r2c(plan, in, spectra[k]);
        }
        float* acc = sums;
        for (int j = 0; j < S; j++)
            for (int k = j; k < S; k++, acc += 2 * bins) accumulate_cross(spectra[j][0], spectra[k][0], acc, bins);
    }
    job.sums.assign(sums, sums + pairs * 2 * static_cast<size_t>(bins));
    fftwf_free(sums);
    fftwf_free(in);
    for (auto& s : spectra) fftwf_free(s);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s THREADS FFT SPEED LEVELS(a,b,c,d) FILE...\n", argv[0]);
        return 2;
    }
    const int threads = std::atoi(argv[1]);
    const int fft = std::atoi(argv[2]);
    const double speed = std::atof(argv[3]);
    float level[4];
    if (std::sscanf(argv[4], "%f,%f,%f,%f", &level[0], &level[1], &level[2], &level[3]) != 4) return 2;
    const int S = argc - 5;
    if (threads < 1 || fft < 16 || fft % 16 != 0) return 2;

    std::vector<std::vector<uint32_t>> data;
    for (int k = 0; k < S; k++) data.push_back(load(argv[5 + k]));
    size_t words = data[0].size();
    for (auto& d : data) words = std::min(words, d.size());
    const int64_t segments = static_cast<int64_t>(words / static_cast<size_t>(fft / 16));
    const double data_seconds = static_cast<double>(segments) * fft / speed;

    float* in = fftwf_alloc_real(static_cast<size_t>(fft));
    fftwf_complex* out = fftwf_alloc_complex(static_cast<size_t>(fft / 2 + 1));
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(fft, in, out, FFTW_ESTIMATE);

    std::vector<Job> jobs(static_cast<size_t>(threads));
    for (int i = 0; i < threads; i++) {
        Job& job = jobs[static_cast<size_t>(i)];
        job.fft = fft;
        job.stations = S;
        job.data = &data;
        std::memcpy(job.level, level, sizeof level);
        job.first = segments * i / threads;
        job.last = segments * (i + 1) / threads;
    }
    const double t0 = now();
    std::vector<std::thread> pool;
    for (auto& job : jobs) pool.emplace_back(run, std::ref(job), plan);
    for (auto& t : pool) t.join();
    const double wall = now() - t0;

    double check = 0.0;
    for (auto& job : jobs)
        for (float v : job.sums) check += v;
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
    std::printf("floor threads=%d data_seconds=%.3f wall_seconds=%.3f data_per_wall=%.3f checksum=%.6e\n", threads,
                data_seconds, wall, data_seconds / wall, check);
    return 0;
}
