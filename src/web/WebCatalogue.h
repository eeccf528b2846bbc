#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "library/Albums.h"
#include "library/Lists.h"

namespace tunorra {

// One entry of the library as the web remote lists it.
struct rCatalogueRow {
  int32_t Reference = 0;
  TEntryKind Kind = ekTrack;
  std::string Name;           // as the listings show it: a folder album's track after its album
  std::string Folded;         // Name with ASCII letters in lower case, for the search
  std::string ReferenceText;  // the reference in decimal
};

// "track", "playlist" or "album"; a kind of no known value reads as a track, as the grid shows it.
const char* CatalogueKindName(TEntryKind kind);

// A copy of the library for the web remote: the search of its catalogue, the look-up of a reference, the preview
// of digits being typed and the name of what the player plays, without holding the library's lock while a
// request is answered.
//
// Threads: Build takes the list's lock for the copy; everything else works on the copy, on the caller's thread
// (one at a time).
class TWebCatalogue {
 public:
  TWebCatalogue() = default;
  TWebCatalogue(TWebCatalogue&&) = default;  // the album index points into the albums, which a move keeps
  TWebCatalogue& operator=(TWebCatalogue&&) = default;
  TWebCatalogue(const TWebCatalogue&) = delete;
  TWebCatalogue& operator=(const TWebCatalogue&) = delete;

  // Copies the entries of `list` in its order. A row stands alone, without its album's above it, so that a
  // folder album's track is named after its album ("Nova Lights - Midnight Echo - 01 - Intro") and found by it.
  void Build(TLists& list);
  size_t Size() const { return Rows_.size(); }

  // The entries that `query` finds, in order, at most `limit` of them; `truncated` tells whether more were found.
  // The query (blanks at both ends aside) finds an entry when it begins the entry's reference (digits only) or
  // stands anywhere in its shown name, ASCII letter case aside. An empty query finds every entry.
  std::vector<const rCatalogueRow*> Search(std::string_view query, size_t limit, bool& truncated) const;

  // The entry of `reference`, or null.
  const rCatalogueRow* Find(int32_t reference) const;

  // What a digit entry of `typed` digits (value `number`, the later digits zeros) of `digits` can still become, as
  // the full-screen view says it: "10001 · Track · Name" for the one entry left, "12 entries from 10501 to 10512"
  // (with " · Album NAME" when they all lie in an album's hundred), "No entry". With `tracksOnly` only tracks count;
  // while `scanning` nothing does.
  std::string Preview(int32_t number, int32_t typed, int32_t digits, bool tracksOnly, bool scanning) const;

  // The library's name for a file the player plays ("10001  Name", a file of an album that is not an entry
  // itself as "10500  Album  ·  file"), or "" when the file is none of its entries.
  std::string Describe(const std::string& file) const;

 private:
  std::vector<rCatalogueRow> Rows_;
  std::vector<std::pair<int32_t, size_t>> ByReference_;  // sorted by reference
  std::unordered_map<std::string, size_t> ByFile_;       // a track's or playlist's full path
  std::vector<Block> Albums_;                            // copies of the albums, with their rows
  std::vector<size_t> AlbumRows_;
  TAlbumIndex AlbumIndex_;  // over Albums_: which album a file belongs to
};

}  // namespace tunorra
