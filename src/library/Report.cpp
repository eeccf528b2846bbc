#include "library/Report.h"

#include "library/DisplayName.h"
#include "library/EntryLine.h"
#include "util/AtomicFile.h"

namespace tunorra {
namespace {

// `width`: the reference column's, so that wider references stay right-aligned with the others.
void AppendLine(std::string& out, const Block& e, int width, const TNaming& naming) {
  out += EntryKindWord(e.Kind);
  out += '\t';
  AppendReference(out, e.Reference, width);
  out += '\t';
  AppendShownName(out, e, naming);
  out += '\t';
  AppendPrintable(out, e.Name);
  out += '\t';
  AppendPrintable(out, e.Path);
  out += '\r';
}

}  // namespace

std::string PrintableField(std::string_view text) {
  std::string out;
  AppendPrintable(out, text);
  return out;
}

std::string FormatReport(TLists& list) {
  std::string out = "Type\tReference\tName\tReal Name\tPath\r";
  const int32_t count = list.Count();
  const int width = ReferenceColumnWidth(list);
  // The report lists tracks apart from their albums: a folder album's track is named after its album.
  const TNaming naming = TNaming::WithAlbumsOf(list);
  if (count > 0 && list.GotoFirst()) {
    const Block* e = list.GetCurrent();
    for (int32_t i = 0; i < count; ++i) {
      AppendLine(out, *e, width, naming);
      if (list.GotoNext()) {
        e = list.GetCurrent();
      }
    }
  }
  return out;
}

TStatus WriteReport(TLists& list, const std::string& path) {
  return WriteFileAtomically(path, FormatReport(list));
}

}  // namespace tunorra
