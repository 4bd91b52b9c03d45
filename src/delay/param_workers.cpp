// Parameter workers: for one output period, worker k fills row k of the
// segment lists with every station's word offset and phase words of each of
// its segments, adds one dither value per segment, marks the segments whose
// words the reader did not buffer and closes every list with an end record.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/util.h"
#include "delay/delay.h"

namespace {

// Nanoseconds of the segment start x (s) as printed in the level-3 line:
// x * 1e9 rounded to the nearest integer; a start that no 32-bit count can
// hold (never one within the second) prints as the smallest value.
int32_t start_nanoseconds(double x) {
    double ns = std::rint(x * 1e9);
    if (!(ns >= -2147483648.0 && ns <= 2147483647.0)) return INT32_MIN;
    return static_cast<int32_t>(ns);
}

// True when the W words from `word_offset` all lie inside the reader's
// window of `count` words from `start`.  The sums are formed in 64 bits so
// that they cannot wrap: this is the comparison that the window test means,
// and it equals the 32-bit one wherever that one does not overflow.
bool window_holds(int32_t word_offset, uint32_t W, int32_t start, int32_t count) {
    if (word_offset < start) return false;
    return static_cast<int64_t>(word_offset) + static_cast<int64_t>(W) <=
           static_cast<int64_t>(start) + static_cast<int64_t>(count);
}

}  // namespace

// Worker body; `arg` is the worker index k (0 .. cpu_count - 1) cast to a
// pointer.  Reads the period's values from the context (which nothing
// changes during the wave), writes lists (k, 0 .. station_count - 1) and
// draws from the dither generator.  Returns nullptr.
void* param_thread(void* arg) {
    const int k = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    const int64_t t = ctx.current_second.load(std::memory_order_acquire);
    const int p = static_cast<int>(t & 1);
    const int32_t nseg = ctx.segments_per_thread > 0 ? ctx.segments_per_thread : 0;
    const int32_t N = ctx.cpu_count;
    const int32_t v = ctx.period_index;
    const int s = ctx.stream_index;
    const Stream& stream = ctx.stream_table[s];
    const int stations = ctx.station_count;

    // The driver sizes every list for the largest segment count of the
    // process plus its end record; a list too short is a broken invariant,
    // never something to write past.
    if (static_cast<int64_t>(nseg) + 1 > ctx.segment_capacity)
        fatal(stderr, "ZEMO3 : [ERROR] segment list of %lld records cannot hold %d segments <%s:%d>\n",
              static_cast<long long>(ctx.segment_capacity), nseg, "ZEMO3", __LINE__);

    // Words per segment of each station: fft over the samples per word.
    // The configuration check lets no terminal without a valid word
    // geometry through; the test stays as a guard.
    uint32_t words_per_segment[kMaxStations];
    for (int j = 0; j < stations; j++) {
        const Terminal& terminal = ctx.terminal_table[j];
        words_per_segment[j] = 0;
        if (terminal_geometry_valid(terminal))
            words_per_segment[j] = static_cast<uint32_t>(stream.fft) / samples_per_word(terminal);
    }

    const bool logging = ctx.log_level > 2;
    const std::string second_text = logging ? time_text(t) : std::string();

    // Segment starts: N * nseg equally spaced starts per period, worker k
    // taking the k-th block.  The product is formed in 64 bits: it equals the
    // 32-bit one whenever that does not overflow.
    const double block = static_cast<double>(k) / static_cast<double>(N) + static_cast<double>(v);
    const double starts = static_cast<double>(static_cast<int64_t>(nseg) * static_cast<int64_t>(N));

    for (int32_t i = 0; i < nseg; i++) {
        const double x = (static_cast<double>(i) / starts + block) / static_cast<double>(stream.output);
        // One dither value per segment, the same for every station.
        const uint32_t dither = ctx.pcal_mode ? 0U : mt_next_u32();
        for (int j = 0; j < stations; j++) {
            SegmentParam record;
            compute_segment_params(&record, ctx.apriori_table[j], ctx.clock_table[j], ctx.terminal_table[j],
                                   stream, t, ctx.special_table[j][s].rotation, x);
            record.delay_step += dither;  // modulo 2^32
            const int32_t start = ctx.raw_word_offsets[p][j];
            const int32_t count = ctx.raw_word_counts[p][j];
            if (!window_holds(record.word_offset, words_per_segment[j], start, count))
                record.word_offset = kNoData;
            // An offset equal to the end marker would end the list here and
            // drop every later segment from correlation.
            if (record.word_offset == kEndOfList) record.word_offset = kNoData;
            ctx.segment_params[k][j][i] = record;
            if (logging) {
                // "%8s": the name right-aligned in 8 columns, blank-padded.
                std::string line = strprintf(
                    "ZEMO3 : [level-2] param3[%8s][%s.%09d]={%08x,%08x,%08x,%08x} %08x %08x\n",
                    ctx.station_table[j].name, second_text.c_str(), start_nanoseconds(x),
                    static_cast<uint32_t>(record.word_offset), record.phase, record.phase_rate,
                    record.delay_step, static_cast<uint32_t>(start), static_cast<uint32_t>(count));
                fputs(line.c_str(), stdout);
            }
        }
    }
    // End records; their other fields keep whatever the list held.
    for (int j = 0; j < stations; j++) ctx.segment_params[k][j][nseg].word_offset = kEndOfList;
    return nullptr;
}
