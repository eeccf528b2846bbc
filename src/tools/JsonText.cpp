#include "tools/JsonText.h"

#include "util/Utf8.h"

namespace tunorra {
namespace {

void AppendEscape(std::string& out, char32_t c) {
  constexpr char kHex[] = "0123456789abcdef";
  out += "\\u00";
  out += kHex[(c >> 4) & 0xF];
  out += kHex[c & 0xF];
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text.front());
    if (byte < 0x80) {
      if (byte == '"' || byte == '\\') {
        out += '\\';
        out += char(byte);
      } else if (byte < 0x20 || byte == 0x7F) {
        AppendEscape(out, byte);
      } else {
        out += char(byte);
      }
      text.remove_prefix(1);
      continue;
    }
    char32_t codePoint = 0;
    const size_t length = Utf8SequenceAt(text, codePoint);
    if (length == 0) {
      out += "\\ufffd";
      text.remove_prefix(1);
    } else {
      if (codePoint < 0xA0) {
        AppendEscape(out, codePoint);
      } else {
        out.append(text.data(), length);
      }
      text.remove_prefix(length);
    }
  }
  out += '"';
}

}  // namespace tunorra
