#include "library/Report.h"

#include <cstdio>

#include "library/DisplayName.h"
#include "util/AtomicFile.h"

namespace tunorra {
namespace {

const char* KindWord(TEntryKind kind) {
  switch (kind) {
    case ekAlbum:
      return "Album";
    case ekPlaylist:
      return "Playlist";
    default:
      return "Track";
  }
}

// `width`: the reference column's, so that wider references stay right-aligned with the others.
void AppendLine(std::string& out, const Block& e, int width) {
  std::string display = StripThe(e.Name);
  DisplayName(display, e.Kind);
  char reference[16];
  std::snprintf(reference, sizeof reference, "%*d", width, e.Reference);
  out += KindWord(e.Kind);
  out += '\t';
  out += reference;
  out += '\t';
  out += PrintableField(display);
  out += '\t';
  out += PrintableField(e.Name);
  out += '\t';
  out += PrintableField(e.Path);
  out += '\r';
}

}  // namespace

std::string PrintableField(std::string_view text) {
  std::string out = OneLineField(text);
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) {
      c = '?';
    }
  }
  return out;
}

std::string FormatReport(TLists& list) {
  std::string out = "Type\tReference\tName\tReal Name\tPath\r";
  const int32_t count = list.Count();
  const int width = ReferenceColumnWidth(list);
  if (count > 0 && list.GotoFirst()) {
    const Block* e = list.GetCurrent();
    for (int32_t i = 0; i < count; ++i) {
      AppendLine(out, *e, width);
      if (list.GotoNext()) {
        e = list.GetCurrent();
      }
    }
  }
  return out;
}

bool WriteReport(TLists& list, const std::string& path, std::string* error) {
  return WriteFileAtomically(path, FormatReport(list), error);
}

}  // namespace tunorra
