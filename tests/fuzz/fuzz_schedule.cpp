// Fuzz target: a schedule text through loading and the parser, for every
// process it holds (stations, terminals, clocks, shuffles, streams, sources,
// specials).  Raw-file tests see an empty scratch directory.
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/context.h"
#include "schedule/schedule.h"

static void quiet(void*, const char*, ...) {}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    xmlInitParser();
    xmlSetGenericErrorFunc(nullptr, quiet);
    // Schedule errors go to standard error; keep the fuzzer's output readable.
    if (!freopen("/dev/null", "w", stderr)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    reset_context();
    ctx.raw_dir = "/nonexistent-zemo3-fuzz";
    ctx.cpu_count = 1;
    xmlDocPtr doc = xmlReadMemory(reinterpret_cast<const char*>(data), static_cast<int>(size), "fuzz.xml",
                                  nullptr, XML_PARSE_NONET);
    if (doc == nullptr) return 0;
    xmlXPathContextPtr xpath = xmlXPathNewContext(doc);
    if (xpath != nullptr) {
        int count = xpath_value(xpath, "/schedule/process", nullptr);
        for (int n = 1; n <= count && n <= 64; n++) {
            ctx.process_number = n;
            int32_t stations = 0, streams = 0;
            if (parse_process(xpath, n, ctx.current_process, stations, streams, "") == 0) {
                ctx.station_count = stations;
                ctx.stream_count = streams;
            }
        }
        xmlXPathFreeContext(xpath);
    }
    xmlFreeDoc(doc);
    return 0;
}
