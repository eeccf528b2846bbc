#pragma once

#include <string>
#include <vector>

#include "library/Lists.h"

namespace tunorra {

// One entry in the order the catalogue prints it.
struct rCatalogueLine {
  const Block* Entry = nullptr;
  std::string Display;   // the name as the grid shows it: DisplayName(StripThe(Name), Kind)
  bool InAlbum = false;  // a track printed under the album heading before it
};

// The book's order: albums, playlists and tracks of no album by reference (entries without a reference, 0 or less,
// after all others in the order given), each album followed by its tracks by reference. An album's tracks are the
// tracks whose Path equals the album's and whose Name begins with the album's Name, letters a to z folded as the
// entry list folds them; a track that fits two albums goes under the one with the longer name. Pointers refer into
// `entries`, which must outlive the result.
std::vector<rCatalogueLine> BookOrder(const std::vector<Block>& entries);

// Positions into `lines` in the index's order: by display name under the entry list's comparison, then by
// reference.
std::vector<size_t> IndexOrder(const std::vector<rCatalogueLine>& lines);

}  // namespace tunorra
