#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "library/Tags.h"
#include "util/HugePages.h"

namespace tunorra {

// Stored in the references file as a 32-bit number; a value outside the three named ones can come from a file and
// is kept as it is (it is shown as a track).
enum TEntryKind : int32_t { ekTrack = 0, ekAlbum = 1, ekPlaylist = 2 };

// The empty text as a list keeps texts: a header saying size 0, then the NUL that ends it.
inline constexpr char kEmptyText[5] = {};

// The text of an entry's name or path. An entry in a list points into bytes its list keeps (each name side by side
// with the others, each folder's path once), so a library of a million entries costs no allocation per text. Any
// copy, and any text made from a string, holds its own bytes, so a copy of an entry outlives the list it came
// from. Reads as a string: it converts to std::string_view and std::string, and compares and concatenates like one.
//
// One pointer, to the bytes: the four bytes before them hold the size, with the top bit set when the text owns
// them, and a NUL follows them. An entry so takes two words for its two texts, and a text's size lies beside its
// bytes, which a comparison reads anyway.
class TText {
 public:
  TText() noexcept = default;
  // Made from any string, implicitly, as a std::string is.
  TText(std::string_view s) { Own(s); }
  TText(const std::string& s) { Own(s); }
  TText(const char* s) { Own(s); }
  TText(const TText& other) { Own(other.View()); }
  // A move from a list's entry copies its bytes (the list keeps its own), so it may allocate.
  TText(TText&& other) { Take(other); }
  TText& operator=(const TText& other) {
    if (this != &other) {
      Own(other.View());
    }
    return *this;
  }
  TText& operator=(TText&& other) {
    if (this != &other) {
      Take(other);
    }
    return *this;
  }
  TText& operator=(std::string_view s) {
    Own(s);
    return *this;
  }
  TText& operator=(const std::string& s) { return *this = std::string_view(s); }
  TText& operator=(const char* s) { return *this = std::string_view(s); }
  ~TText() { Release(); }

  void assign(std::string_view s) { *this = s; }
  const char* data() const noexcept { return Data_; }
  const char* c_str() const noexcept { return Data_; }  // the bytes are always followed by a NUL
  size_t size() const noexcept { return Header() & kSizeBits; }
  size_t length() const noexcept { return size(); }
  bool empty() const noexcept { return size() == 0; }
  const char* begin() const noexcept { return Data_; }
  const char* end() const noexcept { return Data_ + size(); }
  char operator[](size_t i) const noexcept { return Data_[i]; }
  char front() const noexcept { return Data_[0]; }
  char back() const noexcept { return Data_[size() - 1]; }
  std::string_view View() const noexcept { return {Data_, size()}; }
  std::string str() const { return std::string(View()); }
  operator std::string_view() const noexcept { return View(); }
  operator std::string() const { return str(); }
  size_t find(std::string_view s, size_t pos = 0) const noexcept { return View().find(s, pos); }
  size_t rfind(char c, size_t pos = std::string_view::npos) const noexcept { return View().rfind(c, pos); }
  std::string substr(size_t pos, size_t n = std::string::npos) const { return std::string(View().substr(pos, n)); }

  friend bool operator==(const TText& a, std::string_view b) noexcept { return a.View() == b; }
  friend std::strong_ordering operator<=>(const TText& a, std::string_view b) noexcept { return a.View() <=> b; }
  friend std::string operator+(const TText& a, std::string_view b) { return Joined(a.View(), b); }
  friend std::string operator+(std::string_view a, const TText& b) { return Joined(a, b.View()); }
  friend std::string operator+(const TText& a, const TText& b) { return Joined(a.View(), b.View()); }
  friend std::string operator+(const TText& a, const char* b) { return Joined(a.View(), b); }
  friend std::string operator+(const char* a, const TText& b) { return Joined(a, b.View()); }
  friend std::string operator+(const TText& a, const std::string& b) { return Joined(a.View(), b); }
  friend std::string operator+(const std::string& a, const TText& b) { return Joined(a, b.View()); }
  friend std::string operator+(const TText& a, char b) { return Joined(a.View(), std::string_view(&b, 1)); }
  friend std::ostream& operator<<(std::ostream& out, const TText& t) { return out << t.View(); }

 private:
  friend class TLists;
  static constexpr uint32_t kOwnedBit = uint32_t(1) << 31;
  static constexpr uint32_t kSizeBits = kOwnedBit - 1;
  static constexpr size_t kHeaderSize = sizeof(uint32_t);
  static std::string Joined(std::string_view a, std::string_view b) {
    std::string s;
    s.reserve(a.size() + b.size());
    s.append(a).append(b);
    return s;
  }
  uint32_t Header() const noexcept {
    uint32_t h;
    std::memcpy(&h, Data_ - kHeaderSize, sizeof h);
    return h;
  }
  bool Owned() const noexcept { return (Header() & kOwnedBit) != 0; }
  // Writes `text` at `at`: header, bytes, NUL (kHeaderSize + size + 1 bytes); returns where its bytes begin.
  // `owned`: for a text's own bytes; without, as a list keeps them, for Borrow.
  static const char* Place(char* at, std::string_view text, bool owned = false) noexcept {
    const uint32_t header = uint32_t(text.size()) | (owned ? kOwnedBit : 0);
    std::memcpy(at, &header, sizeof header);
    if (!text.empty()) {  // an empty view may hold no pointer at all
      std::memcpy(at + kHeaderSize, text.data(), text.size());
    }
    at[kHeaderSize + text.size()] = '\0';
    return at + kHeaderSize;
  }
  void Own(std::string_view s);
  void Take(TText& other);
  // Points at bytes a list keeps, written by Place.
  void Borrow(const char* data) noexcept {
    Release();
    Data_ = data;
  }
  void Release() noexcept;

  const char* Data_ = kEmptyText + kHeaderSize;
};

// One library entry. `Path` is a folder ending with '/'; an album's `Name` is the beginning its files share.
struct Block {
  TText Name;
  TText Path;
  TEntryKind Kind = ekTrack;
  int32_t Reference = 0;
  Block* Next = nullptr;
  // What a track's file says of it (TLists::SetTags), or an album's tags taken from its tracks; null when nothing
  // is known. Kept by the list the entry is in until the list is cleared; tags once given never change.
  const rTrackTags* Tags = nullptr;

  // The entry's fields without its place in a list, for a copy that outlives the caller's hold on the list (its
  // tags stay the list's: a copy that may outlive a Clear or TakeOver of the list keeps copies of its own).
  Block Detached() const { return {Name, Path, Kind, Reference, nullptr, Tags}; }
};

// The ordering of the whole library: bytes 'a'..'z' folded to capitals, nothing else folded, unsigned bytes
// compared one by one, the shorter string first when one begins the other. Negative, 0 or positive.
int CompareText(std::string_view a, std::string_view b);

// `name` without one leading "The " (any letter case); a name of fewer than four bytes is its own key.
std::string_view StripLeadingThe(std::string_view name);

// The sorted, merging entry list with its one built-in cursor.
//
// An entry is its file: entries are ordered by the sort keys of their names and, where those are equal, by their
// folders byte for byte, and an entry merges only into one of an equal key in the same folder. The same name in two
// folders makes two entries.
//
// Entries live from the AddEntry that stored them until the list is destroyed and never move, so a `Block*` taken
// from the list stays valid for the list's lifetime. Besides the links that the walks follow, the list keeps an
// ordered index of its entries, so that AddEntry finds its place in O(log n) comparisons; the index changes none of
// the results (order, merges, cursor). Entries that arrive in order (a file written from a list, a folder's
// sorted names) are appended to a plain array of the index after one comparison with the last entry; only those
// that land in between go into a tree.
//
// Threads: not synchronised by itself. A working list belongs to the thread that made it. A list shared between
// threads is guarded by its users with Mutex(), held for the whole of each walk and each AddEntry; every walk moves
// the one cursor.
class TLists {
 public:
  TLists();
  ~TLists();
  TLists(const TLists&) = delete;
  TLists& operator=(const TLists&) = delete;

  // MergeByPrefix is on exactly when merge is 1, PrefixMode exactly when mode is 1. Call before the first AddEntry.
  void SetOptions(int32_t merge, int32_t mode);

  // Stores a new entry in order, or merges it into the entry of the same folder whose sort key equals its own (or,
  // with MergeByPrefix, into the preceding entry when the names agree over the shorter length). A merge takes over
  // the new path, and the new name where the two differ only in letter case; it keeps kind and reference and does
  // not move the cursor. A stored entry becomes the cursor's entry. Returns the entry stored or merged into.
  Block* AddEntry(std::string_view name, std::string_view path, TEntryKind kind);

  struct rNewEntry {
    std::string_view Name;
    std::string_view Path;
    TEntryKind Kind;
    // The entry's tags, taken over by the entry stored or merged into (empty tags clear what it had); null
    // leaves them as they are.
    const rTrackTags* Tags = nullptr;
  };
  // Whether an entry's file (an album's folder) is known to be gone from where the entry says. May be called
  // for any entry of the list while the list is being changed: it must read nothing of the list but the entry.
  using TGoneTest = std::function<bool(const Block&)>;

  // Leaves the list, its cursor and every entry exactly as one AddEntry of each of `entries` in turn would, but
  // for many entries at once it sorts them instead of looking each one up. The views need to live only for the
  // call.
  //
  // With `gone`, a moved file keeps its entry: an entry that would be new, where the list holds entries of the
  // same sort key in other folders, is instead taken by the first of them (in list order) whose file `gone` says
  // is no longer there; that entry takes the new folder and name, and keeps its kind and reference. Albums move
  // only with their tracks: an album entry is taken over only from a folder that a track of this call moved out
  // of into the new album's folder (or, for an album of disc folders, the folder holding them).
  void AddEntries(const std::vector<rNewEntry>& entries, const TGoneTest& gone = {});

  // Gives `entry` (one of this list's) the tags `tags`, kept by the list until it is cleared; tags without any text
  // or number clear them. Tags once given never change, so a copy of an entry may read its tags after the lock.
  void SetTags(Block& entry, const rTrackTags& tags);

  // The deepest folder that holds the folder of every entry ever stored (a prefix of their paths, ending in '/';
  // empty when they share none, or the list is empty).
  std::string_view CommonFolder() const noexcept { return CommonFolder_; }

  // How many folder paths the list keeps (ForEachFolder calls its function that many times).
  size_t FolderCount() const noexcept { return PathCount_; }

  // Calls `each` with every folder path the list keeps (each once, whether or not an entry still bears it); a
  // path given is the very bytes the entries of that folder point at, so its data() tells the folder by address.
  template <typename F>
  void ForEachFolder(F&& each) const {
    for (const rPathSlot& slot : Paths_) {
      if (slot.Data != nullptr) {
        each(std::string_view(slot.Data, slot.Size));
      }
    }
  }

  // For a loader adding entries in the order of their names, which meets their folders in no order at all: the
  // hash by which the list keeps `path`; hints to the processor that the path of a hash is to be kept soon, so
  // that what keeping it reads is on its way from memory by then (PrefetchPath some way ahead fetches its slot,
  // PrefetchKeptPath nearer the bytes kept there; the hints read only, and change nothing); and AddEntry given
  // the hash of `path`, which then is not hashed again.
  static uint32_t PathHash(std::string_view path) noexcept;
  void PrefetchPath(uint32_t hash) const;
  void PrefetchKeptPath(uint32_t hash) const;
  Block* AddEntry(std::string_view name, std::string_view path, TEntryKind kind, uint32_t pathHash);
  // The bytes the list keeps of folder `path` (of hash `hash`), or an empty view without data when it keeps none.
  // Reads only: several threads may look up together while no thread changes the list.
  std::string_view FindPath(std::string_view path, uint32_t hash) const;
  // AddEntry of an entry whose folder is `keptPath`, bytes the list keeps (from FindPath).
  Block* AddEntryInKeptPath(std::string_view name, std::string_view keptPath, TEntryKind kind);

  // For a list that is to hold a library of hundreds of thousands of entries (a loader's, from the size of its
  // file): its entries and texts are kept in blocks of large pages, as its table of folders is once that reaches
  // their size, so that the loader's look-ups of folders in no order and the listing's reads of them do not wait
  // on the page tables, and a million entries take two thousand page faults, not twenty thousand. Costs up to one
  // such page (2 MiB) each for the entries, the names and the folders beyond what they fill. Call before the first
  // AddEntry.
  void UseLargePages() noexcept {
    Names_.Large = true;
    PathTexts_.Large = true;
  }

  // Lets go of the index (some sixteen bytes an entry) until the next AddEntry or AddEntries that needs it, which
  // builds it again in one walk of the list; changes nothing else. For the end of a scan, when the list is at its
  // largest and what follows (numbering, saving, showing) only walks it.
  void ReleaseIndex();

  // Removes every entry, so that a `Block*` taken before is no longer valid, and leaves both cursors on none.
  // The options stay.
  void Clear();

  std::string SortKey(std::string_view name) const;
  bool PrefixMatches(std::string_view a, std::string_view b) const;

  // Cursor to the first entry; false on an empty list (outputs untouched).
  bool ReadFirst(std::string& name, std::string& path, TEntryKind& kind);
  // Cursor one on; false once it has run off the end (outputs untouched), and on every later call.
  bool ReadNext(std::string& name, std::string& path, TEntryKind& kind);
  bool ReadNextName(std::string& name);
  // Cursor to the first entry; false on an empty list.
  bool GotoFirst();
  // Cursor one on when there is a next entry; otherwise false and the cursor stays.
  bool GotoNext();
  // The entry under the cursor, or nullptr.
  Block* GetCurrent() const { return Cursor_; }
  // Reference and kind under the cursor; both 0 when there is none.
  void GetCurrentInfo(int32_t& reference, TEntryKind& kind) const;
  // Does nothing when the cursor is on no entry.
  void SetCurrentReference(int32_t reference);
  int32_t Count() const { return EntryCount_; }
  void SaveCursor() { SavedCursor_ = Cursor_; }
  void RestoreCursor() { Cursor_ = SavedCursor_; }

  std::mutex& Mutex() const { return Mutex_; }

  // Replaces every entry of this list by those of `other`, with its options, and leaves `other` empty; the cursor
  // is on the first entry. Entries keep their addresses. Both lists are the caller's to lock.
  void TakeOver(TLists& other);

 private:
  std::string_view KeyOf(std::string_view name) const;
  // The tags a new entry brings, if any, for the entry it was stored as or merged into.
  void TakeTags(Block& entry, const rNewEntry& from);
  // The whole key of an entry: its name's sort key, then its folder.
  struct rKey {
    std::string_view Name;  // the sort key of the name
    std::string_view Path;
  };
  rKey KeyOf(const Block* e) const { return {KeyOf(e->Name), e->Path}; }
  // Negative, 0 or positive as `a` orders before, with or after `b`. Folders byte for byte: two folders whose
  // names differ only in letter case are two folders.
  static int CompareKeys(const rKey& a, const rKey& b) {
    if (const int c = CompareText(a.Name, b.Name); c != 0) {
      return c;
    }
    const int c = a.Path.compare(b.Path);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  // CompareKeys(key, KeyOf(e)), reading e's folder only where the names' keys are equal: a loader compares each
  // record with the last entry, whose folder's bytes lie anywhere.
  int CompareKeyWith(const rKey& key, const Block* e) const {
    if (const int c = CompareText(key.Name, KeyOf(e->Name)); c != 0) {
      return c;
    }
    const int c = key.Path.compare(e->Path.View());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  // Cursor to the next entry, or off the end; stays off the end.
  void StepCursor();
  // `pathKept`: `path` is one this list keeps already (from KeepPath). `pathHash`: its PathHash, when known.
  Block* Store(std::string_view name, std::string_view path, TEntryKind kind, bool pathKept = false,
               const uint32_t* pathHash = nullptr);
  Block* Add(std::string_view name, std::string_view path, TEntryKind kind, const uint32_t* pathHash,
             bool pathKept = false);
  // Into the index after `p` (nullptr: in front); `p` is the entry before it in the list.
  void Index(Block* e, Block* p);
  // Puts the entries appended since the array was last complete into it.
  void CatchUpIndex();
  // The last entry whose key does not order after `key`, or nullptr when every key orders after it. Needs the
  // index caught up.
  Block* FindPlace(const rKey& key) const;
  // A key's first sixteen bytes, folded, as two numbers that order as CompareText orders those bytes. Track names
  // of one layout often share their first eight ("01 - The "), and a search that meets equal leading bytes reads
  // the entry and its name, each a miss of the cache in a large list.
  struct rLeading {
    uint64_t High;
    uint64_t Low;
    friend bool operator==(const rLeading&, const rLeading&) = default;
    friend auto operator<=>(const rLeading&, const rLeading&) = default;
  };
  static rLeading LeadingBytes(std::string_view key);
  // An entry of AddEntries in the order of the sort: its key's leading bytes, and its place.
  struct rSortItem {
    rLeading Leading;
    uint32_t Index;
  };
  // The sorted `entries` into a list whose entries are all in the array of the index: each place found by a
  // search of the array, the array then rebuilt in order.
  void MergeSorted(const std::vector<rNewEntry>& entries, const std::vector<std::string_view>& keys,
                   const std::vector<rSortItem>& order, std::vector<Block*>& fresh, std::vector<Block*>& suspects,
                   bool wantSuspects);
  // A merge into `p` of an entry that shares its key (or, prefix merging, agrees with it).
  void MergeInto(Block* p, std::string_view name, std::string_view path, bool pathKept = false,
                 const uint32_t* pathHash = nullptr);
  // `path` kept once for all entries that bear it; `hash` its PathHash, when known.
  std::string_view KeepPath(std::string_view path, const uint32_t* hash = nullptr);
  // The cursor's fields into the outputs given (path and kind together); false when the cursor is on none.
  bool CopyCurrent(std::string* name, std::string* path, TEntryKind* kind) const;

  struct TKeyLess {
    using is_transparent = void;
    const TLists* Owner;
    bool operator()(const Block* a, const Block* b) const;
    bool operator()(const Block* a, const rKey& key) const;
    bool operator()(const rKey& key, const Block* b) const;
  };
  // The moved-file rule of AddEntries over the entries it stored (`fresh`); `suspects` are those of them stored
  // beside an entry of the same sort key.
  void ResolveMoves(const std::vector<Block*>& fresh, std::vector<Block*> suspects, const TGoneTest& gone);
  // Puts the whole list into the array of the index, in order.
  void RebuildIndex();

  Block* Head_ = nullptr;
  Block* Cursor_ = nullptr;
  Block* SavedCursor_ = nullptr;
  int32_t IgnoreThe_ = 1;
  int32_t MergeByPrefix_ = 0;
  int32_t PrefixMode_ = 0;
  int32_t EntryCount_ = 0;

  // Texts side by side in chunks that never move, each followed by a NUL.
  struct rTextChunks {
    // A chunk of large pages is given back whole by its size; one of the heap's by delete[] (size 0).
    struct TFree {
      size_t Mapped = 0;
      void operator()(char* chunk) const noexcept;
    };
    std::vector<std::unique_ptr<char[], TFree>> Chunks;
    bool Large = false;  // a library's texts: chunks of large pages once they reach a megabyte
    size_t Used = 0;
    size_t Size = 0;
    const char* Keep(std::string_view text);
  };
  // The entries' names; and each folder's path once, apart from the names so that the look-ups of paths stay
  // within a few megabytes. Declared before the entries, which read their texts' headers as they go.
  rTextChunks Names_;
  rTextChunks PathTexts_;
  // The entries, in chunks that never move, side by side in the order they were stored: a list loaded from a file
  // is walked through memory in one sweep.
  // A chunk of large pages is given back by its size, its entries ended first; one of the heap's by delete[].
  struct TBlocksFree {
    size_t Count = 0;
    size_t Mapped = 0;
    void operator()(Block* chunk) const noexcept;
  };
  std::vector<std::unique_ptr<Block[], TBlocksFree>> Storage_;
  std::deque<rTrackTags> Tags_;  // the entries' tags; a deque, so that an entry's never move
  size_t LastChunkUsed_ = 0;
  size_t LastChunkSize_ = 0;
  // The paths kept, by hash (open addressing, at most half full): a library's hundred thousand folders take a
  // table that stays in the processor's cache, where a table of nodes would miss it on every look-up.
  struct rPathSlot {
    const char* Data = nullptr;
    uint32_t Size = 0;
    uint32_t Hash = 0;
  };
  std::vector<rPathSlot, THugePageAllocator<rPathSlot>> Paths_;
  size_t PathCount_ = 0;
  std::string_view LastPath_;  // of the entry stored last: a folder's entries come together
  std::string CommonFolder_;
  bool AnyFolder_ = false;
  Block* Tail_ = nullptr;
  Block* FirstUnindexed_ = nullptr;  // the first of the last entries appended, not yet in the array (nullptr: none)
  Block* LastStored_ = nullptr;
  // The index: entries that were appended after the then last entry, in list order, and the others in a tree.
  //
  // A library's index is its largest array, and it grows in the middle of a scan: grown by realloc, which (for a
  // block the C library maps on its own) moves the pages instead of copying them, so that the old and the new array
  // are not in memory together.
  template <typename T>
  class TGrownArray {
    static_assert(std::is_trivially_copyable_v<T>);

   public:
    TGrownArray() noexcept = default;
    TGrownArray(TGrownArray&& other) noexcept
        : Data_(std::exchange(other.Data_, nullptr)),
          Size_(std::exchange(other.Size_, 0)),
          Capacity_(std::exchange(other.Capacity_, 0)) {}
    TGrownArray& operator=(TGrownArray&& other) noexcept {
      if (this != &other) {
        std::free(Data_);
        Data_ = std::exchange(other.Data_, nullptr);
        Size_ = std::exchange(other.Size_, 0);
        Capacity_ = std::exchange(other.Capacity_, 0);
      }
      return *this;
    }
    TGrownArray(const TGrownArray&) = delete;
    TGrownArray& operator=(const TGrownArray&) = delete;
    ~TGrownArray() { std::free(Data_); }

    size_t size() const noexcept { return Size_; }
    bool empty() const noexcept { return Size_ == 0; }
    T* begin() const noexcept { return Data_; }
    T* end() const noexcept { return Data_ + Size_; }
    T& operator[](size_t i) const noexcept { return Data_[i]; }
    T& back() const noexcept { return Data_[Size_ - 1]; }
    void clear() noexcept { Size_ = 0; }
    void reserve(size_t n) {
      if (n > Capacity_) {
        Reallocate(n);
      }
    }
    // New elements are left unset: every caller writes them.
    void resize(size_t n) {
      if (n > Capacity_) {
        Reallocate(std::max(n, Capacity_ + Capacity_ / 2));
      }
      Size_ = n;
    }
    void push_back(T v) {
      if (Size_ == Capacity_) {
        Reallocate(std::max<size_t>(16, Capacity_ * 2));
      }
      Data_[Size_++] = v;
    }

   private:
    void Reallocate(size_t n) {
      void* grown = std::realloc(Data_, n * sizeof(T));
      if (grown == nullptr) {
        throw std::bad_alloc();
      }
      Data_ = static_cast<T*>(grown);
      Capacity_ = n;
    }
    T* Data_ = nullptr;
    size_t Size_ = 0;
    size_t Capacity_ = 0;
  };
  TGrownArray<Block*> Appended_;
  TGrownArray<rLeading> AppendedLeading_;  // of each entry of Appended_: its key's leading bytes
  std::set<Block*, TKeyLess> Inserted_;
  mutable std::mutex Mutex_;
};

}  // namespace tunorra
