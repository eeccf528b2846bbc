#include <cstdint>

#include "catalogue/CatalogueLayout.h"
#include "util/Utf8.h"

namespace tunorra {
namespace {

// Windows code page 1252 from 0x80 to 0x9F; the five bytes it leaves undefined read as the replacement character.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80 to 87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,  // 88 to 8F
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90 to 97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,  // 98 to 9F
};

void Append(QString& out, char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
    out += QLatin1Char(' ');
  } else if (cp >= 0x10000) {
    out += QChar(QChar::highSurrogate(cp));
    out += QChar(QChar::lowSurrogate(cp));
  } else {
    out += QChar(static_cast<char16_t>(cp));
  }
}

}  // namespace

QString CatalogueText(std::string_view bytes) {
  QString out;
  out.reserve(static_cast<qsizetype>(bytes.size()));
  size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      Append(out, c);
      ++i;
      continue;
    }
    char32_t cp = 0;
    const size_t len = Utf8SequenceAt(bytes.substr(i), cp);
    if (len > 0) {
      Append(out, cp);
      i += len;
      continue;
    }
    out += QChar(c < 0xA0 ? kCp1252High[c - 0x80] : static_cast<char16_t>(c));
    ++i;
  }
  return out;
}

}  // namespace tunorra
