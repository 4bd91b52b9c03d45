// Station data input: the reader thread and the sample decoders.
#pragma once

#include <cstdint>
#include <string>

#include "common/context.h"

// Turns n samples of channel `channel` (from 0) of a run of sample words into
// floats, one per sample in time order, through the terminal's level table.
// Only whole words are decoded: out[n - n % S ..] is left as it was.
using SampleDecoder = void (*)(const uint32_t* words, float* out, int32_t n, int32_t channel,
                               const float* level);

void decode_1bit_1ch(const uint32_t*, float*, int32_t, int32_t, const float*);
void decode_1bit_2ch(const uint32_t*, float*, int32_t, int32_t, const float*);
void decode_1bit_4ch(const uint32_t*, float*, int32_t, int32_t, const float*);
void decode_1bit_8ch(const uint32_t*, float*, int32_t, int32_t, const float*);
void decode_1bit_16ch(const uint32_t*, float*, int32_t, int32_t, const float*);
void decode_2bit_1ch(const uint32_t*, float*, int32_t, int32_t, const float*);
void decode_2bit_2ch(const uint32_t*, float*, int32_t, int32_t, const float*);
void decode_2bit_4ch(const uint32_t*, float*, int32_t, int32_t, const float*);
void decode_2bit_8ch(const uint32_t*, float*, int32_t, int32_t, const float*);
void decode_2bit_16ch(const uint32_t*, float*, int32_t, int32_t, const float*);
void decode_dolk32_1bit_4ch(const uint32_t*, float*, int32_t, int32_t, const float*);
void decode_dolk32_2bit_4ch(const uint32_t*, float*, int32_t, int32_t, const float*);

// The decoder for a terminal's mode, or nullptr when no decoder supports it.
SampleDecoder find_decoder(const Terminal& terminal);

// The decoder for a terminal's mode; an unsupported mode ends the program
// with the unsupported-terminal-mode line.  The configuration check refuses
// such a process before any worker runs, so that exit is a guard.
SampleDecoder select_decoder(const Terminal& terminal);

// The second (Unix, UTC) at whose start the file's first word was sampled:
// the stamp after the first "_" of the raw file name when the 13 characters
// there are digits, not followed by a further digit, that form a valid
// "%Y%j%H%M%S" time (day 001 to 365, or 366 in a leap year; hour 00-23;
// minute and second 00-59); otherwise `scheduled_epoch`, the process epoch
// as the schedule gives it.
int64_t file_start_second(const std::string& raw_file_name, int64_t scheduled_epoch);

// Bytes of each of a station's two raw buffers, for W words per second:
// W * 4.0 * 1.05 + 4096 in double precision, truncated.  Holds the longest
// read window (1.05 s, at most 1.05 * W + 1 whole words).
uint64_t raw_buffer_bytes(uint32_t words_per_second);

// Reader thread body (argument unused): opens every station's raw file and
// delivers each second's read window into the parity buffers.
void* reader_thread(void*);
