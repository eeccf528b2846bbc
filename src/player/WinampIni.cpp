#include "player/WinampIni.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string_view>

#include "util/Ascii.h"
#include "util/ReadFile.h"

namespace tunorra {
namespace {

std::string_view Trim(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) {
    return {};
  }
  const size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

bool ParseInteger(std::string_view text, int32_t& value) {
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
    text = Trim(text.substr(1, text.size() - 2));
  }
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (!text.empty() && text.front() == '$') {
    base = 16;
    text.remove_prefix(1);
  } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) {
    return false;
  }
  int64_t v = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    v = v * base + digit;
    if (v > 0xFFFFFFFFll) {
      return false;
    }
  }
  if (base == 10 && v > (negative ? 2147483648ll : 2147483647ll)) {
    return false;
  }
  // A hexadecimal number is a 32-bit pattern.
  const auto bits = static_cast<uint32_t>(negative ? -v : v);
  value = static_cast<int32_t>(bits);
  return true;
}

}  // namespace

// Far beyond any player's settings file; a bigger one is not read.
constexpr uint64_t kMaxIniBytes = 16u << 20;

int32_t ReadIniInteger(const std::string& file, const std::string& section, const std::string& key,
                       int32_t defaultValue) noexcept {
  if (file.empty()) {
    return defaultValue;
  }
  const TResult<std::string> text = ReadRegularFile(file, kMaxIniBytes);
  if (!text) {
    return defaultValue;  // missing, unreadable, or a FIFO that would hang the play
  }
  std::istringstream in(text.value());
  std::string line;
  bool inSection = false;
  bool sectionSeen = false;
  while (std::getline(in, line)) {
    const std::string_view l = Trim(line);
    if (l.empty() || l.front() == ';') {
      continue;
    }
    if (l.front() == '[') {
      const size_t close = l.find(']');
      if (close == std::string_view::npos) {
        continue;
      }
      if (inSection) {
        // Only the first section of the name counts.
        return defaultValue;
      }
      inSection = !sectionSeen && AsciiEqualNoCase(Trim(l.substr(1, close - 1)), section);
      sectionSeen = sectionSeen || inSection;
      continue;
    }
    if (!inSection) {
      continue;
    }
    const size_t eq = l.find('=');
    if (eq == std::string_view::npos || !AsciiEqualNoCase(Trim(l.substr(0, eq)), key)) {
      continue;
    }
    int32_t value = 0;
    return ParseInteger(Trim(l.substr(eq + 1)), value) ? value : defaultValue;
  }
  return defaultValue;
}

}  // namespace tunorra
