// zemo3-bench-data: writes the whole-run benchmark dataset.
//
//     zemo3-bench-data DIRECTORY [SECONDS [SPEED]]
//
// Four stations at the geocentre (no geometric delay), each a 2-bit,
// 1-channel terminal at SPEED samples per second (default 64,000,000) for
// SECONDS seconds (default 10), and schedule.xml with one process and one
// stream (fft 1024, output 1).  The stations differ only by their clock
// models, so the correlator still shifts, rotates and dithers every segment.
//
// The samples are realistic 2-bit data of a correlated sky: each station
// quantises one common Gaussian signal plus independent Gaussian noise of
// equal power (analogue correlation 0.5) at the thresholds -v0, 0, +v0.
// Fringes are not the point, speed is: the Gaussian values come from an
// inverse-CDF table and the file is written by all processor threads, each
// block seeded by its position so the data do not depend on the thread
// count.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/util.h"
#include "simulate.h"

namespace {

constexpr int kStations = 4;
constexpr const char* kNames[kStations] = {"BENCHA", "BENCHB", "BENCHC", "BENCHD"};
constexpr char kKeys[kStations] = {'A', 'B', 'C', 'D'};
// Clock delay (s) and rate (s/s) of each station: a few samples apart.
constexpr double kClockDelay[kStations] = {0.0, 1.25e-7, -2.5e-7, 3.75e-7};
constexpr double kClockRate[kStations] = {0.0, 1.0e-12, -2.0e-12, 0.5e-12};
constexpr const char* kEpochText = "2024/100 12:00:00";
constexpr int64_t kBlockWords = 1 << 18;   // words of one station per work block

// 2-bit code of N(0, 1) + N(0, 1) (total rms sqrt 2) at threshold
// 0.9816 rms, as a table over 16 random bits for each Gaussian term.
struct Tables {
    float gauss[65536];
};

void fill_gauss(Tables& t) {
    // Inverse normal CDF by bisection on erfc, at the centres of 65536 bins.
    for (int i = 0; i < 65536; i++) {
        const double p = (i + 0.5) / 65536.0;
        double lo = -8.0, hi = 8.0;
        for (int k = 0; k < 60; k++) {
            const double mid = 0.5 * (lo + hi);
            if (0.5 * std::erfc(-mid / std::sqrt(2.0)) < p) lo = mid; else hi = mid;
        }
        t.gauss[i] = static_cast<float>(0.5 * (lo + hi));
    }
}

uint64_t splitmix(uint64_t& s) {
    uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Words [first, first + count) of every station into out[k].
void make_block(const Tables& t, int64_t first, int64_t count, std::vector<uint32_t> (&out)[kStations]) {
    const float v0 = static_cast<float>(0.9816 * std::sqrt(2.0));
    uint64_t seed = 0x5eed0000ULL + static_cast<uint64_t>(first);
    for (int k = 0; k < kStations; k++) out[k].assign(static_cast<size_t>(count), 0);
    for (int64_t w = 0; w < count; w++) {
        uint32_t word[kStations] = {0, 0, 0, 0};
        for (int j = 0; j < 16; j++) {
            const uint64_t r1 = splitmix(seed);
            const uint64_t r2 = splitmix(seed);
            const float common = t.gauss[r1 & 0xffff];
            const uint16_t noise[kStations] = {static_cast<uint16_t>(r1 >> 16), static_cast<uint16_t>(r1 >> 32),
                                               static_cast<uint16_t>(r2), static_cast<uint16_t>(r2 >> 16)};
            for (int k = 0; k < kStations; k++) {
                const float v = common + t.gauss[noise[k]];
                const uint32_t code = v < -v0 ? 0U : v < 0.0f ? 1U : v < v0 ? 2U : 3U;
                word[k] |= code << (2 * j);
            }
        }
        for (int k = 0; k < kStations; k++) out[k][static_cast<size_t>(w)] = word[k];
    }
}

void write_schedule(const std::string& path, uint32_t speed, int seconds) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) { std::perror(path.c_str()); std::exit(1); }
    std::fprintf(f, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- zemo3 whole-run benchmark: written by zemo3-bench-data -->\n<schedule>\n");
    std::fprintf(f, "  <process>\n    <epoch>%s</epoch>\n    <length>%d</length>\n    <object>BENCHSRC</object>\n    <stations>ABCD</stations>\n  </process>\n", kEpochText, seconds);
    for (int k = 0; k < kStations; k++)
        std::fprintf(f, "  <station key=\"%c\">\n    <name>%s</name>\n    <terminal>BENCH2BIT</terminal>\n    <pos-x>0.0</pos-x>\n    <pos-y>0.0</pos-y>\n    <pos-z>0.0</pos-z>\n  </station>\n", kKeys[k], kNames[k]);
    std::fprintf(f, "  <terminal name=\"BENCH2BIT\">\n    <speed>%u</speed>\n    <channel>1</channel>\n    <bit>2</bit>\n    <level>-3.3359,-1.0,1.0,3.3359</level>\n  </terminal>\n", speed);
    for (int k = 0; k < kStations; k++)
        std::fprintf(f, "  <clock key=\"%c\">\n    <epoch>%s</epoch>\n    <delay>%.6e</delay>\n    <rate>%.6e</rate>\n  </clock>\n", kKeys[k], kEpochText, kClockDelay[k], kClockRate[k]);
    std::fprintf(f, "  <stream>\n    <label>X8400U</label>\n    <frequency>8400000000.0</frequency>\n    <channel>1</channel>\n    <fft>1024</fft>\n    <output>1</output>\n  </stream>\n");
    std::fprintf(f, "  <source name=\"BENCHSRC\">\n    <ra>12h00m00.0</ra>\n    <dec>+45d00'00.0</dec>\n  </source>\n</schedule>\n");
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s DIRECTORY [SECONDS [SPEED]]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    const uint32_t speed = argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 64000000U;
    if (seconds < 1 || speed < 16 || speed % 16 != 0) {
        std::fprintf(stderr, "%s: SECONDS >= 1 and SPEED a multiple of 16\n", argv[0]);
        return 2;
    }
    int64_t epoch = 0;
    parse_time_text(kEpochText, &epoch);
    const int64_t total_words = static_cast<int64_t>(speed / 16) * seconds;

    mkdir(dir.c_str(), 0755);
    static Tables tables;
    fill_gauss(tables);
    int fds[kStations];
    for (int k = 0; k < kStations; k++) {
        const std::string path = dir + "/" + raw_file_name(kNames[k], epoch);
        fds[k] = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fds[k] < 0) { std::perror(path.c_str()); return 1; }
    }
    const int64_t blocks = (total_words + kBlockWords - 1) / kBlockWords;
    const unsigned nthreads = std::max(1U, std::thread::hardware_concurrency());
    std::vector<std::thread> threads;
    std::atomic<bool> failed{false};
    for (unsigned i = 0; i < nthreads; i++)
        threads.emplace_back([&, i] {
            std::vector<uint32_t> out[kStations];
            for (int64_t b = i; b < blocks; b += nthreads) {
                const int64_t first = b * kBlockWords;
                const int64_t count = std::min(kBlockWords, total_words - first);
                make_block(tables, first, count, out);
                for (int k = 0; k < kStations; k++) {
                    const size_t bytes = static_cast<size_t>(count) * 4;
                    if (pwrite(fds[k], out[k].data(), bytes, first * 4) != static_cast<ssize_t>(bytes)) failed = true;
                }
            }
        });
    for (auto& t : threads) t.join();
    for (int k = 0; k < kStations; k++) close(fds[k]);
    if (failed) { std::fprintf(stderr, "%s: write failed\n", argv[0]); return 1; }
    write_schedule(dir + "/schedule.xml", speed, seconds);
    std::printf("%s: 4 stations x %d s x %u samples/s, 2 bits: %lld MB\n", dir.c_str(), seconds, speed,
                static_cast<long long>(total_words * 4 * kStations / 1000000));
    return 0;
}
