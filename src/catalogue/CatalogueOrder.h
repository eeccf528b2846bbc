#pragma once

#include <string>
#include <vector>

#include "library/Lists.h"

namespace tunorra {

// One entry in the order the catalogue prints it.
struct rCatalogueLine {
  const Block* Entry = nullptr;
  // The name printed in the book: as the grid shows it, DisplayName(StripThe(Name), Kind); a folder album's is
  // FolderAlbumName of its folder.
  std::string Display;
  bool InAlbum = false;  // a track printed under the album heading before it
  // The name in the index where it is not Display: a folder album's track is named there with its album
  // ("Nova Lights - Midnight Echo - 01 - Intro"), since among all names the folder's own numbered names alone
  // ("01 - Intro") would look alike.
  std::string IndexDisplay;

  const std::string& IndexName() const { return IndexDisplay.empty() ? Display : IndexDisplay; }
};

// The book's order: albums, playlists and tracks of no album by reference (entries without a reference, 0 or less,
// after all others in the order given), each album followed by its tracks in track order (SortTracks). A track's
// album is the one TAlbumIndex gives: the prefix album of its folder with the longest name that begins its name,
// else the folder album of its folder (or of the folder holding its disc folder). A folder album is shown by its
// folder's names below the deepest folder holding every entry given. Pointers refer into `entries`, which must
// outlive the result.
std::vector<rCatalogueLine> BookOrder(const std::vector<Block>& entries);

// Positions into `lines` in the index's order: by index name under the entry list's comparison, then by
// reference.
std::vector<size_t> IndexOrder(const std::vector<rCatalogueLine>& lines);

}  // namespace tunorra
