// Delay files: per station and stream (or per station) a time-ordered array
// of 48-byte Apriori records, read whole into memory once per process and
// searched for the record nearest to each second.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/util.h"
#include "delay/delay.h"

namespace {

constexpr int64_t kRecordSize = static_cast<int64_t>(sizeof(Apriori));  // 48 bytes

// The fixed stamp of the names that serve every epoch.
constexpr const char* kAnyEpoch = "YYYYDDDHHMMSS";

// Given station s, stream p and the time text of the process epoch, returns
// the path of the first candidate delay file that exists and stores its size
// (bytes) in *size.  Ends the program, naming the last candidate, when none
// exists.
std::string find_geo_file(int s, int p, const std::string& when, int64_t* size) {
    const std::string& dir = ctx.geo_dir;
    const char* station = ctx.station_table[s].name;
    const char* label = ctx.stream_table[p].label;
    const char* source = ctx.source_table[p].name;
    const std::string candidates[6] = {
        strprintf("%s/%s_%s_%s.geo", dir.c_str(), station, when.c_str(), label),
        strprintf("%s/%s_%s_%s.geo", dir.c_str(), station, when.c_str(), source),
        strprintf("%s/%s_%s_%s.geo", dir.c_str(), station, kAnyEpoch, label),
        strprintf("%s/%s_%s_%s.geo", dir.c_str(), station, kAnyEpoch, source),
        strprintf("%s/%s_%s.geo", dir.c_str(), station, when.c_str()),
        strprintf("%s/%s_%s.geo", dir.c_str(), station, kAnyEpoch),
    };
    int error = 0;
    for (const std::string& name : candidates) {
        struct stat st;
        if (stat(name.c_str(), &st) == 0) {
            *size = static_cast<int64_t>(st.st_size);
            return name;
        }
        error = errno;
    }
    fatal(stdout, "ZEMO3 : [ERROR] fopen('%s') -> %s <%s:%d>\n", candidates[5].c_str(), strerror(error),
          "ZEMO", __LINE__);
}

// Given a path and the size (bytes) its status query reported, returns the
// whole file in one allocation of size + 64 bytes.  Ends the program when
// the file cannot be opened, holds no whole record, cannot be allocated, or
// delivers fewer bytes than its size.
unsigned char* read_geo_file(const std::string& name, int64_t size) {
    FILE* f = fopen(name.c_str(), "r");
    if (f == nullptr)
        fatal(stdout, "ZEMO3 : [ERROR]  fopen('%s') -> %s <%s:%d>\n", name.c_str(), strerror(errno), "ZEMO",
              __LINE__);
    // A lookup must always have a record to give.
    if (size < kRecordSize)
        fatal(stdout, "ZEMO3 : [ERROR]  fread('%s') -> shorter than one record <%s:%d>\n", name.c_str(), "ZEMO",
              __LINE__);
    size_t bytes = static_cast<size_t>(size);
    unsigned char* image = static_cast<unsigned char*>(malloc(bytes + 64));
    if (image == nullptr)
        fatal(stdout, "ZEMO3 : [ERROR]  malloc('%s') -> %s <%s:%d>\n", name.c_str(), strerror(ENOMEM), "ZEMO",
              __LINE__);
    errno = 0;
    size_t got = fread(image, 1, bytes, f);
    if (got != bytes) {
        const char* why = (ferror(f) && errno != 0) ? strerror(errno) : "fewer bytes than the file's size";
        fatal(stdout, "ZEMO3 : [ERROR]  fread('%s') -> %s <%s:%d>\n", name.c_str(), why, "ZEMO", __LINE__);
    }
    fclose(f);
    return image;
}

// Time of a record in seconds: epoch_sec + epoch_nsec * 1e-9.
double record_time(const Apriori& r) {
    return static_cast<double>(r.epoch_sec) + static_cast<double>(r.epoch_nsec) * 1e-9;
}

// Record i of the image of station s and stream p.
Apriori record_at(int s, int p, int64_t i) {
    Apriori r;
    std::memcpy(&r, ctx.geo_records[s][p] + i * kRecordSize, sizeof r);
    return r;
}

}  // namespace

// Loads, for every station and stream of the current process, the first
// existing candidate delay file in geo_dir into geo_records / geo_record_counts.
void load_geo_files() {
    const std::string when = time_text(ctx.current_process.epoch);
    for (int s = 0; s < ctx.station_count; s++) {
        for (int p = 0; p < ctx.stream_count; p++) {
            int64_t size = 0;
            std::string name = find_geo_file(s, p, when, &size);
            ctx.geo_records[s][p] = read_geo_file(name, size);
            ctx.geo_record_counts[s][p] = size / kRecordSize;
        }
    }
}

// Given station s, stream p (a loaded image of at least one record) and the
// second t, copies the record nearest in time to t into `out`, a tie going
// to the later record, and returns out.  Prints the level-2 line only when t
// lies within the file's span.
Apriori* lookup_geo_file(Apriori* out, int s, int p, int64_t t) {
    const int64_t n = ctx.geo_record_counts[s][p];
    const double x = static_cast<double>(t);
    Apriori first = record_at(s, p, 0);
    if (record_time(first) > x) {
        *out = first;
        return out;
    }
    Apriori last = record_at(s, p, n - 1);
    if (x > record_time(last)) {
        *out = last;
        return out;
    }
    int64_t lo = 0, hi = n - 1;
    while (hi - lo > 1) {
        int64_t mid = (lo + hi) / 2;
        double tm = record_time(record_at(s, p, mid));
        if (tm >= x) hi = mid;
        if (x >= tm) lo = mid;
    }
    Apriori low = record_at(s, p, lo);
    Apriori high = record_at(s, p, hi);
    const Apriori& chosen = (std::fabs(record_time(low) - x) < std::fabs(record_time(high) - x)) ? low : high;

    if (ctx.log_level >= 2) {
        std::string when = time_text(static_cast<int64_t>(chosen.epoch_sec));
        printf("ZEMO3 : [level-2] apri[%8s@%s.%09u %+.7e,%+.7e,%+.7e,%+.7e,%+.7e]\n", ctx.station_table[s].name,
               when.c_str(), chosen.epoch_nsec, chosen.delay, chosen.rate, chosen.acel, chosen.jerk, chosen.snap);
    }
    *out = chosen;
    return out;
}

// Frees the delay-file image of every station and stream of the process.
void free_geo_files() {
    for (int s = 0; s < ctx.station_count; s++) {
        for (int p = 0; p < ctx.stream_count; p++) {
            free(ctx.geo_records[s][p]);
            ctx.geo_records[s][p] = nullptr;
            ctx.geo_record_counts[s][p] = 0;
        }
    }
}
