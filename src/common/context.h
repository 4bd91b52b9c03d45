// The shared records and the one program-wide context of zemo3.
//
// Every value that more than one function or thread shares lives in `ctx`,
// a single object with static storage that starts out as zeros.  The
// subsystems are free functions that read and write it directly.
//
// Index conventions: station index i is the position of the station's key in
// the process's `stations` text; stream index s counts the process's streams
// from 0; pairs (j, k) have j <= k; parity p is the second modulo 2; worker
// row w is 0 .. cpu_count - 1.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

constexpr int kMaxStations = 64;
constexpr int kMaxStreams = 64;
constexpr int kMaxWorkers = 32;

// One scan of the schedule.
struct Process {
    int64_t epoch;        // first second, Unix seconds (UTC)
    uint32_t length;      // seconds
    char object[16];      // source name, or "Multi": one source per stream
    char stations[68];    // station keys, one character each; order = index
};

// Station record; written whole into correlation file headers (48 bytes).
struct Station {
    char name[16];        // at most 15 characters, zero bytes after it
    double position[3];   // geocentric x, y, z, metres
    char key;             // the station's key in `stations`
    char zero[7];         // always zero
};
static_assert(sizeof(Station) == 48);
static_assert(offsetof(Station, name) == 0);
static_assert(offsetof(Station, position) == 16);
static_assert(offsetof(Station, key) == 40);
static_assert(offsetof(Station, zero) == 41);

// A delay model as a Taylor series about an epoch (48 bytes).  The same
// layout serves the clock of a station and the a-priori delay of a second;
// both are written whole into correlation files, and delay files are arrays
// of it.
struct DelayModel {
    uint32_t epoch_sec;   // Unix seconds (UTC)
    uint32_t epoch_nsec;  // nanoseconds added to epoch_sec
    double delay;         // s
    double rate;          // s/s
    double acel;          // s/s^2
    double jerk;          // s/s^3
    double snap;          // s/s^4
};
using Clock = DelayModel;
using Apriori = DelayModel;
static_assert(sizeof(DelayModel) == 48);
static_assert(offsetof(DelayModel, epoch_sec) == 0);
static_assert(offsetof(DelayModel, epoch_nsec) == 4);
static_assert(offsetof(DelayModel, delay) == 8);
static_assert(offsetof(DelayModel, rate) == 16);
static_assert(offsetof(DelayModel, acel) == 24);
static_assert(offsetof(DelayModel, jerk) == 32);
static_assert(offsetof(DelayModel, snap) == 40);

// The sampler of a station; terminal_table[i] is station i's copy.
struct Terminal {
    char name[16];        // "DOLK" selects .dat raw names, "DOLK32" its decoders
    uint32_t speed;       // samples per second in each channel
    int32_t bit;          // bits per sample: 1 or 2
    int32_t channel;      // channels interleaved in each 32-bit word
    float level[4];       // sample value of each code, code 0 first
};

// Samples of one channel in each 32-bit word: 32 / (bit * channel), so 32,
// 16, 8, 4, 2 or 1.  Defined for the modes with 1 <= bit * channel <= 32,
// the only ones the configuration check lets through to correlation.
inline uint32_t samples_per_word(const Terminal& terminal) {
    return 32U / (static_cast<uint32_t>(terminal.bit) * static_cast<uint32_t>(terminal.channel));
}

// One frequency channel of the scan.
struct Stream {
    char label[16];
    double frequency;     // Hz, absolute value (the sign chose the sideband)
    int32_t channel;      // terminal channel, from 1
    int32_t fft;          // points per FFT segment
    int32_t output;       // records per second
};

// The source of one stream; written whole into correlation files (32 bytes).
struct Source {
    char name[16];        // at most 15 characters, zero bytes after it
    double ra;            // right ascension, radians
    double dec;           // declination, radians
};
static_assert(sizeof(Source) == 32);
static_assert(offsetof(Source, name) == 0);
static_assert(offsetof(Source, ra) == 16);
static_assert(offsetof(Source, dec) == 24);

// Settings of one station for one stream.
struct Special {
    int32_t offset;       // samples; shown in the summary only
    int32_t channel;      // terminal channel feeding the stream, from 1
    int32_t sideband;     // 0 upper, 1 lower
    double rotation;      // extra fringe rotation, Hz
};

// Parameters of one FFT segment of one station.
struct SegmentParam {
    int32_t word_offset;  // first word, from the nominal start of the second
    uint32_t phase;       // phase word at the first sample
    uint32_t phase_rate;  // phase word per sample (complex mode)
    uint32_t delay_step;  // phase word per frequency bin, dither included
    uint32_t reserved;    // always 0
};
static_assert(sizeof(SegmentParam) == 20);
constexpr int32_t kNoData = INT32_MIN;    // 0x80000000: segment has no data
constexpr int32_t kEndOfList = INT32_MAX; // 0x7fffffff: ends a list

struct Context {
    // The one mutex: held by correlation workers while they plan FFTs and
    // while they merge into `spectra` and release their arrays.
    pthread_mutex_t fft_lock = PTHREAD_MUTEX_INITIALIZER;

    // Configuration, set by main before the first process.
    std::string schedule_path;
    std::string raw_dir;          // "./raw-file"
    std::string cor_dir;          // "./cor-file"
    std::string geo_dir;          // empty: geometric a-priori delays
    double ut1utc;                // UT1 - UTC, s
    int32_t cpu_count;            // N, 1 .. 32
    int32_t log_level;
    bool complex_mode;
    bool pcal_mode;
    bool realtime_mode;

    // Process tables, filled by the schedule parser for each process.
    int32_t process_number;       // 1-based position in the schedule
    Process current_process;      // epoch and length as run (clipped)
    int64_t scheduled_epoch;      // the process epoch as the schedule gives it
    int32_t station_count;        // 0 .. 64
    Station station_table[kMaxStations];
    char unit_table[kMaxStations][16];
    std::string raw_file_names[kMaxStations];   // relative to raw_dir
    Terminal terminal_table[kMaxStations];
    Clock clock_table[kMaxStations];
    int32_t shuffle_perms[kMaxStations][32];    // stored bit of output bit k
    uint32_t shuffle_lookup[kMaxStations][4][256];
    int32_t stream_count;         // 0 .. 64
    Stream stream_table[kMaxStreams];
    Source source_table[kMaxStreams];
    Special special_table[kMaxStations][kMaxStreams];

    // Working values of the period being correlated (written by the driver
    // while no worker runs).  The two counters hand seconds over between
    // the reader and the driver: release stores, acquire loads.
    std::atomic<int64_t> current_second;
    std::atomic<int64_t> reader_second;
    int32_t stream_index;
    int32_t period_index;
    int32_t segments_per_thread;
    Apriori apriori_table[kMaxStations];

    // Buffers and results.
    uint32_t* raw_buffers[2][kMaxStations];     // by parity and station
    int32_t raw_word_offsets[2][kMaxStations];  // first word vs nominal start
    int32_t raw_word_counts[2][kMaxStations];
    SegmentParam* segment_params[kMaxWorkers][kMaxStations];
    int64_t segment_capacity;     // records each list holds
    float* spectra[kMaxStations][kMaxStations]; // pairs j <= k, (re, im)
    unsigned char* geo_records[kMaxStations][kMaxStreams];
    int64_t geo_record_counts[kMaxStations][kMaxStreams];
    float sin_table[256];
    float cos_table[256];
};

extern Context ctx;

// Restores every field of the context to its program-start value (zeros,
// empty texts); for tests that run several cases in one program.
void reset_context();

// The delay models, word offsets and phase words are computed in the x87
// extended format: a fringe phase of some 10^7 turns keeps 32 bits of its
// fraction only with a 64-bit significand.  A build where long double is
// anything else would change every phase word, so it fails here instead.
static_assert(std::numeric_limits<long double>::digits == 64,
              "long double must be the 80-bit extended format (64-bit significand)");

// Value in seconds of a delay model at the time t + x (t Unix seconds, x
// seconds within it), in extended precision.
long double polynomial_delay(const DelayModel& model, int64_t t, long double x);

// First time derivative (s/s) of the same model at the same time.
long double polynomial_rate(const DelayModel& model, int64_t t, long double x);

// Words per second of a terminal: (speed * bit * channel) >> 5, unsigned
// 32-bit arithmetic.
uint32_t words_per_second(const Terminal& terminal);

// Copies `text` into a fixed field of `size` bytes with zero bytes after it.
// Returns false, leaving the field untouched, when it does not fit.
bool copy_text(char* field, size_t size, const std::string& text);

// Text of a fixed field of `size` bytes, never read past the field (a full
// field need not end in a zero byte).
std::string field_text(const char* field, size_t size);
