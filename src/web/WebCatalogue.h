#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "library/Albums.h"
#include "library/Lists.h"

namespace tunorra {

// library/Tags.h; declared here only, for its rFileStamp and util/FileStamp.h's cannot be in one file yet.
struct rTrackTags;

// One entry of the library as the web remote lists it.
struct rCatalogueRow {
  int32_t Reference = 0;
  TEntryKind Kind = ekTrack;
  std::string Name;           // as the listings show it: a folder album's track after its album
  std::string ReferenceText;  // the reference in decimal
};

// "track", "playlist" or "album"; a kind of no known value reads as a track, as the grid shows it.
const char* CatalogueKindName(TEntryKind kind);

// A copy of the library for the web remote: the search of its catalogue, the look-up of a reference, the preview
// of digits being typed and the name of what the player plays, without holding the library's lock while a
// request is answered.
//
// The search goes by words: a word is a run of letters and digits (any character beyond ASCII counts as a letter),
// compared as SearchFold folds it, so letter case and accents aside. An index made by Build holds every word once
// with the rows it stands in, so that a search reads the rows of its rarest word, not the whole library.
//
// Threads: Build takes the list's lock for the copy, and reads the entries' tags after it (they never change), so it
// runs on the thread that clears or replaces the list; everything else works on the copy, on the caller's thread
// (one at a time).
class TWebCatalogue {
 public:
  TWebCatalogue() = default;
  TWebCatalogue(TWebCatalogue&&) = default;  // the album index points into the albums, which a move keeps
  TWebCatalogue& operator=(TWebCatalogue&&) = default;
  TWebCatalogue(const TWebCatalogue&) = delete;
  TWebCatalogue& operator=(const TWebCatalogue&) = delete;

  // Copies the entries of `list` in its order and indexes their words. A row stands alone, without its album's
  // above it, so that a folder album's track is named after its album ("Nova Lights - Midnight Echo - 01 - Intro")
  // and found by it. An entry's words are those of its shown name, of its file name and, when `tagsOf` gives tags
  // for it, of their title, artist, album and album artist. `tagsOf` is called once for each entry, on a copy of
  // it, after the list's lock is let go, on the caller's thread; a null function or a null result gives no tags.
  void Build(TLists& list, const std::function<const rTrackTags*(const Block& entry)>& tagsOf = {});
  size_t Size() const { return Rows_.size(); }

  // The entries that `query` finds, in the catalogue's order, at most `limit` of them; `truncated` tells whether
  // more were found. An entry is found when every word of the query begins one of the entry's words ("zoe quart"
  // finds "Zoë Quartet"), or when the query (blanks at both ends aside) is all digits and begins the entry's
  // reference. A query without words (empty, or only blanks and punctuation) finds every entry.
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
  // The entry of a file the player plays: the track or playlist itself, else the album whose file it is (then
  // `ofAlbum` is set); null when the file is none of the library's.
  const rCatalogueRow* RowOfFile(const std::string& file, bool& ofAlbum) const;

 private:
  std::vector<rCatalogueRow> Rows_;
  std::vector<std::pair<int32_t, size_t>> ByReference_;  // sorted by reference
  std::unordered_map<std::string, size_t> ByFile_;       // a track's or playlist's full path
  std::vector<Block> Albums_;                            // copies of the albums, with their rows
  std::vector<size_t> AlbumRows_;
  TAlbumIndex AlbumIndex_;  // over Albums_: which album a file belongs to

  // The search's index, in 32-bit numbers: the distinct words, each once, sorted by their bytes (so the words that
  // a query word begins are a range of word numbers); each word's rows in catalogue order; each row's words.
  std::string WordText_;
  std::vector<uint32_t> WordStart_;     // word w is WordText_[WordStart_[w], WordStart_[w + 1])
  std::vector<uint32_t> PostingStart_;  // word w stands in rows Postings_[PostingStart_[w], PostingStart_[w + 1])
  std::vector<uint32_t> Postings_;
  std::vector<uint32_t> RowWordStart_;  // row r has words RowWords_[RowWordStart_[r], RowWordStart_[r + 1])
  std::vector<uint32_t> RowWords_;

  struct rWordRange {
    uint32_t First = 0;  // the words [First, Last) that a query word begins
    uint32_t Last = 0;
  };
  std::string_view WordAt(uint32_t w) const {
    return std::string_view(WordText_).substr(WordStart_[w], WordStart_[w + 1] - WordStart_[w]);
  }
  rWordRange WordsBegunBy(std::string_view word) const;
  bool RowHasWordIn(uint32_t row, rWordRange range) const;
  void BuildIndex(const std::vector<Block>& copies, const std::function<const rTrackTags*(const Block& entry)>& tagsOf);
};

}  // namespace tunorra
