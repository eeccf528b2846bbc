// FitToWidth on arbitrary bytes and widths. The first two bytes give the width (signed), the third the measure,
// the rest is the text. The result is checked against every candidate tail taken by hand: the whole text when
// it fits, else "..." and the longest tail that fits, starting on a character boundary and trimmed at both ends.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzTarget.h"
#include "shell/StatusLine.h"

using namespace tunorra;

namespace {

// Length of the well-formed UTF-8 sequence at `s[i]`, or 1 for a byte that starts none.
size_t SequenceLength(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const auto inRange = [&](size_t k, unsigned lo, unsigned hi) { return i + k < s.size() && b(k) >= lo && b(k) <= hi; };
  const unsigned lead = b(0);
  if (lead >= 0xC2 && lead <= 0xDF) {
    return inRange(1, 0x80, 0xBF) ? 2 : 1;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned lo = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned hi = lead == 0xED ? 0x9F : 0xBF;
    return inRange(1, lo, hi) && inRange(2, 0x80, 0xBF) ? 3 : 1;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned lo = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned hi = lead == 0xF4 ? 0x8F : 0xBF;
    return inRange(1, lo, hi) && inRange(2, 0x80, 0xBF) && inRange(3, 0x80, 0xBF) ? 4 : 1;
  }
  return 1;
}

bool Trimmed(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) {
    return 0;
  }
  const int32_t width = static_cast<int16_t>(data[0] | data[1] << 8);
  const uint8_t mode = data[2];
  const std::string_view text(reinterpret_cast<const char*>(data) + 3, size - 3);
  int measures = 0;
  // Positive weights per byte (or per character start), so that a shorter tail never measures wider.
  const TMeasureText measure = [&](std::string_view s) {
    ++measures;
    int32_t w = 0;
    for (unsigned char c : s) {
      if ((mode & 0x80) != 0) {
        w += (c & 0xC0) != 0x80 ? 1 + (mode & 7) : 0;
      } else {
        w += 1 + ((c ^ mode) & 3);
      }
    }
    return w;
  };

  const std::string result = FitToWidth(text, width, measure);
  const int used = measures;
  if (measure(text) <= width) {
    if (result != text) {
      __builtin_trap();
    }
    return 0;
  }
  // Every candidate: a tail beginning after one or more whole characters, past the trimmed bytes, up to the
  // text's end less its trimmed bytes.
  size_t end = text.size();
  while (end > 0 && Trimmed(text[end - 1])) {
    --end;
  }
  std::string expected = "...";
  for (size_t pos = text.empty() ? 0 : SequenceLength(text, 0);; pos += SequenceLength(text, pos)) {
    size_t start = pos;
    while (start < text.size() && Trimmed(text[start])) {
      ++start;
    }
    pos = start;
    const std::string candidate = "..." + std::string(start < end ? text.substr(start, end - start) : "");
    if (start >= end || measure(candidate) <= width) {
      expected = candidate;
      break;
    }
  }
  if (result != expected) {
    __builtin_trap();
  }
  if (result != "..." && measure(result) > width) {
    __builtin_trap();
  }
  // The whole text once, then a binary search over at most one candidate per byte.
  int bound = 2;
  for (size_t n = text.size() + 1; n > 0; n /= 2) {
    ++bound;
  }
  if (used > bound) {
    __builtin_trap();
  }
  return 0;
}
