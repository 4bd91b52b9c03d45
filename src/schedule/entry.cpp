// Program entry (placeholder until the option handling lands).
#include <cstdio>

#include "schedule/schedule.h"

int zemo3_main(int, char**) {
    std::puts("zemo3: program entry not built yet");
    return 0;
}
