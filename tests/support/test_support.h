// Shared test support: scratch directories, files, and running the program.
#pragma once

#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "correlator/correlator.h"

// A fresh empty directory under the system's temporary directory, removed
// with everything in it when the object goes.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
};

void write_file(const std::string& path, const std::string& bytes);
void write_words(const std::string& path, const std::vector<uint32_t>& words);
std::string read_file(const std::string& path);

// `text` with every character that a death-test regular expression would
// read as an operator escaped, so that it matches literally.
std::string regex_literal(const std::string& text);

// Sends standard output to standard error from here on, so that a death
// test's message regex (matched against standard error) sees lines that
// the program prints on standard output.  For use inside EXPECT_EXIT.
void redirect_stdout_to_stderr();

struct RunResult {
    int status;          // exit status, or -1 when killed by a signal
    std::string out;     // standard output
    std::string err;     // standard error
    int signal = 0;      // the signal that killed it, 0 when it exited
};

// Runs the zemo3 executable with `args` in the working directory `cwd`
// (empty: the current one) and collects its output.
RunResult run_zemo3(const std::vector<std::string>& args, const std::string& cwd = "");

// Limits put on the child before it runs zemo3.
struct RunLimits {
    // RLIMIT_FSIZE, bytes (0: none).  SIGXFSZ is ignored, so that a write
    // beyond the limit fails with EFBIG instead of killing the program.
    // The output is collected through pipes, which the limit does not touch.
    uint64_t file_size = 0;
    // Seconds after which SIGALRM ends the child (0: none), so that a run
    // that hangs fails the test instead of stalling the suite.
    unsigned timeout = 0;
};

// run_zemo3 under `limits`.
RunResult run_zemo3_limited(const std::vector<std::string>& args, const RunLimits& limits,
                            const std::string& cwd = "");

// Binds a Unix socket at `path` and returns its descriptor, or -1 when it
// cannot (the path too long for a socket address, say).  stat finds such a
// file, and opening it for reading fails whoever runs the program.
int bind_unix_socket(const std::string& path);

// The sorted names of the entries of a directory (none when it is missing).
std::vector<std::string> list_dir(const std::string& dir);

// ---- correlation files -------------------------------------------------------

// One record of a correlation file: its header and its fft/2 complex bins.
struct CorRecord {
    CorRecordHeader header;
    std::vector<std::complex<float>> spectrum;
};

// A correlation file read back whole.
struct CorFile {
    CorFileHeader header;
    std::vector<CorRecord> records;
    size_t size = 0;   // bytes
};

// Reads a correlation file: the 256-byte header, then records of 128 bytes
// plus header.fft * 4 bytes up to the end.  Throws std::runtime_error when
// the file is missing, shorter than its header, or ends in a partial record.
CorFile read_cor_file(const std::string& path);

// The name of the correlation file of two stations without units:
// "NAME1_NAME2_STAMP_LABEL.cor".
std::string cor_file_name(const std::string& name1, const std::string& name2, int64_t epoch,
                          const std::string& label);

// ---- schedules -------------------------------------------------------------------
// Each returns the text of one XML element; numbers are written so that
// they read back exactly.

// The whole schedule document around `body`.
std::string schedule_xml(const std::string& body);
// A process; `inner` is added inside it (definitions of its own).
std::string process_xml(const std::string& epoch, long length, const std::string& object,
                        const std::string& stations, const std::string& inner = "");
// A station at the geocentric position (x, y, z), metres.
std::string station_xml(char key, const std::string& name, const std::string& terminal, double x = 0.0,
                        double y = 0.0, double z = 0.0, const std::string& unit = "");
// A terminal; levels as written in the schedule ("-3.3359,-1.0,1.0,3.3359").
std::string terminal_xml(const std::string& name, uint32_t speed, int channels, int bits,
                         const std::string& levels);
// A clock model: epoch text, delay (s) and rate (s/s).
std::string clock_xml(char key, const std::string& epoch, double delay, double rate = 0.0);
// A stream: frequency in Hz (negative: lower sideband), channel from 1.
std::string stream_xml(const std::string& label, double frequency, int channel, int fft, int output);
// A source with its coordinate texts ("06h00m00.0", "+30d00'00.0").
std::string source_xml(const std::string& name, const std::string& ra, const std::string& dec);
