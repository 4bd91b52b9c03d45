// The context object, its reset for tests, and delay-model evaluation.
#include "common/context.h"

#include <cstring>

// With static storage, its plain fields start as zeros and fft_lock as an unlocked mutex.
Context ctx;

void reset_context() {
    // fft_lock is left alone: it is never destroyed and must be unlocked
    // whenever no worker runs, which is when tests call this.
    ctx.schedule_path.clear();
    ctx.raw_dir.clear();
    ctx.cor_dir.clear();
    ctx.geo_dir.clear();
    ctx.ut1utc = 0.0;
    ctx.cpu_count = 0;
    ctx.log_level = 0;
    ctx.complex_mode = ctx.pcal_mode = ctx.realtime_mode = false;

    ctx.process_number = 0;
    std::memset(&ctx.current_process, 0, sizeof ctx.current_process);
    ctx.scheduled_epoch = 0;
    ctx.station_count = 0;
    std::memset(ctx.station_table, 0, sizeof ctx.station_table);
    std::memset(ctx.unit_table, 0, sizeof ctx.unit_table);
    // The file names are strings, so they are cleared rather than zeroed byte by byte, which would
    // break the string objects.
    for (auto& name : ctx.raw_file_names) name.clear();
    std::memset(ctx.terminal_table, 0, sizeof ctx.terminal_table);
    std::memset(ctx.clock_table, 0, sizeof ctx.clock_table);
    std::memset(ctx.shuffle_perms, 0, sizeof ctx.shuffle_perms);
    std::memset(ctx.shuffle_lookup, 0, sizeof ctx.shuffle_lookup);
    ctx.stream_count = 0;
    std::memset(ctx.stream_table, 0, sizeof ctx.stream_table);
    std::memset(ctx.source_table, 0, sizeof ctx.source_table);
    std::memset(ctx.special_table, 0, sizeof ctx.special_table);

    // Release stores, as for every store to these two counters.
    ctx.current_second.store(0, std::memory_order_release);
    ctx.reader_second.store(0, std::memory_order_release);
    ctx.stream_index = ctx.period_index = ctx.segments_per_thread = 0;
    std::memset(ctx.apriori_table, 0, sizeof ctx.apriori_table);

    // Only the pointers are zeroed; the buffers they point to are not freed here, so a caller must
    // free them first.
    std::memset(ctx.raw_buffers, 0, sizeof ctx.raw_buffers);
    std::memset(ctx.raw_word_offsets, 0, sizeof ctx.raw_word_offsets);
    std::memset(ctx.raw_word_counts, 0, sizeof ctx.raw_word_counts);
    std::memset(ctx.segment_params, 0, sizeof ctx.segment_params);
    ctx.segment_capacity = 0;
    std::memset(ctx.spectra, 0, sizeof ctx.spectra);
    std::memset(ctx.geo_records, 0, sizeof ctx.geo_records);
    std::memset(ctx.geo_record_counts, 0, sizeof ctx.geo_record_counts);
    std::memset(ctx.sin_table, 0, sizeof ctx.sin_table);
    std::memset(ctx.cos_table, 0, sizeof ctx.cos_table);
}

// u = (t - epoch_sec) + (x + epoch_nsec * -1e-9): whole seconds exact in 64
// bits, the nanosecond product in double, both sums in extended precision
// with the fraction first.
static long double model_time(const DelayModel& m, int64_t t, long double x) {
    int64_t whole = t - static_cast<int64_t>(m.epoch_sec);
    double nsec = static_cast<double>(m.epoch_nsec) * -1e-9;
    // Adding x and the nanosecond offset before the whole seconds keeps their small values: for
    // whole 5, x 1.6e-5 and epoch_nsec 0, u is 5.000016 s.
    long double fraction = x + static_cast<long double>(nsec);
    return static_cast<long double>(whole) + fraction;
}

long double polynomial_delay(const DelayModel& m, int64_t t, long double x) {
    long double u = model_time(m, t, x);
    long double c = u * u * 0.5L;
    long double w = u * c / 3.0L;
    // The Taylor series delay + rate u + acel u^2/2 + jerk u^3/6 + snap u^4/24, with c = u^2/2 and
    // w = u^3/6, summed from the lowest term up.
    return (((m.delay + m.rate * u) + m.acel * c) + m.jerk * w) + m.snap * (u * w * 0.25L);
}

long double polynomial_rate(const DelayModel& m, int64_t t, long double x) {
    long double u = model_time(m, t, x);
    long double c = u * u * 0.5L;
    // The term-by-term derivative of the delay series: rate + acel u + jerk u^2/2 + snap u^3/6.
    return ((m.rate + m.acel * u) + m.jerk * c) + m.snap * (u * c / 3.0L);
}

uint32_t words_per_second(const Terminal& terminal) {
    uint32_t bits = terminal.speed * static_cast<uint32_t>(terminal.bit) *
                    static_cast<uint32_t>(terminal.channel);
    // Dividing the bit rate by 32 bits per word, rounding down: 64,000,000 samples/s * 2 bits * 1
    // channel is 128,000,000 bits, or 4,000,000 words.
    return bits >> 5;
}

std::string field_text(const char* field, size_t size) {
    // strnlen stops at size, so a full field without a zero byte is read only to its end.
    return std::string(field, strnlen(field, size));
}

bool copy_text(char* field, size_t size, const std::string& text) {
    // One byte is kept for the terminating zero: a 16-byte field takes at most 15 characters.
    if (text.size() + 1 > size) return false;
    // The whole field is zeroed first so that every byte after the text is zero.
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), text.size());
    return true;
}
