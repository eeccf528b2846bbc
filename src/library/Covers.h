#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "library/Lists.h"

namespace tunorra {

// Where the picture of one entry may be found, in the order it is looked for: the embedded picture of a track's
// own file first, then a picture file in its folder; for an album its folder's picture file first, then the
// embedded picture of its first track that has one. An empty field has nothing to look at.
struct rCoverQuery {
  std::string Folder;    // ends in '/'
  std::string Embedded;  // a music file whose tags hold a picture
  bool EmbeddedFirst = false;

  bool Empty() const noexcept { return Folder.empty() && Embedded.empty(); }
  bool operator==(const rCoverQuery&) const = default;
};

// The rank of a file name as a folder's picture: cover.*, folder.*, front.* with a jpg, jpeg or png extension,
// letter case aside, rank 0, 1 and 2; -1 for any other name.
int32_t FolderPictureRank(std::string_view name) noexcept;

// Of the names of a folder's files, the one FolderPictureRank puts first (ties: the first given); empty when none
// is a picture's.
std::string BestFolderPicture(const std::vector<std::string>& names);

// The cover queries of a library's entries by reference, from what the list knows (the tracks' cached tags say
// which files hold a picture: no file is opened). Tracks and albums have one; playlists none.
//
// Threads: Build reads the list, whose lock the caller holds; afterwards the index is a copy, for one thread at a
// time.
class TCoverIndex {
 public:
  void Build(TLists& list);
  // The query of the entry `reference`; empty when there is no such entry or it has nothing to look at.
  rCoverQuery QueryOf(int32_t reference) const;
  // The track or playlist whose file is `path` (its folder and name), or 0: what the player plays, named.
  int32_t ReferenceOf(const std::string& path) const;
  size_t Size() const noexcept { return Items_.size(); }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  struct rItem {
    int32_t Reference = 0;
    uint32_t Folder = kNone;    // in Folders_
    uint32_t Embedded = kNone;  // in Files_
    bool EmbeddedFirst = false;
  };
  std::vector<std::string> Folders_;
  std::vector<std::string> Files_;
  std::vector<rItem> Items_;  // by reference
  std::unordered_map<std::string, int32_t> ByFile_;
};

}  // namespace tunorra
