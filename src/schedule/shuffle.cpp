// Bit shuffles: a station's permutation of the 32 bits of its sample words
// and the four byte-wise lookup tables through which the reader applies it.
#include <cstdlib>
#include <cstring>

#include "common/util.h"
#include "schedule/schedule.h"

namespace {

// Given a shuffle list "n31,n30,...,n0" (blanks allowed before each number,
// none before a comma, text after the 32nd number ignored); fills perm with
// the first number at index 31 down to the last at index 0.  Returns false
// when fewer than 32 numbers are read.
bool read_shuffle_list(const std::string& text, int32_t perm[32]) {
    const char* p = text.c_str();
    for (int k = 31; k >= 0; k--) {
        if (k < 31) {
            if (*p != ',') return false;
            p++;
        }
        char* end = nullptr;
        long long v = std::strtoll(p, &end, 10);
        if (end == p) return false;
        // Kept in 32 bits; only the low five bits name a bit.
        perm[k] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(v)));
        p = end;
    }
    return true;
}

}  // namespace

// Given station index i with shuffle_perms[i] filled; rebuilds the station's
// 4 x 256 lookup words so that OR-ing the entries of a word's four bytes
// gives the word whose bit k is bit (perm[k] mod 32) of it.  Stored bit f
// lies in byte f / 8 at position f % 8, so output bit k is set in exactly
// those entries of that byte whose value has that bit.
void build_shuffle_lookup(int i) {
    std::memset(ctx.shuffle_lookup[i], 0, sizeof ctx.shuffle_lookup[i]);
    for (int k = 0; k < 32; k++) {
        const uint32_t from = static_cast<uint32_t>(ctx.shuffle_perms[i][k]) & 31u;
        uint32_t* table = ctx.shuffle_lookup[i][from >> 3];
        const uint32_t mask = 1u << (from & 7u);
        // The byte values with that bit, in increasing order: 128 of them.
        for (uint32_t v = mask; v < 256; v = (v + 1) | mask) table[v] |= 1u << k;
    }
}

// Given process n and station index i with key c; sets the station's shuffle
// (the identity unless "shuffle[@key='c']" is matched exactly once) and its
// lookup tables.  Returns 0, or -1 after the shuffle error line.
int parse_shuffle(xmlXPathContextPtr xpath, int n, int i, char c) {
    std::string value;
    int32_t perm[32];
    if (process_value(xpath, name_path("shuffle[@key='%s']", std::string(1, c)), n, &value) != 1) {
        for (int k = 0; k < 32; k++) perm[k] = k;
    } else if (!read_shuffle_list(value, perm)) {
        return schedule_error(
            strprintf("ZEMO3 : [ERROR] shuffle[%c]  -> not assigned <%s:%d>\n", c, "schedule", __LINE__));
    }
    std::memcpy(ctx.shuffle_perms[i], perm, sizeof perm);
    build_shuffle_lookup(i);
    return 0;
}
