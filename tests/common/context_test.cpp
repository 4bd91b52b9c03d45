/*
 * Unit tests of the shared context and its helpers: copy_text filling fixed text fields,
 * reset_context clearing each kind of table, the delay polynomial with its rate, and the UTC time
 * texts. The tests that touch the global ctx call reset_context first, so they do not depend on
 * the order they run in. The delay tests compare against a Taylor series in u, the seconds from
 * the model's epoch, written out in the test itself.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "common/context.h"
#include "common/util.h"

// A 15-character name fits with byte 15 as its terminator; a 16-character one is refused and
// leaves the earlier name in place. Bytes 41 to 47 of the reset record must stay zero as well.
TEST(Records, StationNameOf15CharactersLeavesByte15Zero) {
    reset_context();
    Station& st = ctx.station_table[0];
    ASSERT_TRUE(copy_text(st.name, sizeof st.name, "ABCDEFGHIJKLMNO"));
    EXPECT_FALSE(copy_text(st.name, sizeof st.name, "ABCDEFGHIJKLMNOP"));
    EXPECT_STREQ(st.name, "ABCDEFGHIJKLMNO");
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&st);
    EXPECT_EQ(bytes[15], 0);
    for (int b = 41; b < 48; b++) EXPECT_EQ(bytes[b], 0) << b;
}

TEST(Records, ShorterTextIsFollowedByZeroBytes) {
    char field[16];
    // The field is first filled with 'x' so that each byte after "AB" shows whether copy_text
    // zeroed it.
    std::memset(field, 'x', sizeof field);
    ASSERT_TRUE(copy_text(field, sizeof field, "AB"));
    for (int b = 2; b < 16; b++) EXPECT_EQ(field[b], 0);
}

TEST(Context, StartsEmptyAndResetsToEmpty) {
    reset_context();
    ctx.raw_file_names[3] = "x.raw";
    ctx.shuffle_perms[2][5] = 7;
    ctx.special_table[1][1].channel = 4;
    // One entry of each kind of member (string, array, nested record, atomic) is set, so the
    // second reset is shown to clear all of them.
    ctx.current_second.store(99);
    reset_context();
    EXPECT_TRUE(ctx.raw_file_names[3].empty());
    EXPECT_EQ(ctx.shuffle_perms[2][5], 0);
    EXPECT_EQ(ctx.special_table[1][1].channel, 0);
    EXPECT_EQ(ctx.current_second.load(), 0);
}

namespace {
// All five coefficients are non-zero and alternate in sign, so a dropped or wrongly signed term of
// the series shows up.
DelayModel model(uint32_t sec, uint32_t nsec) {
    DelayModel m{};
    m.epoch_sec = sec;
    m.epoch_nsec = nsec;
    m.delay = 1.25e-3;
    m.rate = -2.5e-7;
    m.acel = 3.0e-10;
    m.jerk = -4.0e-13;
    m.snap = 5.0e-16;
    return m;
}
}  // namespace

TEST(PolynomialDelay, ExactAtTheEpoch) {
    DelayModel m = model(1000000000U, 0);
    // At u = 0 only the constant term is left, so the results must be equal, not just near.
    EXPECT_EQ(polynomial_delay(m, 1000000000, 0.0L), static_cast<long double>(m.delay));
    EXPECT_EQ(polynomial_rate(m, 1000000000, 0.0L), static_cast<long double>(m.rate));
    // A quarter second of nanoseconds in the epoch and x = 0.25 give u = 0.
    DelayModel q = model(1000000000U, 250000000U);
    EXPECT_EQ(polynomial_delay(q, 1000000000, 0.25L), static_cast<long double>(q.delay));
    EXPECT_EQ(polynomial_rate(q, 1000000000, 0.25L), static_cast<long double>(q.rate));
}

TEST(PolynomialDelay, FullTaylorSeriesOnBothSidesOfTheEpoch) {
    DelayModel m = model(1000000000U, 0);
    struct Case { int64_t whole; long double x; };
    // u runs from before the epoch to after it; for example, whole -38 with x 0.5 gives u = -37.5.
    for (Case c : {Case{-38, 0.5L}, Case{-1, 0.0L}, Case{2, 0.0L}, Case{100, 0.25L}}) {
        int64_t whole = c.whole;
        long double x = c.x;
        long double u = whole + x;
        long double expect = m.delay + m.rate * u + m.acel * u * u / 2 + m.jerk * u * u * u / 6 +
                             m.snap * u * u * u * u / 24;
        long double expect_rate = m.rate + m.acel * u + m.jerk * u * u / 2 + m.snap * u * u * u / 6;
        EXPECT_NEAR(static_cast<double>(polynomial_delay(m, 1000000000 + whole, x)),
                    static_cast<double>(expect), 1e-18) << static_cast<double>(u);
        EXPECT_NEAR(static_cast<double>(polynomial_rate(m, 1000000000 + whole, x)),
                    static_cast<double>(expect_rate), 1e-20) << static_cast<double>(u);
    }
}

TEST(PolynomialDelay, KeepsExtendedPrecision) {
    // At u = 1e5 s a rate of 1e-9 adds 1e-4 s to 1 s; the 1e-19 s detail of
    // the rate term survives only in the 64-bit significand.
    DelayModel m{};
    m.epoch_sec = 0;
    m.delay = 1.0;
    m.rate = 1e-9 + 1e-24;
    long double d = polynomial_delay(m, 100000, 0.0L);
    long double expect = 1.0L + static_cast<long double>(m.rate) * 100000.0L;
    EXPECT_EQ(d, expect);
    // Rounding d to double changes it, so the result carries bits that a double cannot hold.
    EXPECT_NE(static_cast<long double>(static_cast<double>(d)), d);
}

TEST(TimeText, FormatsAndParsesUtc) {
    // 43200 s is noon of day 001 of 1970; 1262347200 is 2010/001 12:00:00, which stamp_text writes
    // without separators.
    EXPECT_EQ(time_text(43200), "1970/001 12:00:00");
    EXPECT_EQ(stamp_text(1262347200), "2010001120000");
    int64_t t = 0;
    ASSERT_TRUE(parse_time_text("2010/321 12:00:00", &t));
    EXPECT_EQ(time_text(t), "2010/321 12:00:00");
    // Text after the seconds is accepted, but a time without seconds is refused.
    ASSERT_TRUE(parse_time_text("2010/321 12:00:00 trailing", &t));
    EXPECT_FALSE(parse_time_text("2010/321 12:00", &t));
}

// A text that names no real UTC time is refused, not rolled into the next
// year or minute; the last day and second of each kind of year stay valid.
TEST(TimeText, RefusesTimesThatDoNotExist) {
    struct Case { const char* text; const char* read_as; };  // nullptr: refused
    const Case cases[] = {
        {"2023/365 23:59:59", "2023/365 23:59:59"},
        {"2024/366 12:00:00", "2024/366 12:00:00"},   // leap year
        {"2000/366 00:00:00", "2000/366 00:00:00"},   // divisible by 400: leap
        {"2023/366 12:00:00", nullptr},
        {"1900/366 00:00:00", nullptr},               // divisible by 100: common
        {"2023/100 12:00:60", nullptr},
        {"2023/100 12:00:61", nullptr},
        {"2023/100 24:00:00", nullptr},
        {"2023/000 12:00:00", nullptr},
        {"2023/367 12:00:00", nullptr},
        {"2023/100 12:60:00", nullptr},
    };
    for (const Case& c : cases) {
        // t starts at -1 so that a refused text is also shown to leave the output untouched.
        int64_t t = -1;
        if (c.read_as == nullptr) {
            EXPECT_FALSE(parse_time_text(c.text, &t)) << c.text << " read as " << time_text(t);
            EXPECT_EQ(t, -1) << c.text;
        } else {
            ASSERT_TRUE(parse_time_text(c.text, &t)) << c.text;
            EXPECT_EQ(time_text(t), c.read_as);
        }
    }
}
