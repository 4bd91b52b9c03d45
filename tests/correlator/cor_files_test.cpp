/*
 * Tests for the correlation files of a process: their names, built from station names, units, the
 * epoch stamp and stream labels; their 256-byte header; the records appended for each output
 * period; and the ways creating or appending ends the program. The fixture fills the global
 * context with two stations and two streams and points each pair's spectrum at a buffer it owns.
 * Each test calls create_correlation_files before append_correlation_records, so appends find the
 * files already made. The death tests run the failing call in a child process and match the one
 * line it prints before exiting with code 1.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/context.h"
#include "correlator/correlator.h"
#include "test_support.h"

namespace {

constexpr int64_t kEpoch = 1270900800;  // 2010/100 12:00:00 UTC
// The epoch as year, day of year and hh mm ss, the form that every expected file name carries.
const char* const kStamp = "2010100120000";

// Reads a T at any byte offset with memcpy, so unaligned header fields read safely; an offset past
// the end fails the test and gives a value-initialised T, so the caller's checks go on.
template <typename T>
T read_at(const std::string& bytes, size_t offset) {
    T value;
    EXPECT_LE(offset + sizeof value, bytes.size());
    if (offset + sizeof value > bytes.size()) return T{};
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// False, not a read past the end, when the compared range runs beyond the bytes read.
bool bytes_equal(const std::string& bytes, size_t offset, const void* data, size_t size) {
    return offset + size <= bytes.size() && std::memcmp(bytes.data() + offset, data, size) == 0;
}

// std::filesystem::file_size throws if the file is missing, which fails the test rather than
// giving a size.
uintmax_t file_size(const std::string& path) { return std::filesystem::file_size(path); }

// Two stations of different speeds (station 0's above 2^31, so that only an
// unsigned comparison finds it largest), two streams, spectra of every pair
// filled with values that tell the pairs apart.
class CorFilesTest : public testing::Test {
protected:
    // Its path becomes ctx.cor_dir, so each test's files are made in a fresh directory.
    TempDir dir;
    // Owns the spectrum memory; ctx.spectra holds raw pointers into it, so these buffers must live
    // until the last append of the test.
    std::vector<std::vector<float>> buffers;

    // The context is global, so it is reset first: nothing a previous test set may leak in.
    void SetUp() override {
        reset_context();
        ctx.cor_dir = dir.path;
        // cpu_count, process_number and length all reach the files: 8 scales the effective
        // integration, 7 is written at header offset 0x08, and length 2 times output gives the
        // header's record count.
        ctx.cpu_count = 8;
        ctx.process_number = 7;
        ctx.current_process.epoch = kEpoch;
        ctx.current_process.length = 2;
        // 0x90000000 is 2,415,919,104 samples a second, above INT32_MAX, so a signed comparison
        // would rank it below station 1's 16,000,000.
        add_station(0, 'A', "STA1", "", 0x90000000U);
        add_station(1, 'B', "STA2", "", 16000000U);
        ctx.station_count = 2;
        add_stream(0, "L1", 8.4e9, 16, 3);
        add_stream(1, "L2", 2.2e9, 8, 1);
        ctx.stream_count = 2;
        // 16 matches stream 0's fft, the stream the record tests append.
        allocate_spectra(16);
    }
    void TearDown() override { reset_context(); }

    // ASSERT_TRUE in a void helper only returns from the helper; the test goes on, but its failure
    // is recorded.
    void add_station(int i, char key, const char* name, const char* unit, uint32_t speed) {
        Station& st = ctx.station_table[i];
        ASSERT_TRUE(copy_text(st.name, sizeof st.name, name));
        // Positions, clocks and a priori values are offset or scaled by the station index, so the
        // header bytes of pair (j, k) tell which station is which.
        st.position[0] = -3855355.4 + i;
        st.position[1] = 3427427.1 + i;
        st.position[2] = 3740971.0 + i;
        st.key = key;
        ASSERT_TRUE(copy_text(ctx.unit_table[i], sizeof ctx.unit_table[i], unit));
        ctx.terminal_table[i].speed = speed;
        ctx.terminal_table[i].bit = 2;
        ctx.terminal_table[i].channel = 1;
        ctx.clock_table[i] = Clock{static_cast<uint32_t>(kEpoch - 10 * i), 0, 1e-6 * (i + 1),
                                   -2e-13 * (i + 1), 3e-20, -4e-25, 5e-30};
        ctx.apriori_table[i] = Apriori{static_cast<uint32_t>(kEpoch + 1), 123U * (i + 1),
                                       0.01 * (i + 1), 1e-7, 2e-12, 3e-17, 4e-22};
    }

    // Both streams take a source named 3C84, but their ra and dec differ by the stream index, so
    // the 32 source bytes in each header show which stream it belongs to.
    void add_stream(int s, const char* label, double frequency, int fft, int output) {
        Stream& sm = ctx.stream_table[s];
        ASSERT_TRUE(copy_text(sm.label, sizeof sm.label, label));
        sm.frequency = frequency;
        sm.channel = 1;
        sm.fft = fft;
        sm.output = output;
        Source& so = ctx.source_table[s];
        ASSERT_TRUE(copy_text(so.name, sizeof so.name, "3C84"));
        so.ra = 0.87 + s;
        so.dec = 0.72 - s;
    }

    // Room for n_max/2 complex values and 64 bytes more, as the driver
    // allocates them; value b of pair (j, k) is 100 j + 10 k + b / 1000.
    void allocate_spectra(int n_max) {
        // Every pair j <= k below station_count gets a new buffer below, so no pointer into a
        // freed buffer is left in use.
        buffers.clear();
        for (int j = 0; j < ctx.station_count; j++)
            for (int k = j; k < ctx.station_count; k++) {
                // n_max floats hold n_max/2 complex values; the 16 floats more are the 64 extra
                // bytes, left at -1.
                std::vector<float> v(static_cast<size_t>(n_max) + 16, -1.0f);
                // Pair (0, 1), float 5 holds 10.005; pair (1, 1), float 0 holds 110.
                for (int b = 0; b < n_max; b++) v[b] = 100.0f * j + 10.0f * k + b / 1000.0f;
                // A moved vector keeps its heap block, so pointers taken for earlier pairs stay
                // valid while this outer vector grows.
                buffers.push_back(std::move(v));
                ctx.spectra[j][k] = buffers.back().data();
            }
        // pointers stay valid: the vector of buffers is not touched again
    }

    // The expected path when both stations have no unit.
    std::string name(const std::string& a, const std::string& b, const std::string& label) const {
        return dir.path + "/" + a + "_" + b + "_" + kStamp + "_" + label + ".cor";
    }
};

// When only one unit is set, the expected name puts '#' in that unit's place and nothing in the
// other's, around the '-'.
TEST_F(CorFilesTest, NamesFollowTheUnits) {
    struct Case {
        const char* unit_j;
        const char* unit_k;
        const char* tail;
    } cases[] = {
        {"", "", "_L1.cor"},
        {"U1", "U2", "_L1_U1-U2.cor"},
        {"U1", "", "_L1_#-.cor"},
        {"", "U2", "_L1_-#.cor"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(copy_text(ctx.unit_table[0], 16, c.unit_j));
        ASSERT_TRUE(copy_text(ctx.unit_table[1], 16, c.unit_k));
        EXPECT_EQ(correlation_file_name(0, 1, 0),
                  dir.path + "/STA1_STA2_" + kStamp + c.tail);
    }
    // A relative directory is kept as given; stream 1 gives label L2 and pair (1, 1) repeats the
    // station name.
    ctx.cor_dir = "./cor-file";
    ASSERT_TRUE(copy_text(ctx.unit_table[0], 16, ""));
    ASSERT_TRUE(copy_text(ctx.unit_table[1], 16, ""));
    EXPECT_EQ(correlation_file_name(0, 1, 0), "./cor-file/STA1_STA2_2010100120000_L1.cor");
    EXPECT_EQ(correlation_file_name(1, 1, 1), "./cor-file/STA2_STA2_2010100120000_L2.cor");
    // Names have no fixed limit: a long directory is kept whole.
    ctx.cor_dir = std::string(300, 'd');
    EXPECT_EQ(correlation_file_name(0, 0, 0), std::string(300, 'd') + "/STA1_STA1_2010100120000_L1.cor");
}

// No records are appended, so each file holds its 256-byte header alone.
TEST_F(CorFilesTest, HeaderFieldsAtTheirOffsets) {
    create_correlation_files();
    // 2 stations -> 3 pairs, times 2 streams.
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path)) {
        (void)e;
        files++;
    }
    // Two stations give the pairs (0,0), (0,1), (1,1); with two streams that is six files.
    EXPECT_EQ(files, 6);

    struct Pair {
        int j, k, s;
    } pairs[] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 1}, {0, 1, 1}};
    for (const Pair& p : pairs) {
        const std::string path =
            name(ctx.station_table[p.j].name, ctx.station_table[p.k].name, ctx.stream_table[p.s].label);
        const std::string h = read_file(path);
        SCOPED_TRACE(path);
        ASSERT_EQ(h.size(), 256u);
        const unsigned char magic[4] = {0x83, 0xF9, 0xA2, 0x3E};
        const unsigned char format[4] = {0x00, 0x00, 0x02, 0x01};
        EXPECT_TRUE(bytes_equal(h, 0x00, magic, 4));
        EXPECT_TRUE(bytes_equal(h, 0x04, format, 4));
        // The same four bytes, read as a host-order float, must equal the float the test computes.
        EXPECT_EQ(read_at<float>(h, 0x00), static_cast<float>(1.0 / 3.141592653589793));
        EXPECT_EQ(read_at<int32_t>(h, 0x08), 7);
        // 0x90000000 for every pair, (1, 1) included, whose stations both run at 16,000,000: the
        // field is not taken from the pair's own stations.
        EXPECT_EQ(read_at<uint32_t>(h, 0x0c), 0x90000000U);
        EXPECT_EQ(read_at<double>(h, 0x10), ctx.stream_table[p.s].frequency);
        EXPECT_EQ(read_at<int32_t>(h, 0x18), ctx.stream_table[p.s].fft);
        // Output 3 or 1 times the length of 2 seconds: 6 or 2 records.
        EXPECT_EQ(read_at<int32_t>(h, 0x1c), ctx.stream_table[p.s].output * 2);
        // Whole structures are compared as raw bytes: station blocks at 0x20 and 0x50, the source
        // at 0x80 and clocks at 0xa0 and 0xd0; 0xd0 + 48 is 0x100, the header's last byte.
        EXPECT_TRUE(bytes_equal(h, 0x20, &ctx.station_table[p.j], 48));
        EXPECT_TRUE(bytes_equal(h, 0x50, &ctx.station_table[p.k], 48));
        EXPECT_TRUE(bytes_equal(h, 0x80, &ctx.source_table[p.s], 32));
        EXPECT_TRUE(bytes_equal(h, 0xa0, &ctx.clock_table[p.j], 48));
        EXPECT_TRUE(bytes_equal(h, 0xd0, &ctx.clock_table[p.k], 48));
        // the station's key and the zero bytes after it
        EXPECT_EQ(h[0x20 + 40], ctx.station_table[p.j].key);
        // Bytes 41 to 47 of the station block must be zero in the file.
        for (int b = 41; b < 48; b++) EXPECT_EQ(h[0x20 + b], 0) << b;
    }
}

// Only the header is written, so a length of 3,000,000 seconds costs no disk space.
TEST_F(CorFilesTest, RecordCountIsA32BitProduct) {
    ctx.stream_table[0].output = 1000;
    ctx.current_process.length = 3000000;  // 3e9 records: wraps in 32 bits
    ctx.stream_table[1].output = 0;
    create_correlation_files();
    // 1000 * 3,000,000 = 3,000,000,000 exceeds INT32_MAX; kept to 32 bits it reads back as
    // -1,294,967,296.
    EXPECT_EQ(read_at<int32_t>(read_file(name("STA1", "STA2", "L1")), 0x1c),
              static_cast<int32_t>(3000000000U));
    // An output of zero gives a record count of zero.
    EXPECT_EQ(read_at<int32_t>(read_file(name("STA1", "STA2", "L2")), 0x1c), 0);
}

TEST_F(CorFilesTest, ExistingFileIsEmptiedAtCreation) {
    // 5000 bytes of older content, to show they do not survive creation.
    write_file(name("STA1", "STA2", "L1"), std::string(5000, 'x'));
    create_correlation_files();
    const std::string h = read_file(name("STA1", "STA2", "L1"));
    ASSERT_EQ(h.size(), 256u);
    // The magic bytes read as one host-order 32-bit word, as a little-endian machine sees them.
    EXPECT_EQ(read_at<uint32_t>(h, 0), 0x3EA2F983U);
}

// Output 3 over two seconds: three records a second, each to the files of
// the current stream only, with the period's nanosecond bounds.
TEST_F(CorFilesTest, RecordsOfStreamAppendedWithTheirFields) {
    create_correlation_files();
    ctx.stream_index = 0;
    // With fft 16 and 8 CPUs, 5 segments make 16 * 5 * 8 = 640 samples.
    ctx.segments_per_thread = 5;
    const int64_t seconds[2] = {kEpoch, kEpoch + 1};
    for (int64_t t : seconds) {
        ctx.current_second.store(t);
        for (int v = 0; v < 3; v++) {
            ctx.period_index = v;
            // Each call appends one record of the current second and period to every file of
            // stream 0.
            append_correlation_records();
        }
    }
    // 128 bytes of record fields and 16 floats of spectrum: 192 bytes.
    const size_t record = 128 + 4 * 16;
    // The second split into three: 1e9 / 3 truncates to 333,333,333 and 2e9 / 3 to 666,666,666;
    // the last period ends at 1,000,000,000 in the same second.
    const int32_t bounds[4] = {0, 333333333, 666666666, 1000000000};
    struct Pair {
        int j, k;
    } pairs[] = {{0, 0}, {0, 1}, {1, 1}};
    for (const Pair& p : pairs) {
        const std::string path = name(ctx.station_table[p.j].name, ctx.station_table[p.k].name, "L1");
        SCOPED_TRACE(path);
        const std::string f = read_file(path);
        ASSERT_EQ(f.size(), 256 + 6 * record);
        EXPECT_EQ(read_at<int32_t>(f, 0x1c), 6);  // the header's record count is met
        for (int r = 0; r < 6; r++) {
            const size_t at = 256 + r * record;
            // Records 0 to 2 belong to the first second, 3 to 5 to the next.
            const int32_t second = static_cast<int32_t>(seconds[r / 3]);
            EXPECT_EQ(read_at<int32_t>(f, at + 0x00), second) << r;
            EXPECT_EQ(read_at<int32_t>(f, at + 0x04), bounds[r % 3]) << r;
            EXPECT_EQ(read_at<int32_t>(f, at + 0x08), second) << r;
            EXPECT_EQ(read_at<int32_t>(f, at + 0x0c), bounds[r % 3 + 1]) << r;
            // The a priori blocks of both stations follow at 0x10 and 0x40, and the spectrum
            // starts at 0x80 after 12 zero bytes.
            EXPECT_TRUE(bytes_equal(f, at + 0x10, &ctx.apriori_table[p.j], 48)) << r;
            EXPECT_TRUE(bytes_equal(f, at + 0x40, &ctx.apriori_table[p.k], 48)) << r;
            // 16 * 5 * 8 samples of station 0 at 0x90000000 samples/s
            EXPECT_EQ(read_at<float>(f, at + 0x70), static_cast<float>(640.0 / 2415919104.0)) << r;
            for (int b = 0; b < 12; b++) EXPECT_EQ(f[at + 0x74 + b], 0) << r;
            EXPECT_TRUE(bytes_equal(f, at + 0x80, ctx.spectra[p.j][p.k], 16 * 4)) << r;
        }
        // the other stream's file keeps its header alone
        const std::string other = name(ctx.station_table[p.j].name, ctx.station_table[p.k].name, "L2");
        // Appends to stream 0 leave stream 1's files at 256 bytes.
        EXPECT_EQ(file_size(other), 256u);
    }
}

// The effective integration is fft * segments * cpu, kept to 32 bits, divided by station 0's
// speed.
TEST_F(CorFilesTest, EffectiveIntegrationUsesStationZerosSpeed) {
    struct Case {
        uint32_t speed0;
        int32_t fft;
        int32_t segments;
        int32_t cpus;
        float expected;
    } cases[] = {
        // 15,998,976 of 16,000,000 samples: slightly less than a second
        {16000000U, 512, 3906, 8, static_cast<float>(15998976.0 / 16000000.0)},
        // no segments correlated
        {16000000U, 512, 0, 8, 0.0f},
        // a product beyond 2^31 wraps in 32 bits, as the format defines it
        {4000000000U, 65536, 8192, 4, static_cast<float>(double(INT32_MIN) / 4000000000.0)},
    };
    for (const Case& c : cases) {
        ctx.terminal_table[0].speed = c.speed0;
        ctx.terminal_table[1].speed = 1;  // not used: station 0 stands for all
        ctx.stream_table[1].fft = c.fft;
        ctx.segments_per_thread = c.segments;
        ctx.cpu_count = c.cpus;
        // The spectra are remade for each case's fft, so the record's spectrum is fft floats long.
        allocate_spectra(c.fft);
        ctx.stream_index = 1;
        ctx.period_index = 0;
        ctx.current_second.store(kEpoch);
        // Creation empties the file each time, so every case reads exactly one record.
        create_correlation_files();
        append_correlation_records();
        const std::string whole = read_file(name("STA1", "STA1", "L2"));
        // 128 + 4 * fft: with fft 512, 2176 bytes after the header.
        ASSERT_EQ(whole.size(), 256u + 128u + 4u * c.fft);
        const std::string f = whole.substr(256);   // the record
        EXPECT_EQ(read_at<float>(f, 0x70), c.expected) << c.speed0;
        // Stream 1 has output 1: one period from 0 to 1,000,000,000 ns.
        EXPECT_EQ(read_at<int32_t>(f, 0x04), 0);
        EXPECT_EQ(read_at<int32_t>(f, 0x0c), 1000000000);
    }
    // The float of 15,998,976 / 16,000,000 does not round up to 1.
    EXPECT_LT(static_cast<float>(15998976.0 / 16000000.0), 1.0f);
}

// Zero samples over a speed of zero would be 0/0; the record must hold 0 instead.
TEST_F(CorFilesTest, SpeedZeroGivesNoNaN) {
    ctx.terminal_table[0].speed = 0;
    ctx.segments_per_thread = 0;
    ctx.stream_index = 0;
    create_correlation_files();
    append_correlation_records();
    // Offset 0x70 of the first record, pair (0, 0) of stream 0.
    EXPECT_EQ(read_at<float>(read_file(name("STA1", "STA1", "L1")), 256 + 0x70), 0.0f);
}

// With no stations there are no pairs, so neither call makes a file.
TEST_F(CorFilesTest, ProcessWithoutStationsWritesNothing) {
    ctx.station_count = 0;
    create_correlation_files();
    append_correlation_records();
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

// Fatal paths print on standard output; the child sends it to standard
// error so that the death test can match it.
void to_stderr() {
    // Output already buffered is written to the old standard output first, so it cannot join the
    // matched message.
    fflush(stdout);
    // After this, file descriptor 1 refers to standard error's file, which the death test reads.
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

using CorFilesDeathTest = CorFilesTest;

TEST_F(CorFilesDeathTest, FailedOpenNamesTheFile) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The directory is never made, so fopen fails for the first file, pair (0, 0) of stream 0.
    ctx.cor_dir = dir.path + "/missing";
    EXPECT_EXIT(
        {
            to_stderr();
            create_correlation_files();
        },
        testing::ExitedWithCode(1),
        "^ZEMO3 : \\[ERROR\\]  fopen\\('.*/missing/STA1_STA1_2010100120000_L1\\.cor'\\) -> "
        "No such file or directory <ZEMO:[0-9]+>\n$");
    // Appending opens the same missing path and fails the same way.
    EXPECT_EXIT(
        {
            to_stderr();
            append_correlation_records();
        },
        testing::ExitedWithCode(1),
        "^ZEMO3 : \\[ERROR\\]  fopen\\('.*/missing/STA1_STA1_2010100120000_L1\\.cor'\\) -> "
        "No such file or directory <ZEMO:[0-9]+>\n$");
}

// A file removed during the run is not made afresh as records without a
// header, which no reader could take for a correlation file.
TEST_F(CorFilesDeathTest, AppendDoesNotRecreateAVanishedFile) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    create_correlation_files();
    // The child of the death test shares the filesystem, so the check after it shows whether the
    // failing append made the file anew.
    std::filesystem::remove(name("STA1", "STA2", "L1"));
    ctx.stream_index = 0;
    EXPECT_EXIT(
        {
            to_stderr();
            append_correlation_records();
        },
        testing::ExitedWithCode(1),
        "^ZEMO3 : \\[ERROR\\]  fopen\\('.*/STA1_STA2_2010100120000_L1\\.cor'\\) -> "
        "No such file or directory <ZEMO:[0-9]+>\n$");
    EXPECT_FALSE(std::filesystem::exists(name("STA1", "STA2", "L1")));
}

TEST_F(CorFilesDeathTest, WriteFailureEndsTheProgram) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // Writes to /dev/full fail with ENOSPC.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // The header is small enough to stay in the stream's buffer: its write
    // error shows only when the file is closed.
    ASSERT_EQ(symlink("/dev/full", name("STA1", "STA2", "L1").c_str()), 0);
    EXPECT_EXIT(
        {
            to_stderr();
            create_correlation_files();
        },
        testing::ExitedWithCode(1),
        "^ZEMO3 : \\[ERROR\\] fwrite\\('.*/STA1_STA2_2010100120000_L1\\.cor'\\) -> "
        "No space left on device <ZEMO:[0-9]+>\n$");
    // The pairs before and after the failing one have their files.
    write_file(name("STA1", "STA1", "L1"), "");
    write_file(name("STA2", "STA2", "L1"), "");
    ctx.stream_index = 0;
    EXPECT_EXIT(
        {
            to_stderr();
            append_correlation_records();
        },
        testing::ExitedWithCode(1),
        "^ZEMO3 : \\[ERROR\\]  write\\('.*/STA1_STA2_2010100120000_L1\\.cor'\\) -> "
        "No space left on device <ZEMO:[0-9]+>\n$");
    // A spectrum larger than the stream's buffer fails at the write itself.
    ctx.stream_table[0].fft = 8192;
    // 8192 floats is a 32,768-byte spectrum in each record.
    allocate_spectra(8192);
    EXPECT_EXIT(
        {
            to_stderr();
            append_correlation_records();
        },
        testing::ExitedWithCode(1),
        "^ZEMO3 : \\[ERROR\\]  write\\('.*/STA1_STA2_2010100120000_L1\\.cor'\\) -> "
        "No space left on device <ZEMO:[0-9]+>\n$");
}

// The check runs before any file is made and must make none, whatever the outcome.
TEST_F(CorFilesTest, NamesMustBeUniqueBeforeFilesAreMade) {
    struct Case {
        const char* what;
        std::vector<const char*> names;
        std::vector<const char*> units;
        std::vector<const char*> labels;
        const char* clash;  // nullptr: every name is its own
    } cases[] = {
        {"distinct", {"STA1", "STA2", "STA3"}, {"", "U", ""}, {"L1", "L2"}, nullptr},
        {"same names without units", {"STA1", "STA1"}, {"", ""}, {"L1"},
         "STA1_STA1_2010100120000_L1.cor' would hold two pairs"},
        {"same names, different units", {"STA1", "STA1"}, {"U1", "U2"}, {"L1"}, nullptr},
        {"no unit beside two same-named stations with units",
         {"STA0", "STA1", "STA1"}, {"", "U1", "U2"}, {"L1"},
         "STA0_STA1_2010100120000_L1_-#.cor' would hold two pairs"},
        {"two streams of one label", {"STA1", "STA2"}, {"", ""}, {"L1", "L1"},
         "STA1_STA1_2010100120000_L1.cor' would hold two streams"},
    };
    for (const Case& c : cases) {
        // Each case sets its own stations and streams on a clean context.
        reset_context();
        ctx.cor_dir = dir.path;
        ctx.current_process.epoch = kEpoch;
        for (size_t i = 0; i < c.names.size(); i++)
            add_station(static_cast<int>(i), static_cast<char>('A' + i), c.names[i], c.units[i], 1);
        ctx.station_count = static_cast<int32_t>(c.names.size());
        for (size_t s = 0; s < c.labels.size(); s++)
            add_stream(static_cast<int>(s), c.labels[s], 1e9, 8, 1);
        ctx.stream_count = static_cast<int32_t>(c.labels.size());
        std::string message;
        // On a clash, the message holds the line that would be printed.
        bool unique = correlation_names_unique(&message);
        EXPECT_EQ(unique, c.clash == nullptr) << c.what;
        if (c.clash != nullptr) {
            // rfind at position 0 tests that the message starts with this prefix.
            EXPECT_EQ(message.rfind("ZEMO3 : [ERROR] correlation file '", 0), 0u) << message;
            EXPECT_NE(message.find(c.clash), std::string::npos) << message;
            EXPECT_NE(message.find(" <ZEMO:"), std::string::npos) << message;
            EXPECT_EQ(message.back(), '\n');
        }
        EXPECT_TRUE(std::filesystem::is_empty(dir.path)) << c.what;
    }
}

}  // namespace
