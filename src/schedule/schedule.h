// Schedule and run control: the program entry, option handling, the schedule
// lookups and parser (stations, terminals, clocks, shuffles, streams,
// sources, specials) and the process summary.
#pragma once

#include <libxml/xpath.h>

#include <cstdint>
#include <string>

#include "common/context.h"

// Program entry; `main` only calls this.  Returns the exit status.
int zemo3_main(int argc, char** argv);

// Fixed texts; each writes to standard output and ends the program (status 0).
[[noreturn]] void print_history();
[[noreturn]] void print_usage();
[[noreturn]] void print_version();

// Number of lines of the cpuinfo text at `path` that contain "processor",
// clamped to 1 .. 32; 1 when the file cannot be read.
int32_t processor_count(const char* path = "/proc/cpuinfo");

// Clips a process to the window [t0, t1) (t1 = t0 + window length).  Returns
// false when nothing of the process is left; otherwise epoch and length of
// `process` are updated.
bool clip_process(Process& process, int64_t t0, int64_t t1);

// Check mode: the process is reduced to its middle second.
void apply_check_mode(Process& process);

// Real-time mode: sleeps in steps of one second until the scan has ended
// plus 4 seconds (current time >= epoch + length + 4).
void wait_for_scan_end(const Process& process);

// Values that main keeps for itself: the command-line window, check mode and
// the station keys to leave out of every process.
struct RunOptions {
    int64_t window_start = 43200;        // Unix seconds: 1970/001 12:00:00
    int32_t window_length = 2147483647;  // seconds
    bool check_mode = false;
    std::string remove_keys;
};

// Reads the command-line options into the context and `options`.  Returns 0,
// or -1 after getopt_long has reported a rejected word on standard error.
// --help, --history and --version end the program; a value that cannot be
// used (--cpu outside 1 .. 32, a bad --epoch, a number beyond 32 bits) ends
// it with one line and status 1.
int parse_options(int argc, char** argv, RunOptions& options);

// The process loop: parses process 1, 2, ... of the schedule, clips each to
// the window, applies check and real-time mode and hands the process to
// `run` (the configuration check, the summary, the correlation files and the
// driver), which returns false when it refused the process.  Returns the
// number of processes skipped for a schedule or configuration error.
int process_loop(xmlXPathContextPtr xpath, const RunOptions& options, bool (*run)(const Process&));

// Loads the schedule file and makes its XPath context, with XPath syntax
// errors kept quiet (such a path matches nothing).  nullptr when libxml2
// cannot read or parse the file; libxml2 has then reported why.
xmlXPathContextPtr open_schedule(const std::string& path);

// Releases the context and its document.
void close_schedule(xmlXPathContextPtr xpath);

// Evaluates an absolute XPath expression; returns the number of nodes it
// matches.  When `value` is given it receives the trimmed value of the first
// node (empty when none).
int xpath_value(xmlXPathContextPtr xpath, const std::string& expression, std::string* value);

// Looks `key` up inside process n first, under the root when the process
// holds no node on that path.  Returns the count of the result used.
int process_value(xmlXPathContextPtr xpath, const std::string& key, int n, std::string* value);

// Key path from `format` with one %s (or %c) taking `name`; empty, which
// process_value matches with nothing, when the name holds a quote that would
// end the XPath literal.
std::string name_path(const char* format, const std::string& name);

// Writes one schedule error line to standard error; returns -1.
int schedule_error(const std::string& line);

// The value of a node's text: the first non-blank line without its leading
// white space and trailing blanks.
std::string trim_value(const char* text);

// Reads the leading base-10 integer of a value's text (0 when there is
// none; whatever follows the digits is ignored) into *out.  False when the
// number lies outside lo .. hi, so that it would not fit its field.
bool integer_in_range(const std::string& text, int64_t lo, int64_t hi, int64_t* out);

// Fills the context's process tables from process n.  Returns 0, or -1 after
// one error line on standard error.
int parse_process(xmlXPathContextPtr xpath, int n, Process& process, int32_t& station_count,
                  int32_t& stream_count, const std::string& remove);

// Step of parse_process: the bit shuffle of station i (key c).  0 or -1.
int parse_shuffle(xmlXPathContextPtr xpath, int n, int i, char c);

// Builds the four lookup tables of station i from shuffle_perms[i].
void build_shuffle_lookup(int i);

// Step of parse_process: streams, sources and specials for the `nstations`
// stations read.  Returns the number of streams, or -1 after an error line.
int parse_streams(xmlXPathContextPtr xpath, int n, const Process& process, int nstations);

// Right ascension "%02dh%02dm%lf" and declination "%c%02dd%02d'%lf" texts
// to radians.  False when the text does not match its form.
bool parse_ra(const std::string& text, double* ra);
bool parse_dec(const std::string& text, double* dec);

// Writes the summary block of the process about to be correlated.
void print_process_summary(const Process& process);
