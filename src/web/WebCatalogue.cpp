#include "web/WebCatalogue.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdio>
#include <functional>
#include <numeric>

#include "library/EntryLine.h"
#include "library/Tags.h"
#include "shell/TypingState.h"
#include "util/SearchFold.h"

namespace tunorra {
namespace {

// The distinct words of a Build as they come, each once: an open-addressing table of word numbers over one buffer
// of bytes, so that ten million words of a million entries cost no allocation each.
class TWordCollector {
 public:
  TWordCollector() : Slots_(1u << 16, 0) {}

  uint32_t Number(std::string_view word) {
    if ((Start_.size() - 1) * 2 >= Slots_.size()) {
      Grow();
    }
    const size_t hash = std::hash<std::string_view>()(word);
    for (size_t i = hash & (Slots_.size() - 1);; i = (i + 1) & (Slots_.size() - 1)) {
      if (Slots_[i] == 0) {
        Text_.append(word);
        Start_.push_back(uint32_t(Text_.size()));
        Hashes_.push_back(hash);
        Slots_[i] = uint32_t(Start_.size() - 1);  // the word's number plus one
        return Slots_[i] - 1;
      }
      if (Hashes_[Slots_[i] - 1] == hash && At(Slots_[i] - 1) == word) {
        return Slots_[i] - 1;
      }
    }
  }
  uint32_t Count() const { return uint32_t(Start_.size() - 1); }
  std::string_view At(uint32_t w) const { return std::string_view(Text_).substr(Start_[w], Start_[w + 1] - Start_[w]); }

 private:
  void Grow() {
    std::vector<uint32_t> slots(Slots_.size() * 2, 0);
    for (uint32_t w = 0; w < Count(); ++w) {
      size_t i = Hashes_[w] & (slots.size() - 1);
      while (slots[i] != 0) {
        i = (i + 1) & (slots.size() - 1);
      }
      slots[i] = w + 1;
    }
    Slots_.swap(slots);
  }

  std::string Text_;
  std::vector<uint32_t> Start_{0};
  std::vector<size_t> Hashes_;
  std::vector<uint32_t> Slots_;
};

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

// The references that begin with the digits `digits`: one range of values for each count of digits after them.
std::vector<std::pair<int32_t, int32_t>> ReferencesBegunBy(std::string_view digits) {
  std::vector<std::pair<int32_t, int32_t>> ranges;
  if (digits.size() > 10) {
    return ranges;  // longer than any 32-bit reference
  }
  if (digits[0] == '0') {
    if (digits.size() == 1) {
      ranges.emplace_back(0, 0);  // no other reference is written with a leading zero
    }
    return ranges;
  }
  int64_t prefix = 0;
  for (const char c : digits) {
    prefix = prefix * 10 + (c - '0');
  }
  for (int64_t scale = 1; prefix * scale <= INT32_MAX; scale *= 10) {
    ranges.emplace_back(int32_t(prefix * scale), int32_t(std::min<int64_t>((prefix + 1) * scale - 1, INT32_MAX)));
  }
  return ranges;
}

}  // namespace

const char* CatalogueKindName(TEntryKind kind) {
  switch (kind) {
    case ekAlbum:
      return "album";
    case ekPlaylist:
      return "playlist";
    default:
      return "track";
  }
}

void TWebCatalogue::Build(TLists& list, const std::function<const rTrackTags*(const Block& entry)>& tagsOf) {
  Rows_.clear();
  ByReference_.clear();
  ByFile_.clear();
  Albums_.clear();
  AlbumRows_.clear();
  AlbumIndex_ = TAlbumIndex();
  // The copies' tags stay the list's: they never change, and the list is cleared or replaced only on this thread.
  std::vector<Block> copies;
  std::string root;
  {
    std::lock_guard lock(list.Mutex());
    copies.reserve(size_t(std::max(list.Count(), 0)));
    if (list.GotoFirst()) {
      for (const Block* b = list.GetCurrent(); b != nullptr; b = b->Next) {
        copies.push_back(b->Detached());
      }
    }
    root = list.CommonFolder();
  }
  TNaming naming(root);
  if (std::any_of(copies.begin(), copies.end(), [](const Block& b) { return IsFolderAlbum(b); })) {
    for (const Block& b : copies) {
      naming.AddAlbum(b);
    }
  }
  Rows_.reserve(copies.size());
  ByReference_.reserve(copies.size());
  for (const Block& b : copies) {
    rCatalogueRow row;
    row.Reference = b.Reference;
    row.Kind = b.Kind;
    row.Name = ShownName(b, naming);
    row.ReferenceText = std::to_string(b.Reference);
    const size_t index = Rows_.size();
    if (b.Kind == ekAlbum) {
      AlbumRows_.push_back(index);
    } else {
      ByFile_.emplace(b.Path + b.Name, index);
    }
    ByReference_.emplace_back(b.Reference, index);
    Rows_.push_back(std::move(row));
  }
  BuildIndex(
      copies, tagsOf ? tagsOf : [](const Block& entry) { return entry.Tags; });
  Albums_.reserve(AlbumRows_.size());
  for (const size_t index : AlbumRows_) {
    Albums_.push_back(std::move(copies[index]));
    Albums_.back().Tags = nullptr;  // kept beyond this call, past a clearing of the list
  }
  for (const Block& album : Albums_) {  // once Albums_ no longer moves
    AlbumIndex_.Add(album);
  }
  std::stable_sort(ByReference_.begin(), ByReference_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

void TWebCatalogue::BuildIndex(const std::vector<Block>& copies,
                               const std::function<const rTrackTags*(const Block& entry)>& tagsOf) {
  // Words are numbered as they come first, then renumbered in the order of their bytes.
  TWordCollector collector;
  RowWordStart_.assign(1, 0);
  RowWordStart_.reserve(Rows_.size() + 1);
  RowWords_.clear();
  std::string folded;
  std::vector<uint32_t> words;
  for (size_t r = 0; r < Rows_.size(); ++r) {
    folded.clear();
    AppendSearchFold(Rows_[r].Name, folded);
    folded += ' ';
    AppendSearchFold(copies[r].Name, folded);
    if (const rTrackTags* tags = tagsOf ? tagsOf(copies[r]) : nullptr) {
      for (const std::string* field : {&tags->Title, &tags->Artist, &tags->Album, &tags->AlbumArtist}) {
        folded += ' ';
        AppendSearchFold(*field, folded);
      }
    }
    words.clear();
    ForEachSearchWord(folded, [&](std::string_view word) { words.push_back(collector.Number(word)); });
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    RowWords_.insert(RowWords_.end(), words.begin(), words.end());
    RowWordStart_.push_back(uint32_t(RowWords_.size()));
  }
  RowWords_.shrink_to_fit();

  const uint32_t count = collector.Count();
  std::vector<uint32_t> order(count);
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return collector.At(a) < collector.At(b); });
  std::vector<uint32_t> rank(count);
  WordText_.clear();
  WordStart_.assign(1, 0);
  WordStart_.reserve(count + 1);
  for (uint32_t k = 0; k < count; ++k) {
    rank[order[k]] = k;
    WordText_.append(collector.At(order[k]));
    WordStart_.push_back(uint32_t(WordText_.size()));
  }
  WordText_.shrink_to_fit();

  // Each word's rows, by counting: a walk of the rows in order leaves every word's rows in order.
  PostingStart_.assign(size_t(count) + 1, 0);
  for (uint32_t& w : RowWords_) {
    w = rank[w];
    ++PostingStart_[w + 1];
  }
  std::partial_sum(PostingStart_.begin(), PostingStart_.end(), PostingStart_.begin());
  Postings_.assign(RowWords_.size(), 0);
  std::vector<uint32_t> next(PostingStart_.begin(), PostingStart_.end() - 1);
  for (uint32_t r = 0; r + 1 < RowWordStart_.size(); ++r) {
    for (uint32_t i = RowWordStart_[r]; i < RowWordStart_[r + 1]; ++i) {
      Postings_[next[RowWords_[i]]++] = r;
    }
  }
}

TWebCatalogue::rWordRange TWebCatalogue::WordsBegunBy(std::string_view word) const {
  const uint32_t count = uint32_t(WordStart_.size() - 1);
  uint32_t lo = 0;
  uint32_t hi = count;
  while (lo < hi) {  // the first word not less than `word`
    const uint32_t mid = lo + (hi - lo) / 2;
    if (WordAt(mid) < word) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  rWordRange range{lo, lo};
  hi = count;
  while (range.Last < hi) {  // the words that `word` begins follow it, side by side
    const uint32_t mid = range.Last + (hi - range.Last) / 2;
    if (WordAt(mid).starts_with(word)) {
      range.Last = mid + 1;
    } else {
      hi = mid;
    }
  }
  return range;
}

bool TWebCatalogue::RowHasWordIn(uint32_t row, rWordRange range) const {
  const uint32_t width = range.Last - range.First;
  for (uint32_t i = RowWordStart_[row]; i < RowWordStart_[row + 1]; ++i) {
    if (RowWords_[i] - range.First < width) {
      return true;
    }
  }
  return false;
}

std::vector<const rCatalogueRow*> TWebCatalogue::Search(std::string_view query, size_t limit, bool& truncated) const {
  truncated = false;
  query = TrimBlanks(query);
  const std::string folded = SearchFold(query);
  std::vector<rWordRange> ranges;
  size_t wordRows = Rows_.size();  // the rows of the query's rarest word, and of every row without one
  ForEachSearchWord(folded, [&](std::string_view word) {
    const rWordRange range = WordsBegunBy(word);
    ranges.push_back(range);
    wordRows = std::min<size_t>(wordRows, PostingStart_[range.Last] - PostingStart_[range.First]);
  });
  std::sort(ranges.begin(), ranges.end(), [&](const rWordRange& a, const rWordRange& b) {
    return PostingStart_[a.Last] - PostingStart_[a.First] < PostingStart_[b.Last] - PostingStart_[b.First];
  });
  const bool digits =
      !query.empty() && std::all_of(query.begin(), query.end(), [](char c) { return c >= '0' && c <= '9'; });
  std::vector<std::pair<size_t, size_t>> byReference;  // ranges of ByReference_
  size_t referenceRows = 0;
  if (digits) {
    for (const auto& [lo, hi] : ReferencesBegunBy(query)) {
      const auto first = std::lower_bound(ByReference_.begin(), ByReference_.end(), lo,
                                          [](const auto& e, int32_t v) { return e.first < v; });
      const auto last =
          std::upper_bound(first, ByReference_.end(), hi, [](int32_t v, const auto& e) { return v < e.first; });
      byReference.emplace_back(size_t(first - ByReference_.begin()), size_t(last - ByReference_.begin()));
      referenceRows += size_t(last - first);
    }
  }
  auto matches = [&](uint32_t row) {
    if (digits && Rows_[row].ReferenceText.starts_with(query)) {
      return true;
    }
    return std::all_of(ranges.begin(), ranges.end(), [&](const rWordRange& r) { return RowHasWordIn(row, r); });
  };
  std::vector<const rCatalogueRow*> found;
  auto take = [&](uint32_t row) {
    if (!matches(row)) {
      return true;
    }
    if (found.size() == limit) {
      truncated = true;
      return false;
    }
    found.push_back(&Rows_[row]);
    return true;
  };

  // Few candidates: mark them in catalogue order and test each. Many (a word of one letter, a reference's first
  // digit, no word at all): they are so thick on the ground that a walk of the rows in order meets enough soon.
  const size_t candidates = wordRows + referenceRows;
  if (candidates > Rows_.size() / 8) {
    for (uint32_t row = 0; row < Rows_.size() && take(row); ++row) {
    }
    return found;
  }
  std::vector<uint64_t> marks((Rows_.size() + 63) / 64, 0);
  if (!ranges.empty()) {
    for (uint32_t i = PostingStart_[ranges[0].First]; i < PostingStart_[ranges[0].Last]; ++i) {
      marks[Postings_[i] / 64] |= uint64_t(1) << (Postings_[i] % 64);
    }
  }
  for (const auto& [first, last] : byReference) {
    for (size_t i = first; i < last; ++i) {
      marks[ByReference_[i].second / 64] |= uint64_t(1) << (ByReference_[i].second % 64);
    }
  }
  for (size_t block = 0; block < marks.size(); ++block) {
    for (uint64_t bits = marks[block]; bits != 0; bits &= bits - 1) {
      if (!take(uint32_t(block * 64 + size_t(std::countr_zero(bits))))) {
        return found;
      }
    }
  }
  return found;
}

const rCatalogueRow* TWebCatalogue::Find(int32_t reference) const {
  auto it = std::lower_bound(ByReference_.begin(), ByReference_.end(), reference,
                             [](const auto& e, int32_t v) { return e.first < v; });
  return it != ByReference_.end() && it->first == reference ? &Rows_[it->second] : nullptr;
}

std::string TWebCatalogue::Preview(int32_t number, int32_t typed, int32_t digits, bool tracksOnly,
                                   bool scanning) const {
  const auto [lo, hi] = TypedRange(number, typed, digits);
  int32_t matches = 0;
  int32_t lowest = 0;
  int32_t highest = 0;
  const rCatalogueRow* first = nullptr;
  if (!scanning) {  // a play during a scan takes nothing
    auto it = std::lower_bound(ByReference_.begin(), ByReference_.end(), lo,
                               [](const auto& e, int32_t v) { return e.first < v; });
    for (; it != ByReference_.end() && it->first <= hi; ++it) {
      const rCatalogueRow& row = Rows_[it->second];
      if (tracksOnly && row.Kind != ekTrack) {
        continue;  // a play passes them over
      }
      if (matches == 0) {
        first = &row;
        lowest = it->first;
      }
      highest = it->first;
      ++matches;
    }
  }
  if (matches == 0) {
    return "No entry";
  }
  if (matches == 1) {
    return first->ReferenceText + " \u00b7 " + EntryKindTitle(first->Kind) + " \u00b7 " + first->Name;
  }
  char text[96];
  std::snprintf(text, sizeof text, "%d entries from %d to %d", int(matches), int(lowest), int(highest));
  std::string preview = text;
  // The digits so far name an album when all they can become lie in its hundred.
  if (first->Kind == ekAlbum && highest / 100 == first->Reference / 100) {
    preview += " \u00b7 Album " + first->Name;
  }
  return preview;
}

std::string TWebCatalogue::Describe(const std::string& file) const {
  bool ofAlbum = false;
  const rCatalogueRow* row = RowOfFile(file, ofAlbum);
  if (row == nullptr) {
    return "";
  }
  if (!ofAlbum) {
    return row->ReferenceText + "  " + row->Name;
  }
  return row->ReferenceText + "  " + row->Name + "  \u00b7  " + file.substr(file.rfind('/') + 1);
}

const rCatalogueRow* TWebCatalogue::RowOfFile(const std::string& file, bool& ofAlbum) const {
  ofAlbum = false;
  if (auto it = ByFile_.find(file); it != ByFile_.end()) {
    return &Rows_[it->second];
  }
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos) {
    return nullptr;
  }
  Block track;
  track.Name = std::string_view(file).substr(slash + 1);
  track.Path = std::string_view(file).substr(0, slash + 1);
  if (const Block* album = AlbumIndex_.AlbumOf(track)) {
    ofAlbum = true;
    return &Rows_[AlbumRows_[size_t(album - Albums_.data())]];
  }
  return nullptr;
}

}  // namespace tunorra
