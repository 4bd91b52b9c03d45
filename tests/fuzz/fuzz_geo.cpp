// Fuzz target: delay-file contents through loading and the nearest-record
// lookup.  The first 8 bytes choose the second looked up; the rest is the
// file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/context.h"
#include "common/util.h"
#include "delay/delay.h"

static std::string scratch;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/zemo3-fuzz-geo-XXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    scratch = pattern;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8 + 48) return 0;  // shorter files are refused before any lookup
    int64_t t = 0;
    std::memcpy(&t, data, 8);
    reset_context();
    ctx.geo_dir = scratch;
    ctx.station_count = 1;
    ctx.stream_count = 1;
    ctx.current_process.epoch = 1262347200;
    std::strcpy(ctx.station_table[0].name, "ST1");
    std::strcpy(ctx.stream_table[0].label, "X01");
    std::string path = scratch + "/ST1_YYYYDDDHHMMSS.geo";
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) abort();
    fwrite(data + 8, 1, size - 8, f);
    fclose(f);
    load_geo_files();
    Apriori out;
    lookup_geo_file(&out, 0, 0, t);
    free_geo_files();
    return 0;
}
