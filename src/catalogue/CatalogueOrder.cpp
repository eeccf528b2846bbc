#include "catalogue/CatalogueOrder.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "library/Albums.h"
#include "library/EntryLine.h"

namespace tunorra {
namespace {

// Unnumbered entries go last, keeping the order they came in.
bool ByReference(const Block* a, const Block* b) {
  const bool aNone = a->Reference <= 0;
  const bool bNone = b->Reference <= 0;
  if (aNone != bNone) {
    return bNone;
  }
  return !aNone && a->Reference < b->Reference;
}

}  // namespace

std::vector<rCatalogueLine> BookOrder(const std::vector<Block>& entries) {
  TAlbumIndex albums;
  std::string root;
  bool anyFolder = false;
  for (const Block& e : entries) {
    albums.Add(e);
    NarrowCommonFolder(root, anyFolder, e.Path);
  }

  std::unordered_map<const Block*, std::vector<const Block*>> tracksOf;
  std::vector<const Block*> top;
  top.reserve(entries.size());
  for (const Block& e : entries) {
    if (const Block* album = albums.AlbumOf(e)) {
      tracksOf[album].push_back(&e);
    } else {
      top.push_back(&e);
    }
  }
  std::stable_sort(top.begin(), top.end(), ByReference);

  std::vector<rCatalogueLine> lines;
  lines.reserve(entries.size());
  for (const Block* e : top) {
    const bool folderAlbum = IsFolderAlbum(*e);
    lines.push_back({e, folderAlbum ? FolderAlbumShownName(*e, root) : ShownName(*e), false, {}});
    if (e->Kind != ekAlbum) {
      continue;
    }
    const auto tracks = tracksOf.find(e);
    if (tracks == tracksOf.end()) {
      continue;
    }
    SortTracks(tracks->second, *e);
    const std::string albumName = folderAlbum ? lines.back().Display : std::string();
    for (const Block* t : tracks->second) {
      rCatalogueLine line{t, ShownNameUnderAlbum(*t), true, {}};
      if (folderAlbum) {
        line.IndexDisplay = albumName + " - " + line.Display;
      }
      lines.push_back(std::move(line));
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
    const int c = CompareText(lines[a].IndexName(), lines[b].IndexName());
    if (c != 0) {
      return c < 0;
    }
    return ByReference(lines[a].Entry, lines[b].Entry);
  });
  return order;
}

}  // namespace tunorra
