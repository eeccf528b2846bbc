#include "web/WebCatalogue.h"

#include <algorithm>
#include <cstdio>

#include "library/EntryLine.h"
#include "shell/TypingState.h"
#include "util/Ascii.h"

namespace tunorra {
namespace {

std::string Folded(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    c = AsciiLower(c);
  }
  return folded;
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

void TWebCatalogue::Build(TLists& list) {
  Rows_.clear();
  ByReference_.clear();
  ByFile_.clear();
  Albums_.clear();
  AlbumRows_.clear();
  AlbumIndex_ = TAlbumIndex();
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
    row.Folded = Folded(row.Name);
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
  Albums_.reserve(AlbumRows_.size());
  for (const size_t index : AlbumRows_) {
    Albums_.push_back(std::move(copies[index]));
  }
  for (const Block& album : Albums_) {  // once Albums_ no longer moves
    AlbumIndex_.Add(album);
  }
  std::stable_sort(ByReference_.begin(), ByReference_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

std::vector<const rCatalogueRow*> TWebCatalogue::Search(std::string_view query, size_t limit, bool& truncated) const {
  truncated = false;
  while (!query.empty() && (query.front() == ' ' || query.front() == '\t')) {
    query.remove_prefix(1);
  }
  while (!query.empty() && (query.back() == ' ' || query.back() == '\t')) {
    query.remove_suffix(1);
  }
  const std::string folded = Folded(query);
  const bool digits =
      !query.empty() && std::all_of(query.begin(), query.end(), [](char c) { return c >= '0' && c <= '9'; });
  std::vector<const rCatalogueRow*> found;
  for (const rCatalogueRow& row : Rows_) {
    const bool match = folded.empty() || (digits && row.ReferenceText.starts_with(folded)) ||
                       row.Folded.find(folded) != std::string::npos;
    if (!match) {
      continue;
    }
    if (found.size() == limit) {
      truncated = true;
      break;
    }
    found.push_back(&row);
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
  if (auto it = ByFile_.find(file); it != ByFile_.end()) {
    return Rows_[it->second].ReferenceText + "  " + Rows_[it->second].Name;
  }
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos) {
    return "";
  }
  Block track;
  track.Name = std::string_view(file).substr(slash + 1);
  track.Path = std::string_view(file).substr(0, slash + 1);
  if (const Block* album = AlbumIndex_.AlbumOf(track)) {
    const rCatalogueRow& row = Rows_[AlbumRows_[size_t(album - Albums_.data())]];
    return row.ReferenceText + "  " + row.Name + "  \u00b7  " + track.Name.str();
  }
  return "";
}

}  // namespace tunorra
