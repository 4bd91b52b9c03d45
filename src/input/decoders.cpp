// Sample decoders: one per terminal mode, so that the inner loop holds no
// test of the mode.  Each is an instance of one template whose bit positions
// are compile-time functions of the sample index.
#include <cstring>
#include <string_view>

#include "common/util.h"
#include "input/input.h"

namespace {

// Bits per sample B, channels C; INTERLEAVED selects the DOLK32 layout where
// each group of 4*B bits holds one sample of each of the four channels.
template <int B, int C, bool INTERLEAVED>
void decode(const uint32_t* words, float* out, int32_t n, int32_t channel, const float* level) {
    constexpr int S = 32 / (B * C);          // samples of one channel per word
    constexpr uint32_t mask = (1U << B) - 1U;
    if (n < S) return;
    const int32_t nwords = n / S;
    // Position of sample j of channel c, reduced modulo 32, so that any
    // channel index reads some field of the word (c mod C for the blocked
    // layouts).
    uint32_t base = INTERLEAVED ? static_cast<uint32_t>(channel) * B
                                : static_cast<uint32_t>(channel) * S * B;
    for (int32_t w = 0; w < nwords; w++) {
        const uint32_t word = words[w];
        float* o = out + static_cast<size_t>(w) * S;
        for (int j = 0; j < S; j++) {
            const uint32_t step = INTERLEAVED ? static_cast<uint32_t>(4 * j * B) : static_cast<uint32_t>(j * B);
            const uint32_t p = (base + step) & 31U;
            o[j] = level[(word >> p) & mask];
        }
    }
}

}  // namespace

void decode_1bit_1ch(const uint32_t* w, float* o, int32_t n, int32_t c, const float* l) { decode<1, 1, false>(w, o, n, c, l); }
void decode_1bit_2ch(const uint32_t* w, float* o, int32_t n, int32_t c, const float* l) { decode<1, 2, false>(w, o, n, c, l); }
void decode_1bit_4ch(const uint32_t* w, float* o, int32_t n, int32_t c, const float* l) { decode<1, 4, false>(w, o, n, c, l); }
void decode_1bit_8ch(const uint32_t* w, float* o, int32_t n, int32_t c, const float* l) { decode<1, 8, false>(w, o, n, c, l); }
void decode_1bit_16ch(const uint32_t* w, float* o, int32_t n, int32_t c, const float* l) { decode<1, 16, false>(w, o, n, c, l); }
void decode_2bit_1ch(const uint32_t* w, float* o, int32_t n, int32_t c, const float* l) { decode<2, 1, false>(w, o, n, c, l); }
void decode_2bit_2ch(const uint32_t* w, float* o, int32_t n, int32_t c, const float* l) { decode<2, 2, false>(w, o, n, c, l); }
void decode_2bit_4ch(const uint32_t* w, float* o, int32_t n, int32_t c, const float* l) { decode<2, 4, false>(w, o, n, c, l); }
void decode_2bit_8ch(const uint32_t* w, float* o, int32_t n, int32_t c, const float* l) { decode<2, 8, false>(w, o, n, c, l); }
void decode_2bit_16ch(const uint32_t* w, float* o, int32_t n, int32_t c, const float* l) { decode<2, 16, false>(w, o, n, c, l); }
void decode_dolk32_1bit_4ch(const uint32_t* w, float* o, int32_t n, int32_t c, const float* l) { decode<1, 4, true>(w, o, n, c, l); }
void decode_dolk32_2bit_4ch(const uint32_t* w, float* o, int32_t n, int32_t c, const float* l) { decode<2, 4, true>(w, o, n, c, l); }

SampleDecoder find_decoder(const Terminal& terminal) {
    // The name field need not end in a zero byte: search its 16 bytes only.
    const std::string_view name(terminal.name, strnlen(terminal.name, sizeof terminal.name));
    const bool dolk32 = name.find("DOLK32") != std::string_view::npos;
    if (terminal.bit == 1) {
        switch (terminal.channel) {
            case 1: return decode_1bit_1ch;
            case 2: return decode_1bit_2ch;
            case 4: return dolk32 ? decode_dolk32_1bit_4ch : decode_1bit_4ch;
            case 8: return decode_1bit_8ch;
            case 16: return decode_1bit_16ch;
        }
    } else if (terminal.bit == 2) {
        switch (terminal.channel) {
            case 1: return decode_2bit_1ch;
            case 2: return decode_2bit_2ch;
            case 4: return dolk32 ? decode_dolk32_2bit_4ch : decode_2bit_4ch;
            case 8: return decode_2bit_8ch;
            case 16: return decode_2bit_16ch;
        }
    }
    return nullptr;
}

SampleDecoder select_decoder(const Terminal& terminal) {
    SampleDecoder decoder = find_decoder(terminal);
    if (decoder == nullptr)
        fatal(stdout, "ZEMO3 :  unsupported terminal mode such as bit=%d channel=%d <%s:%d>\n",
              terminal.bit, terminal.channel, "ZEMO3", __LINE__);
    return decoder;
}
