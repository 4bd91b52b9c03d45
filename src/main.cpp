/*
 * Passes the command-line arguments to zemo3_main and returns its exit status.
 */
#include "schedule/schedule.h"

int main(int argc, char** argv) { return zemo3_main(argc, argv); }
