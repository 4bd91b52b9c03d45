// Sample decoders: one per terminal mode, so that the inner loop holds no
// test of the mode.  Each is an instance of one template whose bit positions
// are functions of the sample index fixed for the call; on x86-64 with AVX2
// eight samples are decoded per step without a branch per sample.
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <string_view>

#include "common/util.h"
#include "input/input.h"

namespace {

// Bits per sample B, channels C; INTERLEAVED selects the DOLK32 layout where
// each group of 4*B bits holds one sample of each of the four channels.
// Position of sample j of channel c, reduced modulo 32, so that any channel
// index reads some field of the word (c mod C for the blocked layouts).
template <int B, int C, bool INTERLEAVED>
constexpr uint32_t position(uint32_t channel, int j) {
    constexpr int S = 32 / (B * C);
    const uint32_t base = INTERLEAVED ? channel * B : channel * S * B;
    const uint32_t step = INTERLEAVED ? static_cast<uint32_t>(4 * j * B) : static_cast<uint32_t>(j * B);
    return (base + step) & 31U;
}

// Samples [from, to) of the run (from and to multiples of nothing in
// particular), word by word: sample q is sample q mod S of word q / S.
template <int B, int C, bool INTERLEAVED>
void decode_scalar(const uint32_t* words, float* out, int64_t from, int64_t to, int32_t channel,
                   const float* level) {
    constexpr int S = 32 / (B * C);
    constexpr uint32_t mask = (1U << B) - 1U;
    for (int64_t q = from; q < to; q++) {
        const uint32_t p = position<B, C, INTERLEAVED>(static_cast<uint32_t>(channel), static_cast<int>(q % S));
        out[q] = level[(words[q / S] >> p) & mask];
    }
}

#if defined(__x86_64__)
// Eight samples per step: every lane shifts its word by its sample's bit
// position, masks the code and picks level[code] from a register that holds
// the four levels (a permutation: the float is copied unchanged).  With S >=
// 8 samples per word the eight lanes share one word; with fewer, lane l
// takes word l / S of the step's 8 / S words, loaded exactly (no word past
// the run is touched).  Returns the number of samples done, a multiple of 8.
template <int B, int C, bool INTERLEAVED>
__attribute__((target("avx2"))) int64_t decode_avx2(const uint32_t* words, float* out, int64_t samples,
                                                    int32_t channel, const float* level) {
    constexpr int S = 32 / (B * C);
    const __m256 levels = _mm256_setr_ps(level[0], level[1], level[B == 2 ? 2 : 0], level[B == 2 ? 3 : 1],
                                         level[0], level[1], level[B == 2 ? 2 : 0], level[B == 2 ? 3 : 1]);
    const __m256i mask = _mm256_set1_epi32((1 << B) - 1);
    const uint32_t c = static_cast<uint32_t>(channel);
    int64_t q = 0;
    if constexpr (S >= 8) {
        constexpr int V = S / 8;   // vectors per word
        __m256i shift[V];
        for (int v = 0; v < V; v++) {
            alignas(32) uint32_t p[8];
            for (int l = 0; l < 8; l++) p[l] = position<B, C, INTERLEAVED>(c, 8 * v + l);
            shift[v] = _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
        }
        const int64_t nwords = samples / S;
        for (int64_t w = 0; w < nwords; w++) {
            const __m256i word = _mm256_set1_epi32(static_cast<int>(words[w]));
            for (int v = 0; v < V; v++) {
                const __m256i code = _mm256_and_si256(_mm256_srlv_epi32(word, shift[v]), mask);
                _mm256_storeu_ps(out + w * S + 8 * v, _mm256_permutevar8x32_ps(levels, code));
            }
        }
        q = nwords * S;
    } else {
        constexpr int K = 8 / S;   // words per step
        alignas(32) uint32_t p[8], lane_word[8];
        for (int l = 0; l < 8; l++) {
            p[l] = position<B, C, INTERLEAVED>(c, l % S);
            lane_word[l] = static_cast<uint32_t>(l / S);
        }
        const __m256i shift = _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i spread = _mm256_load_si256(reinterpret_cast<const __m256i*>(lane_word));
        for (; q + 8 <= samples; q += 8) {
            const uint32_t* w = words + q / S;
            __m256i loaded;
            if constexpr (K == 2)
                loaded = _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w)));
            else if constexpr (K == 4)
                loaded = _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w)));
            else
                loaded = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
            const __m256i word = _mm256_permutevar8x32_epi32(loaded, spread);
            const __m256i code = _mm256_and_si256(_mm256_srlv_epi32(word, shift), mask);
            _mm256_storeu_ps(out + q, _mm256_permutevar8x32_ps(levels, code));
        }
    }
    return q;
}
#endif

// Decodes the n / S whole words of the run: out[0 .. n - n % S - 1].
template <int B, int C, bool INTERLEAVED>
void decode(const uint32_t* words, float* out, int32_t n, int32_t channel, const float* level) {
    constexpr int S = 32 / (B * C);          // samples of one channel per word
    if (n < S) return;
    const int64_t samples = static_cast<int64_t>(n / S) * S;
    int64_t done = 0;
#if defined(__x86_64__)
    if (cpu_has_avx2()) done = decode_avx2<B, C, INTERLEAVED>(words, out, samples, channel, level);
#endif
    decode_scalar<B, C, INTERLEAVED>(words, out, done, samples, channel, level);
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
