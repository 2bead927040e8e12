/*
 * Turns a seed into a repeatable stream of 32-bit numbers and scales them to integers or floats.
 * The free functions share one generator, so a draw through them shifts what later callers get.
 */
#include "platform/core/random.h"

namespace platform {

// PCG32 (O'Neill): small state, good statistics, identical on every platform.
void Random::reseed(uint64_t seed) {
    m_state = 0;
    m_inc = (seed << 1u) | 1u;
    next();
    m_state += seed;
    next();
}

uint32_t Random::next() {
    const uint64_t old = m_state;
    m_state = old * 6364136223846793005ULL + m_inc;
    const uint32_t xorshifted = uint32_t(((old >> 18u) ^ old) >> 27u);
    const uint32_t rot = uint32_t(old >> 59u);
    // The mask turns a left shift of 32, undefined here, into 0 when rot is 0.
    return (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
}

int Random::range(int lo, int hi) {
    if (hi <= lo) return lo;
    const uint64_t span = uint64_t(int64_t(hi) - int64_t(lo));
    return int(int64_t(lo) + int64_t(uint64_t(next()) % span));
}

// The divisor and the largest draws both round to 2^32 as floats, so exactly 1 can come out.
float Random::value() { return float(next()) / 4294967295.0f; }

float Random::range(float lo, float hi) { return lo + (hi - lo) * value(); }

namespace random {
Random& shared() {
    static Random r;
    return r;
}
void seed(uint64_t s) { shared().reseed(s); }
int range(int lo, int hi) { return shared().range(lo, hi); }
float range(float lo, float hi) { return shared().range(lo, hi); }
float value() { return shared().value(); }
}  // namespace random

}  // namespace platform
