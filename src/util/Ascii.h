#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tunorra {

// ASCII letter case alone: every other byte (UTF-8 among them) is left as it is, whatever the locale.
constexpr char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}
constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// How many of the first `n` bytes of `a` and `b` agree byte for byte, counted in whole words of eight: names that
// share long beginnings are compared a word at a time, and folded only from where they first differ.
inline size_t SameWordsLength(const char* a, const char* b, size_t n) noexcept {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) {
      break;
    }
  }
  return i;
}

// Equal when ASCII letter case aside; other bytes must match exactly.
constexpr bool AsciiEqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) {
      return false;
    }
  }
  return true;
}

constexpr bool AsciiStartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && AsciiEqualNoCase(s.substr(0, prefix.size()), prefix);
}

// AsciiStartsWithNoCase for names that mostly repeat their beginning as it is (a track's name its album's): the
// bytes compared at once first, letter case folded only where they differ.
inline bool StartsWithNoCaseMostlyExact(std::string_view s, std::string_view prefix) noexcept {
  return s.size() >= prefix.size() && ((!prefix.empty() && std::memcmp(s.data(), prefix.data(), prefix.size()) == 0) ||
                                       AsciiEqualNoCase(s.substr(0, prefix.size()), prefix));
}

// Whether `text` is `length` lower-case hexadecimal digits: the written form of the web remote's tokens and hashes.
constexpr bool IsLowerHex(std::string_view text, size_t length) {
  if (text.size() != length) {
    return false;
  }
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

}  // namespace tunorra
