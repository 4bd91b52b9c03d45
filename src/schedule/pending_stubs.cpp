// Stand-ins so the executable links; the real definitions replace them.
#include "correlator/correlator.h"
#include "schedule/schedule.h"

__attribute__((weak)) void print_process_summary(const Process&) {}
__attribute__((weak)) void create_correlation_files() {}
__attribute__((weak)) void run_process(Process) {}
