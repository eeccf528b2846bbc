#include "library/Lists.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "library/Albums.h"
#include "util/Ascii.h"
#include "util/TextHash.h"

namespace tunorra {
namespace {

constexpr std::array<unsigned char, 256> MakeFoldTable() {
  std::array<unsigned char, 256> table{};
  for (int i = 0; i < 256; ++i) {
    table[i] = static_cast<unsigned char>(AsciiUpper(static_cast<char>(i)));
  }
  return table;
}
constexpr auto kFold = MakeFoldTable();

inline unsigned char Fold(char c) {
  return kFold[static_cast<unsigned char>(c)];
}

}  // namespace

// A library holds a million of them: two texts of a word each, kind, reference, link and tags.
static_assert(sizeof(Block) == 40);

void TText::Own(std::string_view s) {
  if (s.size() > kSizeBits) {
    throw std::length_error("text too long");
  }
  const char* copy = Place(new char[kHeaderSize + s.size() + 1], s, true);
  Release();  // after the copy: `s` may be this text's own bytes
  Data_ = copy;
}

void TText::Take(TText& other) {
  if (!other.Owned()) {
    Own(other.View());  // a list's bytes stay the list's: the new text gets bytes of its own, as a copy would
    return;
  }
  Release();
  Data_ = std::exchange(other.Data_, kEmptyText + kHeaderSize);
}

void TText::Release() noexcept {
  if (Owned()) {
    delete[](Data_ - kHeaderSize);
  }
  Data_ = kEmptyText + kHeaderSize;
}

int CompareText(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = SameWordsLength(a.data(), b.data(), n);
  for (; i < n; ++i) {
    const int d = int(Fold(a[i])) - int(Fold(b[i]));
    if (d != 0) {
      return d;
    }
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

std::string_view StripLeadingThe(std::string_view name) {
  if (name.size() >= 4 && Fold(name[0]) == 'T' && Fold(name[1]) == 'H' && Fold(name[2]) == 'E' && name[3] == ' ') {
    return name.substr(4);
  }
  return name;
}

namespace {

// How many of the last folder names of two folder paths agree ("/a/x/Album/" and "/b/Album/": 1).
size_t SharedTrailingFolders(std::string_view a, std::string_view b) {
  size_t shared = 0;
  for (;;) {
    const std::string_view x = FolderName(a);
    const std::string_view y = FolderName(b);
    if (x.empty() || x != y) {
      return shared;
    }
    ++shared;
    a = ParentFolder(a);
    b = ParentFolder(b);
  }
}

uint64_t EightBytes(std::string_view key, size_t from) {
  uint64_t v = 0;
  for (size_t i = from; i < from + 8; ++i) {
    v = v << 8 | (i < key.size() ? kFold[static_cast<unsigned char>(key[i])] : 0u);
  }
  return v;
}

}  // namespace

// Keys that agree over these bytes need the whole comparison.
TLists::rLeading TLists::LeadingBytes(std::string_view key) {
  return {EightBytes(key, 0), EightBytes(key, 8)};
}

namespace {}  // namespace

TLists::TLists() : Inserted_(TKeyLess{this}) {}

TLists::~TLists() = default;

void TLists::Clear() {
  Appended_ = {};
  AppendedLeading_ = {};
  Inserted_.clear();
  Storage_.clear();
  Tags_.clear();
  Paths_ = {};
  PathCount_ = 0;
  LastPath_ = {};
  CommonFolder_.clear();
  AnyFolder_ = false;
  Names_ = {};
  PathTexts_ = {};
  LastChunkUsed_ = 0;
  LastChunkSize_ = 0;
  Head_ = nullptr;
  Tail_ = nullptr;
  FirstUnindexed_ = nullptr;
  LastStored_ = nullptr;
  Cursor_ = nullptr;
  SavedCursor_ = nullptr;
  EntryCount_ = 0;
}

void TLists::TakeOver(TLists& other) {
  if (&other == this) {
    return;
  }
  IgnoreThe_ = other.IgnoreThe_;
  MergeByPrefix_ = other.MergeByPrefix_;
  PrefixMode_ = other.PrefixMode_;
  // The tree orders through its owner's options, so it is built again for this list, in order (linear).
  std::set<Block*, TKeyLess> inserted(TKeyLess{this});
  for (Block* e : other.Inserted_) {
    inserted.insert(inserted.end(), e);
  }
  Inserted_ = std::move(inserted);
  Appended_ = std::move(other.Appended_);
  AppendedLeading_ = std::move(other.AppendedLeading_);
  Storage_ = std::move(other.Storage_);  // the chunks themselves never move
  Tags_.swap(other.Tags_);               // and the tags neither
  other.Tags_.clear();
  LastChunkUsed_ = other.LastChunkUsed_;
  LastChunkSize_ = other.LastChunkSize_;
  Names_ = std::move(other.Names_);
  PathTexts_ = std::move(other.PathTexts_);
  Paths_ = std::move(other.Paths_);
  PathCount_ = other.PathCount_;
  LastPath_ = other.LastPath_;
  CommonFolder_ = other.CommonFolder_;
  AnyFolder_ = other.AnyFolder_;
  Head_ = other.Head_;
  Tail_ = other.Tail_;
  FirstUnindexed_ = other.FirstUnindexed_;
  LastStored_ = other.LastStored_;
  EntryCount_ = other.EntryCount_;
  Cursor_ = Head_;
  SavedCursor_ = nullptr;
  other.Clear();
}

void TLists::SetOptions(int32_t merge, int32_t mode) {
  MergeByPrefix_ = merge == 1 ? 1 : 0;
  PrefixMode_ = mode == 1 ? 1 : 0;
}

std::string_view TLists::KeyOf(std::string_view name) const {
  return IgnoreThe_ == 1 ? StripLeadingThe(name) : name;
}

std::string TLists::SortKey(std::string_view name) const {
  return std::string(KeyOf(name));
}

bool TLists::PrefixMatches(std::string_view a, std::string_view b) const {
  const size_t m = std::min(a.size(), b.size());
  const bool agree = CompareText(a.substr(0, m), b.substr(0, m)) == 0;
  return PrefixMode_ == 1 ? !agree : agree;
}

bool TLists::TKeyLess::operator()(const Block* a, const Block* b) const {
  return CompareKeys(Owner->KeyOf(a), Owner->KeyOf(b)) < 0;
}
bool TLists::TKeyLess::operator()(const Block* a, const rKey& key) const {
  return CompareKeys(Owner->KeyOf(a), key) < 0;
}
bool TLists::TKeyLess::operator()(const rKey& key, const Block* b) const {
  return CompareKeys(key, Owner->KeyOf(b)) < 0;
}

Block* TLists::Store(std::string_view name, std::string_view path, TEntryKind kind, bool pathKept,
                     const uint32_t* pathHash) {
  // Chunks grow from 8 entries to some four thousand: a folder's working list stays small, a library's takes few
  // chunks, each with its allocator's header just under 128 KiB, so that none begins a page it hardly uses.
  constexpr size_t kLargestChunk = ((size_t(1) << 17) - 64) / sizeof(Block);
  if (Storage_.empty() || LastChunkUsed_ == LastChunkSize_) {
    LastChunkSize_ = std::min(kLargestChunk, size_t(8) << std::min<size_t>(Storage_.size(), 9));
    Storage_.reserve(Storage_.size() + 1);  // so that a chunk is owned from the moment it is had
    if (Names_.Large && LastChunkSize_ == kLargestChunk) {
      // A library's entries by the hundred thousand in large pages: a page fault for each 2 MiB, not each 4 KiB.
      constexpr size_t kLargeChunk = 2 * kHugePageSize / sizeof(Block);
      LastChunkSize_ = kLargeChunk;
      auto* chunk = static_cast<Block*>(AllocateHugePages(kLargeChunk * sizeof(Block)));
      std::uninitialized_default_construct_n(chunk, kLargeChunk);
      Storage_.emplace_back(chunk, TBlocksFree{kLargeChunk, kLargeChunk * sizeof(Block)});
    } else {
      Storage_.emplace_back(new Block[LastChunkSize_], TBlocksFree{});
    }
    LastChunkUsed_ = 0;
  }
  Block& e = Storage_.back()[LastChunkUsed_++];
  e.Name.Borrow(Names_.Keep(name));
  e.Path.Borrow(pathKept ? path.data() : KeepPath(path, pathHash).data());
  e.Kind = kind;
  ++EntryCount_;
  LastStored_ = &e;
  Cursor_ = &e;
  return &e;
}

void TLists::Index(Block* e, Block* p) {
  if (p == nullptr) {
    Head_ = e;
  }
  if (e->Next == nullptr) {
    // The new last entry orders after every entry, so the array stays in order; it goes in when a look-up first
    // needs the array, so that a list that is only appended to (a file loaded) builds no index.
    Tail_ = e;
    if (FirstUnindexed_ == nullptr) {
      FirstUnindexed_ = e;
    }
  } else {
    Inserted_.insert(e);
  }
}

void TLists::CatchUpIndex() {
  for (Block* e = FirstUnindexed_; e != nullptr; e = e->Next) {
    Appended_.push_back(e);
    AppendedLeading_.push_back(LeadingBytes(KeyOf(e->Name)));
  }
  FirstUnindexed_ = nullptr;
}

Block* TLists::FindPlace(const rKey& key) const {
  const TKeyLess less{this};
  const auto a = std::upper_bound(Appended_.begin(), Appended_.end(), key, less);
  Block* fromArray = a == Appended_.begin() ? nullptr : *std::prev(a);
  const auto t = Inserted_.upper_bound(key);
  Block* fromTree = t == Inserted_.begin() ? nullptr : *std::prev(t);
  if (fromArray == nullptr || fromTree == nullptr) {
    return fromArray != nullptr ? fromArray : fromTree;
  }
  return less(fromArray, fromTree) ? fromTree : fromArray;
}

void TLists::TBlocksFree::operator()(Block* chunk) const noexcept {
  if (Mapped != 0) {
    std::destroy_n(chunk, Count);
    FreeHugePages(chunk, Mapped);
  } else {
    delete[] chunk;
  }
}

void TLists::rTextChunks::TFree::operator()(char* chunk) const noexcept {
  if (Mapped != 0) {
    FreeHugePages(chunk, Mapped);
  } else {
    delete[] chunk;
  }
}

const char* TLists::rTextChunks::Keep(std::string_view text) {
  // Chunks grow from 1 KiB to 1 MiB: a folder's working list stays small, a library's takes few chunks.
  constexpr size_t kLargestChunk = size_t(1) << 20;
  constexpr size_t kLargeChunk = 2 * kHugePageSize;
  if (text.size() > TText::kSizeBits) {
    throw std::length_error("text too long");
  }
  const size_t need = TText::kHeaderSize + text.size() + 1;
  if (need > Size - Used) {
    Size = std::max(need, std::min(kLargestChunk, size_t(1024) << std::min<size_t>(Chunks.size(), 10)));
    Chunks.reserve(Chunks.size() + 1);  // so that a block is owned from the moment it is had
    if (Large && Size == kLargestChunk) {
      Size = kLargeChunk;
      Chunks.emplace_back(static_cast<char*>(AllocateHugePages(Size)), TFree{Size});
    } else {
      Chunks.emplace_back(new char[Size], TFree{});
    }
    Used = 0;
  }
  const char* at = TText::Place(Chunks.back().get() + Used, text);
  Used += need;
  return at;
}

uint32_t TLists::PathHash(std::string_view path) noexcept {
  return uint32_t(TextHash(path));
}

std::string_view TLists::KeepPath(std::string_view path, const uint32_t* knownHash) {
  if (LastPath_.data() != nullptr && LastPath_ == path) {
    return LastPath_;
  }
  if ((PathCount_ + 1) * 2 > Paths_.size()) {
    std::vector<rPathSlot, THugePageAllocator<rPathSlot>> grown(std::max<size_t>(8, Paths_.size() * 2));
    for (const rPathSlot& slot : Paths_) {
      if (slot.Data != nullptr) {
        size_t i = slot.Hash & (grown.size() - 1);
        while (grown[i].Data != nullptr) {
          i = (i + 1) & (grown.size() - 1);
        }
        grown[i] = slot;
      }
    }
    Paths_ = std::move(grown);
  }
  const uint32_t hash = knownHash != nullptr ? *knownHash : PathHash(path);
  size_t i = hash & (Paths_.size() - 1);
  for (;; i = (i + 1) & (Paths_.size() - 1)) {
    const rPathSlot& slot = Paths_[i];
    if (slot.Data == nullptr) {
      break;
    }
    if (slot.Hash == hash && slot.Size == path.size() && std::memcmp(slot.Data, path.data(), path.size()) == 0) {
      LastPath_ = std::string_view(slot.Data, slot.Size);
      return LastPath_;
    }
  }
  const std::string_view kept(PathTexts_.Keep(path), path.size());  // bytes a TText may borrow
  Paths_[i] = {kept.data(), uint32_t(kept.size()), hash};
  ++PathCount_;
  NarrowCommonFolder(CommonFolder_, AnyFolder_, kept);
  LastPath_ = kept;
  return kept;
}

namespace {

// Below this many slots the table of paths and the paths stay in the processor's cache: a hint would cost its hash
// and gain nothing.
constexpr size_t kPrefetchFromSlots = size_t(1) << 15;

}  // namespace

void TLists::PrefetchPath(uint32_t hash) const {
  if (Paths_.size() >= kPrefetchFromSlots) {
    __builtin_prefetch(&Paths_[hash & (Paths_.size() - 1)]);
  }
}

void TLists::PrefetchKeptPath(uint32_t hash) const {
  if (Paths_.size() >= kPrefetchFromSlots) {
    if (const rPathSlot& slot = Paths_[hash & (Paths_.size() - 1)]; slot.Data != nullptr) {
      // The size before the bytes, and the bytes of a long path beyond the first line.
      __builtin_prefetch(slot.Data - TText::kHeaderSize);
      __builtin_prefetch(slot.Data + slot.Size - 1);
    }
  }
}

void TLists::MergeInto(Block* p, std::string_view name, std::string_view path, bool pathKept,
                       const uint32_t* pathHash) {
  // A name that differs only in letter case has an equal key, so renaming keeps the index in order; it is as long
  // as the old name, so it takes the old name's place.
  if (CompareText(name, p->Name) == 0 && p->Name.View() != name) {
    if (p->Name.Owned()) {
      p->Name = name;
    } else {
      std::memcpy(const_cast<char*>(p->Name.Data_), name.data(), name.size());
    }
  }
  if (pathKept) {
    p->Path.Borrow(path.data());  // each path is kept once, so the same bytes are the same path
  } else if (p->Path.View() != path) {
    p->Path.Borrow(KeepPath(path, pathHash).data());
  }
}

Block* TLists::AddEntry(std::string_view name, std::string_view path, TEntryKind kind) {
  return Add(name, path, kind, nullptr);
}

Block* TLists::AddEntry(std::string_view name, std::string_view path, TEntryKind kind, uint32_t pathHash) {
  return Add(name, path, kind, &pathHash);
}

Block* TLists::AddEntryInKeptPath(std::string_view name, std::string_view keptPath, TEntryKind kind) {
  return Add(name, keptPath, kind, nullptr, true);
}

std::string_view TLists::FindPath(std::string_view path, uint32_t hash) const {
  if (Paths_.empty()) {
    return {};
  }
  for (size_t i = hash & (Paths_.size() - 1);; i = (i + 1) & (Paths_.size() - 1)) {
    const rPathSlot& slot = Paths_[i];
    if (slot.Data == nullptr) {
      return {};
    }
    if (slot.Hash == hash && slot.Size == path.size() && std::memcmp(slot.Data, path.data(), path.size()) == 0) {
      return {slot.Data, slot.Size};
    }
  }
}

Block* TLists::Add(std::string_view name, std::string_view path, TEntryKind kind, const uint32_t* pathHash,
                   bool pathKept) {
  const rKey key{KeyOf(name), path};
  const bool prefixMerging = MergeByPrefix_ == 1;

  if (Head_ == nullptr) {
    Block* e = Store(name, path, kind, pathKept, pathHash);
    Index(e, nullptr);
    return e;
  }

  // The entry the new one merges into or follows: the last whose key does not order after the new key, and how
  // the new key orders against it. A name ordering before the head goes in front, unless prefix merging lets it
  // through to the head.
  Block* p;
  int order = CompareKeyWith(key, Tail_);
  if (order >= 0) {
    p = Tail_;  // a file written from a list comes in order
  } else {
    CatchUpIndex();  // an entry anywhere but at the end goes into the tree, beside a complete array
    if (order = CompareKeyWith(key, Head_); order < 0) {
      if (!(prefixMerging && PrefixMatches(name, Head_->Name))) {
        Block* e = Store(name, path, kind, pathKept, pathHash);
        e->Next = Head_;
        Index(e, nullptr);
        return e;
      }
      p = Head_;
    } else if (CompareKeyWith(key, LastStored_) >= 0 &&
               (LastStored_->Next == nullptr || CompareKeyWith(key, LastStored_->Next) < 0)) {
      // A scan adds names in ascending order, so the place is most often right after the entry stored last.
      p = LastStored_;
      order = CompareKeyWith(key, p);
    } else {
      p = FindPlace(key);  // the head does not order after key, so there is one
      order = CompareKeyWith(key, p);
    }
  }

  if (order == 0 || (prefixMerging && PrefixMatches(name, p->Name))) {
    MergeInto(p, name, path, pathKept, pathHash);
    return p;
  }

  Block* e = Store(name, path, kind, pathKept, pathHash);
  e->Next = p->Next;
  p->Next = e;
  Index(e, p);
  return e;
}

void TLists::AddEntries(const std::vector<rNewEntry>& entries, const TGoneTest& gone) {
  const size_t n = entries.size();
  CatchUpIndex();
  // Prefix merging depends on the neighbour an entry meets at its turn, which a sort does not reproduce.
  // With every entry in the array of the index, each place is found by a search of the array, so a batch costs
  // little more than its own sort; otherwise one walk of the whole list finds them, and puts the whole list into
  // the array for the batches after it.
  const bool indexed = Inserted_.empty() && Appended_.size() == size_t(EntryCount_);
  // (AppendedLeading_ always holds one number per entry of Appended_.)
  std::vector<Block*> fresh;     // the entries stored, for the moved-file rule
  std::vector<Block*> suspects;  // of those, the ones stored beside an entry of the same sort key
  if (MergeByPrefix_ == 1 || n < 64 || n > size_t(INT32_MAX)) {
    for (const rNewEntry& e : entries) {
      const int32_t before = EntryCount_;
      Block* b = AddEntry(e.Name, e.Path, e.Kind);
      TakeTags(*b, e);
      if (gone && EntryCount_ != before) {
        fresh.push_back(b);
        suspects.push_back(b);  // few: each is looked up by ResolveMoves
      }
    }
    if (gone && !fresh.empty()) {
      ResolveMoves(fresh, std::move(suspects), gone);
    }
    return;
  }
  // A stable sort by key puts the entries in the order the list takes them, each run of equal keys in the order
  // the merges happen; the list itself is in key order, so one walk beside it finds every place.
  std::vector<std::string_view> keys(n);
  std::vector<rSortItem> order(n);
  for (size_t i = 0; i < n; ++i) {
    keys[i] = KeyOf(entries[i].Name);
    order[i] = {LeadingBytes(keys[i]), uint32_t(i)};
  }
  // The folders are read only where the names tie.
  const auto compare = [&](uint32_t x, uint32_t y) {
    if (const int c = CompareText(keys[x], keys[y]); c != 0) {
      return c;
    }
    const std::string_view a = entries[x].Path;
    const std::string_view b = entries[y].Path;
    if (a.data() == b.data() && a.size() == b.size()) {
      return 0;  // a folder's entries share its path
    }
    const int d = a.compare(b);
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
  };
  std::sort(order.begin(), order.end(), [&](const rSortItem& a, const rSortItem& b) {
    if (a.Leading != b.Leading) {
      return a.Leading < b.Leading;
    }
    const int c = compare(a.Index, b.Index);
    return c != 0 ? c < 0 : a.Index < b.Index;
  });
  const auto sameKey = [&](size_t x, size_t y) {
    return order[x].Leading == order[y].Leading && compare(order[x].Index, order[y].Index) == 0;
  };

  if (indexed) {
    MergeSorted(entries, keys, order, fresh, suspects, bool(gone));
    if (gone && !suspects.empty()) {
      ResolveMoves(fresh, std::move(suspects), gone);
    }
    return;
  }
  Block* const cursorBefore = Cursor_;
  Block* const lastStoredBefore = LastStored_;
  Block* stored = nullptr;  // the entry stored by the latest of `entries` that stored one
  uint32_t storedBy = 0;
  Block* prev = nullptr;             // the last entry of the list ordering before the run at hand
  Block* next = Head_;               // the entry after prev
  const Block* leadingOf = nullptr;  // the entry whose leading bytes nextLeading holds
  rLeading nextLeading{};
  for (size_t g = 0; g < n;) {
    const rKey key{keys[order[g].Index], entries[order[g].Index].Path};
    size_t end = g + 1;
    while (end < n && sameKey(end, g)) {
      ++end;
    }
    const rLeading leading = order[g].Leading;
    int c = 1;
    while (next != nullptr) {
      if (next != leadingOf) {
        leadingOf = next;
        nextLeading = LeadingBytes(KeyOf(next->Name));
      }
      c = nextLeading != leading ? (nextLeading < leading ? -1 : 1) : CompareKeys(KeyOf(next), key);
      if (c >= 0) {
        break;
      }
      prev = next;
      next = next->Next;
    }
    Block* target = next;
    size_t k = g;
    if (next == nullptr || c != 0) {
      const rNewEntry& first = entries[order[g].Index];
      target = Store(first.Name, first.Path, first.Kind);
      TakeTags(*target, first);
      target->Next = next;
      (prev == nullptr ? Head_ : prev->Next) = target;
      if (stored == nullptr || order[g].Index > storedBy) {
        stored = target;
        storedBy = order[g].Index;
      }
      if (gone) {
        fresh.push_back(target);
        if ((prev != nullptr && CompareText(KeyOf(prev->Name), key.Name) == 0) ||
            (next != nullptr && CompareText(KeyOf(next->Name), key.Name) == 0)) {
          suspects.push_back(target);
        }
      }
      prev = target;
      ++k;
    }
    for (; k < end; ++k) {
      MergeInto(target, entries[order[k].Index].Name, entries[order[k].Index].Path);
      TakeTags(*target, entries[order[k].Index]);
    }
    g = end;
  }
  Cursor_ = stored != nullptr ? stored : cursorBefore;
  LastStored_ = stored != nullptr ? stored : lastStoredBefore;

  // The whole list is in order now: it all goes into the array.
  RebuildIndex();
  if (gone && !suspects.empty()) {
    ResolveMoves(fresh, std::move(suspects), gone);
  }
}

void TLists::SetTags(Block& entry, const rTrackTags& tags) {
  if (tags == rTrackTags{}) {
    entry.Tags = nullptr;
  } else if (entry.Tags == nullptr || *entry.Tags != tags) {
    // Never written over: a copy of the entry taken under the lock (a row being painted, a play) reads its tags
    // after the lock is let go, while a rescan may give the entry new ones. The old stay until the list is cleared.
    entry.Tags = &Tags_.emplace_back(tags);
  }
}

void TLists::TakeTags(Block& entry, const rNewEntry& from) {
  if (from.Tags != nullptr) {
    SetTags(entry, *from.Tags);
  }
}

void TLists::ReleaseIndex() {
  Inserted_.clear();
  Appended_ = {};
  AppendedLeading_ = {};
  // The whole list, in order, is what CatchUpIndex puts into the array when a look-up next needs it.
  FirstUnindexed_ = Head_;
}

void TLists::RebuildIndex() {
  CatchUpIndex();
  Inserted_.clear();
  Appended_.clear();
  Appended_.reserve(size_t(EntryCount_));
  AppendedLeading_.clear();
  AppendedLeading_.reserve(size_t(EntryCount_));
  for (Block* e = Head_; e != nullptr; e = e->Next) {
    Appended_.push_back(e);
    AppendedLeading_.push_back(LeadingBytes(KeyOf(e->Name)));
  }
  FirstUnindexed_ = nullptr;
  Tail_ = Appended_.empty() ? nullptr : Appended_.back();
}

void TLists::ResolveMoves(const std::vector<Block*>& fresh, std::vector<Block*> suspects, const TGoneTest& gone) {
  if (!Inserted_.empty()) {
    RebuildIndex();
  } else {
    CatchUpIndex();
  }
  const std::unordered_set<const Block*> isFresh(fresh.begin(), fresh.end());
  // The entries of one sort key lie side by side in the array: [first, last).
  const auto runOf = [this](const Block* e) {
    const std::string_view key = KeyOf(e->Name);
    const rLeading lead = LeadingBytes(key);
    const auto order = [&](size_t j) {
      const rLeading l = AppendedLeading_[j];
      return l != lead ? (l < lead ? -1 : 1) : CompareText(KeyOf(Appended_[j]->Name), key);
    };
    size_t lo = 0;
    size_t hi = Appended_.size();
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (order(mid) < 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    size_t end = lo;
    while (end < Appended_.size() && order(end) == 0) {
      ++end;
    }
    return std::pair<size_t, size_t>(lo, end);
  };
  std::vector<std::pair<size_t, size_t>> runs;
  for (const Block* e : suspects) {
    const auto run = runOf(e);
    if (run.second - run.first > 1) {
      runs.push_back(run);
    }
  }
  if (runs.empty()) {
    return;
  }
  std::sort(runs.begin(), runs.end());
  runs.erase(std::unique(runs.begin(), runs.end()), runs.end());

  // Tracks first: an album moves only out of a folder that one of its tracks moved out of.
  std::unordered_map<Block*, Block*> takenBy;  // a fresh entry, and the old entry that takes its place
  std::unordered_set<const Block*> claimed;
  std::map<std::string, std::set<std::string>, std::less<>> movedFolders;  // new folder: the folders left for it
  const auto take = [&](Block* moved, Block* old) {
    claimed.insert(old);
    takenBy.emplace(moved, old);
    if (moved->Kind == ekAlbum) {
      return;
    }
    movedFolders[moved->Path.str()].insert(old->Path.str());
    // An album of disc folders lies in the folder that holds them.
    const std::string_view from = AlbumFolderOf(old->Path);
    const std::string_view to = AlbumFolderOf(moved->Path);
    if (from != old->Path.View() || to != moved->Path.View()) {
      movedFolders[std::string(to)].insert(std::string(from));
    }
  };
  std::vector<Block*> fresher;
  std::vector<Block*> left;  // old entries of the run whose files are gone, not yet taken
  for (const auto& [first, last] : runs) {
    fresher.clear();
    left.clear();
    for (size_t i = first; i < last; ++i) {
      Block* e = Appended_[i];
      if (e->Kind == ekAlbum) {
        continue;
      }
      if (isFresh.contains(e)) {
        fresher.push_back(e);
      } else if (!claimed.contains(e) && gone(*e)) {
        left.push_back(e);
      }
    }
    if (left.empty() || fresher.empty()) {
      continue;
    }
    // Several files of one name moved or vanished: pairs whose folders end alike ("A/Album/" to "B/Album/") go
    // together, the likeliest first and only where it is the one likeliest pair for both; then, when one file and
    // one entry are left, they are the move. Where it stays ambiguous the file is new: a number never goes to a
    // file that may be another.
    struct rPair {
      size_t Score;
      Block* Moved;
      Block* Old;
    };
    std::vector<rPair> pairs;
    for (Block* moved : fresher) {
      for (Block* old : left) {
        if (const size_t score = SharedTrailingFolders(moved->Path, old->Path); score > 0) {
          pairs.push_back({score, moved, old});
        }
      }
    }
    std::stable_sort(pairs.begin(), pairs.end(), [](const rPair& x, const rPair& y) { return x.Score > y.Score; });
    std::unordered_map<const Block*, int> seen;
    for (size_t level = 0; level < pairs.size();) {
      size_t end = level;
      seen.clear();
      for (; end < pairs.size() && pairs[end].Score == pairs[level].Score; ++end) {
        if (!takenBy.contains(pairs[end].Moved) && !claimed.contains(pairs[end].Old)) {
          ++seen[pairs[end].Moved];
          ++seen[pairs[end].Old];
        }
      }
      for (size_t i = level; i < end; ++i) {
        const rPair& p = pairs[i];
        if (!takenBy.contains(p.Moved) && !claimed.contains(p.Old) && seen[p.Moved] == 1 && seen[p.Old] == 1) {
          take(p.Moved, p.Old);
        }
      }
      level = end;
    }
    Block* lastMoved = nullptr;
    Block* lastOld = nullptr;
    size_t movedLeft = 0;
    size_t oldLeft = 0;
    for (Block* moved : fresher) {
      if (!takenBy.contains(moved)) {
        lastMoved = moved;
        ++movedLeft;
      }
    }
    for (Block* old : left) {
      if (!claimed.contains(old)) {
        lastOld = old;
        ++oldLeft;
      }
    }
    if (movedLeft == 1 && oldLeft == 1) {
      take(lastMoved, lastOld);
    }
  }
  // An album's entries of one name are ordered by their folders: the folder an album left is looked up in its run.
  for (const auto& [first, last] : runs) {
    for (size_t f = first; f < last; ++f) {
      Block* moved = Appended_[f];
      if (moved->Kind != ekAlbum || !isFresh.contains(moved)) {
        continue;
      }
      const auto leftFolders = movedFolders.find(moved->Path.View());
      if (leftFolders == movedFolders.end()) {
        continue;
      }
      for (const std::string& folder : leftFolders->second) {
        const auto at = std::lower_bound(Appended_.begin() + long(first), Appended_.begin() + long(last), folder,
                                         [](const Block* e, const std::string& p) { return e->Path.View() < p; });
        for (auto it = at; it != Appended_.begin() + long(last) && (*it)->Path.View() == folder; ++it) {
          Block* old = *it;
          if (old->Kind == ekAlbum && !isFresh.contains(old) && !claimed.contains(old) && gone(*old)) {
            take(moved, old);
            break;
          }
        }
        if (takenBy.contains(moved)) {
          break;
        }
      }
    }
  }
  if (takenBy.empty()) {
    return;
  }
  for (const auto& [moved, old] : takenBy) {
    if (old->Name.View() != moved->Name.View()) {
      old->Name = moved->Name.View();
    }
    if (moved->Tags != nullptr) {
      old->Tags = moved->Tags;  // what its file says now; the entry taken over goes
    }
    old->Path.Borrow(moved->Path.data());
  }
  // Each run is put back in order without the entries taken over; then the whole list is linked again from the
  // array (moves are rare, and a run's neighbours may be runs being reordered too).
  std::vector<Block*> live;
  for (const auto& [first, last] : runs) {
    live.clear();
    for (size_t i = first; i < last; ++i) {
      if (!takenBy.contains(Appended_[i])) {
        live.push_back(Appended_[i]);
      }
    }
    std::stable_sort(live.begin(), live.end(),
                     [this](const Block* a, const Block* b) { return CompareKeys(KeyOf(a), KeyOf(b)) < 0; });
    for (size_t i = first; i < last; ++i) {
      Appended_[i] = i - first < live.size() ? live[i - first] : nullptr;
    }
  }
  size_t w = 0;
  for (size_t i = 0; i < Appended_.size(); ++i) {
    if (Appended_[i] != nullptr) {
      Appended_[w] = Appended_[i];
      AppendedLeading_[w] = AppendedLeading_[i];
      ++w;
    }
  }
  Appended_.resize(w);
  AppendedLeading_.resize(w);
  Head_ = Appended_[0];
  for (size_t i = 0; i + 1 < w; ++i) {
    Appended_[i]->Next = Appended_[i + 1];
  }
  Appended_[w - 1]->Next = nullptr;
  Tail_ = Appended_.back();
  EntryCount_ -= int32_t(takenBy.size());
  for (Block** p : {&Cursor_, &SavedCursor_, &LastStored_}) {
    if (const auto t = takenBy.find(*p); t != takenBy.end()) {
      *p = t->second;
    }
  }
}

void TLists::MergeSorted(const std::vector<rNewEntry>& entries, const std::vector<std::string_view>& keys,
                         const std::vector<rSortItem>& order, std::vector<Block*>& fresh, std::vector<Block*>& suspects,
                         bool wantSuspects) {
  const size_t n = order.size();
  const size_t m = Appended_.size();
  // Most keys differ within their leading bytes, which the array keeps beside each entry: the search then
  // reads no entry's name.
  rLeading leading{};
  const auto before = [&](size_t j, const rKey& key) {
    const rLeading l = AppendedLeading_[j];
    return l != leading ? l < leading : CompareKeys(KeyOf(Appended_[j]), key) < 0;
  };
  // The paths kept first, in the order the entries came: a folder's entries come together and share one look-up,
  // where in the order of their names every entry would need one of its own.
  std::vector<std::string_view> paths(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string_view path = entries[i].Path;
    paths[i] = i > 0 && path.data() == entries[i - 1].Path.data() && path.size() == entries[i - 1].Path.size()
                   ? paths[i - 1]
                   : KeepPath(path);
  }
  Block* stored = nullptr;  // the entry stored by the latest of `entries` that stored one
  uint32_t storedBy = 0;
  const size_t freshBefore = fresh.size();  // the entries stored, in list order, are appended to `fresh`
  std::vector<rLeading> freshLeading;
  std::vector<size_t> gapOf;  // for each, the place in the array of the entry it comes before (m: the end)
  size_t from = 0;            // no array entry before this one orders after the keys still to come
  for (size_t g = 0; g < n;) {
    const rKey key{keys[order[g].Index], entries[order[g].Index].Path};
    leading = order[g].Leading;
    size_t end = g + 1;
    while (end < n && order[end].Leading == order[g].Leading &&
           CompareKeys({keys[order[end].Index], entries[order[end].Index].Path}, key) == 0) {
      ++end;
    }
    // The first array entry whose key does not order before `key`: a gallop from the last place, then halving.
    size_t lo = from;
    size_t hi = from;
    for (size_t step = 1; hi < m && before(hi, key); step *= 2) {
      lo = hi + 1;
      hi = std::min(m, from + step);
    }
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (before(mid, key)) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    const size_t j = lo;
    from = j;
    Block* target;
    size_t k = g;
    if (j < m && AppendedLeading_[j] == leading && CompareKeys(KeyOf(Appended_[j]), key) == 0) {
      target = Appended_[j];
    } else {
      const rNewEntry& first = entries[order[g].Index];
      target = Store(first.Name, paths[order[g].Index], first.Kind, true);
      TakeTags(*target, first);
      // After the array entry before the place, or after the entry stored last in the same place.
      Block* prev =
          fresh.size() > freshBefore && gapOf.back() == j ? fresh.back() : (j > 0 ? Appended_[j - 1] : nullptr);
      target->Next = prev == nullptr ? Head_ : prev->Next;
      (prev == nullptr ? Head_ : prev->Next) = target;
      if (wantSuspects && ((prev != nullptr && CompareText(KeyOf(prev->Name), key.Name) == 0) ||
                           (target->Next != nullptr && CompareText(KeyOf(target->Next->Name), key.Name) == 0))) {
        suspects.push_back(target);
      }
      fresh.push_back(target);
      freshLeading.push_back(leading);
      gapOf.push_back(j);
      if (stored == nullptr || order[g].Index > storedBy) {
        stored = target;
        storedBy = order[g].Index;
      }
      ++k;
    }
    for (; k < end; ++k) {
      MergeInto(target, entries[order[k].Index].Name, paths[order[k].Index], true);
      TakeTags(*target, entries[order[k].Index]);
    }
    g = end;
  }
  if (fresh.size() == freshBefore) {
    return;  // everything merged: the cursor and the entry stored last stay
  }
  Cursor_ = stored;
  LastStored_ = stored;
  // The array grows in place: from its end down, each entry stored goes in before the array entry of its place.
  Appended_.resize(m + fresh.size());
  AppendedLeading_.resize(m + fresh.size());
  size_t w = Appended_.size();
  size_t i = m;
  for (size_t f = fresh.size(); f > 0; --f) {
    while (i > gapOf[f - 1]) {
      --w;
      --i;
      Appended_[w] = Appended_[i];
      AppendedLeading_[w] = AppendedLeading_[i];
    }
    --w;
    Appended_[w] = fresh[f - 1];
    AppendedLeading_[w] = freshLeading[f - 1];
  }
  Tail_ = Appended_.back();
}

bool TLists::ReadFirst(std::string& name, std::string& path, TEntryKind& kind) {
  Cursor_ = Head_;
  return CopyCurrent(&name, &path, &kind);
}

bool TLists::ReadNext(std::string& name, std::string& path, TEntryKind& kind) {
  StepCursor();
  return CopyCurrent(&name, &path, &kind);
}

bool TLists::ReadNextName(std::string& name) {
  StepCursor();
  return CopyCurrent(&name, nullptr, nullptr);
}

void TLists::StepCursor() {
  if (Cursor_ != nullptr) {
    Cursor_ = Cursor_->Next;
  }
}

bool TLists::CopyCurrent(std::string* name, std::string* path, TEntryKind* kind) const {
  if (Cursor_ == nullptr) {
    return false;  // the outputs stay as they were
  }
  *name = Cursor_->Name;
  if (path != nullptr) {
    *path = Cursor_->Path;
    *kind = Cursor_->Kind;
  }
  return true;
}

bool TLists::GotoFirst() {
  Cursor_ = Head_;
  return Cursor_ != nullptr;
}

bool TLists::GotoNext() {
  if (Cursor_ != nullptr && Cursor_->Next != nullptr) {
    Cursor_ = Cursor_->Next;
    return true;
  }
  return false;
}

void TLists::GetCurrentInfo(int32_t& reference, TEntryKind& kind) const {
  if (Cursor_ == nullptr) {
    reference = 0;
    kind = ekTrack;
    return;
  }
  reference = Cursor_->Reference;
  kind = Cursor_->Kind;
}

void TLists::SetCurrentReference(int32_t reference) {
  if (Cursor_ != nullptr) {
    Cursor_->Reference = reference;
  }
}

}  // namespace tunorra
