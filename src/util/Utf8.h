#pragma once

#include <cstddef>
#include <string_view>

namespace tunorra {

// Length of the valid UTF-8 multibyte sequence at the start of `s`, with its code point; 0 when `s` is empty,
// begins with an ASCII byte, or does not begin with a whole, valid multibyte character (overlong forms, surrogates
// and values beyond Unicode are not characters).
inline size_t Utf8SequenceAt(std::string_view s, char32_t& codePoint) {
  if (s.empty()) {
    return 0;
  }
  const auto lead = static_cast<unsigned char>(s[0]);
  size_t len = 0;
  if ((lead & 0xE0) == 0xC0) {
    len = 2;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4;
  }
  if (len == 0 || len > s.size()) {
    return 0;
  }
  char32_t cp = lead & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) != 0x80) {
      return 0;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  const char32_t least = len == 2 ? 0x80 : (len == 3 ? 0x800 : 0x10000);
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  codePoint = cp;
  return len;
}

}  // namespace tunorra
