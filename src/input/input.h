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
// with the unsupported-terminal-mode line.
SampleDecoder select_decoder(const Terminal& terminal);

// The second at whose start the file's first word was sampled: the stamp
// after the first "_" of the raw file name when it reads completely as
// "%Y%j%H%M%S", otherwise `scheduled_epoch`.
int64_t file_start_second(const std::string& raw_file_name, int64_t scheduled_epoch);

// Reader thread body (argument unused): opens every station's raw file and
// delivers each second's read window into the parity buffers.
void* reader_thread(void*);
