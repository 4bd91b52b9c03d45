// Program entry: defaults, processor count, command-line options, schedule
// loading and the process loop (clipping, check mode, real-time wait).
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "common/util.h"
#include "correlator/correlator.h"
#include "schedule/schedule.h"

// Given a cpuinfo text file; returns the number of its lines that contain
// "processor", clamped to 1 .. 32 (the worker rows of the context), or 1
// when the file cannot be read.
int32_t processor_count(const char* path) {
    std::ifstream in(path);
    if (!in) return 1;
    long count = 0;
    std::string line;
    while (std::getline(in, line))
        if (line.find("processor") != std::string::npos) count++;
    if (count < 1) return 1;
    if (count > kMaxWorkers) return kMaxWorkers;
    return static_cast<int32_t>(count);
}

// Given a process and the window [t0, t1) in Unix seconds; moves the start
// up to t0 and cuts the end at t1.  Returns false when nothing is left.
bool clip_process(Process& process, int64_t t0, int64_t t1) {
    int64_t e = process.epoch;
    int64_t n = static_cast<int64_t>(process.length);
    if (e + n < t0) return false;
    if (e < t0) {
        int64_t d = t0 - e < n ? t0 - e : n;
        e += d;
        n -= d;
    }
    if (e + n > t1) n = t1 > e ? t1 - e : 0;
    if (e < t0 || n == 0) return false;
    process.epoch = e;
    process.length = static_cast<uint32_t>(n);
    return true;
}

// Given a process; reduces it to its middle second (epoch + length / 2).
void apply_check_mode(Process& process) {
    process.epoch += process.length / 2;
    process.length = 1;
}

// Given a process; returns once the current time is at least 4 s past its
// end, testing once a second.
void wait_for_scan_end(const Process& process) {
    const int64_t until = process.epoch + static_cast<int64_t>(process.length) + 4;
    while (static_cast<int64_t>(time(nullptr)) < until) sleep(1);
}

namespace {

enum OptionCode {
    kSchedule = 256, kUt1Utc, kRawFile, kGeoFile, kCorFile, kEpoch, kLength, kRemove, kCpu,
    kPcal, kComplex, kMessage, kCheck, kRealtime, kHistory, kHelp, kVersion,
};

const struct option kOptions[] = {
    {"schedule", required_argument, nullptr, kSchedule},
    {"UT1UTC", required_argument, nullptr, kUt1Utc},
    {"raw-file", required_argument, nullptr, kRawFile},
    {"geo-file", required_argument, nullptr, kGeoFile},
    {"cor-file", required_argument, nullptr, kCorFile},
    {"epoch", required_argument, nullptr, kEpoch},
    {"length", required_argument, nullptr, kLength},
    {"remove", required_argument, nullptr, kRemove},
    {"cpu", required_argument, nullptr, kCpu},
    {"pcal", required_argument, nullptr, kPcal},
    {"complex", no_argument, nullptr, kComplex},
    {"message", required_argument, nullptr, kMessage},
    {"check", no_argument, nullptr, kCheck},
    {"realtime", no_argument, nullptr, kRealtime},
    {"history", no_argument, nullptr, kHistory},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// Given the value of option `name`; returns its leading base-10 integer (0
// when none).  A number beyond 32 bits refuses the run.
int32_t int_option(const char* name, const char* value) {
    errno = 0;
    long v = std::strtol(value, nullptr, 10);
    if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        fatal(stderr, "ZEMO3 : [ERROR] --%s='%s' -> out of range\n", name, value);
    return static_cast<int32_t>(v);
}

// The summary, the correlation files and the driver of one process, in
// this order; all see the epoch and length as clipped.  A process that
// cannot be correlated as configured, or whose pairs would share a
// correlation file, is refused first (false) with one line.  A process
// left without stations is summarised like any other, then passed over:
// it has nothing to correlate and gets no file.
bool run_one(const Process& process) {
    if (ctx.station_count == 0) {
        print_process_summary(process);
        printf("ZEMO3 : process[%04d] has no station to correlate -> skipped\n", ctx.process_number);
        return true;
    }
    if (!process_can_run()) return false;
    std::string message;
    if (!correlation_names_unique(&message)) {
        fputs(message.c_str(), stderr);
        return false;
    }
    print_process_summary(process);
    create_correlation_files();
    run_process(process);
    return true;
}

}  // namespace

// Given the argument words; applies every option in command-line order.
// Returns 0, or -1 once getopt_long has rejected a word.
int parse_options(int argc, char** argv, RunOptions& options) {
    // The leading "-" hands non-option words back in order (they are then
    // passed over), so the scan does not depend on POSIXLY_CORRECT.
    optind = 0;
    opterr = 1;
    int code;
    while ((code = getopt_long(argc, argv, "-", kOptions, nullptr)) != -1) {
        switch (code) {
        case 1: break;  // a word that is not an option
        case kSchedule: ctx.schedule_path = optarg; break;
        case kUt1Utc: ctx.ut1utc = std::strtod(optarg, nullptr); break;
        case kRawFile: ctx.raw_dir = optarg; break;
        case kGeoFile: ctx.geo_dir = optarg; break;
        case kCorFile: ctx.cor_dir = optarg; break;
        case kEpoch:
            if (!parse_time_text(optarg, &options.window_start))
                fatal(stderr, "ZEMO3 : [ERROR] --epoch='%s' -> not in the form 'YYYY/DDD HH:MM:SS'\n", optarg);
            break;
        case kLength: options.window_length = int_option("length", optarg); break;
        case kRemove: options.remove_keys = optarg; break;
        case kCpu: {
            int32_t n = int_option("cpu", optarg);
            if (n < 1 || n > kMaxWorkers)
                fatal(stderr, "ZEMO3 : [ERROR] --cpu='%s' -> not between 1 and %d\n", optarg, kMaxWorkers);
            ctx.cpu_count = n;
            break;
        }
        case kPcal: ctx.pcal_mode = true; break;
        case kComplex: ctx.complex_mode = true; break;
        case kMessage: ctx.log_level = int_option("message", optarg); break;
        case kCheck: options.check_mode = true; break;
        case kRealtime: ctx.realtime_mode = true; break;
        case kHistory: print_history();
        case kHelp: print_usage();
        case kVersion: print_version();
        default: return -1;  // getopt_long has reported the word
        }
    }
    return 0;
}

// Given the XPath context and the number n of the process just parsed;
// refuses (false, one line on standard error) a process that lists more
// stations or streams than the context holds, rather than correlating the
// first 64 and dropping the rest unseen.
static bool process_within_capacity(xmlXPathContextPtr xpath, int n) {
    const size_t stations = strnlen(ctx.current_process.stations, sizeof ctx.current_process.stations);
    if (stations > static_cast<size_t>(kMaxStations)) {
        fprintf(stderr, "ZEMO3 : [ERROR] process[%04d]/stations -> more than %d stations  <%s:%d>\n", n,
                kMaxStations, "schedule", __LINE__);
        return false;
    }
    if (process_value(xpath, "stream", n, nullptr) > kMaxStreams) {
        fprintf(stderr, "ZEMO3 : [ERROR] process[%04d]/stream   -> more than %d streams  <%s:%d>\n", n,
                kMaxStreams, "schedule", __LINE__);
        return false;
    }
    return true;
}

// Given the schedule's XPath context and main's own values; runs every
// process of the schedule through `run`.  Returns the number of processes
// skipped for a schedule error.
int process_loop(xmlXPathContextPtr xpath, const RunOptions& options, bool (*run)(const Process&)) {
    const int64_t t0 = options.window_start;
    const int64_t t1 = t0 + options.window_length;
    int refused = 0;
    for (ctx.process_number = 1; xpath_value(xpath, "/schedule/process", nullptr) >= ctx.process_number;
         ctx.process_number++) {
        if (parse_process(xpath, ctx.process_number, ctx.current_process, ctx.station_count, ctx.stream_count,
                          options.remove_keys) != 0 ||
            !process_within_capacity(xpath, ctx.process_number)) {
            refused++;
            continue;
        }
        if (!clip_process(ctx.current_process, t0, t1)) continue;
        if (options.check_mode) apply_check_mode(ctx.current_process);
        if (ctx.realtime_mode) wait_for_scan_end(ctx.current_process);
        if (!run(ctx.current_process)) refused++;
    }
    return refused;
}

// Program entry.  Returns the exit status: 0, or 1 when the schedule cannot
// be loaded, an option word is rejected, or a process was skipped for a
// schedule error.
int zemo3_main(int argc, char** argv) {
    init_phase_tables();
    ctx.log_level = 0;
    ctx.complex_mode = false;
    ctx.cpu_count = 1;
    ctx.ut1utc = 0.0;
    ctx.pcal_mode = false;
    ctx.realtime_mode = false;
    setenv("TZ", "GMT", 1);
    tzset();
    ctx.cor_dir = "./cor-file";
    ctx.raw_dir = "./raw-file";
    ctx.geo_dir.clear();
    ctx.schedule_path.clear();
    RunOptions options;
    parse_time_text("1970/001 12:00:00", &options.window_start);
    ctx.cpu_count = processor_count();

    if (argc == 1) print_usage();
    if (parse_options(argc, argv, options) != 0) return 1;

    xmlXPathContextPtr xpath = open_schedule(ctx.schedule_path);
    if (xpath == nullptr) {
        // libxml2 has said why; this line says what it means for the run.
        fprintf(stderr, "ZEMO3 : [ERROR] xmlReadFile('%s') -> cannot load the schedule <%s:%d>\n",
                ctx.schedule_path.c_str(), "schedule", __LINE__);
        return 1;
    }
    int refused = process_loop(xpath, options, run_one);
    close_schedule(xpath);
    return refused > 0 ? 1 : 0;
}
