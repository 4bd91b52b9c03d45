// The reader thread: opens every station's raw data file and, second by
// second and never more than one second ahead of the second being
// correlated, reads each station's read window into the buffer of the
// second's parity, reordering the bits of every word on the way.
//
// A raw data file is a plain sequence of little-endian 32-bit sample words,
// W words per second of data; word (t - F + c) * W is the first word of
// second t, F being the file's start second and c the station's clock
// delay in seconds.
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/util.h"
#include "input/input.h"

// Words are read straight into memory as they are stored.
static_assert(std::endian::native == std::endian::little);

namespace {

const char* const kSource = "read";

// What the reader keeps of one station's raw file for the whole process.
struct RawFile {
    FILE* file;
    int64_t words;              // N: whole words in the file
    int64_t start_second;       // F, Unix seconds
    uint32_t words_per_second;  // W
    int64_t capacity;           // words each of the two buffers holds
    bool identity_shuffle;      // the tables leave every word as it is
};

// True when station k's lookup tables map every word to itself (the
// identity permutation, the default): the shuffle pass would then rewrite
// each word with its own value, and is skipped.
bool shuffle_is_identity(int k) {
    for (uint32_t b = 0; b < 4; b++)
        for (uint32_t v = 0; v < 256; v++)
            if (ctx.shuffle_lookup[k][b][v] != v << (8 * b)) return false;
    return true;
}

// The system's text for error number e; safe to call from any thread.
std::string error_text(int e) {
    char buffer[256];
    return strerror_r(e, buffer, sizeof buffer);
}

// Opens station k's raw file and allocates its two buffers (parity 0
// first); fills `raw`.  Any failure ends the program with its line.
void open_station(int k, RawFile& raw) {
    const char* dir = ctx.raw_dir.c_str();
    const char* name = ctx.raw_file_names[k].c_str();
    const std::string path = ctx.raw_dir + "/" + ctx.raw_file_names[k];
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        fatal(stdout, "ZEMO3 : [ERROR]   stat('%s/%s') -> %s <%s:%d>\n", dir, name,
              error_text(errno).c_str(), kSource, __LINE__);
    // A directory opens for reading on Linux, but holds no sample words;
    // its size would be taken for data.
    FILE* file = S_ISDIR(status.st_mode) ? nullptr : fopen(path.c_str(), "rb");
    if (file == nullptr)
        fatal(stdout, "ZEMO3 : [ERROR]  fopen('%s/%s') -> %s <%s:%d>\n", dir, name,
              error_text(S_ISDIR(status.st_mode) ? EISDIR : errno).c_str(), kSource, __LINE__);
    const uint32_t w = words_per_second(ctx.terminal_table[k]);
    const uint64_t bytes = raw_buffer_bytes(w);
    for (int p = 0; p < 2; p++) {
        ctx.raw_buffers[p][k] = static_cast<uint32_t*>(malloc(bytes));
        if (ctx.raw_buffers[p][k] == nullptr)
            fatal(stdout, "ZEMO3 : [ERROR] malloc('%s/%s') -> %s <%s:%d>\n", dir, name,
                  error_text(errno).c_str(), kSource, __LINE__);
    }
    raw.file = file;
    raw.words = static_cast<int64_t>(status.st_size) / 4;
    raw.start_second = file_start_second(ctx.raw_file_names[k], ctx.scheduled_epoch);
    raw.words_per_second = w;
    raw.capacity = static_cast<int64_t>(bytes / 4);
    raw.identity_shuffle = shuffle_is_identity(k);
}

// One end of the read window: x (words from the start of the file) made a
// whole word number within 0 .. n, truncated towards zero.  A NaN (from a
// clock delay that is not a number) gives 0, so the window is then empty.
int64_t window_bound(double x, int64_t n) {
    if (!(x > 0.0)) return 0;
    if (x >= static_cast<double>(n)) return n;
    return std::min(static_cast<int64_t>(x), n);
}

// The window's first word relative to the nominal first word of the second,
// start - W * d in double precision, truncated; INT32_MIN when it does not
// fit a signed 32-bit word.
int32_t window_offset(int64_t start, double w, double d) {
    const double offset = static_cast<double>(start) - w * d;
    if (offset > -2147483649.0 && offset < 2147483648.0) return static_cast<int32_t>(offset);
    return INT32_MIN;
}

// Reads second t of station k into its buffer of parity t mod 2 and stores
// the window's offset and count there; `tables` is scratch space for the
// private copy of the station's shuffle tables.
void read_second(int64_t t, int k, const RawFile& raw, uint32_t (&tables)[4][256]) {
    const int p = static_cast<int>(t & 1);
    const double d = static_cast<double>(t - raw.start_second);   // s
    const double c = ctx.clock_table[k].delay;                     // s
    const double w = static_cast<double>(raw.words_per_second);
    const double lo = (d - 0.025 + c) * w;
    const double hi = (d + 0.025 + 1.0 + c) * w;
    const int64_t start = window_bound(lo, raw.words);
    // The window spans 1.05 s and fits the buffer; the cap matters only when
    // rounding of enormous times (clock delays of centuries) widens it.
    const int64_t end = std::min(window_bound(hi, raw.words), start + raw.capacity);
    const int64_t count = end - start;
    const std::string epoch_text = time_text(t);

    // Parity p still holds second t - 2 until the driver has finished it.
    while (t >= ctx.current_second.load(std::memory_order_acquire) + 2) usleep(10000);

    struct timeval t0, t1;
    gettimeofday(&t0, nullptr);
    const char* dir = ctx.raw_dir.c_str();
    const char* name = ctx.raw_file_names[k].c_str();
    errno = 0;
    if (fseek(raw.file, static_cast<long>(start * 4), SEEK_SET) != 0)
        fatal(stdout, "ZEMO3 : [ERROR]  fseek('%s/%s') -> %s <%s:%d>\n", dir, name,
              error_text(errno).c_str(), kSource, __LINE__);
    uint32_t* buffer = ctx.raw_buffers[p][k];
    errno = 0;
    if (count > 0 && fread(buffer, 4, static_cast<size_t>(count), raw.file) < static_cast<size_t>(count))
        fatal(stdout, "ZEMO3 : [ERROR]  fread('%s/%s') -> %s <%s:%d>\n", dir, name,
              error_text(errno).c_str(), kSource, __LINE__);
    if (!raw.identity_shuffle) {
        memcpy(tables, ctx.shuffle_lookup[k], sizeof tables);
        for (int64_t i = 0; i < count; i++) {
            const uint32_t v = buffer[i];
            buffer[i] = tables[0][v & 255] | tables[1][(v >> 8) & 255] | tables[2][(v >> 16) & 255] |
                        tables[3][v >> 24];
        }
    }
    gettimeofday(&t1, nullptr);

    // A window whose position cannot be stated in 32 bits is reported as
    // empty too, so that no segment is ever matched against it.
    const int32_t offset = window_offset(start, w, d);
    ctx.raw_word_offsets[p][k] = offset;
    ctx.raw_word_counts[p][k] = offset == INT32_MIN ? 0 : static_cast<int32_t>(count);

    if (ctx.log_level >= 2) {
        const double seconds = static_cast<double>(t1.tv_sec - t0.tv_sec) +
                               static_cast<double>(t1.tv_usec - t0.tv_usec) * 1e-6;
        const double megabits = static_cast<double>(count) * 32 / 1e6;
        printf("ZEMO3 : [level-2] fread[File='%26s',epoch='%s',offset=%12lld,length=%8lld "
               "BitRate=%4.0fMbps]\n",
               name, epoch_text.c_str(), static_cast<long long>(start),
               static_cast<long long>(count), megabits / seconds);
    }
}

}  // namespace

uint64_t raw_buffer_bytes(uint32_t words_per_second) {
    return static_cast<uint64_t>(static_cast<double>(words_per_second) * 4.0 * 1.05 + 4096.0);
}

int64_t file_start_second(const std::string& raw_file_name, int64_t scheduled_epoch) {
    const size_t at = raw_file_name.find('_');
    if (at == std::string::npos || raw_file_name.size() - (at + 1) < 13) return scheduled_epoch;
    const char* s = raw_file_name.c_str() + at + 1;
    for (int i = 0; i < 13; i++)
        if (s[i] < '0' || s[i] > '9') return scheduled_epoch;
    if (s[13] >= '0' && s[13] <= '9') return scheduled_epoch;   // s[13] may be the end
    auto number = [s](int from, int digits) {
        int value = 0;
        for (int i = from; i < from + digits; i++) value = value * 10 + (s[i] - '0');
        return value;
    };
    const int year = number(0, 4), day = number(4, 3);
    const int hour = number(7, 2), minute = number(9, 2), second = number(11, 2);
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day < 1 || day > (leap ? 366 : 365) || hour > 23 || minute > 59 || second > 59)
        return scheduled_epoch;
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = year - 1900;
    tm.tm_mday = 1;   // 1 January; the day of the year is added below
    const int64_t new_year = static_cast<int64_t>(timegm(&tm));
    return new_year + (day - 1) * int64_t{86400} + hour * 3600 + minute * 60 + second;
}

void* reader_thread(void*) {
    const int stations = std::clamp(ctx.station_count, 0, kMaxStations);
    RawFile files[kMaxStations];
    for (int k = 0; k < stations; k++) open_station(k, files[k]);

    const int64_t epoch = ctx.current_process.epoch;
    const int64_t end = epoch + static_cast<int64_t>(ctx.current_process.length);
    ctx.reader_second.store(epoch, std::memory_order_release);
    uint32_t tables[4][256];
    for (int64_t t = epoch; t < end; t++) {
        for (int k = 0; k < stations; k++) read_second(t, k, files[k], tables);
        ctx.reader_second.store(t + 1, std::memory_order_release);   // publishes second t
    }

    // The buffers stay until the driver has finished the last second.
    while (ctx.current_second.load(std::memory_order_acquire) < end) usleep(10000);
    for (int k = 0; k < stations; k++) {
        fclose(files[k].file);
        for (int p = 0; p < 2; p++) {
            free(ctx.raw_buffers[p][k]);
            ctx.raw_buffers[p][k] = nullptr;
        }
    }
    return nullptr;
}
