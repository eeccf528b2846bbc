#pragma once

#include <cstdint>

namespace tunorra::bench {

// A fixed pseudo-random sequence (splitmix64), so that every run of a benchmark builds the same library.
class TBenchRandom {
 public:
  explicit TBenchRandom(uint64_t seed) : State_(seed) {}
  uint64_t Next() {
    uint64_t z = (State_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int Below(int n) { return int(Next() % uint64_t(n)); }

 private:
  uint64_t State_;
};

}  // namespace tunorra::bench
