#pragma once

#include <string>
#include <string_view>

namespace tunorra {

// Appends `text` (UTF-8) to `out` as a search compares it: ASCII letters in lower case; Latin letters with
// diacritics as their base letter (Latin-1 Supplement, Latin Extended-A and the common letters of Latin
// Extended-B), the ligatures and special letters spelled out (ß as "ss", æ "ae", œ "oe", ø "o", đ "d", ł "l",
// þ "th"); Greek and Cyrillic capitals as their small letters, final sigma as sigma, Cyrillic ё as е; a no-break
// space as a space. Anything else, bytes that are no valid UTF-8 included, is kept as it is.
//
// Threads: any. Never fails.
void AppendSearchFold(std::string_view text, std::string& out);

inline std::string SearchFold(std::string_view text) {
  std::string out;
  AppendSearchFold(text, out);
  return out;
}

// Whether a byte of folded text belongs to a word: an ASCII letter or digit, or any byte of a character beyond
// ASCII (so every non-ASCII character counts as a letter). Everything else (blanks, punctuation, '-', '_', '.',
// '/') parts words.
constexpr bool IsSearchWordByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x80 || (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

// Calls `each(std::string_view word)` with every word of `folded` (text that AppendSearchFold made) in order.
template <typename F>
void ForEachSearchWord(std::string_view folded, F&& each) {
  size_t i = 0;
  while (i < folded.size()) {
    while (i < folded.size() && !IsSearchWordByte(folded[i])) {
      ++i;
    }
    const size_t start = i;
    while (i < folded.size() && IsSearchWordByte(folded[i])) {
      ++i;
    }
    if (i > start) {
      each(folded.substr(start, i - start));
    }
  }
}

}  // namespace tunorra
