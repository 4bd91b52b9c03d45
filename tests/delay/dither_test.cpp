// The phase dither generator against the standard library's MT19937 and the
// published reference outputs.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "delay/delay.h"
#include "draws.h"

TEST(Dither, FirstDrawsAreTheStandardSequenceOfSeed5489) {
    // The default-constructed std::mt19937 produces the seed-5489 sequence, so after the reset the
    // two must agree draw for draw.
    mt_reset();
    std::mt19937 oracle;  // default-constructed: seed 5489
    for (int n = 1; n <= 10000; n++) {
        const uint32_t got = mt_next_u32();
        ASSERT_EQ(got, oracle()) << "draw " << n;
        if (n == 10000) {
            EXPECT_EQ(got, 4123659995u);  // the standard's check value
        }
    }
}

TEST(Dither, Draw625ComesFromTheSecondRegeneration) {
    mt_reset();
    std::mt19937 oracle;
    // MT19937 makes its outputs in blocks of 624, so after 624 draws on each side the next value
    // comes from a freshly regenerated block.
    oracle.discard(624);
    for (int n = 0; n < 624; n++) mt_next_u32();
    EXPECT_EQ(mt_next_u32(), oracle());  // draw 625
    EXPECT_EQ(mt_next_u32(), oracle());
}

TEST(Dither, SeedArrayMatchesTheReferenceOutput) {
    const uint32_t key[4] = {0x123, 0x234, 0x345, 0x456};
    mt_seed_array(key, 4);
    for (uint32_t expect : {1067595299u, 955945823u, 477289528u, 4107218783u, 4228976476u})
        EXPECT_EQ(mt_next_u32(), expect);
    // The generator's state is global, so each test resets it for the tests that follow.
    mt_reset();
}

TEST(Dither, SeedRestartsTheSequence) {
    mt_reset();
    for (int n = 0; n < 1000; n++) mt_next_u32();
    // After 1000 draws the generator is partway through its second block. Reseeding must restart
    // the sequence from its first value, and the 700 draws that follow cross one regeneration.
    mt_seed(5489);
    std::mt19937 oracle;
    for (int n = 0; n < 700; n++) ASSERT_EQ(mt_next_u32(), oracle()) << n;
    mt_seed(1);
    std::mt19937 one(1);
    EXPECT_EQ(mt_next_u32(), one());
    mt_reset();
}

TEST(Dither, VariantsAreFormedFromTheNextOutputs) {
    mt_reset();
    std::mt19937 oracle;
    // Each variant consumes one output, except mt_next_res53, which consumes two.
    EXPECT_EQ(mt_next_u31(), oracle() >> 1);
    EXPECT_EQ(mt_next_closed(), oracle() * (1.0 / 4294967295.0));
    EXPECT_EQ(mt_next_halfopen(), oracle() * (1.0 / 4294967296.0));
    EXPECT_EQ(mt_next_open(), (oracle() + 0.5) * (1.0 / 4294967296.0));
    // a keeps the top 27 bits and b the top 26. Then a * 2^26 + b is a 53-bit integer, and
    // dividing by 2^53 gives a value in [0, 1).
    const uint32_t a = oracle() >> 5, b = oracle() >> 6;
    EXPECT_EQ(mt_next_res53(), (a * 67108864.0 + b) * (1.0 / 9007199254740992.0));
    EXPECT_EQ(mt_next_u32(), oracle());
    mt_reset();
}

namespace {
constexpr int kThreads = 8;
// 8 × 2000 = 16000 draws, about 25 blocks of 624.
constexpr int kDraws = 2000;  // per thread; several regenerations in all

void* draw_many(void* out) {
    auto* values = static_cast<std::vector<uint32_t>*>(out);
    for (int n = 0; n < kDraws; n++) values->push_back(mt_next_u32());
    return nullptr;
}
}  // namespace

TEST(Dither, ConcurrentDrawsDeliverEveryValueExactlyOnce) {
    mt_reset();  // the first draw, seeding included, happens under contention
    std::vector<std::vector<uint32_t>> values(kThreads);
    pthread_t threads[kThreads];
    for (int i = 0; i < kThreads; i++) {
        values[i].reserve(kDraws);
        ASSERT_EQ(pthread_create(&threads[i], nullptr, draw_many, &values[i]), 0);
    }
    for (pthread_t th : threads) pthread_join(th, nullptr);

    std::vector<uint32_t> got;
    for (const auto& v : values) got.insert(got.end(), v.begin(), v.end());
    // The threads interleave in no fixed order, so the helper compares the values sorted.
    expect_first_draws_of_the_sequence(got);
    mt_reset();
}
