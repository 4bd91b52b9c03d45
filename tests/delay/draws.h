// Checks shared by the dither tests: which values a set of draws delivered.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "delay/delay.h"

// The values `got`, drawn in any order since the generator was reset, must
// be the first got.size() values of the standard MT19937 sequence (seed
// 5489), each delivered once; the generator's next draw must be the value
// after them.
inline void expect_first_draws_of_the_sequence(std::vector<uint32_t> got) {
    std::mt19937 oracle;
    std::vector<uint32_t> want(got.size());
    for (uint32_t& w : want) w = oracle();
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    EXPECT_EQ(mt_next_u32(), oracle());
}
