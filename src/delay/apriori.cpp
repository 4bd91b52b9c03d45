// The geometric a-priori delay: the delay of a station relative to the
// geocentre for a plane wave from a source, with its first four time
// derivatives, from the IAU 2006/2000A bias-precession-nutation matrix and
// Greenwich apparent sidereal time (no polar motion).
#include <erfa.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

#include "common/util.h"
#include "delay/delay.h"

namespace {

// First part of every two-part Julian date handed to ERFA (days).
constexpr double kDateOrigin = 2400000.5;
constexpr double kSecondsPerDay = 86400.0;
// Rotation rate of the Earth, rad/s.
constexpr double kEarthRate = 7.292115855306587e-05;
// Minus the speed of light, m/s.
constexpr double kMinusLight = -299792458.0;

// Phase offsets k*pi/2 (rad) of the k-th derivative of the Earth rotation.
constexpr double kPhase[5] = {0.0, 1.5707963267948966, 3.141592653589793, 4.71238898038469,
                              6.283185307179586};

// Scale factor (-w)^k of the k-th derivative; the fourth is computed when used.
double rotation_scale(int k) {
    switch (k) {
        case 0: return 1.0;
        case 1: return -7.292115855306587e-05;
        case 2: return 5.317495364721373e-09;
        case 3: return -3.8775792259604004e-13;
        default: return std::pow(-kEarthRate, 4.0);
    }
}

}  // namespace

// Given a Unix second t (UTC), returns its Modified Julian Date: the MJD of
// the day's 0h UTC plus the elapsed seconds of the day / 86400 (days).
double mjd_utc(int64_t t) {
    time_t tt = static_cast<time_t>(t);
    struct tm tm {};
    gmtime_r(&tt, &tm);
    double djm0 = 0.0, djm = 0.0;
    eraCal2jd(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, &djm0, &djm);
    // Seconds since 0h from the broken-down time: t mod 86400 for every
    // second from 1970 on, and still right for seconds before it.
    int seconds = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    return djm + static_cast<double>(seconds) / kSecondsPerDay;
}

// Multiplies each element of the 3x3 matrix m by x, in place.
void scale_matrix(double m[3][3], double x) {
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) m[i][j] *= x;
}

// Given second t, a station (geocentric position, m) and a source (ra, dec,
// rad), fills `out` with the geometric delay (s) of the station relative to
// the geocentre and its derivatives (s/s .. s/s^4) about the epoch t.
void compute_apriori(Apriori* out, int64_t t, Station station, Source source) {
    // UT1 date, also used as the TT date: no TT - UT1 is applied.
    double d = mjd_utc(t) + ctx.ut1utc / kSecondsPerDay;
    double npb[3][3];
    eraPnm06a(kDateOrigin, d, npb);
    double gst = eraGst06(kDateOrigin, d, kDateOrigin, d, npb);

    // Source direction in the true equator and equinox of date.
    double s[3] = {std::cos(source.dec) * std::cos(source.ra), std::cos(source.dec) * std::sin(source.ra),
                   std::sin(source.dec)};
    double sp[3];
    eraRxp(npb, s, sp);

    // R_k: k-th time derivative of Rz(-(gst + w u)) at u = 0; each derivative
    // multiplies by -w and advances the angle by pi/2, and the constant 1 of
    // the z row vanishes.
    double tau[5];
    for (int k = 0; k < 5; k++) {
        double r[3][3];
        eraIr(r);
        eraRz(kPhase[k] - gst, r);
        r[2][2] = (k == 0) ? 1.0 : 0.0;
        scale_matrix(r, rotation_scale(k));
        double y[3];
        eraRxp(r, station.position, y);
        tau[k] = ((sp[0] * y[0] + sp[1] * y[1]) + sp[2] * y[2]) / kMinusLight;
    }

    if (ctx.log_level >= 2) {
        std::string when = time_text(t);
        printf("ZEMO3 : [level-2] apri[%8s@%s %+.7e,%+.7e,%+.7e,%+.7e,%+.7e]\n", station.name,
               when.c_str(), tau[0], tau[1], tau[2], tau[3], tau[4]);
    }

    out->epoch_sec = static_cast<uint32_t>(t);
    out->epoch_nsec = 0;
    out->delay = tau[0];
    out->rate = tau[1];
    out->acel = tau[2];
    out->jerk = tau[3];
    out->snap = tau[4];
}
