// The scanner's name handling on arbitrary names: a folder listing made of the input's lines goes through the
// whole scan (file list, window pass, candidates, album pass, merge, numbering), and every name through the
// display rules. Checks the list's order and that albums are numbered on whole hundreds.
#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "FuzzTarget.h"
#include "library/DisplayName.h"
#include "library/Scanner.h"

using namespace tunorra;

namespace {

// A folder "/m" whose items are the input's lines.
class TLinesSearch : public TFileSearch {
 public:
  explicit TLinesSearch(std::string_view bytes) {
    size_t start = 0;
    while (start <= bytes.size()) {
      size_t end = bytes.find('\n', start);
      if (end == std::string_view::npos) {
        end = bytes.size();
      }
      std::string name(bytes.substr(start, end - start));
      if (!name.empty() && name.find('/') == std::string::npos && name != "." && name != "..") {
        Items_.push_back(std::move(name));
      }
      start = end + 1;
    }
  }
  void BeginScan() override {}
  TFindResult Find(const std::string& pattern, int32_t, TSearchItems& items) override {
    items.clear();
    if (pattern != "/m/*.*" || Items_.empty()) {
      return pattern == "/m" ? (items.Add("m", faDirectory), TFindResult::Found) : TFindResult::Nothing;
    }
    std::vector<std::string> names = Items_;
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      const int c = CompareText(a, b);
      return c != 0 ? c < 0 : a < b;
    });
    for (const std::string& name : names) {
      items.Add(name, faArchive);
    }
    return TFindResult::Found;
  }

 private:
  std::vector<std::string> Items_;
};

class TQuiet : public TStatusSink, public TScanHandOver {
 public:
  void SetStatus(int32_t, const std::string&, int32_t) override {}
  void SetSaveAndOutputEnabled(bool) override {}
  void SetScanCaption(const std::string&) override {}
  void FillGrid() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  TLinesSearch search(bytes);
  TQuiet quiet;
  TLists list;
  std::atomic<bool> stop{false};
  std::atomic<int32_t> idle{0};
  TScanner({list, search, quiet, quiet, stop, idle}).Execute("/m");

  const Block* previous = nullptr;
  for (bool ok = list.GotoFirst(); ok; ok = list.GotoNext()) {
    const Block* e = list.GetCurrent();
    if (previous != nullptr && CompareText(StripLeadingThe(previous->Name), StripLeadingThe(e->Name)) >= 0) {
      std::abort();  // out of order, or two equal keys
    }
    if (e->Reference < 10001 || (e->Kind == ekAlbum && e->Reference % 100 != 0)) {
      std::abort();
    }
    for (TEntryKind kind : {ekTrack, ekAlbum, ekPlaylist}) {
      std::string shown = StripThe(e->Name);
      DisplayName(shown, kind);
      if (kind == ekAlbum && shown.size() > e->Name.size()) {
        std::abort();
      }
    }
    previous = e;
  }
  return 0;
}
