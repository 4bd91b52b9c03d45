// Helpers shared by every subsystem: the fatal-error path, time texts and
// the processor features that choose the vector code.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

// Prints one formatted message to `stream`, flushes standard output and
// standard error and ends the whole program at once with exit status 1,
// from whatever thread calls it.
[[noreturn]] void fatal(FILE* stream, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Held by the thread that writes a correlation file, from opening it to
// closing it.  fatal() takes it too before it ends the program, so that an
// error met on another thread (the reader, a worker) waits until the
// header or record being written is whole.  Recursive: the writing thread
// itself may end the program while it holds it.
struct FileWriteGuard {
    FileWriteGuard();
    ~FileWriteGuard();
    FileWriteGuard(const FileWriteGuard&) = delete;
    FileWriteGuard& operator=(const FileWriteGuard&) = delete;
};

// Whether the processor runs AVX2 / AVX-512F instructions (false off
// x86-64).  The vector kernels and decoders are chosen by these at run time.
bool cpu_has_avx2();
bool cpu_has_avx512f();

// printf into a std::string, never cut.
std::string strprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The Unix second t broken down as UTC and formatted with strftime.
std::string utc_text(int64_t t, const char* format);

// "%Y/%j %H:%M:%S", the time text of logs, summaries and delay-file names.
inline std::string time_text(int64_t t) { return utc_text(t, "%Y/%j %H:%M:%S"); }

// "%Y%j%H%M%S", the 13-digit stamp of raw and correlation file names.
inline std::string stamp_text(int64_t t) { return utc_text(t, "%Y%j%H%M%S"); }

// Reads a time in the form "%Y/%j %H:%M:%S" (text after the seconds is
// ignored) as UTC Unix seconds.  Returns false when the text does not match
// or names no real time: a day beyond its year's length (366 of a common
// year) or seconds beyond 59.
bool parse_time_text(const std::string& text, int64_t* t);
