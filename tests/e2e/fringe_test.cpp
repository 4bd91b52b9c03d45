// Fringes end to end: three stations record one simulated sky signal at
// known delays (2-bit and 1-bit terminals, an upper- and a lower-sideband
// band); zemo3 correlates their raw files through the geometric model and
// through delay files, and every cross spectrum must come out flat, at the
// phase zero, steady from record to record, with the band amplitude that
// quantisation theory predicts.  Faults of a sample, a sign or a sideband
// must break those checks.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "common/util.h"
#include "fringes.h"
#include "simulate.h"
#include "test_support.h"

namespace {

constexpr const char* kEpochText = "2024/100 12:00:00";
constexpr int kSeconds = 2;
constexpr uint32_t kSpeed = 256000;   // samples per second in each of 2 channels
constexpr int kCpu = 3;               // 3 workers: segment starts step 257.03 samples, not a whole word
constexpr double kPi = 3.141592653589793;
constexpr double kRho = 0.5;          // analogue correlation of two stations: signal and noise of equal power

const char* const kLevels2Text = "-3.3359,-1.0,1.0,3.3359";
const float kLevels2[4] = {-3.3359f, -1.0f, 1.0f, 3.3359f};
const float kLevels1[4] = {-1.0f, 1.0f, 0.0f, 0.0f};

// Channel 1: upper sideband above 8400 MHz; channel 2: lower sideband below
// 8402 MHz.  Tones of period 4096 samples, so that the amplitudes may be
// held to quantisation theory.
const SimBand kUpper{0, 11, 4096, 8400.0e6, false};
const SimBand kLower{1, 22, 4096, 8402.0e6, true};

struct BandStream {
    const char* label;
    const SimBand* band;
    int fft;
    int output;
};
const BandStream kStreams[] = {{"X8400U", &kUpper, 256, 2}, {"X8402L", &kLower, 512, 1}};

// Stations on the rotation axis (A, B) and at the geocentre (C), where the
// geometric delay of the source is -s'_3 z / c whatever the Earth's
// rotation: A -50 us, B +75 us, C 0, plus the clocks.
struct FringeStation {
    char key;
    const char* name;
    int bits;
    double z;             // m
    double clock_delay;   // s
    double clock_rate;    // s/s
};
const FringeStation kStations[] = {
    {'A', "NORTH", 2, 30000.0, 1.3e-6, 0.0},
    {'B', "SOUTH", 2, -45000.0, -0.7e-6, 2.0e-10},
    {'C', "CENTRE", 1, 0.0, 3.1e-6, -1.5e-10},
};
constexpr int kStationCount = 3;

int64_t scan_epoch() {
    int64_t t = 0;
    parse_time_text(kEpochText, &t);
    return t;
}

// The simulated raw files, written once per test program.
struct FringeData {
    TempDir dir;
    int64_t epoch = scan_epoch();
    Source source{};
    double geometric[kStationCount] = {};   // s
    std::string raw() const { return dir.file("raw"); }

    FringeData() {
        copy_text(source.name, sizeof source.name, "SIMSRC");
        source.ra = ((6.0 + 0.0 / 60.0) + 0.0 / 3600.0) / 12.0 * kPi;     // 06h00m00.0
        source.dec = ((30.0 + 0.0 / 60.0) + 0.0 / 3600.0) / 180.0 * kPi;  // +30d00'00.0
        std::filesystem::create_directories(raw());
        for (int i = 0; i < kStationCount; i++) {
            geometric[i] = axis_station_delay(kStations[i].z, source, epoch);
            SimStation st;
            st.speed = kSpeed;
            st.bits = kStations[i].bits;
            st.channels = 2;
            st.noise_variance = noise_for_correlation(kRho);
            st.noise_seed = 100 + static_cast<uint64_t>(i);
            st.delay = total_delay(i);
            st.bands = {kUpper, kLower};
            write_raw_file(raw() + "/" + raw_file_name(kStations[i].name, epoch), st, epoch, kSeconds);
        }
    }

    // Station i's clock model from the schedule, its rate left out or not.
    Clock clock(int i, bool with_rate = true) const {
        Clock c{};
        c.epoch_sec = static_cast<uint32_t>(epoch);
        c.delay = kStations[i].clock_delay;
        c.rate = with_rate ? kStations[i].clock_rate : 0.0;
        return c;
    }

    // What the station's recording is delayed by: geometry plus clock.
    DelayFunction total_delay(int i) const { return sum_delay(constant_delay(geometric[i]), model_delay(clock(i))); }
};

const FringeData& data() {
    static const FringeData d;
    return d;
}

// How a run deviates from the correct correlation.
struct Variant {
    bool delay_files = false;      // a-priori delays from delay files instead of the geometric model
    double shift_b = 0.0;          // added to station B's delay-file records, s
    bool flip_delay_files = false; // delay-file records of the negated delay
    bool lower_as_upper = false;   // the lower-sideband stream given a positive frequency
};

std::string schedule(const Variant& v) {
    const FringeData& d = data();
    std::string body = process_xml(kEpochText, kSeconds, "SIMSRC", "ABC");
    for (int i = 0; i < kStationCount; i++) {
        const FringeStation& s = kStations[i];
        body += station_xml(s.key, s.name, s.bits == 2 ? "SIM2" : "SIM1", 0.0, 0.0, s.z);
        // With delay files the clock keeps its constant part and the files
        // carry the geometric delay plus the clock's rate.
        const Clock c = d.clock(i, !v.delay_files);
        body += clock_xml(s.key, kEpochText, c.delay, c.rate);
    }
    body += terminal_xml("SIM2", kSpeed, 2, 2, kLevels2Text);
    body += terminal_xml("SIM1", kSpeed, 2, 1, "-1.0,1.0");
    for (const BandStream& s : kStreams) {
        double f = schedule_frequency(*s.band, kSpeed);
        if (v.lower_as_upper) f = std::fabs(f);
        body += stream_xml(s.label, f, s.band->channel + 1, s.fft, s.output);
    }
    body += source_xml("SIMSRC", "06h00m00.0", "+30d00'00.0");
    return schedule_xml(body);
}

// Correlates the fringe data with the variant; returns the correlation
// directory inside `work`.
std::string correlate(const TempDir& work, const Variant& v) {
    const FringeData& d = data();
    write_file(work.file("s.xml"), schedule(v));
    std::vector<std::string> args = {"--schedule=" + work.file("s.xml"), "--raw-file=" + d.raw(),
                                     "--cor-file=" + work.file("cor"), "--cpu=" + std::to_string(kCpu)};
    std::filesystem::create_directories(work.file("cor"));
    if (v.delay_files) {
        // One file per station for every stream, under the name that serves
        // any epoch; a record for every second around the scan.
        std::filesystem::create_directories(work.file("geo"));
        for (int i = 0; i < kStationCount; i++) {
            DelayModel m{};
            m.epoch_sec = static_cast<uint32_t>(d.epoch);
            m.delay = d.geometric[i] + (i == 1 ? v.shift_b : 0.0);
            m.rate = kStations[i].clock_rate;
            if (v.flip_delay_files) {
                m.delay = -m.delay;
                m.rate = -m.rate;
            }
            write_delay_file(work.file("geo") + "/" + kStations[i].name + "_YYYYDDDHHMMSS.geo",
                             delay_records(m, d.epoch - 1, kSeconds + 2));
        }
        args.push_back("--geo-file=" + work.file("geo"));
    }
    RunResult r = run_zemo3(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    return work.file("cor");
}

// The three correlation files of a station pair (j < k) and stream.
struct PairFiles {
    CorFile cross, auto_a, auto_b;
};

PairFiles pair_files(const std::string& cor, int j, int k, const BandStream& s) {
    const int64_t e = data().epoch;
    auto path = [&](int a, int b) {
        return cor + "/" + cor_file_name(kStations[a].name, kStations[b].name, e, s.label);
    };
    return {read_cor_file(path(j, k)), read_cor_file(path(j, j)), read_cor_file(path(k, k))};
}

// The band amplitude that the pair must show: quantisation theory for the
// two terminals, less the share of each segment that the two stations'
// whole-word starts leave unshared (about 1 % at fft 256, where a word
// holds 8 samples of a 2-bit and 16 of a 1-bit station).
double expected_amplitude(int j, int k, const BandStream& s) {
    const FringeData& d = data();
    const float* lj = kStations[j].bits == 2 ? kLevels2 : kLevels1;
    const float* lk = kStations[k].bits == 2 ? kLevels2 : kLevels1;
    const double theory = quantised_cross_correlation(kRho, kStations[j].bits, lj, kStations[k].bits, lk, 0.9816);
    const int per_word_j = 32 / (kStations[j].bits * 2), per_word_k = 32 / (kStations[k].bits * 2);
    const double misaligned = mean_misalignment(kSpeed, s.fft, s.output, kCpu, d.epoch, kSeconds, per_word_j,
                                                d.total_delay(j), per_word_k, d.total_delay(k));
    return theory * (1.0 - misaligned / s.fft);
}

// Tolerances.  A pair's cross spectrum sums about 500 segments a record
// (U: 2 records a second of 498 segments of 256 points; L: one of 498 of
// 512) at a correlation of 0.37 to 0.44, so its phase scatters by about
// 0.09 rad per bin and record, 0.04 over the run (the measured scatter).
// - Residual delay: a line through 127 (255) bins of 0.04 rad noise has a
//   slope uncertainty of about 0.006 (0.004) samples; 0.03 is five times
//   that, and a delay one sample off shows 1.0.
// - Phase at the band's middle: noise about 0.004 rad over the run and
//   0.008 per record.  In real mode one fringe phase serves a whole segment
//   while the phase runs on at the fringe rate, which leaves a phase of pi
//   times the two stations' rate difference times the segment time: up to
//   pi * 2.9 Hz * 2 ms = 0.018 rad here (B-C in L).  The truncation of each
//   station's rotation to 1/256 turn averages out over the dithered bins.
//   0.05 rad holds both with room; a clock rate left unremoved would turn
//   the phase of B or C by 1.3 to 1.7 turns a second.
// - Scatter of the bin phases about the line: 0.03 to 0.07 rad; 0.15.
// - Amplitude, relative to theory times the segment overlap: the period
//   of 4096 samples and the finite run move the quantised correlation by
//   up to about 0.7 % each way; and where two stations' delays differ by a
//   fraction of a sample, the correlator's phase slope restores the linear
//   part of the quantised signals' correlation but only part of its
//   non-linear (cubic and higher) part, which costs up to 0.8 % (2 bits
//   with 2 bits) and 1.2 % (2 bits with 1 bit) at a correlation of 0.5
//   (both measured with half a sample).  So the amplitude must lie within
//   -3 % and +1.5 % of the prediction; a delay one sample off costs a third
//   of it.
constexpr double kDelayTolerance = 0.03;      // samples
constexpr double kPhaseTolerance = 0.05;      // rad
constexpr double kScatterTolerance = 0.15;    // rad
constexpr double kAmplitudeLow = 0.97;        // measured / expected
constexpr double kAmplitudeHigh = 1.015;

// Every check that the fringes of a pair fail; empty when they pass.
std::string fringe_faults(const PairFiles& f, double expected) {
    std::string faults;
    const Fringe all = measure_fringe(f.cross, f.auto_a, f.auto_b);
    if (!(std::fabs(all.delay) < kDelayTolerance)) faults += strprintf(" delay %+.4f samples;", all.delay);
    if (!(std::fabs(all.phase) < kPhaseTolerance)) faults += strprintf(" phase %+.4f rad;", all.phase);
    if (!(all.scatter < kScatterTolerance)) faults += strprintf(" scatter %.4f rad;", all.scatter);
    if (!(all.amplitude > kAmplitudeLow * expected && all.amplitude < kAmplitudeHigh * expected))
        faults += strprintf(" amplitude %.4f, expected %.4f;", all.amplitude, expected);
    for (size_t r = 0; r < f.cross.records.size(); r++) {
        const Fringe one = measure_fringe(f.cross, f.auto_a, f.auto_b, r, 1);
        if (!(std::fabs(one.phase) < kPhaseTolerance))
            faults += strprintf(" record %zu phase %+.4f rad;", r, one.phase);
    }
    return faults;
}

// Checks every cross pair of every stream of a correct run: the
// lower-sideband stream is held to the same limits as the upper one.
void expect_flat_fringes(const std::string& cor) {
    for (const BandStream& s : kStreams)
        for (int j = 0; j < kStationCount; j++)
            for (int k = j + 1; k < kStationCount; k++) {
                const PairFiles f = pair_files(cor, j, k, s);
                ASSERT_EQ(f.cross.records.size(), static_cast<size_t>(kSeconds * s.output));
                EXPECT_EQ(fringe_faults(f, expected_amplitude(j, k, s)), "")
                    << s.label << " " << kStations[j].name << "-" << kStations[k].name;
            }
}

}  // namespace

TEST(Fringes, GeometricModelWithClocks) {
    TempDir work;
    expect_flat_fringes(correlate(work, Variant{}));
}

TEST(Fringes, DelayFilesWithLinearRecords) {
    TempDir work;
    Variant v;
    v.delay_files = true;
    expect_flat_fringes(correlate(work, v));
}

TEST(Fringes, FaultsOfASampleASignOrASidebandFailTheChecks) {
    const BandStream& upper = kStreams[0];
    const BandStream& lower = kStreams[1];
    {
        SCOPED_TRACE("station B's delay file one sample late");
        TempDir work;
        Variant v;
        v.delay_files = true;
        v.shift_b = 1.0 / kSpeed;
        const std::string cor = correlate(work, v);
        for (const BandStream& s : kStreams) {
            // A-B and B-C show a slope of one sample and lose a third of
            // their amplitude; A-C is untouched.
            for (auto [j, k] : {std::pair{0, 1}, std::pair{1, 2}}) {
                const PairFiles f = pair_files(cor, j, k, s);
                const Fringe m = measure_fringe(f.cross, f.auto_a, f.auto_b);
                EXPECT_NE(fringe_faults(f, expected_amplitude(j, k, s)), "") << s.label;
                EXPECT_NEAR(std::fabs(m.delay), 1.0, 0.1) << s.label;
                EXPECT_LT(m.amplitude, 0.75 * expected_amplitude(j, k, s)) << s.label;
            }
            EXPECT_EQ(fringe_faults(pair_files(cor, 0, 2, s), expected_amplitude(0, 2, s)), "") << s.label;
        }
    }
    {
        SCOPED_TRACE("delay files of the negated delays");
        TempDir work;
        Variant v;
        v.delay_files = true;
        v.flip_delay_files = true;
        const std::string cor = correlate(work, v);
        for (const BandStream& s : kStreams)
            for (auto [j, k] : {std::pair{0, 1}, std::pair{0, 2}, std::pair{1, 2}}) {
                const PairFiles f = pair_files(cor, j, k, s);
                EXPECT_NE(fringe_faults(f, expected_amplitude(j, k, s)), "") << s.label;
                EXPECT_LT(measure_fringe(f.cross, f.auto_a, f.auto_b).amplitude, 0.1 * expected_amplitude(j, k, s))
                    << s.label;
            }
    }
    {
        SCOPED_TRACE("the lower sideband declared upper");
        TempDir work;
        Variant v;
        v.lower_as_upper = true;
        const std::string cor = correlate(work, v);
        for (auto [j, k] : {std::pair{0, 1}, std::pair{0, 2}, std::pair{1, 2}}) {
            const PairFiles f = pair_files(cor, j, k, lower);
            EXPECT_NE(fringe_faults(f, expected_amplitude(j, k, lower)), "");
            EXPECT_LT(measure_fringe(f.cross, f.auto_a, f.auto_b).amplitude, 0.2 * expected_amplitude(j, k, lower));
            // The upper sideband of the same run stays right.
            EXPECT_EQ(fringe_faults(pair_files(cor, j, k, upper), expected_amplitude(j, k, upper)), "");
        }
    }
}

TEST(Fringes, LowerSidebandWithOneSamplePerWord) {
    // A 2-bit 16-channel terminal holds one sample of a channel per word, so
    // the word offsets of its segments are sample offsets, odd and even in
    // turn (3 workers: segment starts 256.26 samples apart), and the sign
    // flip of the lower sideband must follow their parity.  It records the
    // band on channel 1 beside a 2-bit single-channel station.
    const int64_t epoch = scan_epoch();
    TempDir work;
    const SimBand band{0, 33, 4096, 8402.0e6, true};
    const uint32_t speed = 256000;
    const int fft = 256, cpu = 3;
    Clock clock{};
    clock.epoch_sec = static_cast<uint32_t>(epoch);
    clock.delay = 7.3e-6;   // 1.87 samples
    clock.rate = 3e-11;
    const int channels[2] = {1, 16};
    const char* names[2] = {"ONE", "SIXTEEN"};
    std::filesystem::create_directories(work.file("raw"));
    std::string body = process_xml(kEpochText, kSeconds, "SIMSRC", "AD");
    for (int i = 0; i < 2; i++) {
        SimStation st;
        st.speed = speed;
        st.bits = 2;
        st.channels = channels[i];
        st.noise_variance = noise_for_correlation(kRho);
        st.noise_seed = 200 + static_cast<uint64_t>(i);
        st.bands = {band};
        if (i == 1) st.delay = model_delay(clock);
        write_raw_file(work.file("raw") + "/" + raw_file_name(names[i], epoch), st, epoch, kSeconds);
        const std::string terminal = strprintf("T%d", channels[i]);
        body += station_xml("AD"[i], names[i], terminal) + terminal_xml(terminal, speed, channels[i], 2, kLevels2Text);
    }
    body += clock_xml('D', kEpochText, clock.delay, clock.rate);
    body += stream_xml("LSB", schedule_frequency(band, speed), 1, fft, 1) +
            source_xml("SIMSRC", "06h00m00.0", "+30d00'00.0");
    write_file(work.file("s.xml"), schedule_xml(body));
    std::filesystem::create_directories(work.file("cor"));
    RunResult r = run_zemo3({"--schedule=" + work.file("s.xml"), "--raw-file=" + work.file("raw"),
                             "--cor-file=" + work.file("cor"), "--cpu=" + std::to_string(cpu)});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto file = [&](const char* a, const char* b) {
        return read_cor_file(work.file("cor") + "/" + cor_file_name(a, b, epoch, "LSB"));
    };
    const PairFiles f = {file("ONE", "SIXTEEN"), file("ONE", "ONE"), file("SIXTEEN", "SIXTEEN")};
    const double theory = quantised_correlation(kRho, 2, 0.9816, kLevels2);
    const double misaligned = mean_misalignment(speed, fft, 1, cpu, epoch, kSeconds, 16, constant_delay(0.0), 1,
                                                model_delay(clock));
    EXPECT_EQ(fringe_faults(f, theory * (1.0 - misaligned / fft)), "");
}
