// The phase dither generator: MT19937 as published, one instance for the
// whole run, seeded with 5489 on its first draw.  Draws are serialised under
// the generator's own lock so that concurrent parameter workers each receive
// distinct values of the one sequence.
#include <pthread.h>

#include "delay/delay.h"

namespace {

constexpr int kN = 624;
constexpr int kM = 397;
constexpr uint32_t kMatrixA = 0x9908b0dfU;
constexpr uint32_t kUpperMask = 0x80000000U;
constexpr uint32_t kLowerMask = 0x7fffffffU;

uint32_t mt_state[kN];
int mt_index = kN + 1;  // 625: never seeded
// Adaptive: a waiter spins briefly before it sleeps, since a draw holds the
// lock for a few nanoseconds and every parameter worker draws once per
// segment, so a sleeping waiter would cost far more than the draw.
pthread_mutex_t mt_lock = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;

void seed_locked(uint32_t seed) {
    mt_state[0] = seed;
    for (int i = 1; i < kN; i++)
        mt_state[i] = 1812433253U * (mt_state[i - 1] ^ (mt_state[i - 1] >> 30)) + static_cast<uint32_t>(i);
    mt_index = kN;
}

void twist_locked() {
    static const uint32_t mag01[2] = {0x0U, kMatrixA};
    int k = 0;
    for (; k < kN - kM; k++) {
        uint32_t y = (mt_state[k] & kUpperMask) | (mt_state[k + 1] & kLowerMask);
        mt_state[k] = mt_state[k + kM] ^ (y >> 1) ^ mag01[y & 1U];
    }
    for (; k < kN - 1; k++) {
        uint32_t y = (mt_state[k] & kUpperMask) | (mt_state[k + 1] & kLowerMask);
        mt_state[k] = mt_state[k + (kM - kN)] ^ (y >> 1) ^ mag01[y & 1U];
    }
    uint32_t y = (mt_state[kN - 1] & kUpperMask) | (mt_state[0] & kLowerMask);
    mt_state[kN - 1] = mt_state[kM - 1] ^ (y >> 1) ^ mag01[y & 1U];
}

uint32_t next_locked() {
    if (mt_index >= kN) {
        if (mt_index == kN + 1) seed_locked(5489U);
        twist_locked();
        mt_index = 0;
    }
    uint32_t y = mt_state[mt_index++];
    y ^= (y >> 11);
    y ^= (y << 7) & 0x9d2c5680U;
    y ^= (y << 15) & 0xefc60000U;
    y ^= (y >> 18);
    return y;
}

}  // namespace

void mt_seed(uint32_t seed) {
    pthread_mutex_lock(&mt_lock);
    seed_locked(seed);
    pthread_mutex_unlock(&mt_lock);
}

void mt_seed_array(const uint32_t* key, int length) {
    pthread_mutex_lock(&mt_lock);
    seed_locked(19650218U);
    int i = 1, j = 0;
    for (int k = (kN > length ? kN : length); k; k--) {
        mt_state[i] = (mt_state[i] ^ ((mt_state[i - 1] ^ (mt_state[i - 1] >> 30)) * 1664525U)) + key[j] +
                      static_cast<uint32_t>(j);
        i++;
        j++;
        if (i >= kN) {
            mt_state[0] = mt_state[kN - 1];
            i = 1;
        }
        if (j >= length) j = 0;
    }
    for (int k = kN - 1; k; k--) {
        mt_state[i] = (mt_state[i] ^ ((mt_state[i - 1] ^ (mt_state[i - 1] >> 30)) * 1566083941U)) -
                      static_cast<uint32_t>(i);
        i++;
        if (i >= kN) {
            mt_state[0] = mt_state[kN - 1];
            i = 1;
        }
    }
    mt_state[0] = 0x80000000U;  // a non-zero initial state is assured
    mt_index = kN;
    pthread_mutex_unlock(&mt_lock);
}

uint32_t mt_next_u32() {
    pthread_mutex_lock(&mt_lock);
    uint32_t y = next_locked();
    pthread_mutex_unlock(&mt_lock);
    return y;
}

uint32_t mt_next_u31() { return mt_next_u32() >> 1; }

double mt_next_closed() { return mt_next_u32() * (1.0 / 4294967295.0); }

double mt_next_halfopen() { return mt_next_u32() * (1.0 / 4294967296.0); }

double mt_next_open() { return (static_cast<double>(mt_next_u32()) + 0.5) * (1.0 / 4294967296.0); }

double mt_next_res53() {
    pthread_mutex_lock(&mt_lock);
    uint32_t a = next_locked() >> 5;
    uint32_t b = next_locked() >> 6;
    pthread_mutex_unlock(&mt_lock);
    return (a * 67108864.0 + b) * (1.0 / 9007199254740992.0);
}

void mt_reset() {
    pthread_mutex_lock(&mt_lock);
    for (auto& word : mt_state) word = 0;
    mt_index = kN + 1;
    pthread_mutex_unlock(&mt_lock);
}
