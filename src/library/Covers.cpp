#include "library/Covers.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "library/Albums.h"
#include "library/Tags.h"
#include "util/Ascii.h"

namespace tunorra {
namespace {

bool HasPicture(const Block& e) noexcept {
  return e.Tags != nullptr && e.Tags->HasPicture;
}

}  // namespace

int32_t FolderPictureRank(std::string_view name) noexcept {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) {
    return -1;
  }
  const std::string_view stem = name.substr(0, dot);
  const std::string_view extension = name.substr(dot + 1);
  if (!AsciiEqualNoCase(extension, "jpg") && !AsciiEqualNoCase(extension, "jpeg") &&
      !AsciiEqualNoCase(extension, "png")) {
    return -1;
  }
  static constexpr std::array<std::string_view, 3> kStems = {"cover", "folder", "front"};
  for (size_t i = 0; i < kStems.size(); ++i) {
    if (AsciiEqualNoCase(stem, kStems[i])) {
      return int32_t(i);
    }
  }
  return -1;
}

std::string BestFolderPicture(const std::vector<std::string>& names) {
  const std::string* best = nullptr;
  int32_t bestRank = -1;
  for (const std::string& name : names) {
    const int32_t rank = FolderPictureRank(name);
    if (rank >= 0 && (best == nullptr || rank < bestRank)) {
      best = &name;
      bestRank = rank;
    }
  }
  return best != nullptr ? *best : std::string();
}

void TCoverIndex::Build(TLists& list) {
  Folders_.clear();
  Files_.clear();
  Items_.clear();
  ByFile_.clear();
  std::unordered_map<std::string_view, uint32_t> folderIds;
  const auto folderId = [&](std::string_view folder) {
    const auto [it, fresh] = folderIds.try_emplace(folder, uint32_t(Folders_.size()));
    if (fresh) {
      Folders_.emplace_back(folder);
    }
    return it->second;
  };
  TAlbumIndex albums;
  albums.AddAll(list);
  // Each album's tracks that hold a picture, so that its first in track order gives the album's.
  std::unordered_map<const Block*, std::vector<const Block*>> pictured;
  std::vector<std::pair<const Block*, size_t>> albumItems;
  if (list.GotoFirst()) {
    do {
      const Block& e = *list.GetCurrent();
      if (e.Kind != ekAlbum) {
        ByFile_.emplace(e.Path + e.Name, e.Reference);
      }
      if (e.Kind == ekPlaylist) {
        continue;
      }
      rItem item;
      item.Reference = e.Reference;
      item.Folder = e.Path.empty() ? kNone : folderId(e.Path);
      if (e.Kind == ekAlbum) {
        albumItems.emplace_back(&e, Items_.size());
      } else {
        item.EmbeddedFirst = true;
        if (HasPicture(e)) {
          item.Embedded = uint32_t(Files_.size());
          Files_.push_back(e.Path + e.Name);
          if (const Block* album = albums.AlbumOf(e); album != nullptr) {
            pictured[album].push_back(&e);
          }
        }
      }
      Items_.push_back(item);
    } while (list.GotoNext());
  }
  for (const auto& [album, at] : albumItems) {
    const auto it = pictured.find(album);
    if (it == pictured.end()) {
      continue;
    }
    std::vector<const Block*>& tracks = it->second;
    SortTracks(tracks, *album);
    Items_[at].Embedded = uint32_t(Files_.size());
    Files_.push_back(tracks.front()->Path + tracks.front()->Name);
  }
  std::sort(Items_.begin(), Items_.end(), [](const rItem& a, const rItem& b) { return a.Reference < b.Reference; });
}

int32_t TCoverIndex::ReferenceOf(const std::string& path) const {
  const auto it = ByFile_.find(path);
  return it == ByFile_.end() ? 0 : it->second;
}

rCoverQuery TCoverIndex::QueryOf(int32_t reference) const {
  const auto it = std::lower_bound(Items_.begin(), Items_.end(), reference,
                                   [](const rItem& item, int32_t r) { return item.Reference < r; });
  rCoverQuery query;
  if (it == Items_.end() || it->Reference != reference) {
    return query;
  }
  if (it->Folder != kNone) {
    query.Folder = Folders_[it->Folder];
  }
  if (it->Embedded != kNone) {
    query.Embedded = Files_[it->Embedded];
  }
  query.EmbeddedFirst = it->EmbeddedFirst;
  return query;
}

}  // namespace tunorra
