// The correlation worker: decodes, transforms and fringe-rotates the FFT
// segments of one worker row for every station, sums the products of every
// station pair privately in single precision, and merges the normalised sums
// into the shared spectra under fft_lock.
#include <fftw3.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <array>
#include <cstdint>
#include <cstring>

#include "common/util.h"
#include "correlator/correlator.h"
#include "input/input.h"

namespace {

// Everything one worker owns for one output period.  Complex arrays are
// interleaved (re, im) floats, 8n + 32 bytes each.
struct WorkerState {
    int w;                 // worker row
    int32_t n;             // FFT points
    int p;                 // parity of the current second
    int S;                 // stations
    float* rotated_samples;
    float* fft_input;
    float* fft_output;
    std::array<float*, kMaxStations> station_spectra;
    std::array<std::array<float*, kMaxStations>, kMaxStations> partial_spectra;
    std::array<fftwf_plan, kMaxStations> station_plans;
    std::array<SampleDecoder, kMaxStations> station_decoders;
};

#if defined(__x86_64__)
// Inverts the sign bit of x[i0], x[i0 + 2], ... in whole steps of eight
// samples; returns the first sample not done (a multiple of 8).
__attribute__((target("avx2"))) int32_t negate_alternate_avx2(float* x, int32_t i0, int32_t n) {
    const int sign = static_cast<int>(0x80000000U);
    const __m256 mask = _mm256_castsi256_ps(i0 == 0 ? _mm256_setr_epi32(sign, 0, sign, 0, sign, 0, sign, 0)
                                                    : _mm256_setr_epi32(0, sign, 0, sign, 0, sign, 0, sign));
    int32_t l = 0;
    for (; l <= n - 8; l += 8) _mm256_storeu_ps(x + l, _mm256_xor_ps(_mm256_loadu_ps(x + l), mask));
    return l;
}

// Complex pre-rotation of samples 0 .. n-1 in steps of eight: each lane
// multiplies its sample by the cosine and by the sine of its own phase word
// (gathered from the tables), and the two products are interleaved into
// (re, im) pairs.  Returns the first sample not done.
__attribute__((target("avx2"))) int32_t prerotate_avx2(const float* x, float* out, uint32_t phase, uint32_t rate,
                                                       int32_t n) {
    __m256i t = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(static_cast<int>(rate)));
    t = _mm256_add_epi32(t, _mm256_set1_epi32(static_cast<int>(phase)));   // phase + l*rate, mod 2^32
    const __m256i advance = _mm256_set1_epi32(static_cast<int>(8 * rate));
    int32_t l = 0;
    for (; l <= n - 8; l += 8) {
        const __m256i idx = _mm256_srli_epi32(t, 24);
        const __m256 v = _mm256_loadu_ps(x + l);
        const __m256 re = _mm256_mul_ps(v, _mm256_i32gather_ps(ctx.cos_table, idx, 4));
        const __m256 im = _mm256_mul_ps(v, _mm256_i32gather_ps(ctx.sin_table, idx, 4));
        const __m256 lo = _mm256_unpacklo_ps(re, im);   // samples 0 1 | 4 5
        const __m256 hi = _mm256_unpackhi_ps(re, im);   // samples 2 3 | 6 7
        float* o = out + 2 * static_cast<int64_t>(l);
        _mm256_storeu_ps(o, _mm256_permute2f128_ps(lo, hi, 0x20));
        _mm256_storeu_ps(o + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
        t = _mm256_add_epi32(t, advance);
    }
    return l;
}
#else
int32_t negate_alternate_avx2(float*, int32_t, int32_t) { return 0; }
int32_t prerotate_avx2(const float*, float*, uint32_t, uint32_t, int32_t) { return 0; }
#endif

// One FFT array of 8n + 32 bytes; a failed allocation ends the program with
// the array size 8n in bytes.
float* allocate_array(int32_t n) {
    const int64_t bytes = 8 * static_cast<int64_t>(n);
    void* array = fftwf_malloc(static_cast<size_t>(bytes + 32));
    if (array == nullptr)
        fatal(stderr, "ZEMO3 : fftwf_malloc('%lld') <%s:%d>", static_cast<long long>(bytes), "ZEMO3",
              __LINE__);
    return static_cast<float*>(array);
}

// Allocates every array in a fixed order (the three work arrays, the station
// spectra, the pair sums j <= k) and zeroes the first 8n bytes of every pair
// sum.
void allocate_arrays(WorkerState& st) {
    st.rotated_samples = allocate_array(st.n);
    st.fft_input = allocate_array(st.n);
    st.fft_output = allocate_array(st.n);
    for (int s = 0; s < st.S; s++) st.station_spectra[s] = allocate_array(st.n);
    for (int j = 0; j < st.S; j++)
        for (int k = j; k < st.S; k++) st.partial_spectra[j][k] = allocate_array(st.n);
    for (int j = 0; j < st.S; j++)
        for (int k = j; k < st.S; k++)
            std::memset(st.partial_spectra[j][k], 0, 8 * static_cast<size_t>(st.n));
}

// One plan per station from fft_input to fft_output: real-to-complex, or
// complex forward in complex mode.  The FFTW planner is not thread-safe, so
// this runs under fft_lock.
void make_plans(WorkerState& st) {
    pthread_mutex_lock(&ctx.fft_lock);
    for (int s = 0; s < st.S; s++) {
        if (ctx.complex_mode)
            st.station_plans[s] = fftwf_plan_dft_1d(
                st.n, reinterpret_cast<fftwf_complex*>(st.fft_input),
                reinterpret_cast<fftwf_complex*>(st.fft_output), FFTW_FORWARD, FFTW_ESTIMATE);
        else
            st.station_plans[s] = fftwf_plan_dft_r2c_1d(
                st.n, st.fft_input, reinterpret_cast<fftwf_complex*>(st.fft_output), FFTW_ESTIMATE);
    }
    pthread_mutex_unlock(&ctx.fft_lock);
}

// Puts station s's n samples of the segment with word offset o into
// fft_input: decoded from the parity buffer, or zeros for a segment without
// data.  A segment whose words are not all in the buffered window is taken as
// one without data.  Samples that the decoder leaves unwritten (n not a
// multiple of the samples per word) are zeroed rather than left over from
// another station; the configuration check refuses such an fft, so that
// loop is a guard.
void load_samples(const WorkerState& st, int s, int32_t o) {
    const Terminal& terminal = ctx.terminal_table[s];
    const int32_t per_word = static_cast<int32_t>(samples_per_word(terminal));
    const int32_t words = st.n / per_word;
    // Offset into the buffer, a signed 32-bit difference.
    const int32_t start = static_cast<int32_t>(static_cast<uint32_t>(o) -
                                               static_cast<uint32_t>(ctx.raw_word_offsets[st.p][s]));
    const bool inside = o != kNoData && ctx.raw_buffers[st.p][s] != nullptr && start >= 0 &&
                        static_cast<int64_t>(start) + words <= ctx.raw_word_counts[st.p][s];
    if (!inside) {
        std::memset(st.fft_input, 0, 4 * static_cast<size_t>(st.n));
        return;
    }
    const Special& special = ctx.special_table[s][ctx.stream_index];
    st.station_decoders[s](ctx.raw_buffers[st.p][s] + start, st.fft_input, st.n, special.channel - 1,
                           terminal.level);
    for (int32_t l = words * per_word; l < st.n; l++) st.fft_input[l] = 0.0f;
}

// Mirrors a lower-sideband band: flips the sign of every other sample,
// those whose sample number from the nominal start of the second is even.
// With one sample of the channel per word that depends on the parity of the
// word offset o; otherwise a word holds an even number of samples.
// The negation inverts the sign bit, eight samples per step where the
// processor has AVX2.
void negate_lower_sideband(const WorkerState& st, int s, int32_t o) {
    const Terminal& terminal = ctx.terminal_table[s];
    const int32_t i0 = terminal.bit * terminal.channel == 32 ? (o & 1) : 0;
    int32_t l = cpu_has_avx2() ? negate_alternate_avx2(st.fft_input, i0, st.n) : 0;
    if ((l & 1) != i0) l++;   // the first sample at or after l of the negated parity
    for (; l < st.n; l += 2) st.fft_input[l] = -st.fft_input[l];
}

// Complex mode: turns sample l by the phase word phase + l*phase_rate
// through the tables and leaves the n complex values in fft_input.
void prerotate(const WorkerState& st, uint32_t phase, uint32_t phase_rate) {
    const int32_t done = cpu_has_avx2() ? prerotate_avx2(st.fft_input, st.rotated_samples, phase, phase_rate, st.n) : 0;
    uint32_t t = phase + static_cast<uint32_t>(done) * phase_rate;   // mod 2^32
    for (int32_t l = done; l < st.n; l++) {
        const uint32_t idx = t >> 24;
        const float x = st.fft_input[l];
        st.rotated_samples[2 * static_cast<int64_t>(l)] = x * ctx.cos_table[idx];
        st.rotated_samples[2 * static_cast<int64_t>(l) + 1] = x * ctx.sin_table[idx];
        t += phase_rate;
    }
    std::memcpy(st.fft_input, st.rotated_samples, 8 * static_cast<size_t>(st.n));
}

// Station s's rotated spectrum of segment i (bins 0 .. n/2-1) into its
// station_spectra array.
void transform_station(const WorkerState& st, int s, int64_t i) {
    const SegmentParam& record = ctx.segment_params[st.w][s][i];
    load_samples(st, s, record.word_offset);
    if (ctx.special_table[s][ctx.stream_index].sideband == 1)
        negate_lower_sideband(st, s, record.word_offset);
    if (ctx.complex_mode) prerotate(st, record.phase, record.phase_rate);
    fftwf_execute(st.station_plans[s]);
    const uint32_t start = ctx.complex_mode ? 0U : record.phase;
    rotate_spectrum(st.fft_output, st.station_spectra[s], start, record.delay_step, st.n / 2);
}

// Adds the products of every pair j <= k of the segment to the private sums;
// in phase-calibration mode the autocorrelation slots sum the spectra
// themselves.
void accumulate_products(const WorkerState& st) {
    const int32_t bins = st.n / 2;
    if (ctx.pcal_mode) {
        for (int j = 0; j < st.S; j++)
            accumulate_spectrum(st.station_spectra[j], st.partial_spectra[j][j], bins);
        for (int j = 0; j < st.S; j++)
            for (int k = j + 1; k < st.S; k++)
                accumulate_cross(st.station_spectra[j], st.station_spectra[k], st.partial_spectra[j][k],
                                 bins);
    } else {
        for (int j = 0; j < st.S; j++)
            for (int k = j; k < st.S; k++)
                accumulate_cross(st.station_spectra[j], st.station_spectra[k], st.partial_spectra[j][k],
                                 bins);
    }
}

// Under fft_lock: adds the private sums, scaled by
// 1 / (n * n * 0.625 * segments_per_thread * cpu_count) in double, into the
// shared spectra, then frees every array and destroys every plan.  With no
// segments in the period (a zero divisor) nothing is added.
void merge_and_release(WorkerState& st) {
    pthread_mutex_lock(&ctx.fft_lock);
    const double divisor = static_cast<double>(st.n) * static_cast<double>(st.n) * 0.625 *
                           static_cast<double>(ctx.segments_per_thread) *
                           static_cast<double>(ctx.cpu_count);
    if (divisor != 0.0) {
        const double f = 1.0 / divisor;
        const int64_t floats = 2 * static_cast<int64_t>(st.n / 2);
        for (int j = 0; j < st.S; j++)
            for (int k = j; k < st.S; k++) {
                float* shared = ctx.spectra[j][k];
                const float* sum = st.partial_spectra[j][k];
                for (int64_t v = 0; v < floats; v++)
                    shared[v] = static_cast<float>(static_cast<double>(shared[v]) +
                                                   static_cast<double>(sum[v]) * f);
            }
    }
    fftwf_free(st.rotated_samples);
    fftwf_free(st.fft_input);
    fftwf_free(st.fft_output);
    for (int s = 0; s < st.S; s++) {
        fftwf_destroy_plan(st.station_plans[s]);
        fftwf_free(st.station_spectra[s]);
        for (int k = s; k < st.S; k++) fftwf_free(st.partial_spectra[s][k]);
    }
    pthread_mutex_unlock(&ctx.fft_lock);
}

}  // namespace

// Thread body of correlation worker w (the worker index passed as the
// pointer value).  Correlates the segments of row w of segment_params for
// every station and adds the normalised pair sums into ctx.spectra.  A
// process without stations, or a stream without FFT points, gives the worker
// nothing to do.  Returns nullptr.
void* correlation_worker(void* w) {
    WorkerState st{};
    st.w = static_cast<int>(reinterpret_cast<intptr_t>(w));
    st.n = ctx.stream_table[ctx.stream_index].fft;
    st.p = static_cast<int>(ctx.current_second.load(std::memory_order_acquire) & 1);
    st.S = ctx.station_count;
    if (st.S <= 0 || st.n <= 0) return nullptr;

    allocate_arrays(st);
    make_plans(st);
    for (int s = 0; s < st.S; s++) st.station_decoders[s] = select_decoder(ctx.terminal_table[s]);

    for (int64_t i = 0; ctx.segment_params[st.w][0][i].word_offset != kEndOfList; i++) {
        for (int s = 0; s < st.S; s++) transform_station(st, s, i);
        accumulate_products(st);
    }

    merge_and_release(st);
    return nullptr;
}
