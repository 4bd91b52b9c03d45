// Reader thread on small raw files: read windows, offsets and counts, the
// bit shuffle, the read line, the failure lines and the hand-over with the
// driver.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/util.h"
#include "input/input.h"
#include "test_support.h"

namespace {

constexpr int64_t kF = 1700000000;   // 2023/318 22:13:20, a file start second

// Words 0, 1, 2, ...: a buffered word tells where in the file it came from.
std::vector<uint32_t> counting_words(uint32_t n) {
    std::vector<uint32_t> words(n);
    for (uint32_t i = 0; i < n; i++) words[i] = i;
    return words;
}

uint32_t reverse_bits(uint32_t v) {
    uint32_t r = 0;
    for (int b = 0; b < 32; b++)
        if (v & (1U << b)) r |= 1U << (31 - b);
    return r;
}

// Lookup tables of a permutation given as "output bit k comes from stored
// bit perm(k)", filled directly for station k.
void set_shuffle(int k, const std::function<int(int)>& perm) {
    for (int b = 0; b < 4; b++)
        for (uint32_t v = 0; v < 256; v++) {
            uint32_t x = v << (8 * b), out = 0;
            for (int bit = 0; bit < 32; bit++)
                if (x & (1U << perm(bit))) out |= 1U << bit;
            ctx.shuffle_lookup[k][b][v] = out;
        }
}

// Polls `done` every millisecond; a reader that never gets there ends the
// test program after 20 s instead of hanging it.
void wait_until(const std::function<bool()>& done, const char* what) {
    for (int i = 0; i < 20000; i++) {
        if (done()) return;
        usleep(1000);
    }
    fprintf(stderr, "timed out waiting for %s\n", what);
    abort();
}

// What the driver saw of one station in one second.
struct Window {
    int32_t offset;
    int32_t count;
    std::vector<uint32_t> words;
};

class ReaderTest : public testing::Test {
protected:
    TempDir dir;

    void SetUp() override {
        reset_context();
        ctx.raw_dir = dir.path;
    }

    // Station k with W = speed * bit * channel / 32 words per second, reading
    // file `name` holding `bytes`.
    void add_station(int k, const std::string& name, const std::string& bytes, uint32_t speed = 32000,
                     int bit = 1, int channel = 1) {
        ctx.station_count = std::max(ctx.station_count, k + 1);
        ctx.raw_file_names[k] = name;
        ctx.terminal_table[k].speed = speed;
        ctx.terminal_table[k].bit = bit;
        ctx.terminal_table[k].channel = channel;
        set_shuffle(k, [](int bit) { return bit; });
        if (!bytes.empty()) write_file(dir.file(name), bytes);
    }

    static std::string bytes_of(const std::vector<uint32_t>& words) {
        std::string b(words.size() * 4, '\0');
        std::memcpy(b.data(), words.data(), b.size());
        return b;
    }

    // The process as run; the driver's counters start at its epoch.
    static void set_process(int64_t epoch, uint32_t length, int64_t scheduled_epoch) {
        ctx.current_process.epoch = epoch;
        ctx.current_process.length = length;
        ctx.scheduled_epoch = scheduled_epoch;
        ctx.current_second.store(epoch, std::memory_order_release);
        ctx.reader_second.store(epoch, std::memory_order_release);
    }

    static void* run_reader(void* finished) {
        reader_thread(nullptr);
        static_cast<std::atomic<bool>*>(finished)->store(true, std::memory_order_release);
        return nullptr;
    }

    // Plays the driver: for every second waits for the reader to publish it,
    // calls `check` (second, reader finished?), then advances current_second.
    static void drive(const std::function<void(int64_t, bool)>& check) {
        std::atomic<bool> finished{false};
        pthread_t reader;
        ASSERT_EQ(pthread_create(&reader, nullptr, run_reader, &finished), 0);
        const int64_t end = ctx.current_process.epoch + ctx.current_process.length;
        for (int64_t s = ctx.current_process.epoch; s < end; s++) {
            wait_until([s] { return ctx.reader_second.load(std::memory_order_acquire) > s; },
                       "the reader to publish a second");
            check(s, finished.load(std::memory_order_acquire));
            ctx.current_second.store(s + 1, std::memory_order_release);
        }
        wait_until([&finished] { return finished.load(std::memory_order_acquire); },
                   "the reader to return");
        pthread_join(reader, nullptr);
    }

    // Every station's window of every second, as the driver sees it.
    static std::vector<std::vector<Window>> windows() {
        std::vector<std::vector<Window>> all;
        drive([&all](int64_t s, bool) {
            const int p = static_cast<int>(s & 1);
            std::vector<Window> second;
            for (int k = 0; k < ctx.station_count; k++) {
                Window w{ctx.raw_word_offsets[p][k], ctx.raw_word_counts[p][k], {}};
                w.words.assign(ctx.raw_buffers[p][k], ctx.raw_buffers[p][k] + std::max(w.count, 0));
                second.push_back(w);
            }
            all.push_back(second);
        });
        return all;
    }
};

TEST(RawBuffer, SizeHoldsTheLongestWindow) {
    EXPECT_EQ(raw_buffer_bytes(1000), 8296u);
    EXPECT_EQ(raw_buffer_bytes(0), 4096u);
    // 2 bits, 16 channels at the largest speed below 2^32 bits per second.
    const uint32_t w = (4294967264u) >> 5;
    EXPECT_EQ(raw_buffer_bytes(w), static_cast<uint64_t>(w * 4.0 * 1.05 + 4096.0));
    EXPECT_GE(raw_buffer_bytes(w) / 4, static_cast<uint64_t>(1.05 * w + 1));
}

TEST(FileStartSecond, StampAfterTheFirstUnderscore) {
    const int64_t fallback = 1234567890;
    struct Case { const char* name; int64_t expected; };
    const Case cases[] = {
        {"Ks_2023318221320.raw", kF},
        {"Ks_2023318221320_U1.raw", kF},
        {"Ks_2023318221320", kF},
        {"_2023318221320.raw", kF},
        {"Ks_1970001000000.raw", 0},
        {"Ks_1969365235959.raw", -1},
        {"Ks_2024366235959.raw", 1735689599},     // leap year: day 366
        {"Ks_2023366000000.raw", fallback},       // 2023 has 365 days
        {"Ks_2023000000000.raw", fallback},
        {"Ks_2023318241320.raw", fallback},       // hour 24
        {"Ks_2023318226020.raw", fallback},       // minute 60
        {"Ks_2023318221360.raw", fallback},       // second 60
        {"Ks_202331822132.raw", fallback},        // 12 digits
        {"Ks_20233182213201.raw", fallback},      // 14 digits
        {"Ks_2023318x21320.raw", fallback},
        {"Ks.raw", fallback},
        {"K2023318221320.dat", fallback},         // default name of a DOLK terminal
        {"A_B_2023318221320.raw", fallback},      // station name with "_"
        {"", fallback},
    };
    for (const Case& c : cases) EXPECT_EQ(file_start_second(c.name, fallback), c.expected) << c.name;
}

// W = 1000 words per second, N = 2500 words (a 10,001-byte file: the last
// byte is no word), seconds F .. F+3.
TEST_F(ReaderTest, WindowsOfEachSecond) {
    std::string bytes = bytes_of(counting_words(2500)) + "x";
    add_station(0, "Ks_" + stamp_text(kF) + ".raw", bytes);
    set_process(kF, 4, kF);
    const auto all = windows();
    ASSERT_EQ(all.size(), 4u);
    struct Expected { int64_t start; int32_t count; int32_t offset; };
    const Expected expected[] = {{0, 1025, 0}, {975, 1050, -25}, {1975, 525, -25}, {2500, 0, -500}};
    for (int s = 0; s < 4; s++) {
        const Window& w = all[s][0];
        EXPECT_EQ(w.offset, expected[s].offset) << s;
        ASSERT_EQ(w.count, expected[s].count) << s;
        for (int32_t i = 0; i < w.count; i++) ASSERT_EQ(w.words[i], expected[s].start + i) << s;
    }
    EXPECT_EQ(ctx.reader_second.load(), kF + 4);
    EXPECT_EQ(ctx.raw_buffers[0][0], nullptr);
    EXPECT_EQ(ctx.raw_buffers[1][0], nullptr);
}

// The file start second comes from the name's stamp, or else from the
// process epoch as scheduled; never from the epoch as run after clipping.
TEST_F(ReaderTest, FileStartSecondOfAClippedProcess) {
    const std::string bytes = bytes_of(counting_words(2500));
    add_station(0, "Ks_" + stamp_text(kF) + ".raw", bytes);
    add_station(1, "K318221320.dat", bytes);
    add_station(2, "Ks_" + stamp_text(kF - 1) + ".raw", bytes);
    set_process(kF + 1, 1, kF);
    const auto all = windows();
    ASSERT_EQ(all.size(), 1u);
    const int32_t starts[] = {975, 975, 1975}, counts[] = {1050, 1050, 525};
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(all[0][k].offset, -25) << k;
        ASSERT_EQ(all[0][k].count, counts[k]) << k;
        EXPECT_EQ(all[0][k].words[0], static_cast<uint32_t>(starts[k])) << k;
    }
}

// The clock delay moves the window without widening it.
TEST_F(ReaderTest, ClockDelayShiftsTheWindow) {
    add_station(0, "Ks_" + stamp_text(kF) + ".raw", bytes_of(counting_words(2500)));
    ctx.clock_table[0].delay = 0.5;
    ctx.clock_table[0].rate = 1.0;   // only the delay moves the window
    set_process(kF, 1, kF);
    const auto all = windows();
    EXPECT_EQ(all[0][0].offset, 475);
    ASSERT_EQ(all[0][0].count, 1050);
    EXPECT_EQ(all[0][0].words.front(), 475u);
    EXPECT_EQ(all[0][0].words.back(), 1524u);
}

// Windows far from the file start or moved far by the clock delay: an
// offset beyond 32 bits gives the no-data value and no words.
TEST_F(ReaderTest, FarWindows) {
    struct Case {
        uint32_t speed;       // W = speed / 32
        uint32_t file_words;
        int64_t file_start;
        double delay;
        int32_t offset;
        int32_t count;
    };
    const uint32_t mega = 1U << 20;
    const Case cases[] = {
        {32000, 2500, kF - 2000000, 0.0, 2500 - 2000000000, 0},    // late second, offset fits
        {32000, 2500, kF - 3000000, 0.0, INT32_MIN, 0},            // late second of a long process
        {32 * mega, 1600000, kF + 2047, 2047.5, 498073 + 2047 * (1 << 20), 1101005},
        {32 * mega, 1600000, kF + 2048, 2048.5, INT32_MIN, 0},     // data there, offset beyond
        {32000, 2500, kF, NAN, 0, 0},                              // no window at all
    };
    for (const Case& c : cases) {
        SetUp();
        add_station(0, "Ks_" + stamp_text(c.file_start) + ".raw", bytes_of(counting_words(c.file_words)),
                    c.speed);
        ctx.clock_table[0].delay = c.delay;
        set_process(kF, 1, kF);
        const auto all = windows();
        EXPECT_EQ(all[0][0].offset, c.offset) << c.file_start - kF << " " << c.delay;
        EXPECT_EQ(all[0][0].count, c.count) << c.file_start - kF << " " << c.delay;
        if (c.count > 0) {
            EXPECT_EQ(all[0][0].words[0], 498073u);
        }
    }
}

// Each station's words pass through its own tables; a station with an
// empty name is read like any other.
TEST_F(ReaderTest, BitShufflePerStation) {
    std::mt19937 random(11);
    std::vector<uint32_t> words(3000);
    for (auto& w : words) w = static_cast<uint32_t>(random());
    add_station(0, "Ks_" + stamp_text(kF) + ".raw", bytes_of(words));
    add_station(1, "Ks_" + stamp_text(kF) + "_B.raw", bytes_of(words));
    set_shuffle(1, [](int bit) { return 31 - bit; });
    ASSERT_EQ(ctx.station_table[0].name[0], '\0');
    set_process(kF, 2, kF);
    const auto all = windows();
    ASSERT_EQ(all.size(), 2u);
    for (int s = 0; s < 2; s++) {
        const int64_t start = s == 0 ? 0 : 975;
        ASSERT_EQ(all[s][0].count, all[s][1].count);
        ASSERT_GT(all[s][0].count, 0);
        for (int32_t i = 0; i < all[s][0].count; i++) {
            ASSERT_EQ(all[s][0].words[i], words[start + i]) << s << " " << i;
            ASSERT_EQ(all[s][1].words[i], reverse_bits(words[start + i])) << s << " " << i;
        }
    }
}

TEST_F(ReaderTest, ReadLineAtLevelTwoOnly) {
    const std::string name = "Ks_" + stamp_text(kF) + ".raw";
    add_station(0, name, bytes_of(counting_words(2500)));
    for (int level : {1, 2, 3}) {
        ctx.log_level = level;
        set_process(kF, 4, kF);
        testing::internal::CaptureStdout();
        windows();
        fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        if (level < 2) {
            EXPECT_EQ(out, "");
            continue;
        }
        const char* prefixes[] = {
            "ZEMO3 : [level-2] fread[File='      Ks_2023318221320.raw',epoch='2023/318 22:13:20',"
            "offset=           0,length=    1025 BitRate=",
            "ZEMO3 : [level-2] fread[File='      Ks_2023318221320.raw',epoch='2023/318 22:13:21',"
            "offset=         975,length=    1050 BitRate=",
            "ZEMO3 : [level-2] fread[File='      Ks_2023318221320.raw',epoch='2023/318 22:13:22',"
            "offset=        1975,length=     525 BitRate=",
            "ZEMO3 : [level-2] fread[File='      Ks_2023318221320.raw',epoch='2023/318 22:13:23',"
            "offset=        2500,length=       0 BitRate=",
        };
        size_t at = 0;
        for (const char* prefix : prefixes) {
            const size_t eol = out.find('\n', at);
            ASSERT_NE(eol, std::string::npos) << out;
            const std::string line = out.substr(at, eol - at);
            at = eol + 1;
            ASSERT_EQ(line.substr(0, std::strlen(prefix)), prefix);
            // The rate: at least four columns ("inf" or "nan" when no time passed).
            const std::string rate = line.substr(std::strlen(prefix));
            ASSERT_GE(rate.size(), 4u + 5u) << line;
            EXPECT_EQ(rate.substr(rate.size() - 5), "Mbps]") << line;
            EXPECT_EQ(rate.find_first_not_of(" 0123456789infa-"), rate.size() - 5) << line;
        }
        EXPECT_EQ(at, out.size()) << out;
    }
}

// Each failure ends the program with its line naming the file, before any
// second is read (no read line at level 2).
class ReaderDeathTest : public ReaderTest {
protected:
    std::string message(const char* call, const std::string& name, const char* error) {
        return "^ZEMO3 : \\[ERROR\\] " + std::string(call) + "\\('" + regex_literal(dir.path + "/" + name) +
               "'\\) -> " + error + " <read:[0-9]+>\n$";
    }

    // Three good stations, then the station `k` given by the caller.
    void three_good_stations() {
        for (int k = 0; k < 3; k++)
            add_station(k, "S" + std::to_string(k) + "_" + stamp_text(kF) + ".raw",
                        bytes_of(counting_words(2500)));
        ctx.log_level = 2;
        set_process(kF, 3, kF);
    }
};

TEST_F(ReaderDeathTest, MissingFile) {
    three_good_stations();
    add_station(2, "S2_missing.raw", "");
    EXPECT_EXIT(
        {
            redirect_stdout_to_stderr();
            reader_thread(nullptr);
        },
        testing::ExitedWithCode(1), message("  stat", "S2_missing.raw", "No such file or directory"));
}

TEST_F(ReaderDeathTest, FileThatCannotBeOpened) {
    three_good_stations();
    // A socket has a status but cannot be opened, even by root.
    add_station(2, "S2_socket.raw", "");
    const int fd = bind_unix_socket(dir.file("S2_socket.raw"));
    ASSERT_GE(fd, 0);
    EXPECT_EXIT(
        {
            redirect_stdout_to_stderr();
            reader_thread(nullptr);
        },
        testing::ExitedWithCode(1), message(" fopen", "S2_socket.raw", "No such device or address"));
    close(fd);
}

// Lets the process grow by `bytes` of address space at most.
[[maybe_unused]] void limit_address_space(rlim_t bytes) {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlimit r;
    r.rlim_cur = r.rlim_max = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + bytes;
    setrlimit(RLIMIT_AS, &r);
}

TEST_F(ReaderDeathTest, BufferThatCannotBeAllocated) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "address-space limits do not mix with sanitizer shadow memory";
#else
    three_good_stations();
    // 2 bits, 16 channels: W = 2^27 - 1 words per second, 564 MB per buffer.
    add_station(1, "S1_" + stamp_text(kF) + ".raw", bytes_of(counting_words(16)), 134217727, 2, 16);
    EXPECT_EXIT(
        {
            redirect_stdout_to_stderr();
            limit_address_space(128u << 20);
            reader_thread(nullptr);
        },
        testing::ExitedWithCode(1),
        message("malloc", "S1_" + stamp_text(kF) + ".raw", "Cannot allocate memory"));
#endif
}

TEST_F(ReaderDeathTest, SeekFails) {
    three_good_stations();
    // A FIFO has a status and opens (a writer is there) but cannot seek.
    add_station(1, "S1_fifo.raw", "");
    const std::string path = dir.file("S1_fifo.raw");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const int writer = open(path.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    // The line of station 0 comes first: its second is read before.
    const std::string first_line = "ZEMO3 : \\[level-2\\] fread\\[File='[ ]*S0_" + stamp_text(kF) + "\\.raw'[^\n]*\n";
    std::string expected = message(" fseek", "S1_fifo.raw", "Illegal seek");
    expected = "^" + first_line + expected.substr(1);
    EXPECT_EXIT(
        {
            redirect_stdout_to_stderr();
            reader_thread(nullptr);
        },
        testing::ExitedWithCode(1), expected);
    close(writer);
}

TEST_F(ReaderDeathTest, FileShorterThanAtOpening) {
    three_good_stations();
    ctx.log_level = 0;
    const std::string name = "S1_" + stamp_text(kF) + ".raw";
    EXPECT_EXIT(
        {
            redirect_stdout_to_stderr();
            std::atomic<bool> finished{false};
            pthread_t reader;
            pthread_create(&reader, nullptr, run_reader, &finished);
            // The reader waits before second F + 2 until the driver is at F + 1.
            alarm(20);   // a reader that ran ahead would wait for the end forever
            while (ctx.reader_second.load(std::memory_order_acquire) < kF + 2) usleep(1000);
            truncate(dir.file(name).c_str(), 0);
            ctx.current_second.store(kF + 1, std::memory_order_release);
            pthread_join(reader, nullptr);
        },
        testing::ExitedWithCode(1), message(" fread", name, "Success"));
}

// The reader never begins second s + 2 before the driver is at s + 1, never
// touches the parity the driver works on, and returns only after the
// driver has finished the last second.
TEST_F(ReaderTest, HandOverWithTheDriver) {
    const uint32_t length = 5;
    add_station(0, "Ks_" + stamp_text(kF) + ".raw", bytes_of(counting_words(1000 * (length + 1))));
    add_station(1, "Kt_" + stamp_text(kF) + ".raw", bytes_of(counting_words(1000 * (length + 1))));
    set_process(kF, length, kF);
    drive([](int64_t s, bool finished) {
        const int p = static_cast<int>(s & 1);
        const uint32_t first = s == kF ? 0 : static_cast<uint32_t>((s - kF) * 1000 - 25);
        for (int k = 0; k < 2; k++) ASSERT_EQ(ctx.raw_buffers[p][k][0], first) << s;
        // The reader goes on to second s + 1 and no further.
        const int64_t next = std::min<int64_t>(s + 2, kF + length);
        wait_until([next] { return ctx.reader_second.load(std::memory_order_acquire) >= next; },
                   "the reader to read one second ahead");
        usleep(40000);
        EXPECT_EQ(ctx.reader_second.load(std::memory_order_acquire), next) << s;
        EXPECT_FALSE(finished) << s;
        for (int k = 0; k < 2; k++) {
            EXPECT_EQ(ctx.raw_buffers[p][k][0], first) << s;
            EXPECT_EQ(ctx.raw_word_offsets[p][k], s == kF ? 0 : -25) << s;
        }
    });
}

}  // namespace
