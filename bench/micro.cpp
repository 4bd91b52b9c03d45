// Google Benchmark of the correlator's inner loops: every sample decoder,
// the spectrum rotation and the two accumulation kernels, the segment
// parameters of one station and segment, and one correlation worker period
// (four 2-bit stations, fft 1024).  Items per second are samples for the
// decoders, bins for the kernels, records for the segment parameters and
// FFT segments (of all stations) for the worker period.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "correlator/correlator.h"
#include "delay/delay.h"
#include "input/input.h"

namespace {

// One FFT length for every kernel benchmark, the same fft as the stream that zemo3-bench-data
// writes and as the worker benchmark below.
constexpr int kFft = 1024;
// A real-to-complex FFT of 1024 points gives 512 bins here, each an (re, im) pair, so kernel
// arrays hold 2 * kBins = 1024 floats.
constexpr int kBins = kFft / 2;
// The same four levels as the BENCH2BIT terminal in the generated schedule, code 0 first.
const float kLevels[4] = {-3.3359f, -1.0f, 1.0f, 3.3359f};

// FFTW-aligned arrays of random values, as the worker allocates them.
float* random_array(size_t floats, uint32_t seed) {
    // fftwf_malloc gives memory aligned for vector loads, as the worker's arrays are; the 32 extra
    // bytes past the last float are allocated but never filled.
    float* a = static_cast<float*>(fftwf_malloc(floats * sizeof(float) + 32));
    // A fixed seed per array makes every run time the same inputs.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (size_t i = 0; i < floats; i++) a[i] = u(rng);
    return a;
}

// Runs one decoder over kFft samples; kFft words are enough even for the densest mode, since 2-bit
// 16-channel words hold 32 / (2 * 16) = 1 sample each.
void bm_decoder(benchmark::State& state, SampleDecoder decoder) {
    std::vector<uint32_t> words(kFft);
    std::mt19937 rng(1);
    // Random words give every 2-bit code and every bit value about equally often.
    for (auto& w : words) w = rng();
    float* out = random_array(kFft, 2);
    for (auto _ : state) {
        decoder(words.data(), out, kFft, 0, kLevels);
        // DoNotOptimize and ClobberMemory make the decoded samples count as used, so the timed
        // call cannot be dropped.
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    // Items are decoded samples: 1024 per iteration.
    state.SetItemsProcessed(state.iterations() * kFft);
    fftwf_free(out);
}

// Each line registers bm_decoder once more under the given name suffix with a different decoder.
BENCHMARK_CAPTURE(bm_decoder, 1bit_1ch, decode_1bit_1ch);
BENCHMARK_CAPTURE(bm_decoder, 1bit_2ch, decode_1bit_2ch);
BENCHMARK_CAPTURE(bm_decoder, 1bit_4ch, decode_1bit_4ch);
BENCHMARK_CAPTURE(bm_decoder, 1bit_8ch, decode_1bit_8ch);
BENCHMARK_CAPTURE(bm_decoder, 1bit_16ch, decode_1bit_16ch);
BENCHMARK_CAPTURE(bm_decoder, 2bit_1ch, decode_2bit_1ch);
BENCHMARK_CAPTURE(bm_decoder, 2bit_2ch, decode_2bit_2ch);
BENCHMARK_CAPTURE(bm_decoder, 2bit_4ch, decode_2bit_4ch);
BENCHMARK_CAPTURE(bm_decoder, 2bit_8ch, decode_2bit_8ch);
BENCHMARK_CAPTURE(bm_decoder, 2bit_16ch, decode_2bit_16ch);
BENCHMARK_CAPTURE(bm_decoder, dolk32_1bit_4ch, decode_dolk32_1bit_4ch);
BENCHMARK_CAPTURE(bm_decoder, dolk32_2bit_4ch, decode_dolk32_2bit_4ch);

void bm_rotate_spectrum(benchmark::State& state) {
    // The phase tables are set up before the timed loop so their cost stays outside the
    // measurement.
    init_phase_tables();
    float* in = random_array(2 * kBins, 3);
    float* out = random_array(2 * kBins, 4);
    uint32_t phase = 0x12345678U;
    for (auto _ : state) {
        rotate_spectrum(in, out, phase, 0x00a3d70aU, kBins);
        // Moving the starting phase by a fixed step each iteration keeps successive calls from
        // repeating the same phases.
        phase += 0x01000193U;
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBins);
    fftwf_free(in);
    fftwf_free(out);
}
BENCHMARK(bm_rotate_spectrum);

void bm_accumulate_cross(benchmark::State& state) {
    float* x = random_array(2 * kBins, 5);
    float* y = random_array(2 * kBins, 6);
    // acc keeps accumulating over all iterations, as a sum does over a period; its random start
    // value does not change the work.
    float* acc = random_array(2 * kBins, 7);
    for (auto _ : state) {
        accumulate_cross(x, y, acc, kBins);
        benchmark::DoNotOptimize(acc);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBins);
    fftwf_free(x);
    fftwf_free(y);
    fftwf_free(acc);
}
BENCHMARK(bm_accumulate_cross);

void bm_accumulate_spectrum(benchmark::State& state) {
    float* x = random_array(2 * kBins, 8);
    float* acc = random_array(2 * kBins, 9);
    for (auto _ : state) {
        accumulate_spectrum(x, acc, kBins);
        benchmark::DoNotOptimize(acc);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBins);
    fftwf_free(x);
    fftwf_free(acc);
}
BENCHMARK(bm_accumulate_spectrum);

void bm_compute_segment_params(benchmark::State& state) {
    Apriori apriori{};
    apriori.epoch_sec = 1712750400U;
    apriori.delay = -1.2345e-3;
    apriori.rate = 2.5e-6;
    apriori.acel = 1.0e-10;
    Clock clock{};
    clock.epoch_sec = 1712750400U;
    clock.delay = 1.25e-7;
    clock.rate = 1.0e-12;
    Terminal terminal{};
    terminal.speed = 64000000U;
    terminal.bit = 2;
    terminal.channel = 1;
    Stream stream{};
    stream.frequency = 8.4e9;
    stream.fft = kFft;
    stream.output = 1;
    SegmentParam out{};
    double x = 0.0;
    for (auto _ : state) {
        // t is 5 s after both epochs, so model time runs from 5.0 s upward; x steps by 1.6e-5 s,
        // one 1024-sample segment at 64 Msps, and wraps after 62500 steps, one second.
        compute_segment_params(&out, apriori, clock, terminal, stream, 1712750405, 0.0, x);
        benchmark::DoNotOptimize(out);
        x += 1.6e-5;
        if (x >= 1.0) x = 0.0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bm_compute_segment_params);

// One correlation worker period: worker 0 of one, four 2-bit 1-channel
// stations at 64 Msps, fft 1024, state.range(0) segments, every segment
// with data and its own phase words.
void bm_correlation_worker(benchmark::State& state) {
    // With the registered argument, 7812 segments of 1.6e-5 s each cover about 0.125 s of data per
    // station.
    const int segments = static_cast<int>(state.range(0));
    constexpr int kStations = 4;
    // Clears every field left by earlier benchmarks, then sets only what this worker period reads.
    reset_context();
    init_phase_tables();
    ctx.cpu_count = 1;
    ctx.station_count = kStations;
    ctx.stream_count = 1;
    ctx.stream_index = 0;
    ctx.stream_table[0].fft = kFft;
    ctx.stream_table[0].output = 1;
    ctx.stream_table[0].frequency = 8.4e9;
    ctx.segments_per_thread = segments;
    ctx.current_second.store(0);
    const int words_per_segment = kFft / 16;
    // Two spare segments of words: the last segment starts at word (7811 * 64) + 3 = 499907 and
    // ends at 499971, inside the 7814 * 64 = 500096 words.
    const int words = (segments + 2) * words_per_segment;
    std::mt19937 rng(11);
    for (int s = 0; s < kStations; s++) {
        Terminal& t = ctx.terminal_table[s];
        t.speed = 64000000U;
        t.bit = 2;
        t.channel = 1;
        std::memcpy(t.level, kLevels, sizeof kLevels);
        ctx.special_table[s][0].channel = 1;
        ctx.raw_buffers[0][s] = static_cast<uint32_t*>(std::malloc(static_cast<size_t>(words) * 4));
        for (int i = 0; i < words; i++) ctx.raw_buffers[0][s][i] = rng();
        ctx.raw_word_offsets[0][s] = 0;
        // Offset 0 and the full word count put every segment inside the buffer, so none is marked
        // as having no data.
        ctx.raw_word_counts[0][s] = words;
        ctx.segment_params[0][s] = static_cast<SegmentParam*>(
            std::malloc(static_cast<size_t>(segments + 1) * sizeof(SegmentParam)));
        for (int i = 0; i < segments; i++)
            ctx.segment_params[0][s][i] = SegmentParam{i * words_per_segment + s, static_cast<uint32_t>(rng()),
                                                       static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng()), 0};
        ctx.segment_params[0][s][segments].word_offset = kEndOfList;
    }
    for (int j = 0; j < kStations; j++)
        for (int k = j; k < kStations; k++)
            ctx.spectra[j][k] = static_cast<float*>(std::calloc(static_cast<size_t>(kFft) + 16, 4));
    // Every iteration correlates the whole period, and the sums keep adding up in ctx.spectra,
    // which are not cleared between iterations.
    for (auto _ : state) correlation_worker(nullptr);
    // Items are FFT segments of all stations: 7812 * 4 = 31248 per iteration.
    state.SetItemsProcessed(state.iterations() * segments * kStations);
    for (int s = 0; s < kStations; s++) {
        std::free(ctx.raw_buffers[0][s]);
        std::free(ctx.segment_params[0][s]);
    }
    for (int j = 0; j < kStations; j++)
        for (int k = j; k < kStations; k++) std::free(ctx.spectra[j][k]);
    // reset_context only zeroes the pointers, so the buffers are freed first; the second reset
    // leaves no stale pointers for later benchmarks.
    reset_context();
}
BENCHMARK(bm_correlation_worker)->Arg(7812)->Unit(benchmark::kMillisecond);

}  // namespace
