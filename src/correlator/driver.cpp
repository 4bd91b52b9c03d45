// The per-process driver: allocates the per-process buffers, starts the
// reader, and for every second, stream and output period runs a wave of
// parameter workers and a wave of correlation workers, then appends the
// period's records.
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/util.h"
#include "correlator/correlator.h"
#include "delay/delay.h"
#include "input/input.h"

namespace {

// Seconds from a to b, as whole seconds plus microseconds.
double elapsed(const timeval& a, const timeval& b) {
    return static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_usec - a.tv_usec) * 1e-6;
}

// Segments each worker handles in one output period of stream s: station
// 0's speed over N * fft * output, unsigned 32-bit.  The configuration check
// guarantees a non-zero divisor below 2^32 for every stream with output
// periods; the test for 0 is a guard.
uint32_t segments_for_stream(int s) {
    const Stream& st = ctx.stream_table[s];
    uint32_t divisor = static_cast<uint32_t>(ctx.cpu_count) * static_cast<uint32_t>(st.fft) *
                       static_cast<uint32_t>(st.output);
    return divisor == 0 ? 0 : ctx.terminal_table[0].speed / divisor;
}

// 512-byte aligned allocation; a failure ends the program.
void* aligned_buffer(size_t bytes, const char* what) {
    void* p = nullptr;
    int rc = posix_memalign(&p, 512, bytes);
    if (rc != 0 || p == nullptr)
        fatal(stdout, "ZEMO3 : [ERROR] posix_memalign('%s', %zu) -> %s <%s:%d>\n", what, bytes, strerror(rc),
              "ZEMO3", __LINE__);
    return p;
}

void start_thread(pthread_t* thread, void* (*body)(void*), void* arg) {
    int rc = pthread_create(thread, nullptr, body, arg);
    if (rc != 0) fatal(stdout, "ZEMO3 : [ERROR] pthread_create -> %s <%s:%d>\n", strerror(rc), "ZEMO3", __LINE__);
}

void join_thread(pthread_t thread) {
    int rc = pthread_join(thread, nullptr);
    if (rc != 0) fatal(stdout, "ZEMO3 : [ERROR] pthread_join -> %s <%s:%d>\n", strerror(rc), "ZEMO3", __LINE__);
}

// Runs one wave of N workers with indices 0 .. N-1 and joins them in order.
void run_wave(void* (*body)(void*)) {
    pthread_t threads[kMaxWorkers];
    const int n = ctx.cpu_count;
    for (int w = 0; w < n; w++) start_thread(&threads[w], body, reinterpret_cast<void*>(static_cast<intptr_t>(w)));
    for (int w = 0; w < n; w++) join_thread(threads[w]);
}

// One output period of the current stream: segment count, cleared spectra,
// a-priori records of the second, the two waves and the record append.
void correlate_period(int s, int v, int n_max) {
    const int nst = ctx.station_count;
    ctx.stream_index = s;
    ctx.period_index = v;
    ctx.segments_per_thread = static_cast<int32_t>(segments_for_stream(s));
    for (int j = 0; j < nst; j++)
        for (int k = j; k < nst; k++) std::memset(ctx.spectra[j][k], 0, static_cast<size_t>(n_max) * 4);
    const int64_t t = ctx.current_second.load(std::memory_order_relaxed);
    for (int i = 0; i < nst; i++) {
        if (ctx.geo_dir.empty())
            compute_apriori(&ctx.apriori_table[i], t, ctx.station_table[i], ctx.source_table[s]);
        else
            lookup_geo_file(&ctx.apriori_table[i], i, s, t);
    }
    run_wave(param_thread);
    run_wave(correlation_worker);
    append_correlation_records();
}

}  // namespace

bool process_can_run() {
    const int nst = ctx.station_count;
    const uint64_t n = static_cast<uint64_t>(ctx.cpu_count);
    for (int i = 0; i < nst; i++) {
        const Terminal& term = ctx.terminal_table[i];
        if (find_decoder(term) == nullptr) {
            printf("ZEMO3 :  unsupported terminal mode such as bit=%d channel=%d <%s:%d>\n", term.bit, term.channel,
                   "ZEMO3", __LINE__);
            return false;
        }
        const uint64_t bit_rate = static_cast<uint64_t>(term.speed) * static_cast<uint64_t>(term.bit) *
                                  static_cast<uint64_t>(term.channel);
        if (bit_rate >= (uint64_t{1} << 32)) {
            fprintf(stderr, "ZEMO3 : [ERROR] terminal[%s]/speed   -> bit rate %llu reaches 2^32 <%s:%d>\n",
                    term.name, static_cast<unsigned long long>(bit_rate), "ZEMO3", __LINE__);
            return false;
        }
        // No whole sample word per second: the reader would read nothing
        // and every record would hold zeros.
        if (words_per_second(term) == 0) {
            fprintf(stderr,
                    "ZEMO3 : [ERROR] terminal[%s]/speed   -> speed=%u gives no sample word per second <%s:%d>\n",
                    term.name, term.speed, "ZEMO3", __LINE__);
            return false;
        }
    }
    for (int s = 0; s < ctx.stream_count; s++) {
        const Stream& st = ctx.stream_table[s];
        if (st.output < 1) continue;  // no output period: never correlated
        // On a terminal of several channels the decoders take a channel
        // beyond the count at a bit position of another channel, which
        // would correlate that channel's samples.  A one-channel terminal
        // has only one to read, whatever the number.
        for (int i = 0; i < nst; i++) {
            const int32_t channel = ctx.special_table[i][s].channel;
            const int32_t channels = ctx.terminal_table[i].channel;
            if (channels == 1 || (channel >= 1 && channel <= channels)) continue;
            const char key = ctx.station_table[i].key;
            const std::string where = channel == st.channel
                                          ? strprintf("stream[%02d]/channel  ", s + 1)
                                          : strprintf("stream[%02d]/special[@key='%c']/channel", s + 1, key);
            fprintf(stderr, "ZEMO3 : [ERROR] %s -> channel=%d not in 1 .. %d of station[%c] <%s:%d>\n",
                    where.c_str(), channel, channels, key, "ZEMO3", __LINE__);
            return false;
        }
        if (st.fft < 2) {
            fprintf(stderr, "ZEMO3 : [ERROR] stream[%02d]/fft       -> fft=%d below 2 <%s:%d>\n", s + 1, st.fft,
                    "ZEMO3", __LINE__);
            return false;
        }
        for (int i = 0; i < nst; i++) {
            const Terminal& term = ctx.terminal_table[i];
            const int32_t per_word = static_cast<int32_t>(samples_per_word(term));
            if (st.fft % per_word != 0) {
                fprintf(stderr,
                        "ZEMO3 : [ERROR] stream[%02d]/fft       -> fft=%d not a multiple of the %d samples per word "
                        "of station[%c] <%s:%d>\n",
                        s + 1, st.fft, per_word, ctx.station_table[i].key, "ZEMO3", __LINE__);
                return false;
            }
        }
        const uint64_t divisor = n * static_cast<uint64_t>(st.fft) * static_cast<uint64_t>(st.output);
        if (divisor >= (uint64_t{1} << 32)) {
            fprintf(stderr, "ZEMO3 : [ERROR] stream[%02d]/output    -> cpu*fft*output=%llu reaches 2^32 <%s:%d>\n",
                    s + 1, static_cast<unsigned long long>(divisor), "ZEMO3", __LINE__);
            return false;
        }
    }
    return true;
}

void run_process(Process process) {
    const int nst = ctx.station_count;
    const int nrows = ctx.cpu_count;
    const int64_t end = process.epoch + static_cast<int64_t>(process.length);

    // Per-process buffers: segment lists sized for the largest segment
    // count of any stream plus the end record, for the rows that run; the
    // spectra for the largest fft.
    int n_max = 0;
    int64_t capacity = 1;
    for (int s = 0; s < ctx.stream_count; s++) {
        n_max = std::max(n_max, ctx.stream_table[s].fft);
        if (ctx.stream_table[s].output >= 1)
            capacity = std::max<int64_t>(capacity, static_cast<int64_t>(segments_for_stream(s)) + 1);
    }
    ctx.segment_capacity = capacity;
    for (int w = 0; w < nrows; w++)
        for (int i = 0; i < nst; i++)
            ctx.segment_params[w][i] = static_cast<SegmentParam*>(
                aligned_buffer(static_cast<size_t>(capacity) * sizeof(SegmentParam) + 64, "segment list"));
    for (int j = 0; j < nst; j++)
        for (int k = j; k < nst; k++)
            ctx.spectra[j][k] = static_cast<float*>(aligned_buffer(static_cast<size_t>(n_max) * 4 + 64, "spectra"));

    if (!ctx.geo_dir.empty()) load_geo_files();

    ctx.current_second.store(process.epoch, std::memory_order_release);
    ctx.reader_second.store(process.epoch, std::memory_order_release);
    pthread_t reader;
    start_thread(&reader, reader_thread, nullptr);

    double total_compute = 0.0, total_wait = 0.0;
    for (;;) {
        const int64_t t = ctx.current_second.load(std::memory_order_relaxed);
        if (t >= end) break;
        timeval t0, t1, t2;
        gettimeofday(&t0, nullptr);
        while (t >= ctx.reader_second.load(std::memory_order_acquire)) usleep(100000);
        gettimeofday(&t1, nullptr);
        if (nst > 0) {
            for (int s = 0; s < ctx.stream_count; s++)
                for (int v = 0; v < ctx.stream_table[s].output; v++) correlate_period(s, v, n_max);
        }
        gettimeofday(&t2, nullptr);
        const double wait = elapsed(t0, t1), compute = elapsed(t1, t2);
        total_wait += wait;
        total_compute += compute;
        if (ctx.log_level >= 1)
            printf("ZEMO3 : [level-1] 観測データ[%s,%04d<sec>]の処理に要した時間 %6.3lf秒 <計算=%6.3lf秒 待機=%6.3lf秒>\n",
                   time_text(t).c_str(), 1, wait + compute, compute, wait);
        fflush(stdout);
        ctx.current_second.store(t + 1, std::memory_order_release);
    }

    join_thread(reader);
    if (!ctx.geo_dir.empty()) free_geo_files();
    printf("ZEMO3 : [LEVEL-0] 観測データ[%s,%04d<sec>]の処理に要した時間 %6.1lf秒 <計算=%6.1lf秒 待機=%6.1lf秒>\n",
           time_text(process.epoch).c_str(), static_cast<int>(process.length), total_compute + total_wait,
           total_compute, total_wait);
    fflush(stdout);

    for (int w = 0; w < nrows; w++)
        for (int i = 0; i < nst; i++) {
            free(ctx.segment_params[w][i]);
            ctx.segment_params[w][i] = nullptr;
        }
    for (int j = 0; j < nst; j++)
        for (int k = j; k < nst; k++) {
            free(ctx.spectra[j][k]);
            ctx.spectra[j][k] = nullptr;
        }
}
