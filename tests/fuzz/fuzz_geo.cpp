// Fuzz target: delay-file contents through loading, the nearest-record
// lookup and the release.  The input is the file itself (48-byte records;
// a partial record at the end is ignored by the loader).  The seconds
// looked up are derived from the records' own times, so that the search
// inside the file's span, the exact hits, the midpoints and both ends are
// all reached: before the first record, after the last, and around a
// sample of up to 64 records and their successors.
//
// Every result is checked against the records (check_lookup).  The
// level-2 line is printed (to /dev/null).
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/util.h"
#include "delay/delay.h"

namespace {

std::string scratch;

constexpr size_t kRecord = sizeof(Apriori);  // 48 bytes

double time_of(const Apriori& r) {
    return static_cast<double>(r.epoch_sec) + static_cast<double>(r.epoch_nsec) * 1e-9;
}

// Looks up second t for stream p and checks the result against the file:
// before the first record's time it is the first record, after the last
// one's the last, and otherwise one of the records; for a file in
// ascending order no record lies nearer, and of two records at the same
// distance on either side the later one is taken.
void check_lookup(const std::vector<Apriori>& records, bool ascending, int p, int64_t t) {
    Apriori out;
    std::memset(&out, 0xa5, sizeof out);
    if (lookup_geo_file(&out, 0, p, t) != &out) abort();
    const double x = static_cast<double>(t);
    if (time_of(records.front()) > x) {
        if (std::memcmp(&out, &records.front(), kRecord) != 0) abort();
        return;
    }
    if (x > time_of(records.back())) {
        if (std::memcmp(&out, &records.back(), kRecord) != 0) abort();
        return;
    }
    bool found = false;
    for (const Apriori& r : records) found = found || std::memcmp(&r, &out, kRecord) == 0;
    if (!found) abort();
    if (!ascending) return;
    const double d = std::fabs(time_of(out) - x);
    for (const Apriori& r : records) {
        const double e = std::fabs(time_of(r) - x);
        if (e < d) abort();
        if (e == d && time_of(r) > x && time_of(out) < x) abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TZ", "GMT", 1);
    tzset();
    char pattern[] = "/tmp/zemo3-fuzz-geo-XXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    scratch = pattern;
    atexit([] {
        unlink((scratch + "/ST1_YYYYDDDHHMMSS.geo").c_str());
        rmdir(scratch.c_str());
    });
    FILE* quiet = fopen("/dev/null", "w");
    if (quiet == nullptr) abort();
    stdout = quiet;  // the level-2 lines
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A file without a whole record ends the program with its error line.
    if (size < kRecord) return 0;
    const size_t n = size / kRecord;
    std::vector<Apriori> records(n);
    std::memcpy(records.data(), data, n * kRecord);
    bool ascending = true;
    for (size_t i = 1; i < n; i++) ascending = ascending && time_of(records[i - 1]) <= time_of(records[i]);

    reset_context();
    ctx.geo_dir = scratch;
    ctx.log_level = 2;
    ctx.station_count = 1;
    ctx.stream_count = 2;  // one per-station file serves both streams
    ctx.current_process.epoch = 1262347200;
    std::strcpy(ctx.station_table[0].name, "ST1");
    std::strcpy(ctx.stream_table[0].label, "X01");
    std::strcpy(ctx.stream_table[1].label, "X02");
    const std::string path = scratch + "/ST1_YYYYDDDHHMMSS.geo";
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) abort();
    if (fwrite(data, 1, size, f) != size) abort();
    fclose(f);
    load_geo_files();
    if (ctx.geo_record_counts[0][0] != static_cast<int64_t>(n)) abort();

    std::vector<int64_t> seconds = {INT64_MIN, -1, 0, INT64_MAX};
    const int64_t first = records[0].epoch_sec, last = records[n - 1].epoch_sec;
    seconds.push_back(first - 1);
    seconds.push_back(last + 1);
    const size_t step = n > 64 ? n / 64 : 1;
    for (size_t i = 0; i < n; i += step) {
        const int64_t a = records[i].epoch_sec;
        const int64_t b = records[i + 1 < n ? i + 1 : i].epoch_sec;
        for (int64_t t : {a - 1, a, a + 1, a + 2, a + 5, (a + b) / 2, (a + b + 1) / 2, b - 1}) seconds.push_back(t);
    }
    for (size_t k = 0; k < seconds.size(); k++) check_lookup(records, ascending, static_cast<int>(k % 2), seconds[k]);
    free_geo_files();
    return 0;
}
