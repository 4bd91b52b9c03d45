// The geometric a-priori delay checked against the geometry it stands for:
// stations at the geocentre, on the rotation axis and in line with the
// source, and the derivatives against the delay of neighbouring seconds.
#include <erfa.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/util.h"
#include "delay/delay.h"

namespace {

constexpr double kLight = 299792458.0;              // m/s
constexpr double kEarthRate = 7.292115855306587e-05; // rad/s
constexpr int64_t kNoon = 1289995200;                // 2010/321 12:00:00 UTC
constexpr int64_t kMidnight = 1289952000;            // 2010/321 00:00:00 UTC

Station station_at(double x, double y, double z) {
    Station st{};
    std::strcpy(st.name, "ST1");
    st.position[0] = x;
    st.position[1] = y;
    st.position[2] = z;
    st.key = 'A';
    return st;
}

Source source_at(double ra, double dec) {
    Source so{};
    std::strcpy(so.name, "SRC");
    so.ra = ra;
    so.dec = dec;
    return so;
}

Apriori apriori(int64_t t, const Station& st, const Source& so) {
    Apriori a;
    std::memset(&a, 0xa5, sizeof a);
    compute_apriori(&a, t, st, so);
    return a;
}

// The k-th derivative (k = 0: the delay itself) held in a record.
double tau(const Apriori& a, int k) {
    const double values[5] = {a.delay, a.rate, a.acel, a.jerk, a.snap};
    return values[k];
}

double norm(const Station& st) {
    const double* x = st.position;
    return std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
}

// Typical size of the k-th derivative for a station at distance r from the
// geocentre: w^k r / c.
double scale(const Station& st, int k) { return std::pow(kEarthRate, k) * norm(st) / kLight; }

// The MJD of a Unix second counted from the MJD of 1970-01-01 (40587).
double unix_mjd(int64_t t) {
    int64_t days = t / 86400, rest = t % 86400;
    if (rest < 0) {
        rest += 86400;
        days -= 1;
    }
    return static_cast<double>(40587 + days) + static_cast<double>(rest) / 86400.0;
}

// The source direction s' in the true equator and equinox of date, and the
// Greenwich apparent sidereal time (rad), at second t with UT1 = UTC.
void direction_of_date(int64_t t, const Source& so, double sp[3], double* gst) {
    double npb[3][3];
    double d = unix_mjd(t);
    eraPnm06a(2400000.5, d, npb);
    double s[3] = {std::cos(so.dec) * std::cos(so.ra), std::cos(so.dec) * std::sin(so.ra), std::sin(so.dec)};
    eraRxp(npb, s, sp);
    *gst = eraGst06(2400000.5, d, 2400000.5, d, npb);
}

const std::vector<Station> kStations = {
    station_at(-3502544.587, 3950966.235, 3566381.192),
    station_at(-3997505.684, 3276878.253, 3724240.703),
    station_at(1130730.245, -4831245.953, 3994228.228),
    station_at(-4752329.0, 2790509.0, -3200483.0),
};
const std::vector<Source> kSources = {
    source_at(0.87, 0.72), source_at(4.02, -0.41), source_at(2.5, 1.35), source_at(5.9, 0.02),
};
const std::vector<int64_t> kSeconds = {kNoon, kNoon + 12345, 946728000, 1700000000};

}  // namespace

TEST(MjdUtc, WholeDaysPlusTheFractionOfTheDay) {
    struct Case {
        int64_t t;
        double mjd;
    };
    const Case cases[] = {
        {0, 40587.0},
        {86399, 40587.0 + 86399.0 / 86400.0},
        {946728000, 51544.5},                      // 2000-01-01 12:00:00, J2000.0
        {1456704000, 57447.0},                     // 2016-02-29 00:00:00
        {kNoon, 55517.5},                          // 2010/321 12:00:00
        {-1, 40586.0 + 86399.0 / 86400.0},         // the last second of 1969
        {-86400 - 43200, 40585.5},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(mjd_utc(c.t), c.mjd) << c.t;
    // Across 0h UTC the date and the fraction move together.
    EXPECT_NEAR(mjd_utc(kMidnight) - mjd_utc(kMidnight - 1), 1.0 / 86400.0, 1e-10);
}

TEST(ComputeApriori, StationAtTheGeocentreHasNoDelay) {
    const std::vector<int64_t> seconds = {kNoon, 0, 5000000000LL};
    for (int64_t t : seconds) {
        for (const Source& so : kSources) {
            Apriori a = apriori(t, station_at(0.0, 0.0, 0.0), so);
            EXPECT_EQ(a.epoch_sec, static_cast<uint32_t>(t));
            EXPECT_EQ(a.epoch_nsec, 0u);
            for (int k = 0; k < 5; k++) EXPECT_EQ(tau(a, k), 0.0) << "t=" << t << " k=" << k;
        }
    }
}

TEST(ComputeApriori, StationOnTheRotationAxisOnlySeesTheProjectionOfZ) {
    for (double z : {6356752.3, -6356752.3, 1000.0}) {
        for (const Source& so : kSources) {
            for (int64_t t : kSeconds) {
                double sp[3], gst;
                direction_of_date(t, so, sp, &gst);
                Apriori a = apriori(t, station_at(0.0, 0.0, z), so);
                EXPECT_DOUBLE_EQ(a.delay, -sp[2] * z / kLight);
                // The axis does not move with the Earth's rotation.
                EXPECT_EQ(a.rate, 0.0);
                EXPECT_EQ(a.acel, 0.0);
                EXPECT_EQ(a.jerk, 0.0);
                EXPECT_EQ(a.snap, 0.0);
            }
        }
    }
}

TEST(ComputeApriori, StationInLineWithTheSource) {
    // R0 = Rz(-gst) turns the station into the frame of date; choosing
    // X = |X| R0^T s' makes R0 X point at the source.  The delay is then
    // -|X|/c, stationary (rate 0) and at its minimum (acel > 0); the
    // opposite station gets +|X|/c at a maximum.
    for (const Source& so : kSources) {
        for (int64_t t : kSeconds) {
            double sp[3], gst;
            direction_of_date(t, so, sp, &gst);
            double r0[3][3], u[3];
            eraIr(r0);
            eraRz(-gst, r0);
            eraTrxp(r0, sp, u);
            const double r = 6378137.0;
            for (double sign : {1.0, -1.0}) {
                Station st = station_at(sign * r * u[0], sign * r * u[1], sign * r * u[2]);
                Apriori a = apriori(t, st, so);
                EXPECT_NEAR(a.delay, -sign * r / kLight, 1e-15);
                EXPECT_NEAR(a.rate, 0.0, 1e-18);
                EXPECT_GT(sign * a.acel, 0.0);
            }
        }
    }
}

TEST(ComputeApriori, DerivativesMatchTheDelayOfNeighbouringSeconds) {
    for (const Station& st : kStations) {
        for (const Source& so : kSources) {
            for (int64_t t : kSeconds) {
                Apriori before = apriori(t - 1, st, so);
                Apriori now = apriori(t, st, so);
                Apriori after = apriori(t + 1, st, so);
                // Rate against the centred difference of the delay itself.
                EXPECT_NEAR(now.rate, (after.delay - before.delay) / 2.0, 1e-12)
                    << "t=" << t << " ra=" << so.ra;
                // Each higher derivative against the centred difference of the
                // one below it.
                for (int k = 1; k < 4; k++) {
                    double difference = (tau(after, k) - tau(before, k)) / 2.0;
                    EXPECT_NEAR(tau(now, k + 1), difference, 1e-6 * scale(st, k + 1))
                        << "t=" << t << " ra=" << so.ra << " k=" << k + 1;
                }
            }
        }
    }
}

TEST(ComputeApriori, TaylorFormPredictsTheNextSecond) {
    for (const Station& st : kStations) {
        for (const Source& so : kSources) {
            for (int64_t t : kSeconds) {
                Apriori now = apriori(t, st, so);
                Apriori next = apriori(t + 1, st, so);
                long double predicted = polynomial_delay(now, t + 1, 0.0L);
                EXPECT_NEAR(static_cast<double>(predicted), next.delay, 1e-11) << "t=" << t;
                // Ten seconds ahead, reached as second t + 9 plus one second.
                Apriori later = apriori(t + 10, st, so);
                EXPECT_NEAR(static_cast<double>(polynomial_delay(now, t + 9, 1.0L)), later.delay, 1e-10);
            }
        }
    }
}

TEST(ComputeApriori, MidnightUtcAdvancesByOneSecond) {
    for (const Station& st : kStations) {
        for (const Source& so : kSources) {
            Apriori last = apriori(kMidnight - 1, st, so);  // 23:59:59
            Apriori first = apriori(kMidnight, st, so);     // 00:00:00 of the next day
            // The change over the second is the mean of the rates at its ends.
            EXPECT_NEAR(first.delay - last.delay, (last.rate + first.rate) / 2.0, 1e-12);
            EXPECT_NEAR(static_cast<double>(polynomial_delay(last, kMidnight, 0.0L)), first.delay, 1e-11);
        }
    }
}

TEST(ComputeApriori, Ut1MinusUtcShiftsTheEarthToALaterSecond) {
    for (double n : {1.0, -3.0, 37.0}) {
        for (const Station& st : kStations) {
            for (const Source& so : kSources) {
                reset_context();
                Apriori plain = apriori(kNoon + static_cast<int64_t>(n), st, so);
                ctx.ut1utc = n;
                Apriori shifted = apriori(kNoon, st, so);
                EXPECT_EQ(shifted.epoch_sec, static_cast<uint32_t>(kNoon));
                EXPECT_EQ(shifted.epoch_nsec, 0u);
                // The two dates differ by the rounding of an MJD (~1e-6 s).
                for (int k = 0; k < 5; k++)
                    EXPECT_NEAR(tau(shifted, k), tau(plain, k), 1e-9 * scale(st, k)) << "n=" << n << " k=" << k;
            }
        }
    }
    reset_context();
}

TEST(ComputeApriori, LogLineFromLevelTwoOnly) {
    const Station st = kStations[0];
    const Source so = kSources[1];
    for (int level = 0; level <= 3; level++) {
        reset_context();
        ctx.log_level = level;
        testing::internal::CaptureStdout();
        Apriori a;
        compute_apriori(&a, kNoon, st, so);
        std::string out = testing::internal::GetCapturedStdout();
        if (level < 2) {
            EXPECT_EQ(out, "") << level;
        } else {
            std::string expected = strprintf(
                "ZEMO3 : [level-2] apri[     ST1@2010/321 12:00:00 %+.7e,%+.7e,%+.7e,%+.7e,%+.7e]\n", a.delay, a.rate,
                a.acel, a.jerk, a.snap);
            EXPECT_EQ(out, expected) << level;
        }
    }
    reset_context();
}
