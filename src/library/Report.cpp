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
  out += OneLineField(display);
  out += '\t';
  out += OneLineField(e.Name);
  out += '\t';
  out += OneLineField(e.Path);
  out += '\r';
}

}  // namespace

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
