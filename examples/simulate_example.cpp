// zemo3-simulate: writes the raw data files of examples/example.xml.
//
//     zemo3-simulate DIRECTORY
//
// The three stations of the example record one common sky signal in each of
// their two terminal channels.  Their total delays are what the correlator
// removes: the geometric delay of a station on the Earth's rotation axis
// (constant, -s'_3 z / c) plus the station's clock model.  The values below
// must stay equal to those of example.xml.
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "common/util.h"
#include "simulate.h"

namespace {

// The process: epoch, length.
constexpr const char* kEpochText = "2024/100 12:00:00";
constexpr int kLength = 4;   // s

// Terminals: 1,024,000 samples per second in each of 2 channels.
constexpr uint32_t kSpeed = 1024000;

// Source SIMSRC: ra 12h00m00.0, dec +45d00'00.0.
constexpr double kPi = 3.141592653589793;

// Bands, tones of period 1024 samples: channel 1 upper sideband at LO
// 8400 MHz (stream X8400U, fft 256), channel 2 lower sideband below LO
// 8402 MHz (stream X8402L, fft 512, schedule frequency -(8402 MHz - 512 kHz)).
const SimBand kUpper{0, 11, 1024, 8400.0e6, false};
const SimBand kLower{1, 22, 1024, 8402.0e6, true};

struct ExampleStation {
    const char* name;
    const char* unit;
    int bits;
    double z;            // pos-z, m (pos-x = pos-y = 0)
    double clock_delay;  // s
    double clock_rate;   // s/s
};

const ExampleStation kStations[] = {
    {"POLEN", "", 2, 6356752.3, 0.0, 0.0},
    {"AXIS", "U1", 2, 1500000.0, 1.5e-6, 2.0e-12},
    {"POLES", "", 1, -6356752.3, -3.25e-6, -1.0e-12},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    int64_t epoch = 0;
    parse_time_text(kEpochText, &epoch);
    Source source{};
    copy_text(source.name, sizeof source.name, "SIMSRC");
    source.ra = ((12.0 + 0.0 / 60.0) + 0.0 / 3600.0) / 12.0 * kPi;
    source.dec = ((45.0 + 0.0 / 60.0) + 0.0 / 3600.0) / 180.0 * kPi;
    std::printf("stream frequencies: X8400U %.1f Hz, X8402L %.1f Hz\n", schedule_frequency(kUpper, kSpeed),
                schedule_frequency(kLower, kSpeed));
    try {
        std::filesystem::create_directories(dir);
        uint64_t noise_seed = 1;
        for (const ExampleStation& e : kStations) {
            Clock clock{};
            clock.epoch_sec = static_cast<uint32_t>(epoch);
            clock.delay = e.clock_delay;
            clock.rate = e.clock_rate;
            const double geometric = axis_station_delay(e.z, source, epoch);
            SimStation st;
            st.speed = kSpeed;
            st.bits = e.bits;
            st.channels = 2;
            st.noise_variance = 1.0;   // analogue correlation 0.5 between stations
            st.noise_seed = noise_seed++;
            st.delay = sum_delay(constant_delay(geometric), model_delay(clock));
            st.bands = {kUpper, kLower};
            const std::string path = dir + "/" + raw_file_name(e.name, epoch, e.unit);
            write_raw_file(path, st, epoch, kLength);
            std::printf("%s: geometric delay %+.9e s, clock %+.3e s %+.1e s/s\n", path.c_str(), geometric,
                        e.clock_delay, e.clock_rate);
        }
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "zemo3-simulate: %s\n", ex.what());
        return 1;
    }
    return 0;
}
