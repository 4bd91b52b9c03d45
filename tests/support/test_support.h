// Shared test support: scratch directories, files, and running the program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
};

// Runs the zemo3 executable with `args` in the working directory `cwd`
// (empty: the current one) and collects its output.
RunResult run_zemo3(const std::vector<std::string>& args, const std::string& cwd = "");
