#include "library/Scanner.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include <vector>
#include "util/Format.h"

namespace tunorra {
namespace {

std::string ExtractFilePath(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string UpperExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  for (char& c : ext) {
    if (c >= 'a' && c <= 'z') {
      c = char(c - ('a' - 'A'));
    }
  }
  return ext;
}

inline char Upper(char c) {
  return c >= 'a' && c <= 'z' ? char(c - ('a' - 'A')) : c;
}

// Reference arithmetic wraps as 32-bit words do instead of overflowing into undefined behaviour.
inline int32_t Wrap(int64_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

}  // namespace

void TScanner::CommonPrefix(std::string& prefix, std::string_view other) {
  const size_t n = std::min(prefix.size(), other.size());
  for (size_t k = 0; k < n; ++k) {
    if (Upper(prefix[k]) != Upper(other[k])) {
      prefix.resize(k);
      return;
    }
  }
}

bool TScanner::NamesDiverge(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t k = 0; k < n; ++k) {
    if (Upper(a[k]) != Upper(b[k])) {
      return true;
    }
  }
  return false;
}

int32_t TScanner::NextFreeReference() {
  std::lock_guard lock(Ctx_.EntryList.Mutex());
  TLists& list = Ctx_.EntryList;
  int32_t r = 0;
  TEntryKind kind;
  list.GotoFirst();
  list.GetCurrentInfo(r, kind);
  while (list.GotoNext() && !Stopped()) {
    int32_t ref = 0;
    list.GetCurrentInfo(ref, kind);
    r = std::max(r, ref);
  }
  return std::max(Wrap(int64_t(r) + 1), int32_t{10001});
}

void TScanner::AssignReferences(int32_t& counter) {
  TLists& list = Ctx_.EntryList;
  if (!list.GotoFirst()) {
    return;
  }
  do {
    int32_t ref = 0;
    TEntryKind kind;
    list.GetCurrentInfo(ref, kind);
    if (ref != 0) {
      continue;
    }
    if (kind == ekAlbum) {
      counter = Wrap((int64_t(counter) + 99) / 100 * 100);
    }
    list.SetCurrentReference(counter);
    counter = Wrap(int64_t(counter) + 1);
  } while (list.GotoNext());
}

// A scan recurses once per folder level, as deep as the path length limit allows (some two thousand levels), so
// the recursive frame holds only what must live across the recursion: the listing, the folder and its file list.
// Listing and finishing a folder happen in frames of their own that are gone before the next level begins.
void TScanner::ScanPath(std::string path) {
  std::vector<rSearchItem> items;
  if (!ListFolder(path, items)) {
    return;
  }
  const std::string dir = ExtractFilePath(path);
  auto files = std::make_unique<TLists>();

  for (const rSearchItem& item : items) {
    if (Stopped()) {
      break;
    }
    if ((item.Attr & faDirectory) != 0) {
      if (item.Name != "." && item.Name != "..") {
        ScanPath(dir + item.Name + "/*.*");
      }
      continue;
    }
    const std::string ext = UpperExtension(item.Name);
    if (ext == ".MP3") {
      files->AddEntry(item.Name, dir, ekTrack);
    } else if (ext == ".M3U") {
      files->AddEntry(item.Name, dir, ekPlaylist);
    }
  }
  items = {};
  FinishFolder(*files, dir);
}

bool TScanner::ListFolder(std::string& path, std::vector<rSearchItem>& items) {
  TFindResult found = Ctx_.Search.Find(path, faAnyFile, items);
  if (found == TFindResult::Nothing) {
    path += '/';
    found = Ctx_.Search.Find(path + "*.*", faAnyFile, items);
    if (found == TFindResult::Nothing) {
      Post(kInvalidPathText, 15);
    }
  }
  return found == TFindResult::Found;  // a folder seen before through a link is quietly left out
}

void TScanner::FinishFolder(TLists& files, const std::string& dir) {
  TLists candidates;
  candidates.SetOptions(1, 0);

  // Window pass: the beginning shared by each run of six neighbouring names is a candidate album name.
  std::string name;
  std::string entryPath;
  TEntryKind kind;
  files.ReadFirst(name, entryPath, kind);
  files.SaveCursor();
  std::string prefix;
  std::string next;
  for (int32_t i = 0; i < files.Count() - 5 && !Stopped(); ++i) {
    prefix = name;
    for (int k = 0; k < 5; ++k) {
      files.ReadNextName(next);
      CommonPrefix(prefix, next);
    }
    if (prefix.size() > 3) {
      candidates.AddEntry(prefix, dir, ekAlbum);
    }
    files.RestoreCursor();
    files.ReadNext(name, entryPath, kind);
    files.SaveCursor();
  }

  // Album pass: of neighbouring candidates where each begins the next, only the last survives.
  TLists albums;
  albums.SetOptions(0, 0);
  std::string candidate;
  if (candidates.ReadFirst(candidate, entryPath, kind)) {
    while (candidates.ReadNext(next, entryPath, kind)) {
      if (NamesDiverge(candidate, next)) {
        albums.AddEntry(candidate, dir, ekAlbum);
      }
      candidate = next;
    }
    albums.AddEntry(candidate, dir, ekAlbum);
  }

  if (Stopped()) {
    return;
  }
  std::lock_guard lock(Ctx_.EntryList.Mutex());
  for (TLists* source : {&files, &albums}) {
    if (!source->ReadFirst(name, entryPath, kind)) {
      continue;
    }
    do {
      Ctx_.EntryList.AddEntry(name, entryPath, kind);
    } while (!Stopped() && source->ReadNext(name, entryPath, kind));
  }
}

void TScanner::Execute(const std::string& scanPath) {
  int32_t before;
  {
    std::lock_guard lock(Ctx_.EntryList.Mutex());
    before = Ctx_.EntryList.Count();
  }
  Post(kScanningText, -1);
  int32_t counter = NextFreeReference();
  Ctx_.HandOver.SetSaveAndOutputEnabled(false);

  std::string path = scanPath;
  if (!path.empty() && path.back() == '/') {
    path.pop_back();
  }
  Ctx_.Search.BeginScan();
  ScanPath(path);

  bool empty;
  int32_t added = 0;
  {
    std::lock_guard lock(Ctx_.EntryList.Mutex());
    empty = Ctx_.EntryList.Count() == 0;
    if (!empty) {
      AssignReferences(counter);
      added = Ctx_.EntryList.Count() - before;
    }
  }
  if (empty) {
    Post(kDoesNotExistText, 15);
  } else {
    Ctx_.HandOver.FillGrid();
    Post(FormatText(Stopped() ? kAbortedFormat : kFinishedFormat, added), 15);
  }

  Ctx_.ScanIdle.store(kFlagTrue);
  Ctx_.HandOver.SetScanCaption(kStartScanCaption);
  Ctx_.HandOver.SetSaveAndOutputEnabled(true);
}

}  // namespace tunorra
