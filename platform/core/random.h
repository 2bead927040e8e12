// A seedable random source. The game's one shared generator lives behind
// the free functions; components that need their own stream make a Random.
#pragma once

#include <cstdint>

namespace platform {

class Random {
public:
    explicit Random(uint64_t seed = 0x4b657262u) { reseed(seed); }
    void reseed(uint64_t seed);
    uint32_t next();                         // 32 random bits
    int range(int minInclusive, int maxExclusive);      // min when max <= min
    float range(float minInclusive, float maxInclusive);  // closed range
    float value();                           // 0..1 inclusive

private:
    uint64_t m_state = 0;
    uint64_t m_inc = 0;
};

namespace random {
void seed(uint64_t seed);
int range(int minInclusive, int maxExclusive);
float range(float minInclusive, float maxInclusive);
float value();
Random& shared();
}  // namespace random

}  // namespace platform
