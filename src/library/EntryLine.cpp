#include "library/EntryLine.h"

#include <charconv>
#include <cstring>

#include "library/DisplayName.h"

namespace tunorra {

const char* EntryKindWord(TEntryKind kind) noexcept {
  switch (kind) {
    case ekAlbum:
      return "Album";
    case ekPlaylist:
      return "Playlist";
    default:
      return "Track";
  }
}

const char* EntryKindTitle(TEntryKind kind) noexcept {
  switch (kind) {
    case ekAlbum:
      return "Album";
    case ekPlaylist:
      return "Play-List";
    default:
      return "Track";
  }
}

std::string ShownName(const Block& entry) {
  std::string name = StripThe(entry.Name);
  DisplayName(name, entry.Kind);
  return name;
}

void AppendReference(std::string& out, int32_t reference, int width) {
  char number[16];
  const size_t digits = size_t(std::to_chars(number, number + sizeof number, reference).ptr - number);
  out.append(digits < size_t(width) ? size_t(width) - digits : 0, ' ');
  out.append(number, digits);
}

void AppendPrintable(std::string& out, std::string_view text) {
  // Names hold no control bytes but for a rare one: eight bytes at a time are tested for any below 32 or 127.
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  size_t clean = 0;
  for (; clean + 8 <= text.size(); clean += 8) {
    uint64_t x;
    std::memcpy(&x, text.data() + clean, 8);
    const uint64_t del = x ^ (kOnes * 127);
    if ((((x - kOnes * 32) & ~x) | ((del - kOnes) & ~del)) & kHigh) {
      break;
    }
  }
  out.append(text.data(), clean);
  size_t from = clean;
  for (size_t i = clean; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 32 || b == 127) {
      out.append(text.data() + from, i - from);
      out += b == '\t' || b == '\r' || b == '\n' ? ' ' : '?';
      from = i + 1;
    }
  }
  out.append(text.data() + from, text.size() - from);
}

void AppendEntryLine(std::string& out, const Block& entry, int width) {
  // A listing of a million entries calls this a million times: the shown name is built in a buffer that keeps
  // its room from line to line.
  thread_local std::string shown;
  shown.assign(StripLeadingThe(entry.Name));
  DisplayName(shown, entry.Kind);
  AppendReference(out, entry.Reference, width);
  out += "  ";
  const char* kind = EntryKindWord(entry.Kind);
  const size_t kindLength = std::strlen(kind);
  out.append(kind, kindLength);
  out.append(10 - kindLength, ' ');
  AppendPrintable(out, shown);
  out += "  ";
  AppendPrintable(out, entry.Path);
  AppendPrintable(out, entry.Name);
}

}  // namespace tunorra
