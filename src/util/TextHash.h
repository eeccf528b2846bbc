#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tunorra {

// A hash of `text` for tables of a library's folders, whose paths share long beginnings and differ in the last
// bytes: eight bytes at a time in two lanes, each byte weighing on every bit of the result. Several times quicker
// than std::hash for a path of sixty bytes, which a load of a million entries takes a million times. Not for
// anything that must resist chosen collisions.
inline uint64_t TextHash(std::string_view text) noexcept {
  constexpr uint64_t kOdd = 0x9E3779B97F4A7C15ull;
  constexpr uint64_t kOther = 0xC2B2AE3D27D4EB4Full;
  const char* p = text.data();
  size_t n = text.size();
  uint64_t a = uint64_t(n) * kOdd;
  uint64_t b = uint64_t(n) ^ kOther;
  for (; n >= 16; p += 16, n -= 16) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, p, 8);
    std::memcpy(&y, p + 8, 8);
    a = (a ^ x) * kOdd;
    b = (b ^ y) * kOther;
    a ^= a >> 32;
    b ^= b >> 29;
  }
  if (n >= 8) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    a = (a ^ x) * kOdd;
    a ^= a >> 32;
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    uint64_t y = 0;
    std::memcpy(&y, p, n);
    b = (b ^ y) * kOther;
    b ^= b >> 29;
  }
  // The last mix of MurmurHash3, so that the low bits a table's mask keeps depend on every byte.
  uint64_t h = a ^ (b * kOdd);
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return h;
}

}  // namespace tunorra
