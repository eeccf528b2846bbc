#include "catalogue/CatalogueOrder.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "library/DisplayName.h"
#include "library/EntryLine.h"
#include "util/Ascii.h"

namespace tunorra {
namespace {

// Length of the beginning `a` and `b` share, letters folded as CompareText folds them.
size_t SharedLength(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && AsciiUpper(a[i]) == AsciiUpper(b[i])) {
    ++i;
  }
  return i;
}

// Unnumbered entries go last, keeping the order they came in.
bool ByReference(const Block* a, const Block* b) {
  const bool aNone = a->Reference <= 0;
  const bool bNone = b->Reference <= 0;
  if (aNone != bNone) {
    return bNone;
  }
  return !aNone && a->Reference < b->Reference;
}

// The albums of one folder, sorted by folded name, so that the longest album name that begins a track's name is
// found in a few binary searches whatever the number of albums.
class TFolderAlbums {
 public:
  void Add(const Block* album) { Albums_.push_back(album); }
  void Sort() {
    std::stable_sort(Albums_.begin(), Albums_.end(),
                     [](const Block* a, const Block* b) { return CompareText(a->Name, b->Name) < 0; });
  }

  // The album with the longest name that begins `name`, or nullptr.
  const Block* Find(std::string_view name) const {
    std::string_view key = name;
    for (;;) {
      // The greatest album name not after key: when it begins key it is the longest that does (every longer
      // beginning of key would order between it and key); otherwise no beginning of key longer than what the two
      // share can be an album, and the search goes on with that shorter key.
      auto it = std::upper_bound(Albums_.begin(), Albums_.end(), key,
                                 [](std::string_view k, const Block* a) { return CompareText(k, a->Name) < 0; });
      if (it == Albums_.begin()) {
        return nullptr;
      }
      --it;
      const size_t shared = SharedLength((*it)->Name, key);
      if (shared == (*it)->Name.size()) {
        // Equal folded names sort together; the first of them came first in the entries.
        auto first = it;
        while (first != Albums_.begin() && CompareText((*(first - 1))->Name, (*it)->Name) == 0) {
          --first;
        }
        return *first;
      }
      key = key.substr(0, shared);
    }
  }

 private:
  std::vector<const Block*> Albums_;
};

}  // namespace

std::vector<rCatalogueLine> BookOrder(const std::vector<Block>& entries) {
  std::unordered_map<std::string_view, TFolderAlbums> albumsByPath;
  for (const Block& e : entries) {
    if (e.Kind == ekAlbum) {
      albumsByPath[e.Path].Add(&e);
    }
  }
  for (auto& [path, albums] : albumsByPath) {
    albums.Sort();
  }

  std::unordered_map<const Block*, std::vector<const Block*>> tracksOf;
  std::vector<const Block*> top;
  top.reserve(entries.size());
  for (const Block& e : entries) {
    if (e.Kind != ekAlbum && e.Kind != ekPlaylist) {  // any other kind is shown as a track
      const auto folder = albumsByPath.find(e.Path);
      const Block* album = folder == albumsByPath.end() ? nullptr : folder->second.Find(e.Name);
      if (album != nullptr) {
        tracksOf[album].push_back(&e);
        continue;
      }
    }
    top.push_back(&e);
  }
  std::stable_sort(top.begin(), top.end(), ByReference);

  std::vector<rCatalogueLine> lines;
  lines.reserve(entries.size());
  auto add = [&lines](const Block* e, bool inAlbum) { lines.push_back({e, ShownName(*e), inAlbum}); };
  for (const Block* e : top) {
    add(e, false);
    if (e->Kind != ekAlbum) {
      continue;
    }
    const auto tracks = tracksOf.find(e);
    if (tracks == tracksOf.end()) {
      continue;
    }
    std::stable_sort(tracks->second.begin(), tracks->second.end(), ByReference);
    for (const Block* t : tracks->second) {
      add(t, true);
    }
  }
  return lines;
}

std::vector<size_t> IndexOrder(const std::vector<rCatalogueLine>& lines) {
  std::vector<size_t> order(lines.size());
  for (size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  std::stable_sort(order.begin(), order.end(), [&lines](size_t a, size_t b) {
    const int c = CompareText(lines[a].Display, lines[b].Display);
    if (c != 0) {
      return c < 0;
    }
    return ByReference(lines[a].Entry, lines[b].Entry);
  });
  return order;
}

}  // namespace tunorra
