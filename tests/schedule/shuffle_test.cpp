// Bit shuffle lists and the byte-wise lookup tables built from them.
#include <random>

#include "schedule_fixture.h"

namespace {

// The word through station i's four lookup tables, as the reader applies it.
uint32_t through_tables(int i, uint32_t w) {
    // Each table maps one byte of the word to the output bits that byte feeds, so the four lookups
    // ORed together give the whole shuffled word without a loop over bits.
    const auto& t = ctx.shuffle_lookup[i];
    return t[0][w & 255] | t[1][(w >> 8) & 255] | t[2][(w >> 16) & 255] | t[3][w >> 24];
}

// The word whose bit k is bit (perm[k] mod 32) of w.
uint32_t by_definition(const int32_t perm[32], uint32_t w) {
    // Masking with 31 wraps any number into a bit index: -1 reads bit 31, 32 reads bit 0 and 33
    // reads bit 1.
    uint32_t out = 0;
    for (int k = 0; k < 32; k++)
        if ((w >> (static_cast<uint32_t>(perm[k]) & 31u)) & 1u) out |= 1u << k;
    return out;
}

// Checks the lookup-table invariant of station i on random words.
void expect_invariant(int i, uint32_t seed) {
    // The fixed seed makes the 20000 words the same on every run; ASSERT stops at the first
    // mismatch and prints that word in hex.
    std::mt19937 gen(seed);
    for (int n = 0; n < 20000; n++) {
        uint32_t w = gen();
        ASSERT_EQ(through_tables(i, w), by_definition(ctx.shuffle_perms[i], w)) << std::hex << w;
    }
}

std::string list_of(const std::vector<int>& numbers, const char* separator = ",") {
    std::string s;
    for (size_t k = 0; k < numbers.size(); k++) s += (k ? separator : "") + std::to_string(numbers[k]);
    return s;
}

// Both ends are included and the step follows the direction, so counting(31, 0) gives 32 numbers,
// 31 down to 0.
std::vector<int> counting(int from, int to) {
    std::vector<int> v;
    for (int x = from; from <= to ? x <= to : x >= to; x += from <= to ? 1 : -1) v.push_back(x);
    return v;
}

}  // namespace

class ShuffleTest : public ScheduleTest {
protected:
    // Parses the good schedule with a shuffle for station B (index 1).
    int parse_with(const std::string& list) {
        Sched s;
        // xml() puts extra between the streams and the process, so the shuffle sits directly under
        // the root.
        s.extra = "<shuffle key='B'>" + list + "</shuffle>";
        load(s);
        return parse();
    }
};

TEST_F(ShuffleTest, ListsAndTheirPermutations) {
    struct Case { const char* what; std::string list; uint32_t in, out; };
    std::vector<int> dup = counting(31, 0);
    dup[31] = 5;  // output bit 0 from stored bit 5, as output bit 5; bit 0 dropped
    std::vector<int> wrap = counting(31, 0);
    wrap[0] = -1;  // output bit 31 from bit 31
    wrap[31] = 32;  // output bit 0 from bit 0
    wrap[30] = 33;  // output bit 1 from bit 1
    // The first number of a list lands at bit 31, so 31 down to 0 is the identity and 0 up to 31
    // reverses the word: 0x1 becomes 0x80000000.
    const Case cases[] = {
        {"identity written out", list_of(counting(31, 0)), 0x12345678u, 0x12345678u},
        {"reversal", list_of(counting(0, 31)), 0x00000001u, 0x80000000u},
        {"reversal, top bit", list_of(counting(0, 31)), 0x80000000u, 0x00000001u},
        {"blanks before numbers", list_of(counting(0, 31), ", "), 0x0000000fu, 0xf0000000u},
        {"33 numbers, the last ignored", list_of(counting(0, 31)) + ",7", 0x00000003u, 0xc0000000u},
        {"trailing text", list_of(counting(0, 31)) + " etc", 0x00000003u, 0xc0000000u},
        {"a bit named twice", list_of(dup), 0x00000020u, 0x00000021u},
        {"a bit left out", list_of(dup), 0x00000001u, 0x00000000u},
        {"numbers beyond 0..31", list_of(wrap), 0x80000003u, 0x80000003u},
    };
    // Every case loads and parses afresh, then checks its own word and the invariant, using that
    // word as the seed.
    for (const Case& c : cases) {
        ASSERT_EQ(parse_with(c.list), 0) << c.what << err;
        EXPECT_EQ(through_tables(1, c.in), c.out) << c.what;
        expect_invariant(1, c.in);
    }
    // Reversal stores perm[k] = 31 - k, so list position idx goes to bit 31 - idx.
    ASSERT_EQ(parse_with(list_of(counting(0, 31))), 0);
    for (int k = 0; k < 32; k++) EXPECT_EQ(ctx.shuffle_perms[1][k], 31 - k);
    ASSERT_EQ(parse_with(list_of(wrap)), 0);
    EXPECT_EQ(ctx.shuffle_perms[1][31], -1);  // kept as written
    EXPECT_EQ(ctx.shuffle_perms[1][0], 32);
}

TEST_F(ShuffleTest, ShortOrMalformedListsAreRefused) {
    const std::string expect = "ZEMO3 : [ERROR] shuffle[B]  -> not assigned <schedule:L>\n";
    std::string blank_before_comma = list_of(counting(31, 0));
    // Puts a blank before the first comma, giving "31 ,30,...".
    blank_before_comma.insert(blank_before_comma.find(','), " ");
    for (const std::string& list :
         {list_of(counting(30, 0)), blank_before_comma, std::string(""), list_of(counting(31, 16)) + "\n" +
                                                                            list_of(counting(15, 0))}) {
        // The last list has no comma between 16 and 15, only a newline; all four lists are refused
        // with the same message once its line number is masked.
        EXPECT_EQ(parse_with(list), -1) << list;
        EXPECT_EQ(without_line(err), expect) << list;
    }
}

// An absent shuffle and a shuffle named twice for the same key both leave every station on the
// identity, with nothing on standard error.
TEST_F(ShuffleTest, NoShuffleOrTwoGiveTheIdentity) {
    for (const std::string& extra :
         {std::string(""), "<shuffle key='A'>" + list_of(counting(0, 31)) + "</shuffle>"
                               "<shuffle key='A'>" + list_of(counting(0, 31)) + "</shuffle>"}) {
        Sched s;
        s.extra = extra;
        load(s);
        ASSERT_EQ(parse(), 0) << err;
        EXPECT_EQ(err, "");
        for (int i = 0; i < 2; i++) {
            for (int k = 0; k < 32; k++) EXPECT_EQ(ctx.shuffle_perms[i][k], k);
            expect_invariant(i, 7);
        }
    }
}

TEST(ShuffleLookup, InvariantOnRandomPermutationsTouchesOnlyItsStation) {
    // Built directly from shuffle_perms, without a schedule: station 2 gets the identity first,
    // then station 5 is rebuilt twenty times from numbers in -40..70, many of them outside 0..31.
    reset_context();
    std::mt19937 gen(42);
    std::uniform_int_distribution<int32_t> any_bit(-40, 70);
    for (int k = 0; k < 32; k++) ctx.shuffle_perms[2][k] = k;
    build_shuffle_lookup(2);
    for (int round = 0; round < 20; round++) {
        for (int k = 0; k < 32; k++) ctx.shuffle_perms[5][k] = any_bit(gen);
        build_shuffle_lookup(5);
        expect_invariant(5, static_cast<uint32_t>(round));
    }
    expect_invariant(2, 3);  // another station's tables are left as they were
    // The identity table returns a sample word unchanged.
    EXPECT_EQ(through_tables(2, 0xdeadbeefu), 0xdeadbeefu);
}
