#include "util/SearchFold.h"

#include <array>

#include "util/Utf8.h"

namespace tunorra {
namespace {

constexpr char32_t kLatinFirst = 0xA0;
constexpr char32_t kLatinLast = 0x24F;

struct rLatinRange {
  char32_t First;
  char32_t Last;
  const char* Base;
};

// Capital and small letters alike: a range's letters all fold to one base. Letters not listed (×, ÷, µ, the
// Latin-1 signs, the click letters of Extended-B) stay as they are.
constexpr rLatinRange kLatin[] = {
    {0xA0, 0xA0, " "},                                                                     // no-break space
    {0xC0, 0xC5, "a"},   {0xC6, 0xC6, "ae"},   {0xC7, 0xC7, "c"},    {0xC8, 0xCB, "e"},    // À-Å Æ Ç È-Ë
    {0xCC, 0xCF, "i"},   {0xD0, 0xD0, "d"},    {0xD1, 0xD1, "n"},    {0xD2, 0xD6, "o"},    // Ì-Ï Ð Ñ Ò-Ö
    {0xD8, 0xD8, "o"},   {0xD9, 0xDC, "u"},    {0xDD, 0xDD, "y"},    {0xDE, 0xDE, "th"},   // Ø Ù-Ü Ý Þ
    {0xDF, 0xDF, "ss"},  {0xE0, 0xE5, "a"},    {0xE6, 0xE6, "ae"},   {0xE7, 0xE7, "c"},    // ß à-å æ ç
    {0xE8, 0xEB, "e"},   {0xEC, 0xEF, "i"},    {0xF0, 0xF0, "d"},    {0xF1, 0xF1, "n"},    // è-ë ì-ï ð ñ
    {0xF2, 0xF6, "o"},   {0xF8, 0xF8, "o"},    {0xF9, 0xFC, "u"},    {0xFD, 0xFD, "y"},    // ò-ö ø ù-ü ý
    {0xFE, 0xFE, "th"},  {0xFF, 0xFF, "y"},                                                // þ ÿ
    {0x100, 0x105, "a"}, {0x106, 0x10D, "c"},  {0x10E, 0x111, "d"},  {0x112, 0x11B, "e"},  // Latin Extended-A
    {0x11C, 0x123, "g"}, {0x124, 0x127, "h"},  {0x128, 0x131, "i"},  {0x132, 0x133, "ij"}, {0x134, 0x135, "j"},
    {0x136, 0x138, "k"}, {0x139, 0x142, "l"},  {0x143, 0x14B, "n"},  {0x14C, 0x151, "o"},  {0x152, 0x153, "oe"},
    {0x154, 0x159, "r"}, {0x15A, 0x161, "s"},  {0x162, 0x167, "t"},  {0x168, 0x173, "u"},  {0x174, 0x175, "w"},
    {0x176, 0x178, "y"}, {0x179, 0x17E, "z"},  {0x17F, 0x17F, "s"},                        // ſ
    {0x180, 0x181, "b"}, {0x187, 0x188, "c"},  {0x189, 0x18A, "d"},  {0x191, 0x192, "f"},  // Latin Extended-B
    {0x193, 0x193, "g"}, {0x197, 0x197, "i"},  {0x198, 0x199, "k"},  {0x19A, 0x19A, "l"},  {0x19D, 0x19E, "n"},
    {0x19F, 0x1A1, "o"}, {0x1AB, 0x1AE, "t"},  {0x1AF, 0x1B0, "u"},  {0x1B2, 0x1B2, "v"},  {0x1B3, 0x1B4, "y"},
    {0x1B5, 0x1B6, "z"}, {0x1C4, 0x1C6, "dz"}, {0x1C7, 0x1C9, "lj"}, {0x1CA, 0x1CC, "nj"}, {0x1CD, 0x1CE, "a"},
    {0x1CF, 0x1D0, "i"}, {0x1D1, 0x1D2, "o"},  {0x1D3, 0x1DC, "u"},  {0x1DE, 0x1E1, "a"},  {0x1E2, 0x1E3, "ae"},
    {0x1E4, 0x1E7, "g"}, {0x1E8, 0x1E9, "k"},  {0x1EA, 0x1ED, "o"},  {0x1F0, 0x1F0, "j"},  {0x1F1, 0x1F3, "dz"},
    {0x1F4, 0x1F5, "g"}, {0x1F8, 0x1F9, "n"},  {0x1FA, 0x1FB, "a"},  {0x1FC, 0x1FD, "ae"}, {0x1FE, 0x1FF, "o"},
    {0x200, 0x203, "a"}, {0x204, 0x207, "e"},  {0x208, 0x20B, "i"},  {0x20C, 0x20F, "o"},  {0x210, 0x213, "r"},
    {0x214, 0x217, "u"}, {0x218, 0x219, "s"},  {0x21A, 0x21B, "t"},  {0x21E, 0x21F, "h"},  {0x224, 0x225, "z"},
    {0x226, 0x227, "a"}, {0x228, 0x229, "e"},  {0x22A, 0x231, "o"},  {0x232, 0x233, "y"},  {0x23A, 0x23A, "a"},
    {0x23B, 0x23C, "c"}, {0x23D, 0x23D, "l"},  {0x23E, 0x23E, "t"},  {0x246, 0x247, "e"},  {0x248, 0x249, "j"},
    {0x24C, 0x24D, "r"}, {0x24E, 0x24F, "y"},
};

using TLatinTable = std::array<const char*, kLatinLast - kLatinFirst + 1>;

constexpr TLatinTable MakeLatinTable() {
  TLatinTable table{};
  for (const rLatinRange& range : kLatin) {
    for (char32_t c = range.First; c <= range.Last; ++c) {
      table[c - kLatinFirst] = range.Base;
    }
  }
  return table;
}

constexpr TLatinTable kLatinTable = MakeLatinTable();

// The small letter of a Greek or Cyrillic capital (and σ for ς, е for ё), or 0 when `c` is none of them.
constexpr char32_t GreekCyrillicSmall(char32_t c) {
  if ((c >= 0x391 && c <= 0x3AB && c != 0x3A2) || (c >= 0x410 && c <= 0x42F)) {
    return c + 0x20;
  }
  if (c == 0x386) {
    return 0x3AC;
  }
  if (c >= 0x388 && c <= 0x38A) {
    return c + 0x25;
  }
  if (c == 0x38C || c == 0x38E || c == 0x38F) {
    return c + 0x40 - (c == 0x38C ? 0 : 1);
  }
  if (c == 0x3C2) {
    return 0x3C3;
  }
  if (c == 0x401 || c == 0x451) {
    return 0x435;
  }
  if (c >= 0x400 && c <= 0x40F) {
    return c + 0x50;
  }
  return 0;
}

void AppendTwoByte(char32_t c, std::string& out) {
  out += char(0xC0 | (c >> 6));
  out += char(0x80 | (c & 0x3F));
}

}  // namespace

void AppendSearchFold(std::string_view text, std::string& out) {
  out.reserve(out.size() + text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      out += c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
      ++i;
      continue;
    }
    char32_t cp = 0;
    const size_t len = Utf8SequenceAt(text.substr(i), cp);
    if (len == 0) {
      out += c;  // not UTF-8: the byte as it is
      ++i;
      continue;
    }
    if (cp >= kLatinFirst && cp <= kLatinLast && kLatinTable[cp - kLatinFirst] != nullptr) {
      out += kLatinTable[cp - kLatinFirst];
    } else if (const char32_t small = GreekCyrillicSmall(cp); small != 0) {
      AppendTwoByte(small, out);
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
}

}  // namespace tunorra
