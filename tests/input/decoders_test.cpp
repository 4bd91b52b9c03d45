// Sample decoders and the decoder choice.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "input/input.h"
#include "test_support.h"

namespace {

// One decoder under test, with the sample width in bits, the channels packed into each 32-bit
// word, and whether samples are interleaved across channels; reference_sample rebuilds the
// expected output from these three values alone.
struct Mode {
    const char* name;
    SampleDecoder decoder;
    int bit;
    int channels;
    bool interleaved;
};

// The twelve decoders the tests run. The two interleaved entries are the only ones with the flag
// set, and both have four channels, which is why reference_sample can use a fixed stride of 4.
const Mode kModes[] = {
    {"1bit_1ch", decode_1bit_1ch, 1, 1, false},
    {"1bit_2ch", decode_1bit_2ch, 1, 2, false},
    {"1bit_4ch", decode_1bit_4ch, 1, 4, false},
    {"1bit_8ch", decode_1bit_8ch, 1, 8, false},
    {"1bit_16ch", decode_1bit_16ch, 1, 16, false},
    {"2bit_1ch", decode_2bit_1ch, 2, 1, false},
    {"2bit_2ch", decode_2bit_2ch, 2, 2, false},
    {"2bit_4ch", decode_2bit_4ch, 2, 4, false},
    {"2bit_8ch", decode_2bit_8ch, 2, 8, false},
    {"2bit_16ch", decode_2bit_16ch, 2, 16, false},
    {"dolk32_1bit_4ch", decode_dolk32_1bit_4ch, 1, 4, true},
    {"dolk32_2bit_4ch", decode_dolk32_2bit_4ch, 2, 4, true},
};

// No level table in these tests holds this value, so an output slot that still has it was not
// written by the decoder.
constexpr float kUntouched = 12345.0f;

// Sample i of channel c, straight from the layout rule: word i / S, sample
// j = i % S within it, at bit position p mod 32 (p as a mathematical integer,
// so negative channels wrap like any other).
float reference_sample(const std::vector<uint32_t>& words, const Mode& m, int64_t c, int64_t i,
                       const float* level) {
    // Samples per channel in one word. For example, 2 bits × 4 channels gives 32 / 8 = 4, while 2
    // bits × 16 channels gives 1.
    const int64_t s = 32 / (m.bit * m.channels);
    const int64_t j = i % s;
    // Plain layout gives each channel a block of s fields: 2-bit 4-channel, c = 1, j = 2 gives (4
    // + 2) × 2 = 12. Interleaved layout takes field c of group j instead: (8 + 1) × 2 = 18.
    const int64_t p = m.interleaved ? (4 * j + c) * m.bit : (c * s + j) * m.bit;
    // The double modulo keeps q in 0..31 for negative p; for example, p = -2 gives (-2 + 32) % 32
    // = 30. p is computed in 64 bits, so c = INT32_MIN cannot overflow.
    const int q = static_cast<int>(((p % 32) + 32) % 32);
    const uint32_t word = words[static_cast<size_t>(i / s)];
    uint32_t code = (word >> q) & 1U;
    // For 2-bit modes p is even, so q + 1 is at most 31. The lower bit of the pair is the low bit
    // of the level index.
    if (m.bit == 2) code += 2 * ((word >> (q + 1)) & 1U);
    return level[code];
}

// Decodes into a buffer of `size` slots pre-filled with kUntouched, so callers can see which slots
// were written.
std::vector<float> run(const Mode& m, const std::vector<uint32_t>& words, int32_t n, int32_t c,
                       const float* level, size_t size) {
    std::vector<float> out(size, kUntouched);
    m.decoder(words.data(), out.data(), n, c, level);
    return out;
}

// Each mode is checked at each listed channel against reference_sample on 24 random words, plus
// eight guard slots past the end.
TEST(Decoders, EveryModeAndChannelMatchesTheLayoutRule) {
    // A fixed seed makes any failure repeat from run to run.
    std::mt19937 random(7);
    std::vector<uint32_t> words(24);
    for (auto& w : words) w = static_cast<uint32_t>(random());
    const float level2[4] = {-3.5f, -1.25f, 0.75f, 2.5f};
    // 1-bit samples must never reach levels 2 and 3.
    const float level1[4] = {-1.5f, 1.5f, 99.0f, 99.0f};
    // The list covers channels within range, at and beyond the channel count, negatives, and both
    // int32 extremes, so index wrapping is tested without overflow.
    const std::vector<int32_t> channels = {0, 1, 2, 3, 4, 5, 7, 8, 15, 16, 17, 31, 32, 33,
                                           -1, -2, -3, -5, -16, -17, INT32_MAX, INT32_MIN};
    for (const Mode& m : kModes) {
        const float* level = m.bit == 2 ? level2 : level1;
        const int32_t s = 32 / (m.bit * m.channels);
        // n is always a whole number of words: 1-bit 1-channel gives 32 × 24 = 768 samples, and
        // 2-bit 16-channel gives 24.
        const int32_t n = s * static_cast<int32_t>(words.size());
        for (int32_t c : channels) {
            std::vector<float> out = run(m, words, n, c, level, n + 8);
            for (int32_t i = 0; i < n; i++)
                ASSERT_EQ(out[i], reference_sample(words, m, c, i, level))
                    << m.name << " channel " << c << " sample " << i;
            // The guard slots prove the decoder stops at n.
            for (int32_t i = n; i < n + 8; i++) ASSERT_EQ(out[i], kUntouched) << m.name;
        }
    }
}

// The vectorised decoders against the layout rule, bit for bit: runs of 1 to
// 40 words (so that the eight-sample steps leave tails of every length),
// words and output starting off any vector boundary, and levels whose bits
// must be copied unchanged (a negative zero and a NaN with a payload).
TEST(Decoders, AnyRunLengthAndStartMatchesTheLayoutRuleBitForBit) {
    std::mt19937 random(2026);
    uint32_t nan_bits = 0x7fc12345u;
    float nan;
    // memcpy gives the float the exact bit pattern, payload included.
    std::memcpy(&nan, &nan_bits, sizeof nan);
    const float level[4] = {-0.0f, nan, 0.3333333f, -7.0e-30f};
    std::vector<uint32_t> storage(48);
    for (const Mode& m : kModes) {
        const int32_t s = 32 / (m.bit * m.channels);
        for (int32_t nwords = 1; nwords <= 40; nwords++) {
            // Shifting both the input and output pointers by the same number of words moves them
            // off any vector alignment.
            for (int shift : {0, 1, 3}) {
                for (auto& w : storage) w = static_cast<uint32_t>(random());
                // The run starts `shift` words into the storage.
                const std::vector<uint32_t> words(storage.begin() + shift, storage.begin() + shift + nwords);
                // random() % 7 - 2 gives channels -2 through 4, so small negatives and wrapped
                // indices also appear here.
                const int32_t c = static_cast<int32_t>(random() % 7) - 2;
                const int32_t n = s * nwords;
                std::vector<float> out(static_cast<size_t>(n) + 8, kUntouched);
                // The decoder reads in place from storage; `words` is a copy of the same values
                // for the reference.
                m.decoder(storage.data() + shift, out.data() + shift, n, c, level);
                for (int32_t i = 0; i < n; i++) {
                    const float want = reference_sample(words, m, c, i, level);
                    // memcmp compares bits. Float == would fail on the NaN and would accept +0.0
                    // in place of -0.0.
                    ASSERT_EQ(0, std::memcmp(&out[static_cast<size_t>(shift + i)], &want, sizeof want))
                        << m.name << " words " << nwords << " shift " << shift << " channel " << c
                        << " sample " << i;
                }
                // Slots before the shifted start must stay untouched, as must those after shift +
                // n.
                for (int i = 0; i < shift; i++) ASSERT_EQ(out[static_cast<size_t>(i)], kUntouched) << m.name;
                for (size_t i = static_cast<size_t>(shift + n); i < out.size(); i++)
                    ASSERT_EQ(out[i], kUntouched) << m.name;
            }
        }
    }
}

TEST(Decoders, OnlyWholeWordsAreDecoded) {
    // With every bit set, each decoded slot gets a level other than kUntouched, so written and
    // unwritten slots are told apart.
    const std::vector<uint32_t> words = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    const float level[4] = {-3.0f, -1.0f, 1.0f, 3.0f};
    for (const Mode& m : kModes) {
        const int32_t s = 32 / (m.bit * m.channels);
        // n one short of two words, n smaller than one word, and bad counts.
        struct Case { int32_t n; int32_t written; };
        // For 2-bit 4-channel (s = 4), n = 7 must write only the 4 samples of the first word; n =
        // 3, 0, -1 and -4 must write nothing.
        const Case cases[] = {{2 * s - 1, s}, {s - 1, 0}, {0, 0}, {-1, 0}, {-s, 0}};
        for (const Case& k : cases) {
            std::vector<float> out = run(m, words, k.n, 0, level, 3 * s);
            for (int32_t i = 0; i < 3 * s; i++) {
                if (i < k.written)
                    EXPECT_NE(out[i], kUntouched) << m.name << " n " << k.n << " i " << i;
                else
                    EXPECT_EQ(out[i], kUntouched) << m.name << " n " << k.n << " i " << i;
            }
        }
    }
}

TEST(Decoders, ListedWords) {
    const float level[4] = {-3.0f, -1.0f, 1.0f, 3.0f};
    const std::vector<uint32_t> e4 = {0xE4u};
    std::vector<float> out(4);

    // 0xE4 holds the 2-bit fields 0, 1, 2, 3 from bit 0 upward, so channel 0 reads them in order.
    // Channel 1 reads bits 8..15, which are zero.
    decode_2bit_4ch(e4.data(), out.data(), 4, 0, level);
    EXPECT_EQ(out, (std::vector<float>{-3.0f, -1.0f, 1.0f, 3.0f}));
    decode_2bit_4ch(e4.data(), out.data(), 4, 1, level);
    EXPECT_EQ(out, (std::vector<float>{-3.0f, -3.0f, -3.0f, -3.0f}));

    // Interleaved twin: the first sample of channel c is field c of byte 0.
    for (int c = 0; c < 4; c++) {
        decode_dolk32_2bit_4ch(e4.data(), out.data(), 4, c, level);
        // Later samples of each channel come from bytes 1 to 3, which are zero.
        EXPECT_EQ(out, (std::vector<float>{level[c], -3.0f, -3.0f, -3.0f})) << c;
    }

    const float level1[4] = {-1.0f, 1.0f, 0.0f, 0.0f};
    const std::vector<uint32_t> one = {1u};
    std::vector<float> out32(32);
    // Only bit 0 is set, so sample 0 maps to level1[1] and the other 31 samples map to level1[0].
    decode_1bit_1ch(one.data(), out32.data(), 32, 0, level1);
    EXPECT_EQ(out32[0], 1.0f);
    for (int i = 1; i < 32; i++) EXPECT_EQ(out32[i], -1.0f) << i;

    // 1-bit 16 channels, channel 3: bits 6 and 7 of each word.
    const std::vector<uint32_t> bits67 = {0x40u, 0x80u};
    // Here s = 2, so channel 3 uses bits 6 and 7. Word 0x40 gives 1 then -1, and word 0x80 gives
    // -1 then 1.
    decode_1bit_16ch(bits67.data(), out.data(), 4, 3, level1);
    EXPECT_EQ(out, (std::vector<float>{1.0f, -1.0f, -1.0f, 1.0f}));

    // 2-bit 16 channels: one sample per word.
    const std::vector<uint32_t> per_word = {0x0u, 0x1u, 0x2u, 0x3u};
    // Here s = 1 and channel 0 takes bits 0 and 1, so the four words give codes 0 to 3.
    decode_2bit_16ch(per_word.data(), out.data(), 4, 0, level);
    EXPECT_EQ(out, (std::vector<float>{-3.0f, -1.0f, 1.0f, 3.0f}));
}

TEST(Decoders, ChannelIndexWrapsToTheWord) {
    const float level1[4] = {-1.0f, 1.0f, 0.0f, 0.0f};
    // 1-bit 4 channels: channel k holds byte k; only channel 1 has ones.
    const std::vector<uint32_t> channel1 = {0x0000FF00u};
    const std::vector<uint32_t> channel3 = {0xFF000000u};
    std::vector<float> out(8);
    // With s = 8, channel 5 starts at bit 40, which wraps to 8, so it reads channel 1's byte.
    // Channel -1 starts at bit -8, which wraps to 24, so it reads byte 3.
    decode_1bit_4ch(channel1.data(), out.data(), 8, 5, level1);
    EXPECT_EQ(out, std::vector<float>(8, 1.0f));
    decode_1bit_4ch(channel3.data(), out.data(), 8, -1, level1);
    EXPECT_EQ(out, std::vector<float>(8, 1.0f));

    // One-channel decoders read their only channel whatever the index.
    const std::vector<uint32_t> pattern = {0x9C3A5F0Eu};
    std::vector<float> expected(32), got(32);
    // With one channel, p = 32c + j, and p mod 32 is j for any c. The 2-bit case below likewise
    // gives 32c + 2j.
    decode_1bit_1ch(pattern.data(), expected.data(), 32, 0, level1);
    for (int32_t c : {1, 7, -1, 1000, INT32_MIN}) {
        decode_1bit_1ch(pattern.data(), got.data(), 32, c, level1);
        EXPECT_EQ(got, expected) << c;
    }
    const float level[4] = {-3.0f, -1.0f, 1.0f, 3.0f};
    std::vector<float> expected2(16), got2(16);
    decode_2bit_1ch(pattern.data(), expected2.data(), 16, 0, level);
    for (int32_t c : {1, -3, 77}) {
        decode_2bit_1ch(pattern.data(), got2.data(), 16, c, level);
        EXPECT_EQ(got2, expected2) << c;
    }
}

Terminal terminal(const char* name, int bit, int channel) {
    Terminal t{};
    // A name as long as the field fills it with no zero byte after it. Shorter names stay
    // zero-terminated because t{} cleared the field.
    std::memcpy(t.name, name, std::min(std::strlen(name), sizeof t.name));
    t.bit = bit;
    t.channel = channel;
    return t;
}

TEST(DecoderChoice, ByTypeBitAndChannel) {
    struct Case { const char* name; int bit; int channel; SampleDecoder expected; };
    // The interleaved decoders are expected only for 4 channels and a name containing "DOLK32"
    // anywhere, matched case-sensitively. "dolk32", "DOLK3" and "DOLK" fall back to the plain
    // decoders.
    const Case cases[] = {
        {"K5", 1, 1, decode_1bit_1ch},          {"K5", 1, 2, decode_1bit_2ch},
        {"K5", 1, 4, decode_1bit_4ch},          {"K5", 1, 8, decode_1bit_8ch},
        {"K5", 1, 16, decode_1bit_16ch},        {"K5", 2, 1, decode_2bit_1ch},
        {"K5", 2, 2, decode_2bit_2ch},          {"K5", 2, 4, decode_2bit_4ch},
        {"K5", 2, 8, decode_2bit_8ch},          {"K5", 2, 16, decode_2bit_16ch},
        {"DOLK32", 1, 1, decode_1bit_1ch},      {"DOLK32", 1, 2, decode_1bit_2ch},
        {"DOLK32", 1, 4, decode_dolk32_1bit_4ch}, {"DOLK32", 1, 8, decode_1bit_8ch},
        {"DOLK32", 1, 16, decode_1bit_16ch},    {"DOLK32", 2, 1, decode_2bit_1ch},
        {"DOLK32", 2, 2, decode_2bit_2ch},      {"DOLK32", 2, 4, decode_dolk32_2bit_4ch},
        {"DOLK32", 2, 8, decode_2bit_8ch},      {"DOLK32", 2, 16, decode_2bit_16ch},
        {"xDOLK32y", 2, 4, decode_dolk32_2bit_4ch},
        {"ADS-DOLK32", 1, 4, decode_dolk32_1bit_4ch},
        {"dolk32", 2, 4, decode_2bit_4ch},
        {"DOLK3", 2, 4, decode_2bit_4ch},
        {"DOLK", 1, 4, decode_1bit_4ch},
        // All 16 bytes used, no zero byte after the name.
        {"ABCDEFGHIJDOLK32", 2, 4, decode_dolk32_2bit_4ch},
        {"ABCDEFGHIJKDOLK3", 2, 4, decode_2bit_4ch},
    };
    for (const Case& k : cases) {
        const Terminal t = terminal(k.name, k.bit, k.channel);
        // Both lookups must agree on every supported mode.
        EXPECT_EQ(select_decoder(t), k.expected) << k.name << " " << k.bit << "/" << k.channel;
        EXPECT_EQ(find_decoder(t), k.expected) << k.name;
    }
}

TEST(DecoderChoice, UnsupportedModesHaveNoDecoder) {
    for (int bit : {0, 3, 4, -1})
        for (int channel : {1, 4}) EXPECT_EQ(find_decoder(terminal("K5", bit, channel)), nullptr);
    for (int channel : {0, 3, 5, 32, -4})
        for (int bit : {1, 2}) {
            EXPECT_EQ(find_decoder(terminal("K5", bit, channel)), nullptr);
            EXPECT_EQ(find_decoder(terminal("DOLK32", bit, channel)), nullptr);
        }
}

// Unlike find_decoder, select_decoder must end the program with code 1 on an unsupported mode.
TEST(DecoderChoiceDeathTest, UnsupportedModeEndsTheProgram) {
    struct Case { const char* name; int bit; int channel; const char* line; };
    const Case cases[] = {
        {"K5", 2, 32, "bit=2 channel=32"},
        {"K5", 4, 1, "bit=4 channel=1"},
        {"DOLK32", 1, 3, "bit=1 channel=3"},
    };
    for (const Case& k : cases) {
        const Terminal t = terminal(k.name, k.bit, k.channel);
        // EXPECT_EXIT matches stderr, hence the stdout redirect above. The anchored regex requires
        // exactly this one line, with any number after the tag.
        const std::string regex = std::string("^ZEMO3 :  unsupported terminal mode such as ") + k.line +
                                  " <ZEMO3:[0-9]+>\n$";
        EXPECT_EXIT(
            {
                redirect_stdout_to_stderr();
                select_decoder(t);
            },
            testing::ExitedWithCode(1), regex);
    }
}

}  // namespace
