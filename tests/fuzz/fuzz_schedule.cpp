// Fuzz target: a schedule text through loading, the parser and the process
// loop, for every process it holds, as far as a run goes before the
// correlation files: stations, terminals, clocks, shuffles, streams,
// sources, specials, the window clipping, check mode, the configuration
// check, the correlation-file names and the summary.
//
// The parser stops at the first station whose raw file is missing, so the
// target first parses each process once with every raw file taken as
// present (a stat of its own records the names asked for), creates those
// files in a scratch raw directory (plain names only), and then runs the
// loop against the real directory.  The files are removed after each
// input, so an input always meets the same directory.
//
// Attributes of the root that the parser never reads steer the loop:
//   fuzz-remove="keys"          station keys left out of every process
//   fuzz-check="1"              check mode
//   fuzz-window="YYYY/DDD HH:MM:SS"  and  fuzz-length="seconds"  the window
// Schedule errors and the summary go to /dev/null; libFuzzer and the
// sanitizers keep the original standard error.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <libxml/parser.h>

#include "common/context.h"
#include "common/util.h"
#include "correlator/correlator.h"
#include "schedule/schedule.h"

namespace {

std::string scratch;      // private directory of this fuzzing process
std::string raw_dir;      // scratch/raw
std::string schedule;     // scratch/s.xml
FILE* quiet_out = nullptr;  // /dev/null
FILE* quiet_err = nullptr;  // /dev/null
std::vector<std::string> created;  // raw files made for the current input

// Processes and raw files prepared per input; beyond them the loop still
// runs, and such processes stop at their raw-file test.
constexpr int kPreparedProcesses = 64;

void quiet(void*, const char*, ...) {}

// A raw file name that can be made inside the raw directory.
bool plain_name(const std::string& name) {
    return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
           name.find('/') == std::string::npos;
}

// While set, the stat below answers every path under the raw directory as
// found and records the name, so that one parse of a process meets the
// raw file names of all its stations.
bool recording = false;
std::vector<std::string> recorded;

// Parses process n once with every raw file taken as present, then creates
// each plain name that the parse asked for.
void prepare_raw_files(xmlXPathContextPtr xpath, int n, const std::string& remove) {
    int32_t stations = 0, streams = 0;
    recording = true;
    parse_process(xpath, n, ctx.current_process, stations, streams, remove);
    recording = false;
    for (const std::string& name : recorded) {
        if (!plain_name(name)) continue;
        const std::string path = raw_dir + "/" + name;
        struct stat info;
        if (fstatat(AT_FDCWD, path.c_str(), &info, 0) == 0) continue;
        FILE* f = fopen(path.c_str(), "w");
        if (f == nullptr) continue;
        fclose(f);
        created.push_back(path);
    }
    recorded.clear();
}

// Invariants of a process that the parser accepted.
void check_parsed(const Process& process) {
    const size_t keys = strnlen(process.stations, sizeof process.stations);
    if (keys == sizeof process.stations) abort();
    if (ctx.station_count != static_cast<int32_t>(keys < kMaxStations ? keys : kMaxStations)) abort();
    if (ctx.stream_count < 0 || ctx.stream_count > kMaxStreams) abort();
    for (int i = 0; i < ctx.station_count; i++) {
        if (ctx.station_table[i].key != process.stations[i]) abort();
        if (strnlen(ctx.station_table[i].name, 16) == 16 || strnlen(ctx.unit_table[i], 16) == 16) abort();
        // The lookup tables reorder a word as the permutation says.
        const uint32_t words[3] = {0x00000001u, 0x80000000u, 0xdeadbeefu};
        for (uint32_t w : words) {
            uint32_t mapped = 0, expect = 0;
            for (int b = 0; b < 4; b++) mapped |= ctx.shuffle_lookup[i][b][(w >> (8 * b)) & 255u];
            for (int k = 0; k < 32; k++)
                if ((w >> (static_cast<uint32_t>(ctx.shuffle_perms[i][k]) & 31u)) & 1u) expect |= 1u << k;
            if (mapped != expect) abort();
        }
    }
    for (int s = 0; s < ctx.stream_count; s++) {
        if (ctx.stream_table[s].label[0] == '\0' || strnlen(ctx.stream_table[s].label, 16) == 16) abort();
        if (strnlen(ctx.source_table[s].name, 16) == 16) abort();
        if (ctx.stream_table[s].frequency < 0.0) abort();
        for (int i = 0; i < ctx.station_count; i++) {
            const int32_t sideband = ctx.special_table[i][s].sideband;
            if (sideband != 0 && sideband != 1) abort();
        }
    }
    if (ctx.stream_count < kMaxStreams && ctx.stream_table[ctx.stream_count].label[0] != '\0') abort();
}

xmlXPathContextPtr current_xpath = nullptr;  // the input's schedule
std::string current_remove;                  // its station keys to leave out

template <typename T>
bool same_bytes(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A process read again, after the tables that the parser does not clear
// have been filled with other values, must give the same tables: nothing
// of an earlier process may leak into a later one.
void check_parse_repeats() {
    const int nst = ctx.station_count, nstr = ctx.stream_count;
    static Context before;  // only the tables below are used
    std::memcpy(before.station_table, ctx.station_table, sizeof ctx.station_table);
    std::memcpy(before.unit_table, ctx.unit_table, sizeof ctx.unit_table);
    std::memcpy(before.terminal_table, ctx.terminal_table, sizeof ctx.terminal_table);
    std::memcpy(before.clock_table, ctx.clock_table, sizeof ctx.clock_table);
    std::memcpy(before.shuffle_perms, ctx.shuffle_perms, sizeof ctx.shuffle_perms);
    std::memcpy(before.shuffle_lookup, ctx.shuffle_lookup, sizeof ctx.shuffle_lookup);
    std::memcpy(before.stream_table, ctx.stream_table, sizeof ctx.stream_table);
    std::memcpy(before.source_table, ctx.source_table, sizeof ctx.source_table);
    std::memcpy(before.special_table, ctx.special_table, sizeof ctx.special_table);
    for (int i = 0; i < nst; i++) before.raw_file_names[i] = ctx.raw_file_names[i];

    std::memset(ctx.shuffle_perms, 0xa5, sizeof ctx.shuffle_perms);
    std::memset(ctx.shuffle_lookup, 0xa5, sizeof ctx.shuffle_lookup);
    std::memset(ctx.special_table, 0xa5, sizeof ctx.special_table);
    for (std::string& name : ctx.raw_file_names) name = "stale";
    Process again;
    int32_t stations = -1, streams = -1;
    if (parse_process(current_xpath, ctx.process_number, again, stations, streams, current_remove) != 0) abort();
    if (stations != nst || streams != nstr) abort();
    if (!same_bytes(before.station_table, ctx.station_table) || !same_bytes(before.unit_table, ctx.unit_table) ||
        !same_bytes(before.terminal_table, ctx.terminal_table) || !same_bytes(before.clock_table, ctx.clock_table) ||
        !same_bytes(before.stream_table, ctx.stream_table) || !same_bytes(before.source_table, ctx.source_table))
        abort();
    for (int i = 0; i < nst; i++) {
        if (before.raw_file_names[i] != ctx.raw_file_names[i]) abort();
        if (!same_bytes(before.shuffle_perms[i], ctx.shuffle_perms[i])) abort();
        if (!same_bytes(before.shuffle_lookup[i], ctx.shuffle_lookup[i])) abort();
        for (int s = 0; s < nstr; s++) {
            const Special& a = before.special_table[i][s];
            const Special& b = ctx.special_table[i][s];
            if (a.offset != b.offset || a.channel != b.channel || a.sideband != b.sideband ||
                !same_bytes(a.rotation, b.rotation))
                abort();
        }
    }
}

// What the program does with a parsed and clipped process before it
// creates the correlation files.
bool run_until_files(const Process& process) {
    check_parsed(process);
    check_parse_repeats();
    if (ctx.station_count == 0) return true;
    if (!process_can_run()) return false;
    std::string message;
    if (!correlation_names_unique(&message)) return false;
    print_process_summary(process);
    return true;
}

// The loop's options from the harness attributes of the root.
RunOptions options_of(xmlXPathContextPtr xpath) {
    RunOptions options;
    parse_time_text("1970/001 12:00:00", &options.window_start);
    std::string value;
    if (xpath_value(xpath, "/schedule/@fuzz-remove", &value) == 1 && value.size() <= 31)
        options.remove_keys = value;
    if (xpath_value(xpath, "/schedule/@fuzz-check", &value) == 1) options.check_mode = value == "1";
    if (xpath_value(xpath, "/schedule/@fuzz-window", &value) == 1) {
        int64_t t = 0;
        if (parse_time_text(value, &t)) options.window_start = t;
    }
    if (xpath_value(xpath, "/schedule/@fuzz-length", &value) == 1) {
        errno = 0;
        long v = strtol(value.c_str(), nullptr, 10);
        if (errno == 0 && v >= INT32_MIN && v <= INT32_MAX) options.window_length = static_cast<int32_t>(v);
    }
    return options;
}

}  // namespace

// The parser's raw-file test calls stat; this definition takes the place of
// the C library's (and the sanitizer's) in this program only.
extern "C" int stat(const char* path, struct stat* info) {
    if (recording && std::strncmp(path, raw_dir.c_str(), raw_dir.size()) == 0 && path[raw_dir.size()] == '/') {
        recorded.emplace_back(path + raw_dir.size() + 1);
        std::memset(info, 0, sizeof *info);
        info->st_mode = S_IFREG | 0600;
        return 0;
    }
    return fstatat(AT_FDCWD, path, info, 0);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TZ", "GMT", 1);
    tzset();
    char pattern[] = "/tmp/zemo3-fuzz-schedule-XXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    scratch = pattern;
    raw_dir = scratch + "/raw";
    schedule = scratch + "/s.xml";
    if (mkdir(raw_dir.c_str(), 0700) != 0) abort();
    // The raw files go after each input; the rest when the fuzzer exits.
    atexit([] {
        unlink(schedule.c_str());
        rmdir(raw_dir.c_str());
        rmdir(scratch.c_str());
    });
    xmlInitParser();
    xmlSetGenericErrorFunc(nullptr, quiet);
    init_phase_tables();
    // The program's own output goes nowhere; libFuzzer and the sanitizers
    // write through their own handle of the original standard error.
    quiet_out = fopen("/dev/null", "w");
    quiet_err = fopen("/dev/null", "w");
    if (quiet_out == nullptr || quiet_err == nullptr) abort();
    stdout = quiet_out;
    stderr = quiet_err;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = fopen(schedule.c_str(), "wb");
    if (f == nullptr) abort();
    if (size > 0 && fwrite(data, 1, size, f) != size) abort();
    fclose(f);

    reset_context();
    ctx.raw_dir = raw_dir;
    ctx.cor_dir = scratch + "/cor";
    ctx.cpu_count = 4;
    xmlXPathContextPtr xpath = open_schedule(schedule);
    if (xpath != nullptr) {
        const RunOptions options = options_of(xpath);
        current_xpath = xpath;
        current_remove = options.remove_keys;
        const int count = xpath_value(xpath, "/schedule/process", nullptr);
        for (int n = 1; n <= count && n <= kPreparedProcesses; n++)
            prepare_raw_files(xpath, n, options.remove_keys);
        reset_context();
        ctx.raw_dir = raw_dir;
        ctx.cor_dir = scratch + "/cor";
        ctx.cpu_count = 4;
        process_loop(xpath, options, run_until_files);
        close_schedule(xpath);
    }
    for (const std::string& path : created) unlink(path.c_str());
    created.clear();
    return 0;
}
