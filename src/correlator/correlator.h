// Correlation and output: the per-process driver, the correlation workers,
// the correlation files, and the phase tables with the spectrum kernels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/context.h"

// ---- phase tables and kernels ----------------------------------------------
// Complex arrays are interleaved floats (re, im), as fftwf_complex.

// Fills cos_table and sin_table: entry i at the angle 2*pi*i/256.
void init_phase_tables();

// out[b] = in[b] * exp(+2*pi*i*q_b/256), q_b the top 8 bits of
// phase + b*step (mod 2^32), for b = 0 .. count-1.  in and out distinct.
void rotate_spectrum(const float* in, float* out, uint32_t phase, uint32_t step, int32_t count);

// acc[b] += x[b] for b < 2*(count/2).  16-byte aligned arrays.
void accumulate_spectrum(const float* x, float* acc, int32_t count);

// acc[b] += x[b] * conj(y[b]) for b < 2*(count/2).  16-byte aligned arrays.
void accumulate_cross(const float* x, const float* y, float* acc, int32_t count);

// ---- correlation files -------------------------------------------------------
struct CorFileHeader {
    uint32_t magic;           // 0x3EA2F983
    uint32_t format;          // 0x01020000
    int32_t process_number;
    uint32_t speed;           // largest terminal speed of the process
    double frequency;         // Hz
    int32_t fft;
    int32_t record_count;     // output * length
    Station station1;
    Station station2;
    Source source;
    Clock clock1;
    Clock clock2;
};
static_assert(sizeof(CorFileHeader) == 256);
static_assert(offsetof(CorFileHeader, magic) == 0x00);
static_assert(offsetof(CorFileHeader, format) == 0x04);
static_assert(offsetof(CorFileHeader, process_number) == 0x08);
static_assert(offsetof(CorFileHeader, speed) == 0x0c);
static_assert(offsetof(CorFileHeader, frequency) == 0x10);
static_assert(offsetof(CorFileHeader, fft) == 0x18);
static_assert(offsetof(CorFileHeader, record_count) == 0x1c);
static_assert(offsetof(CorFileHeader, station1) == 0x20);
static_assert(offsetof(CorFileHeader, station2) == 0x50);
static_assert(offsetof(CorFileHeader, source) == 0x80);
static_assert(offsetof(CorFileHeader, clock1) == 0xa0);
static_assert(offsetof(CorFileHeader, clock2) == 0xd0);

struct CorRecordHeader {
    int32_t start_sec;
    int32_t start_nsec;
    int32_t end_sec;
    int32_t end_nsec;
    Apriori apriori1;
    Apriori apriori2;
    float effective_integration;  // seconds of samples correlated
    uint8_t reserved[12];
};
static_assert(sizeof(CorRecordHeader) == 128);
static_assert(offsetof(CorRecordHeader, start_sec) == 0x00);
static_assert(offsetof(CorRecordHeader, start_nsec) == 0x04);
static_assert(offsetof(CorRecordHeader, end_sec) == 0x08);
static_assert(offsetof(CorRecordHeader, end_nsec) == 0x0c);
static_assert(offsetof(CorRecordHeader, apriori1) == 0x10);
static_assert(offsetof(CorRecordHeader, apriori2) == 0x40);
static_assert(offsetof(CorRecordHeader, effective_integration) == 0x70);
static_assert(offsetof(CorRecordHeader, reserved) == 0x74);

// Name of the correlation file of pair (j, k) and stream s of the process.
std::string correlation_file_name(int j, int k, int s);

// True when every pair and stream of the process has a correlation file
// name of its own; otherwise false with one error line (for standard
// error; the process is to be skipped before any file is created).
bool correlation_names_unique(std::string* message);

// Creates every correlation file of the process with its header.
void create_correlation_files();

// Appends the current output period's record to every file of the stream.
void append_correlation_records();

// ---- correlation worker and driver ------------------------------------------
// Correlation worker body; the argument is the worker index w as a pointer.
void* correlation_worker(void* w);

// Checks, before anything of the process is printed or created, that its
// configuration can be correlated: every terminal mode has a decoder, a
// bit rate below 2^32 and at least one sample word per second; every stream
// with output periods takes each station's samples from one of that
// station's terminal channels and has fft >= 2, fft a multiple of every
// station's samples per word, and N * fft * output below 2^32.  Prints one
// line and returns false otherwise.
bool process_can_run();

// Correlates one process from its first second to its last.
void run_process(Process process);
