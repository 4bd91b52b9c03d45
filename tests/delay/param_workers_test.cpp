// The parameter workers: segment starts, dither, window test, end records,
// the level-3 line and several workers at once.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "delay/delay.h"
#include "draws.h"

namespace {

constexpr int64_t kSecond = 1000000000;  // even: parity 0

// Segment lists of exactly `capacity` records for `workers` rows and the
// context's stations, each record filled with a pattern so that writes and
// non-writes are both visible (and ASan sees any write past the end).
struct Lists {
    std::vector<std::vector<SegmentParam>> store;
    Lists(int workers, int64_t capacity) {
        SegmentParam pattern;
        std::memset(&pattern, 0xA5, sizeof pattern);
        for (int k = 0; k < workers; k++)
            for (int j = 0; j < ctx.station_count; j++) {
                store.emplace_back(static_cast<size_t>(capacity), pattern);
                ctx.segment_params[k][j] = store.back().data();
            }
        ctx.segment_capacity = capacity;
    }
};

// One period of stream 0 at second kSecond: 2-bit 16-channel stations
// (E = 1) at 1024 samples/s, fft 16 (W = 16 words), windows wide open, a-priori
// delay `delay_words` / 1024 s so that segment i of a single worker starting
// at x has word offset 1024 * x + delay_words.
void setup(int stations, int nseg, int workers, double delay_words = 0.0) {
    reset_context();
    ctx.cpu_count = workers;
    ctx.segments_per_thread = nseg;
    ctx.station_count = stations;
    ctx.stream_index = 0;
    ctx.period_index = 0;
    ctx.current_second.store(kSecond);
    Stream& st = ctx.stream_table[0];
    std::strcpy(st.label, "X");
    st.frequency = 8.4e9;
    st.fft = 16;
    st.output = 1;
    for (int j = 0; j < stations; j++) {
        std::snprintf(ctx.station_table[j].name, sizeof ctx.station_table[j].name, "ST%d", j);
        Terminal& term = ctx.terminal_table[j];
        std::strcpy(term.name, "TEST");
        term.speed = 1024;
        term.bit = 2;
        term.channel = 16;
        ctx.apriori_table[j].epoch_sec = static_cast<uint32_t>(kSecond);
        ctx.apriori_table[j].delay = (delay_words + 0.37 * j) / 1024.0;
        ctx.apriori_table[j].rate = 1e-7 * (j + 1);
        ctx.clock_table[j].epoch_sec = static_cast<uint32_t>(kSecond - 100);
        ctx.clock_table[j].delay = 1e-6 * j;
        ctx.special_table[j][0].rotation = 0.125 * j;
        for (int p = 0; p < 2; p++) {
            ctx.raw_word_offsets[p][j] = -100000;
            ctx.raw_word_counts[p][j] = 200000;
        }
    }
}

void run_worker(int k) { param_thread(reinterpret_cast<void*>(static_cast<intptr_t>(k))); }

// Runs workers 0 .. n - 1 as threads at once and joins them.
void run_wave(int n) {
    std::vector<pthread_t> threads(static_cast<size_t>(n));
    for (int k = 0; k < n; k++)
        ASSERT_EQ(pthread_create(&threads[k], nullptr, param_thread,
                                 reinterpret_cast<void*>(static_cast<intptr_t>(k))), 0);
    for (pthread_t th : threads) pthread_join(th, nullptr);
}

// Segment start of worker k's segment i, as the workers form it.
double segment_start(int i, int k) {
    const int N = ctx.cpu_count;
    const double block = static_cast<double>(k) / N + ctx.period_index;
    return (static_cast<double>(i) / (static_cast<double>(ctx.segments_per_thread) * N) + block) /
           ctx.stream_table[0].output;
}

// The record compute_segment_params gives for station j at segment start x.
SegmentParam computed(int j, double x) {
    SegmentParam out;
    compute_segment_params(&out, ctx.apriori_table[j], ctx.clock_table[j], ctx.terminal_table[j],
                           ctx.stream_table[0], kSecond, ctx.special_table[j][0].rotation, x);
    return out;
}

}  // namespace

TEST(ParamWorker, WindowTestAtBothEdges) {
    // One segment at x = 0 with word offset 100 and W = 16 words.
    struct Window { const char* what; int32_t start, count; bool valid; };
    const Window windows[] = {
        {"first word at the window start", 100, 16, true},
        {"one word before the window start", 101, 15, false},
        {"last word at the window end", 90, 26, true},
        {"last word one past the window end", 90, 25, false},
        {"empty window at the segment", 100, 0, false},
    };
    for (const Window& w : windows) {
        SCOPED_TRACE(w.what);
        setup(1, 1, 1, 100.0);
        ctx.raw_word_offsets[0][0] = w.start;
        ctx.raw_word_counts[0][0] = w.count;
        // The other parity's window must not be consulted.
        ctx.raw_word_offsets[1][0] = w.valid ? 1000 : 0;
        ctx.raw_word_counts[1][0] = w.valid ? 0 : 1000;
        Lists lists(1, 2);
        run_worker(0);
        const SegmentParam& r = ctx.segment_params[0][0][0];
        const SegmentParam expect = computed(0, 0.0);
        ASSERT_EQ(expect.word_offset, 100);
        EXPECT_EQ(r.word_offset, w.valid ? 100 : kNoData);
        // A marked record keeps its phase words.
        EXPECT_EQ(r.phase, expect.phase);
        EXPECT_EQ(r.phase_rate, expect.phase_rate);
    }
}

TEST(ParamWorker, WindowTestUsesOddParityOnOddSeconds) {
    setup(1, 1, 1, 100.0);
    ctx.current_second.store(kSecond + 1);
    ctx.apriori_table[0].epoch_sec = static_cast<uint32_t>(kSecond + 1);
    ctx.raw_word_offsets[0][0] = 0;
    ctx.raw_word_counts[0][0] = 0;
    ctx.raw_word_offsets[1][0] = 100;
    ctx.raw_word_counts[1][0] = 16;
    Lists lists(1, 2);
    run_worker(0);
    EXPECT_EQ(ctx.segment_params[0][0][0].word_offset, 100);
}

TEST(ParamWorker, WindowTestNearTheTopOfTheOffsetRangeDoesNotWrap) {
    // Offset 2^31 - 11 with W = 16: the last word lies past 2^31 - 1.  A
    // 32-bit sum would wrap negative and pass the window; the segment's words
    // are not in a window that ends at 2^31 - 51, so it has no data.
    setup(1, 1, 1, 2147483637.0);
    ctx.raw_word_offsets[0][0] = INT32_MAX - 100;
    ctx.raw_word_counts[0][0] = 50;
    Lists lists(1, 2);
    run_worker(0);
    ASSERT_EQ(computed(0, 0.0).word_offset, INT32_MAX - 10);
    EXPECT_EQ(ctx.segment_params[0][0][0].word_offset, kNoData);

    // The same segment inside a window reaching past word 2^31 stays valid.
    ctx.raw_word_counts[0][0] = 200;
    run_worker(0);
    EXPECT_EQ(ctx.segment_params[0][0][0].word_offset, INT32_MAX - 10);
}

TEST(ParamWorker, ValidOffsetEqualToTheEndMarkerIsMarkedNoData) {
    // An offset of 0x7fffffff inside its window would read as the end of the
    // list and silently drop every later segment.
    setup(1, 2, 1, 2147483647.0);
    ctx.raw_word_offsets[0][0] = INT32_MAX - 100;
    ctx.raw_word_counts[0][0] = 2000;
    Lists lists(1, 3);
    run_worker(0);
    ASSERT_EQ(computed(0, 0.0).word_offset, INT32_MAX);
    EXPECT_EQ(ctx.segment_params[0][0][0].word_offset, kNoData);
    EXPECT_EQ(ctx.segment_params[0][0][1].word_offset, kNoData);  // F beyond 32 bits
    EXPECT_EQ(ctx.segment_params[0][0][2].word_offset, kEndOfList);
}

TEST(ParamWorker, NoSegmentsLeavesOnlyTheEndRecords) {
    setup(3, 0, 2);
    mt_reset();
    Lists lists(2, 3);
    run_worker(1);
    SegmentParam pattern;
    std::memset(&pattern, 0xA5, sizeof pattern);
    for (int j = 0; j < 3; j++) {
        const SegmentParam& end = ctx.segment_params[1][j][0];
        EXPECT_EQ(end.word_offset, kEndOfList);
        // The end record's other fields are not written.
        EXPECT_EQ(end.phase, pattern.phase);
        EXPECT_EQ(end.phase_rate, pattern.phase_rate);
        EXPECT_EQ(end.delay_step, pattern.delay_step);
        EXPECT_EQ(end.reserved, pattern.reserved);
        EXPECT_EQ(std::memcmp(&ctx.segment_params[1][j][1], &pattern, sizeof pattern), 0);
        // Row 0 belongs to another worker.
        EXPECT_EQ(std::memcmp(&ctx.segment_params[0][j][0], &pattern, sizeof pattern), 0);
    }
    std::mt19937 oracle;
    EXPECT_EQ(mt_next_u32(), oracle());  // nothing drawn
}

TEST(ParamWorker, OneWorkerGivesSegmentIItsGeneratorsValueIPlusOne) {
    const int nseg = 40;
    setup(3, nseg, 1);
    mt_reset();
    Lists lists(1, nseg + 1);
    run_worker(0);
    std::mt19937 oracle;  // default seed 5489
    std::set<uint32_t> dithers;
    for (int i = 0; i < nseg; i++) {
        const uint32_t value = oracle();
        const double x = static_cast<double>(i) / nseg;
        for (int j = 0; j < 3; j++) {
            SCOPED_TRACE(testing::Message() << "segment " << i << " station " << j);
            const SegmentParam& r = ctx.segment_params[0][j][i];
            const SegmentParam expect = computed(j, x);
            EXPECT_EQ(r.word_offset, expect.word_offset);
            EXPECT_EQ(r.phase, expect.phase);
            EXPECT_EQ(r.phase_rate, expect.phase_rate);
            EXPECT_EQ(r.reserved, 0u);
            // Every station of the segment carries the same dither.
            EXPECT_EQ(static_cast<uint32_t>(r.delay_step - expect.delay_step), value);
        }
        dithers.insert(value);
    }
    EXPECT_EQ(dithers.size(), static_cast<size_t>(nseg));  // changes per segment
    for (int j = 0; j < 3; j++) EXPECT_EQ(ctx.segment_params[0][j][nseg].word_offset, kEndOfList);
    EXPECT_EQ(mt_next_u32(), oracle());  // exactly one draw per segment
}

TEST(ParamWorker, PhaseCalibrationModeDrawsNothing) {
    const int nseg = 10;
    setup(2, nseg, 1);
    ctx.pcal_mode = true;
    mt_reset();
    Lists lists(1, nseg + 1);
    run_worker(0);
    for (int i = 0; i < nseg; i++)
        for (int j = 0; j < 2; j++)
            EXPECT_EQ(ctx.segment_params[0][j][i].delay_step,
                      computed(j, static_cast<double>(i) / nseg).delay_step);
    std::mt19937 oracle;
    EXPECT_EQ(mt_next_u32(), oracle());
}

TEST(ParamWorker, SegmentStartsOfAWorkerInAPeriod) {
    // 4 workers, 3 segments each, period 1 of 2: worker 2's segment i starts
    // at (i / 12 + (2/4 + 1)) / 2 s.  With zero delay and E = 1 at 1024
    // samples/s the word offset is 1024 x rounded.
    setup(1, 3, 4);
    ctx.period_index = 1;
    ctx.stream_table[0].output = 2;
    ctx.apriori_table[0] = Apriori{};
    ctx.apriori_table[0].epoch_sec = static_cast<uint32_t>(kSecond);
    ctx.clock_table[0] = Clock{};
    Lists lists(4, 4);
    run_worker(2);
    const int32_t expect[3] = {768, 811, 853};  // 1024 * {0.75, 0.791666.., 0.833333..}
    for (int i = 0; i < 3; i++) EXPECT_EQ(ctx.segment_params[2][0][i].word_offset, expect[i]) << i;
    EXPECT_EQ(ctx.segment_params[2][0][3].word_offset, kEndOfList);
}

TEST(ParamWorker, LevelThreeLineOnePerStationAndSegment) {
    setup(2, 2, 4);
    std::strcpy(ctx.station_table[1].name, "LONGNAME10");
    ctx.period_index = 1;
    ctx.stream_table[0].output = 2;
    ctx.raw_word_offsets[0][1] = -25;
    ctx.raw_word_counts[0][1] = 600;
    Lists lists(4, 3);

    ctx.log_level = 2;
    testing::internal::CaptureStdout();
    run_worker(1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    ctx.log_level = 3;
    mt_reset();
    testing::internal::CaptureStdout();
    run_worker(1);
    const std::string out = testing::internal::GetCapturedStdout();
    // Worker 1 of 4, period 1 of 2: x = (i / 8 + 1.25) / 2 = 0.625, 0.6875 s.
    std::string expect;
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 2; j++) {
            const SegmentParam& r = ctx.segment_params[1][j][i];
            char line[200];
            std::snprintf(line, sizeof line,
                          "ZEMO3 : [level-2] param3[%s][2001/252 01:46:40.%s]={%08x,%08x,%08x,%08x} %s\n",
                          j == 0 ? "     ST0" : "LONGNAME10", i == 0 ? "625000000" : "687500000",
                          static_cast<uint32_t>(r.word_offset), r.phase, r.phase_rate, r.delay_step,
                          j == 0 ? "fffe7960 00030d40" : "ffffffe7 00000258");
            expect += line;
        }
    EXPECT_EQ(out, expect);
    // The printed words are the stored ones: dither added, window applied.
    EXPECT_EQ(ctx.segment_params[1][1][0].word_offset, kNoData);  // word 640 + 16 > -25 + 600
}

TEST(ParamWorker, ListOfExactlyNsegPlusOneRecordsSuffices) {
    // The lists are sized by the driver; the worker writes records 0 .. nseg
    // and nothing beyond (ASan checks the bound of each exact-size list).
    setup(2, 7, 2);
    Lists lists(2, 8);
    run_wave(2);
    for (int k = 0; k < 2; k++)
        for (int j = 0; j < 2; j++) EXPECT_EQ(ctx.segment_params[k][j][7].word_offset, kEndOfList);
}

TEST(ParamWorkerDeathTest, ListTooShortForTheSegmentsEndsTheProgram) {
    setup(1, 7, 1);
    Lists lists(1, 7);
    EXPECT_EXIT(run_worker(0), testing::ExitedWithCode(1), "cannot hold 7 segments");
}

TEST(ParamWorker, FourWorkersAtOnceShareTheSequenceAndEachValueOnce) {
    const int workers = 4, nseg = 60, stations = 3;
    setup(stations, nseg, workers);
    mt_reset();
    Lists lists(workers, nseg + 1);
    run_wave(workers);

    std::vector<uint32_t> got;
    for (int k = 0; k < workers; k++) {
        for (int i = 0; i < nseg; i++) {
            const double x = segment_start(i, k);
            uint32_t dither = 0;
            for (int j = 0; j < stations; j++) {
                const SegmentParam& r = ctx.segment_params[k][j][i];
                const SegmentParam expect = computed(j, x);
                ASSERT_EQ(r.word_offset, expect.word_offset) << k << " " << i << " " << j;
                ASSERT_EQ(r.phase, expect.phase);
                const uint32_t d = r.delay_step - expect.delay_step;
                if (j == 0) dither = d;
                ASSERT_EQ(d, dither) << "stations of one segment differ in dither";
            }
            got.push_back(dither);
        }
        for (int j = 0; j < stations; j++) EXPECT_EQ(ctx.segment_params[k][j][nseg].word_offset, kEndOfList);
    }
    expect_first_draws_of_the_sequence(got);
}

TEST(ParamWorker, ThirtyTwoWorkersFillTheirRows) {
    const int workers = 32, nseg = 5;
    setup(2, nseg, workers);
    Lists lists(workers, nseg + 1);
    run_wave(workers);
    for (int k = 0; k < workers; k++)
        for (int j = 0; j < 2; j++) {
            for (int i = 0; i < nseg; i++)
                EXPECT_EQ(ctx.segment_params[k][j][i].word_offset, computed(j, segment_start(i, k)).word_offset);
            EXPECT_EQ(ctx.segment_params[k][j][nseg].word_offset, kEndOfList);
        }
}
