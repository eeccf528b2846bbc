#include "library/DisplayName.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "util/Utf8.h"

namespace tunorra {
namespace {

// Length of the valid UTF-8 multibyte character that ends `s`, with its code point; 0 when the last byte is ASCII
// or not the end of a valid multibyte character.
size_t TrailingUtf8(std::string_view s, char32_t& codePoint) {
  const size_t n = s.size();
  for (size_t len = 2; len <= 4 && len <= n; ++len) {
    if ((static_cast<unsigned char>(s[n - len]) & 0xC0) == 0x80) {
      continue;  // a continuation byte: the lead is further back
    }
    // The lead found: the character it begins must end exactly at the end of `s`.
    return Utf8SequenceAt(s.substr(n - len), codePoint) == len ? len : 0;
  }
  return 0;
}

// Letters of the scripts music libraries are named in. Not every letter of Unicode, but no non-letter: marks,
// punctuation, symbols and spaces of these blocks are left out.
bool IsNonAsciiLetter(char32_t c) {
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0x00AA, 0x00AA}, {0x00B5, 0x00B5}, {0x00BA, 0x00BA},
      {0x00C0, 0x00D6}, {0x00D8, 0x00F6}, {0x00F8, 0x02AF},  // Latin-1 letters, Latin Extended-A and -B, IPA
      {0x0370, 0x0373}, {0x0376, 0x0377}, {0x037B, 0x037D},
      {0x037F, 0x037F}, {0x0386, 0x0386}, {0x0388, 0x03FF},  // Greek
      {0x0400, 0x0481}, {0x048A, 0x052F},                    // Cyrillic
      {0x0531, 0x0556}, {0x0561, 0x0587},                    // Armenian
      {0x05D0, 0x05EA}, {0x0620, 0x064A}, {0x0671, 0x06D3},  // Hebrew, Arabic
      {0x0E01, 0x0E30}, {0x10A0, 0x10FF},                    // Thai, Georgian
      {0x1E00, 0x1FFF},                                      // Latin Extended Additional, Greek Extended
      {0x3041, 0x3096}, {0x30A1, 0x30FA}, {0x3131, 0x318E},  // Hiragana, Katakana, Hangul letters
      {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xAC00, 0xD7A3},  // CJK ideographs, Hangul syllables
      {0xFF21, 0xFF3A}, {0xFF41, 0xFF5A},                    // full-width Latin
  };
  for (const auto& [lo, hi] : kRanges) {
    if (c >= lo && c <= hi) {
      return true;
    }
  }
  return false;
}

bool EndsAlbumName(unsigned char c) {
  return c == '!' || c == '\'' || c == ')' || c == '.' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
         (c >= 'a' && c <= 'z') || c == 233;
}

// Removes the last character of `name`: a whole valid multibyte character, or else one byte.
void DropLastCharacter(std::string& name) {
  char32_t cp = 0;
  const size_t len = TrailingUtf8(name, cp);
  // Never more than the name holds (an empty name stays empty); erase rather than resize, which GCC 12 at -O3
  // takes for an overlapping copy of unbounded size.
  name.erase(name.size() - std::min(name.size(), len == 0 ? size_t(1) : len));
}

// Where a track's extension begins: its last full stop, when letters and digits alone follow it (so a track type of
// any length goes whole); npos when the name has no such extension.
size_t ExtensionStart(std::string_view name) {
  constexpr size_t kLongestExtension = 10;
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size() || name.size() - dot - 1 > kLongestExtension) {
    return std::string_view::npos;
  }
  for (size_t i = dot + 1; i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) {
      return std::string_view::npos;
    }
  }
  return dot;
}

}  // namespace

void DisplayName(std::string& name, TEntryKind kind) {
  if (kind == ekAlbum) {
    while (!name.empty()) {
      char32_t cp = 0;
      if (TrailingUtf8(name, cp) != 0 ? IsNonAsciiLetter(cp) : EndsAlbumName(static_cast<unsigned char>(name.back()))) {
        break;
      }
      DropLastCharacter(name);
    }
    return;
  }
  if (kind != ekPlaylist) {
    if (const size_t dot = ExtensionStart(name); dot != std::string::npos) {
      name.resize(dot);
      return;
    }
  }
  for (int i = 0; i < 4 && !name.empty(); ++i) {
    DropLastCharacter(name);
  }
  if (kind == ekPlaylist) {
    name += " (Play List)";
  }
}

std::string StripThe(std::string_view name) {
  return std::string(StripLeadingThe(name));
}

int ReferenceWidth(int32_t reference) {
  const int length = int(std::to_string(reference).size());
  return length > 5 ? length : 5;
}

int ReferenceColumnWidth(TLists& list) {
  // The widest reference is the largest or, written with its minus sign, the smallest.
  bool any = false;
  int32_t least = 0;
  int32_t most = 0;
  for (bool ok = list.GotoFirst(); ok; ok = list.GotoNext()) {
    const int32_t r = list.GetCurrent()->Reference;
    least = !any || r < least ? r : least;
    most = !any || r > most ? r : most;
    any = true;
  }
  if (!any) {
    return 5;
  }
  const int a = ReferenceWidth(least);
  const int b = ReferenceWidth(most);
  return a > b ? a : b;
}

std::string OneLineField(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\t' || c == '\r' || c == '\n') {
      c = ' ';
    }
  }
  return out;
}

}  // namespace tunorra
