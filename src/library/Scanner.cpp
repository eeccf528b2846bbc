#include "library/Scanner.h"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "library/Albums.h"
#include "util/Ascii.h"
#include "util/Format.h"
#include "util/OnThreads.h"
#include "util/SpinLock.h"

namespace tunorra {
namespace {

std::string ExtractFilePath(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A name's extension from its last full stop, the stop included; empty without one.
std::string_view ExtensionOf(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

bool IsPlaylistExtension(std::string_view ext) {
  return ext.size() == 4 && ext[0] == '.' && AsciiUpper(ext[1]) == 'M' && ext[2] == '3' && AsciiUpper(ext[3]) == 'U';
}

// What the numbering knows of each folder, by the address of the path its list keeps once: open addressing in one
// array, since a numbering asks it once for each of a million tracks spread over a hundred thousand folders.
class TFolderAnswers {
 public:
  struct rAnswer {
    int32_t Album = -1;         // the folder album its tracks belong to (an index the caller gives), -1 for none
    bool AlbumNew = false;      // whether that album is still to be numbered
    bool Prefix = false;        // whether a prefix album lies in it
    int32_t PrefixFolder = -1;  // then the index the caller gives it
  };
  // The answer for `folder`, null when it has none.
  const rAnswer* Find(const char* folder) const {
    if (Slots_.empty()) {
      return nullptr;
    }
    for (size_t i = Hash(folder) & (Slots_.size() - 1);; i = (i + 1) & (Slots_.size() - 1)) {
      if (Slots_[i].Folder == folder) {
        return &Slots_[i].Answer;
      }
      if (Slots_[i].Folder == nullptr) {
        return nullptr;
      }
    }
  }
  // The answer for `folder`, made when it had none.
  rAnswer& Slot(const char* folder) {
    if ((Used_ + 1) * 2 > Slots_.size()) {
      Grow();
    }
    for (size_t i = Hash(folder) & (Slots_.size() - 1);; i = (i + 1) & (Slots_.size() - 1)) {
      if (Slots_[i].Folder == folder) {
        return Slots_[i].Answer;
      }
      if (Slots_[i].Folder == nullptr) {
        Slots_[i].Folder = folder;
        ++Used_;
        return Slots_[i].Answer;
      }
    }
  }
  bool Empty() const { return Used_ == 0; }
  // Makes room for `folders` answers at once.
  void Reserve(size_t folders) {
    while ((folders + 1) * 2 > Slots_.size()) {
      Grow();
    }
  }
  // Asks memory for where `folder`'s answer lies, for a Find soon after. Changes nothing.
  void Prefetch(const char* folder) const {
    if (!Slots_.empty()) {
      __builtin_prefetch(&Slots_[Hash(folder) & (Slots_.size() - 1)]);
    }
  }

 private:
  struct rSlot {
    const char* Folder = nullptr;
    rAnswer Answer;
  };
  static size_t Hash(const char* p) { return size_t((uintptr_t(p) >> 3) * 0x9E3779B97F4A7C15ull >> 20); }
  void Grow() {
    std::vector<rSlot> old(std::max<size_t>(64, Slots_.size() * 2));
    old.swap(Slots_);
    for (const rSlot& slot : old) {
      if (slot.Folder != nullptr) {
        size_t i = Hash(slot.Folder) & (Slots_.size() - 1);
        while (Slots_[i].Folder != nullptr) {
          i = (i + 1) & (Slots_.size() - 1);
        }
        Slots_[i] = slot;
      }
    }
  }
  std::vector<rSlot> Slots_;
  size_t Used_ = 0;
};

// How far ahead of a walk of a list's entries (in an array) the entries are asked for: a walk that reads a few
// fields of each takes a few nanoseconds an entry, a fetch from memory a hundred or more.
constexpr size_t kAhead = 64;

// The references the entries of a list bear, for a numbering that must hand out none of them: a bit for each number
// of their range where they fill it densely (a library's do: a few bits an entry, looked up without a search), else
// the sorted numbers.
class TTakenReferences {
 public:
  // The range of the references, learnt one by one.
  struct rRange {
    int64_t Low = std::numeric_limits<int64_t>::max();
    int64_t High = std::numeric_limits<int64_t>::min();
    size_t Count = 0;
    void Add(int32_t reference) {
      if (reference != 0) {
        Low = std::min<int64_t>(Low, reference);
        High = std::max<int64_t>(High, reference);
        ++Count;
      }
    }
  };
  // Takes the references of `entries` (those of a whole list), forgetting any taken before.
  void Gather(const std::vector<Block*>& entries) {
    rRange range;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (i + kAhead < entries.size()) {
        __builtin_prefetch(entries[i + kAhead]);
      }
      range.Add(entries[i]->Reference);
    }
    Gather(entries, range);
  }
  // The same, the range of their references known.
  void Gather(const std::vector<Block*>& entries, const rRange& range) {
    const int64_t low = range.Low;
    const int64_t high = range.High;
    const size_t count = range.Count;
    Bits_.clear();
    Sorted_.clear();
    Base_ = count == 0 ? 0 : low;
    Span_ = count == 0 ? 0 : high - low + 1;
    // Dense when the bits take at most a few bytes an entry; a library numbered sparsely is searched instead.
    Dense_ = Span_ <= int64_t(count) * 32 + (int64_t(1) << 23);
    if (count == 0) {
      return;
    }
    if (Dense_) {
      Bits_.assign(size_t((Span_ + 63) / 64), 0);
      for (const Block* e : entries) {
        if (e->Reference != 0) {
          const auto bit = uint64_t(e->Reference - Base_);
          Bits_[bit / 64] |= uint64_t(1) << (bit % 64);
        }
      }
      return;
    }
    Sorted_.reserve(count);
    for (const Block* e : entries) {
      if (e->Reference != 0) {
        Sorted_.push_back(e->Reference);
      }
    }
    std::sort(Sorted_.begin(), Sorted_.end());
  }
  bool Contains(int64_t r) const {
    if (!Dense_) {
      return std::binary_search(Sorted_.begin(), Sorted_.end(), int32_t(r));
    }
    const int64_t bit = r - Base_;
    return bit >= 0 && bit < Span_ && (Bits_[size_t(bit / 64)] >> (bit % 64) & 1) != 0;
  }
  // Whether any number of [from, to) is taken.
  bool AnyIn(int64_t from, int64_t to) const {
    if (!Dense_) {
      const auto it = std::lower_bound(Sorted_.begin(), Sorted_.end(), int32_t(from));
      return it != Sorted_.end() && int64_t(*it) < to;
    }
    for (int64_t bit = std::max<int64_t>(from - Base_, 0), end = std::min(to - Base_, Span_); bit < end;) {
      const uint64_t word = Bits_[size_t(bit / 64)] >> (bit % 64);
      const int64_t inWord = std::min<int64_t>(64 - bit % 64, end - bit);
      if ((inWord == 64 ? word : word & ((uint64_t(1) << inWord) - 1)) != 0) {
        return true;
      }
      bit += inWord;
    }
    return false;
  }

 private:
  int64_t Base_ = 0;
  int64_t Span_ = 0;
  bool Dense_ = true;
  std::vector<uint64_t> Bits_;
  std::vector<int32_t> Sorted_;
};

constexpr int32_t kFirstReference = 10001;
constexpr int64_t kLargestReference = std::numeric_limits<int32_t>::max();

// Extensions of audio files a player like MPD plays, in small letters: those that are not track types are
// counted when skipped, so a user learns why a folder of them gave nothing.
bool IsAudioExtension(const std::string& ext) {
  static constexpr const char* kAudio[] = {"aac",  "aif",  "aifc", "aiff", "alac", "ape", "dff", "dsf",
                                           "flac", "m4a",  "m4b",  "mka",  "mp2",  "mp3", "mpc", "oga",
                                           "ogg",  "opus", "spx",  "tta",  "wav",  "wma", "wv"};
  for (const char* a : kAudio) {
    if (ext == a) {
      return true;
    }
  }
  return false;
}

int32_t DecimalDigits(int64_t v) {
  int32_t digits = 1;
  for (; v >= 10; v /= 10) {
    ++digits;
  }
  return digits;
}

// The folder a pattern of ScanPath lists: the path itself, or the path before its "/*.*".
std::string FolderOf(const std::string& path) {
  static constexpr std::string_view kAll = "/*.*";
  if (path.size() >= kAll.size() && std::string_view(path).substr(path.size() - kAll.size()) == kAll) {
    return path.substr(0, path.size() - kAll.size());
  }
  return path;
}

}  // namespace

std::vector<std::string> TScanner::ParseTrackTypes(std::string_view text) {
  std::vector<std::string> types;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
      ++i;
    }
    size_t end = i;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t') {
      ++end;
    }
    std::string type(text.substr(i, end - i));
    if (!type.empty() && type.front() == '.') {
      type.erase(0, 1);
    }
    for (char& c : type) {
      c = AsciiLower(c);
    }
    if (!type.empty() && std::find(types.begin(), types.end(), type) == types.end()) {
      types.push_back(type);
    }
    i = end;
  }
  if (types.empty()) {
    types = rScanOptions{}.TrackTypes;
  }
  return types;
}

void TScanner::SetTrackTypes(const std::vector<std::string>& types) {
  TrackTypes_.clear();
  for (const std::string& t : types) {
    std::string type = t;
    for (char& c : type) {
      c = AsciiLower(c);
    }
    if (!type.empty()) {
      TrackTypes_.push_back(type);
    }
  }
  if (TrackTypes_.empty()) {
    TrackTypes_ = rScanOptions{}.TrackTypes;
  }
}

void TScanner::SetReferenceDigits(int32_t digits) {
  ReferenceDigits_ = digits >= 5 && digits <= 7 ? digits : 5;
}

bool TScanner::HasTrackType(std::string_view name, const std::vector<std::string>& types) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) {
    return false;
  }
  const std::string_view ext = name.substr(dot + 1);
  for (const std::string& type : types) {
    if (type.size() == ext.size() && std::equal(type.begin(), type.end(), ext.begin(),
                                                [](char t, char e) { return AsciiLower(t) == AsciiLower(e); })) {
      return true;
    }
  }
  return false;
}

// `ext` is the name's extension from its last full stop, in capitals.
bool TScanner::IsTrackType(const std::string& ext) const {
  return HasTrackType(ext, TrackTypes_);
}

void TScanner::CommonPrefix(std::string& prefix, std::string_view other) {
  const size_t n = std::min(prefix.size(), other.size());
  // Neighbouring names mostly repeat their shared beginning byte for byte.
  for (size_t k = SameWordsLength(prefix.data(), other.data(), n); k < n; ++k) {
    if (AsciiUpper(prefix[k]) != AsciiUpper(other[k])) {
      prefix.resize(k);
      return;
    }
  }
}

bool TScanner::NamesDiverge(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t k = 0; k < n; ++k) {
    if (AsciiUpper(a[k]) != AsciiUpper(b[k])) {
      return true;
    }
  }
  return false;
}

int32_t NextFreeReference(TLists& list, const std::atomic<bool>* stop) {
  int32_t r = 0;
  TEntryKind kind;
  list.GotoFirst();
  list.GetCurrentInfo(r, kind);
  while (list.GotoNext() && (stop == nullptr || !stop->load(std::memory_order_relaxed))) {
    int32_t ref = 0;
    list.GetCurrentInfo(ref, kind);
    r = std::max(r, ref);
  }
  if (r < kLargestReference) {
    return std::max(r + 1, kFirstReference);
  }
  // Nothing lies above the largest reference: the lowest one no entry bears.
  std::vector<int32_t> used;
  if (list.GotoFirst()) {
    do {
      int32_t ref = 0;
      list.GetCurrentInfo(ref, kind);
      used.push_back(ref);
    } while (list.GotoNext());
  }
  std::sort(used.begin(), used.end());
  int64_t free = kFirstReference;
  for (auto it = std::lower_bound(used.begin(), used.end(), kFirstReference); it != used.end() && *it <= free; ++it) {
    if (*it == free) {
      ++free;
    }
  }
  return static_cast<int32_t>(std::min(free, kLargestReference));
}

int64_t AssignFreeReferences(TLists& list, int32_t& counter) {
  int64_t largest = 0;
  if (!list.GotoFirst()) {
    return largest;
  }
  Block* const head = list.GetCurrent();
  // A rescan of an unchanged library finds nothing new: one walk that reads each entry's reference alone says so
  // before anything is built.
  bool anyNew = false;
  for (const Block* e = head; e != nullptr && !anyNew; e = e->Next) {
    anyNew = e->Reference == 0;
  }
  if (!anyNew) {
    return largest;
  }
  // The entries in list order, so that the walks below know the entries ahead of them and fetch those from memory
  // while they work (in a list that was scanned, the neighbours in name order lie anywhere in memory). The walk
  // that gathers them, which waits on memory at every step, learns what it can of each on the way: the range of the
  // references held, and the albums.
  std::vector<Block*> order;
  order.reserve(size_t(list.Count()));
  TTakenReferences::rRange held;
  std::vector<uint32_t> albumEntries;  // their places in `order`
  for (Block* e = head; e != nullptr; e = e->Next) {
    order.push_back(e);
    held.Add(e->Reference);
    if (e->Kind == ekAlbum) {
      albumEntries.push_back(uint32_t(order.size() - 1));
    }
  }
  // The references held, so that none is handed out again. Numbers handed out here rise from the counter, so
  // they can meet one handed out earlier in this call only after the numbering has gone round; each time it does,
  // the references are gathered again from the entries, those handed out among them.
  TTakenReferences used;
  used.Gather(order, held);

  // Folder albums (the first entries of the list, their names being empty) by their folders; the folders that hold
  // prefix albums, whose tracks are those albums'; and the albums numbered before. Each folder's folder album (its
  // own, or that of the folder holding it for a disc folder) is found once, from the folders the list keeps, so
  // that the walks below ask only a small table for each track, without reading its folder's name.
  std::vector<const Block*> folderAlbums;  // by the index the table gives
  TFolderAnswers folders;
  folders.Reserve(albumEntries.size());
  std::vector<uint32_t> numberedAlbums;  // their places in `order`
  size_t prefixFolders = 0;
  for (size_t i = 0; i < albumEntries.size(); ++i) {
    if (i + kAhead / 2 < albumEntries.size()) {
      __builtin_prefetch(order[albumEntries[i + kAhead / 2]]->Name.data() - sizeof(uint32_t));
    }
    const Block* e = order[albumEntries[i]];
    if (e->Name.empty()) {
      TFolderAnswers::rAnswer& answer = folders.Slot(e->Path.data());
      if (answer.Album < 0) {
        answer.Album = int32_t(folderAlbums.size());
        answer.AlbumNew = e->Reference == 0;
        folderAlbums.push_back(e);
      }
    } else {
      TFolderAnswers::rAnswer& answer = folders.Slot(e->Path.data());
      answer.Prefix = true;
      if (answer.PrefixFolder < 0) {
        answer.PrefixFolder = int32_t(prefixFolders++);
      }
    }
    if (e->Reference != 0) {
      numberedAlbums.push_back(albumEntries[i]);
    }
  }
  albumEntries = {};
  if (!folderAlbums.empty()) {
    // Disc folders are few: the folder albums are looked up by name only once one is met.
    std::unordered_map<std::string_view, int32_t> albumsByFolder;
    list.ForEachFolder([&](std::string_view folder) {
      if (const TFolderAnswers::rAnswer* own = folders.Find(folder.data()); own != nullptr && own->Album >= 0) {
        return;
      }
      const std::string_view holder = AlbumFolderOf(folder);
      if (holder == folder) {
        return;
      }
      if (albumsByFolder.empty()) {
        albumsByFolder.reserve(folderAlbums.size());
        for (size_t k = 0; k < folderAlbums.size(); ++k) {
          albumsByFolder.emplace(folderAlbums[k]->Path.View(), int32_t(k));
        }
      }
      if (const auto discs = albumsByFolder.find(holder); discs != albumsByFolder.end()) {
        TFolderAnswers::rAnswer& answer = folders.Slot(folder.data());
        answer.Album = discs->second;
        answer.AlbumNew = folderAlbums[size_t(discs->second)]->Reference == 0;
      }
    });
  }
  // The tracks of a prefix album follow it in list order, among the names that begin with its name, in its folder
  // (a library's entries share each folder's path, so the same bytes are the same folder). They are looked for
  // among the entries of its folder alone, kept folder by folder in list order for the folders that hold prefix
  // albums: in a folder of a thousand files, the beginning of an album's name can be shared by the files of
  // thousands of others. A track goes to the longest album name of its folder that begins it.
  std::vector<uint32_t> prefixFolderFrom(prefixFolders + 1, 0);  // folder f's: prefixEntries[from[f], from[f + 1])
  std::vector<uint32_t> prefixEntries;                           // places in `order`
  if (prefixFolders > 0) {
    std::vector<int32_t> prefixFolderOf(order.size(), -1);
    for (size_t i = 0; i < order.size(); ++i) {
      if (i + kAhead < order.size()) {
        __builtin_prefetch(order[i + kAhead]);
      }
      if (i + kAhead / 2 < order.size()) {
        folders.Prefetch(order[i + kAhead / 2]->Path.data());
      }
      if (const TFolderAnswers::rAnswer* answer = folders.Find(order[i]->Path.data());
          answer != nullptr && answer->PrefixFolder >= 0) {
        prefixFolderOf[i] = answer->PrefixFolder;
        ++prefixFolderFrom[size_t(answer->PrefixFolder) + 1];
      }
    }
    for (size_t f = 1; f < prefixFolderFrom.size(); ++f) {
      prefixFolderFrom[f] += prefixFolderFrom[f - 1];
    }
    prefixEntries.resize(prefixFolderFrom.back());
    std::vector<uint32_t> filled(prefixFolderFrom.begin(), prefixFolderFrom.end() - 1);
    for (size_t i = 0; i < order.size(); ++i) {
      if (prefixFolderOf[i] >= 0) {
        prefixEntries[filled[size_t(prefixFolderOf[i])]++] = uint32_t(i);
      }
    }
  }
  std::vector<const Block*> nested;
  const auto prefixTracks = [&](size_t place, auto&& each) {
    const Block* album = order[place];
    const TFolderAnswers::rAnswer* answer = folders.Find(album->Path.data());
    if (answer == nullptr || answer->PrefixFolder < 0) {
      return;  // not a prefix album's folder: none of this list
    }
    const auto from = prefixEntries.begin() + prefixFolderFrom[size_t(answer->PrefixFolder)];
    const auto to = prefixEntries.begin() + prefixFolderFrom[size_t(answer->PrefixFolder) + 1];
    const std::string_view key = StripLeadingThe(album->Name);
    nested.clear();
    for (auto at = std::upper_bound(from, to, uint32_t(place)); at != to; ++at) {
      const Block* e = order[*at];
      const std::string_view k = StripLeadingThe(e->Name);
      if (k.size() < key.size() || CompareText(k.substr(0, key.size()), key) != 0) {
        break;
      }
      if (e->Path.data() != album->Path.data() || !StartsWithNoCaseMostlyExact(e->Name, album->Name)) {
        continue;
      }
      if (e->Kind == ekAlbum) {
        nested.push_back(e);  // its tracks come after it
        continue;
      }
      if (!IsTrackKind(e->Kind) || std::any_of(nested.begin(), nested.end(), [e](const Block* n) {
            return StartsWithNoCaseMostlyExact(e->Name, n->Name);
          })) {
        continue;
      }
      each(e);
    }
  };
  // The hundreds albums hold: their own numbers' and their tracks'; and the new tracks of new folder albums.
  // One bit a hundred, up to the highest one met: a library's numbers fill their range densely.
  struct THundreds {
    std::vector<bool> Bits;
    void insert(int64_t h) {
      if (size_t(h) >= Bits.size()) {
        Bits.resize(std::max(size_t(h) + 1, Bits.size() * 2));
      }
      Bits[size_t(h)] = true;
    }
    bool contains(int64_t h) const { return size_t(h) < Bits.size() && Bits[size_t(h)]; }
  } albumHundreds;
  for (const uint32_t place : numberedAlbums) {
    const Block* album = order[place];
    albumHundreds.insert(album->Reference / 100);
    if (!album->Name.empty()) {
      prefixTracks(place, [&](const Block* t) {
        if (t->Reference != 0) {
          albumHundreds.insert(t->Reference / 100);
        }
      });
    }
  }
  // A folder album's tracks but those a prefix album of their folder claims; the new ones of new albums kept, by
  // album, in list order, and put in track order album by album before any is numbered. A few threads share the
  // work, each on its own part of the list: they count their tracks of each album, which places each part's
  // tracks of an album after those of the parts before it; then they lay their tracks out and sort the albums.
  const size_t albums = folderAlbums.size();
  const size_t threads =
      albums == 0 ? 1
                  : std::clamp<size_t>(order.size() / 65536, 1,
                                       std::min<size_t>(4, std::max<size_t>(1, std::thread::hardware_concurrency())));
  const auto partOf = [&order, threads](size_t t) {
    return std::pair<size_t, size_t>(order.size() * t / threads, order.size() * (t + 1) / threads);
  };
  // Calls each(i, answer) for the tracks of folder albums in part t: the place in `order`, and its folder's answer.
  const auto eachAlbumTrack = [&](size_t t, auto&& each) {
    const auto [from, to] = partOf(t);
    for (size_t i = from; i < to; ++i) {
      if (i + kAhead < to) {
        __builtin_prefetch(order[i + kAhead]);
      }
      if (i + kAhead / 2 < to) {
        folders.Prefetch(order[i + kAhead / 2]->Path.data());
      }
      const Block* e = order[i];
      if (!IsTrackKind(e->Kind)) {
        continue;
      }
      const TFolderAnswers::rAnswer* answer = folders.Find(e->Path.data());
      if (answer != nullptr && answer->Album >= 0 && !answer->Prefix) {
        each(i, *answer);
      }
    }
  };
  // Part t's next place for album k: at[t * albums + k].
  std::vector<uint32_t> at(albums == 0 ? 0 : threads * albums, 0);
  std::vector<std::vector<int32_t>> heldHundreds(threads);              // of the tracks numbered before, part by part
  std::vector<int32_t> newTrackOf(albums == 0 ? 0 : order.size(), -1);  // by place in `order`: the new album
  OnThreads(albums == 0 ? 0 : threads, [&](size_t t) {
    eachAlbumTrack(t, [&](size_t i, const TFolderAnswers::rAnswer& answer) {
      if (order[i]->Reference != 0) {
        heldHundreds[t].push_back(order[i]->Reference / 100);
      } else if (answer.AlbumNew) {
        ++at[t * albums + size_t(answer.Album)];
        newTrackOf[i] = answer.Album;
      }
    });
  });
  for (const std::vector<int32_t>& part : heldHundreds) {
    for (const int32_t h : part) {
      albumHundreds.insert(h);
    }
  }
  heldHundreds = {};
  std::vector<uint32_t> albumTracksFrom(albums + 1, 0);  // album k's: [from[k], from[k + 1])
  uint32_t laid = 0;
  for (size_t k = 0; k < albums; ++k) {
    albumTracksFrom[k] = laid;
    for (size_t t = 0; t < threads; ++t) {
      const uint32_t count = at[t * albums + k];
      at[t * albums + k] = laid;
      laid += count;
    }
  }
  albumTracksFrom[albums] = laid;
  std::vector<const Block*> albumTracks(laid);
  OnThreads(albums == 0 ? 0 : threads, [&](size_t t) {
    const auto [from, to] = partOf(t);
    for (size_t i = from; i < to; ++i) {
      if (newTrackOf[i] >= 0) {
        albumTracks[at[t * albums + size_t(newTrackOf[i])]++] = order[i];
      }
    }
  });
  at = {};
  OnThreads(albums == 0 ? 0 : threads, [&](size_t t) {
    std::vector<const Block*> sorted;
    for (size_t k = albums * t / threads; k < albums * (t + 1) / threads; ++k) {
      const auto from = albumTracks.begin() + albumTracksFrom[k];
      const auto to = albumTracks.begin() + albumTracksFrom[k + 1];
      if (to - from > 1) {
        sorted.assign(from, to);
        SortTracks(sorted, *folderAlbums[k]);
        std::copy(sorted.begin(), sorted.end(), from);
      }
    }
  });

  int64_t next = counter;
  bool wrapped = false;
  // The first number from `r` on that `fits`, or 0 when every number is taken. Past the largest reference the
  // numbering goes round once, from the lowest.
  const auto place = [&](int64_t r, auto fits) -> int64_t {
    for (;;) {
      while (r <= kLargestReference && !fits(r)) {
        ++r;
      }
      if (r <= kLargestReference) {
        return r;
      }
      if (wrapped) {
        return 0;  // every reference is taken; leaves the entry without one
      }
      wrapped = true;
      used.Gather(order);
      r = kFirstReference;
    }
  };
  const auto give = [&](Block* e, int64_t r) {
    e->Reference = int32_t(r);
    largest = std::max(largest, r);
  };
  std::vector<const Block*> tracks;
  // A new album's new tracks take their numbers with it, ahead of their places in the list: once it has numbered
  // them all, the walk passes them by without reading them.
  std::vector<uint8_t> albumDone(albums, 0);
  const auto numberedWithAlbum = [&](size_t i) {
    return !newTrackOf.empty() && newTrackOf[i] >= 0 && albumDone[size_t(newTrackOf[i])] != 0;
  };
  for (size_t i = 0; i < order.size(); ++i) {
    if (numberedWithAlbum(i)) {
      continue;
    }
    if (i + kAhead < order.size() && (newTrackOf.empty() || newTrackOf[i + kAhead] < 0)) {
      __builtin_prefetch(order[i + kAhead]);
    }
    Block* e = order[i];
    if (e->Reference != 0) {
      continue;
    }
    if (e->Kind == ekAlbum) {
      // A fresh hundred: on a whole hundred, no number of it borne, no album's tracks in it.
      const int64_t r = place(next, [&](int64_t n) {
        return n % 100 == 0 && !used.AnyIn(std::min(n, kLargestReference), n + 100) && !albumHundreds.contains(n / 100);
      });
      if (r == 0) {
        continue;
      }
      give(e, r);
      int64_t last = r;
      // Its new tracks, in track order, on the numbers after it.
      tracks.clear();
      int32_t folderAlbum = -1;
      if (e->Name.empty()) {
        if (const TFolderAnswers::rAnswer* own = folders.Find(e->Path.data());
            own != nullptr && own->Album >= 0 && folderAlbums[size_t(own->Album)] == e) {
          folderAlbum = own->Album;
          tracks.assign(albumTracks.begin() + albumTracksFrom[size_t(own->Album)],
                        albumTracks.begin() + albumTracksFrom[size_t(own->Album) + 1]);  // in track order
        }
      } else {
        prefixTracks(i, [&](const Block* t) {
          if (t->Reference == 0) {
            tracks.push_back(t);
          }
        });
        SortTracks(tracks, *e);
      }
      size_t given = 0;
      for (const Block* t : tracks) {
        const int64_t n = place(last + 1, [&](int64_t m) { return !used.Contains(m); });
        if (n == 0) {
          break;
        }
        give(const_cast<Block*>(t), n);
        last = n;
        ++given;
      }
      if (folderAlbum >= 0 && given == tracks.size()) {
        albumDone[size_t(folderAlbum)] = 1;
      }
      for (int64_t h = r / 100; h <= last / 100; ++h) {
        albumHundreds.insert(h);
      }
      next = (last / 100 + 1) * 100;  // what follows an album begins a hundred of its own
      continue;
    }
    // Not on a whole hundred either: a number typed there is taken for an album's.
    const int64_t r =
        place(next, [&](int64_t n) { return n % 100 != 0 && !albumHundreds.contains(n / 100) && !used.Contains(n); });
    if (r == 0) {
      continue;
    }
    give(e, r);
    next = r + 1;
  }
  counter = static_cast<int32_t>(std::min(next, kLargestReference));
  return largest;
}

int32_t TScanner::NextFreeReference() {
  std::lock_guard lock(Ctx_.EntryList.Mutex());
  return tunorra::NextFreeReference(Ctx_.EntryList, &Ctx_.StopRequested);
}

void TScanner::AssignReferences(int32_t& counter) {
  LargestAssigned_ = std::max(LargestAssigned_, AssignFreeReferences(Ctx_.EntryList, counter));
}

// A scan recurses once per folder level, as deep as the path length limit allows (some two thousand levels), so
// the recursive frame holds only what must live across the recursion: the listing and the folder. Listing a folder
// happens in a frame of its own that is gone before the next level begins; its files are finished by the pool.
void TScanner::ScanPath(std::string path) {
  if (ItemsByDepth_.size() <= Depth_) {
    ItemsByDepth_.emplace_back();
  }
  TSearchItems& items = ItemsByDepth_[Depth_];
  struct TLevel {
    size_t& Depth;
    explicit TLevel(size_t& d) : Depth(d) { ++Depth; }
    ~TLevel() { --Depth; }
  } level(Depth_);
  if (!ListFolder(path, items)) {
    return;
  }
  const std::string dir = ExtractFilePath(path);
  // A listing of a folder's contents (its "*.*", or a pattern in it) counts as a folder; the look-up of the
  // scan path itself does not.
  if ((!path.empty() && path.back() == '/') || path.find_first_of("*?", dir.size()) != std::string::npos) {
    Progress_.Folders.store(++FoldersListed_, std::memory_order_relaxed);
  }

  std::string sub;
  for (const rSearchItem& item : items) {
    if (Stopped()) {
      return;  // the folder is not finished: nothing of it is merged
    }
    if ((item.Attr & faDirectory) != 0 && item.Name != "." && item.Name != "..") {
      sub.assign(dir).append(item.Name).append("/*.*");
      ScanPath(sub);
    }
  }
  if (Stopped()) {
    return;
  }
  HandOver(items, dir);
  // The next folder of this level lists into the strings of one finished before; a very large listing is not kept.
  if (items.size() > 4096) {
    items = {};
  }
}

bool TScanner::ListFolder(std::string& path, TSearchItems& items) {
  TFindResult found = Ctx_.Search.Find(path, faAnyFile, items);
  if (found == TFindResult::Nothing) {
    if (Depth_ == 1) {
      TopFound_ = false;
    }
    const std::string folder = FolderOf(path);
    path += '/';
    found = Ctx_.Search.Find(path + "*.*", faAnyFile, items);
    if (found == TFindResult::Nothing) {
      // A folder too deep for the system to open says which one, since its name is nowhere else to be seen.
      Post(folder.size() + 1 >= size_t(PATH_MAX) ? std::string(kInvalidPathText) + " : " + folder : kInvalidPathText,
           15);
    }
  }
  return found == TFindResult::Found;  // a folder seen before through a link is quietly left out
}

namespace {
// What a track without tags stages: the tags its entry had go.
const rTrackTags kNoTags;
// At most this many items of listings are held by the folders handed over and not yet staged (besides the folder
// handed over last, however large), so that the walk never runs far ahead of the pool.
constexpr size_t kItemsHeld = 32768;
// A folder of more items than this keeps none of their strings for the walk's next listing.
constexpr size_t kKeptItems = 64;
// The folders waiting, or the items of the folder handed over, that wake a thread of the pool.
constexpr size_t kWakeFolders = 16;
constexpr size_t kWakeItems = 1024;
}  // namespace

// The turns taken under the pool's and the tag source's locks are short: a lock is tried a while before sleeping.
static std::unique_lock<std::mutex> LockSoon(std::mutex& m) {
  return LockSoon(m, 512);
}

class TScanner::TFinishers {
 public:
  TFinishers(TScanner& scanner, size_t threads) : Scanner_(scanner) {
    Threads_.reserve(threads);
    for (size_t i = 0; i < threads; ++i) {
      Threads_.emplace_back([this] { Run(); });
    }
  }
  ~TFinishers() {
    {
      std::lock_guard lock(Mutex);
      Quit_ = true;
    }
    Work.notify_all();
    for (std::thread& t : Threads_) {
      t.join();
    }
  }
  TFinishers(const TFinishers&) = delete;
  TFinishers& operator=(const TFinishers&) = delete;

  std::mutex Mutex;  // guards all below, and each job's Done; a job's other fields belong to whoever holds it
  std::condition_variable Work;      // a folder was handed over, or the pool is to end
  std::condition_variable Finished;  // the folder the walk waits for is finished
  std::vector<rFolderJob> Jobs =
      std::vector<rFolderJob>(256);  // a ring: [Head, Tail) handed over and not staged, of them [Next, Tail) not taken
  std::vector<size_t> Held = std::vector<size_t>(Jobs.size());  // the items each job held when handed over
  size_t Head = 0;
  size_t Next = 0;
  size_t Tail = 0;
  size_t ItemsHeld = 0;
  size_t Idle = 0;       // threads waiting for work
  bool Waiting = false;  // the walk waits for Finished

 private:
  void Run() {
    TLists files;
    std::unique_lock lock = LockSoon(Mutex);
    for (;;) {
      ++Idle;
      Work.wait(lock, [this] { return Quit_ || Next != Tail; });
      --Idle;
      if (Quit_) {
        return;
      }
      rFolderJob& job = Jobs[Next++ % Jobs.size()];
      lock.unlock();
      try {
        Scanner_.FinishFolder(job, files);
      } catch (...) {
        job.Error = std::current_exception();
      }
      lock = LockSoon(Mutex);
      job.Done = true;
      if (Waiting) {
        Finished.notify_one();
      }
    }
  }

  TScanner& Scanner_;
  std::vector<std::thread> Threads_;
  bool Quit_ = false;
};

void TScanner::HandOver(TSearchItems& items, const std::string& dir) {
  StageFinished(false);
  TFinishers& pool = *Finishers_;
  const std::unique_lock lock = LockSoon(pool.Mutex);
  const size_t slot = pool.Tail % pool.Jobs.size();
  rFolderJob& job = pool.Jobs[slot];
  std::swap(job.Items, items);
  job.Dir = dir;
  job.Done = false;
  pool.Held[slot] = job.Items.size();
  pool.ItemsHeld += job.Items.size();
  ++pool.Tail;
  // A wake-up costs the walk more than finishing a small folder costs the pool: idle threads are woken for a few
  // folders at once, and whenever the walk is to wait for them.
  if (pool.Idle > 0 && (pool.Tail - pool.Next >= kWakeFolders || pool.Held[slot] >= kWakeItems)) {
    pool.Work.notify_one();
  }
}

void TScanner::StageFinished(bool all) {
  TFinishers& pool = *Finishers_;
  std::unique_lock lock = LockSoon(pool.Mutex);
  while (pool.Head != pool.Tail) {
    const size_t slot = pool.Head % pool.Jobs.size();
    rFolderJob& job = pool.Jobs[slot];
    if (!job.Done) {
      if (!all && pool.Tail - pool.Head < pool.Jobs.size() && pool.ItemsHeld <= kItemsHeld) {
        return;
      }
      if (pool.Idle > 0) {
        pool.Work.notify_all();
      }
      pool.Waiting = true;
      pool.Finished.wait(lock, [&job] { return job.Done; });
      pool.Waiting = false;
    }
    lock.unlock();
    Stage(job);
    if (pool.Held[slot] > kKeptItems) {
      // A large folder's strings are not kept for a listing to come: the ring would hold hundreds of them.
      job.Items = {};
      job.Names = {};
      job.Entries = {};
      job.Tags = {};
    }
    lock = LockSoon(pool.Mutex);
    pool.ItemsHeld -= pool.Held[slot];
    ++pool.Head;
  }
}

rTrackTags TScanner::ReadTags(TLists& files, const rFolderJob& job) {
  std::vector<Block*> tracks;
  std::vector<std::string_view> names;
  if (files.GotoFirst()) {
    do {
      Block* e = files.GetCurrent();
      if (e->Kind == ekTrack) {
        tracks.push_back(e);
        names.push_back(e->Name.View());
      }
    } while (files.GotoNext());
  }
  if (tracks.empty()) {
    return {};
  }
  // The stamps the search took as it listed the folder, found by name in its listing (sorted as the search sorts);
  // without them for every track the source looks at the files itself.
  std::vector<rTagStamp> stamps;
  if (StampsListed_) {
    stamps.reserve(names.size());
    const TSearchItems& items = job.Items;
    for (const std::string_view name : names) {
      // By the names alone: an item read whole (its stamp too) for each step would cost a folder of thousands
      // of files more than the search.
      size_t lo = 0;
      for (size_t count = items.size(); count > 0;) {
        const size_t half = count / 2;
        const std::string_view at = items.NameAt(lo + half);
        const int c = CompareText(at, name);
        if (c != 0 ? c < 0 : at < name) {
          lo += half + 1;
          count -= half + 1;
        } else {
          count = half;
        }
      }
      if (lo == items.size() || items.NameAt(lo) != name) {
        stamps.clear();
        break;
      }
      const rSearchItem item = items[lo];
      stamps.push_back({item.Size, item.ModifiedNs});
    }
  }
  const std::string& dir = job.Dir;
  std::vector<const rTrackTags*> tags;
  // The source's answers live until its next call, which another thread of the pool may make once the lock goes.
  const std::unique_lock lock = LockSoon(TagsMutex_);
  Tags_->TagsOfFolder(dir.size() > 1 && dir.back() == '/' ? dir.substr(0, dir.size() - 1) : dir, names, stamps, tags);
  if (tags.size() != tracks.size()) {
    return {};
  }
  for (size_t i = 0; i < tracks.size(); ++i) {
    if (tags[i] == nullptr) {
      tags[i] = &kNoTags;
    }
    files.SetTags(*tracks[i], *tags[i]);
  }
  return AlbumTagsOf(tags);
}

void TScanner::StageList(TLists& list, rFolderJob& job) {
  std::string& names = job.Names;
  std::vector<rFolderJob::rStaged>& entries = job.Entries;
  std::vector<rTrackTags>& tags = job.Tags;
  if (!list.GotoFirst()) {
    return;
  }
  do {
    const Block& e = *list.GetCurrent();
    int32_t tagsAt = -1;
    // Most tracks of a collection have no tags: those stage the one empty set, not a copy each.
    if (e.Kind == ekTrack && e.Tags != nullptr && !(*e.Tags == kNoTags)) {
      tagsAt = int32_t(tags.size());
      tags.push_back(*e.Tags);
    }
    entries.push_back({uint32_t(names.size()), uint32_t(e.Name.size()), e.Kind, tagsAt});
    names.append(e.Name.View());
  } while (list.GotoNext());
}

void TScanner::FinishFolder(rFolderJob& job, TLists& files) {
  job.Names.clear();
  job.Entries.clear();
  job.Tags.clear();
  job.FolderAlbum = false;
  job.Files = 0;
  job.Skipped.clear();
  job.FileEntries = 0;
  job.SameEntries = false;
  job.SameAlbum = false;
  job.Error = nullptr;
  files.Clear();
  const std::string& dir = job.Dir;
  for (const rSearchItem& item : job.Items) {
    if ((item.Attr & (faDirectory | faSpecial)) != 0) {
      continue;
    }
    const std::string_view ext = ExtensionOf(item.Name);
    if (IsPlaylistExtension(ext)) {
      files.AddEntry(item.Name, dir, ekPlaylist);
      ++job.Files;
    } else if (HasTrackType(ext, TrackTypes_)) {
      files.AddEntry(item.Name, dir, ekTrack);
      ++job.Files;
    } else if (ext.size() > 1) {
      std::string lower(ext.substr(1));
      for (char& c : lower) {
        c = AsciiLower(c);
      }
      if (IsAudioExtension(lower)) {
        job.Skipped.push_back(std::move(lower));
      }
    }
  }
  if (files.Count() == 0) {
    return;
  }
  const rTrackTags tagAlbum = Tags_ != nullptr ? ReadTags(files, job) : rTrackTags{};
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
  for (int32_t i = 0; i < files.Count() - 5; ++i) {
    prefix = name;
    for (int k = 0; k < 5; ++k) {
      files.ReadNextName(next);
      CommonPrefix(prefix, next);
    }
    // Track numbers are not part of an album's name: "Record - 0" of tracks 01 to 09 would split an album
    // from its tracks 10 and on.
    while (!prefix.empty() && prefix.back() >= '0' && prefix.back() <= '9') {
      prefix.pop_back();
    }
    if (prefix.size() > 3) {
      candidates.AddEntry(prefix, dir, ekAlbum);
    }
    files.RestoreCursor();
    files.ReadNextName(name);
    files.SaveCursor();
  }

  // Album pass: of neighbouring candidates where each begins the next, only the last survives.
  TLists albums;
  albums.SetOptions(0, 0);
  std::string candidate;
  if (candidates.ReadFirst(candidate, entryPath, kind)) {
    while (candidates.ReadNextName(next)) {
      if (NamesDiverge(candidate, next)) {
        albums.AddEntry(candidate, dir, ekAlbum);
      }
      candidate = next;
    }
    albums.AddEntry(candidate, dir, ekAlbum);
  }

  if (!tagAlbum.Album.empty()) {
    albums.Clear();  // the tags tell the album; what the names share does not split it
  }
  StageList(files, job);
  job.FileEntries = job.Entries.size();
  StageList(albums, job);
  if (!tagAlbum.Album.empty() || (albums.Count() == 0 && MakesFolderAlbum(files))) {
    // Staged right after the folder's tracks, in the same batch, so that a moved folder's album can follow its
    // tracks to their new folder.
    job.FolderAlbum = true;
    int32_t tagsAt = -1;
    if (Tags_ != nullptr) {
      tagsAt = int32_t(job.Tags.size());
      job.Tags.push_back(tagAlbum);
    }
    job.Entries.push_back({uint32_t(job.Names.size()), 0, ekAlbum, tagsAt});
  }
  if (!Held_.empty()) {
    CompareHeld(job);
  }
  if (job.Items.size() > 4096) {
    job.Items = {};  // a very large listing is not kept for the walk's next
  }
}

namespace {

uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

uint64_t TextPrint(std::string_view text) {
  return Mix(std::hash<std::string_view>{}(text) ^ (uint64_t(text.size()) << 48));
}

// What a merge of the tags does to an entry: none (or empty ones) print as 0. Every field counts, so that a change
// of any is seen.
static_assert(sizeof(rTrackTags) == 4 * sizeof(std::string) + 4 * sizeof(int32_t),
              "TagsPrint reads every field of rTrackTags: a new field needs its place there");
uint64_t TagsPrint(const rTrackTags* tags) {
  if (tags == nullptr || *tags == rTrackTags{}) {
    return 0;
  }
  uint64_t p = TextPrint(tags->Title);
  for (const std::string* text : {&tags->Artist, &tags->Album, &tags->AlbumArtist}) {
    p = Mix(p ^ TextPrint(*text));
  }
  p = Mix(p ^ (uint64_t(uint32_t(tags->Disc)) << 32 | uint32_t(tags->Track)));
  p = Mix(p ^ (uint64_t(uint32_t(tags->LengthMs)) << 1 | (tags->HasPicture ? 1u : 0u)));
  return p | 1;
}

uint64_t EntryPrint(std::string_view name, TEntryKind kind, uint64_t tags) {
  return Mix(TextPrint(name) ^ Mix(uint64_t(uint32_t(kind)) + 0x51ED27ull * tags));
}

size_t AddressHash(const char* p) {
  return size_t(Mix(uintptr_t(p)));
}

}  // namespace

void TScanner::HoldFolders() {
  Held_.clear();
  HeldByText_.clear();
  TLists& list = Ctx_.EntryList;
  size_t folders = 0;
  list.ForEachFolder([&folders](std::string_view) { ++folders; });
  Held_.reserve(folders);
  size_t slots = 16;
  while (slots < folders + folders / 2) {
    slots *= 2;
  }
  // Each folder's path is kept once, so its entries share the address of its bytes.
  std::vector<uint32_t> byAddress(slots);
  for (bool ok = list.GotoFirst(); ok; ok = list.GotoNext()) {
    const Block& e = *list.GetCurrent();
    size_t i = AddressHash(e.Path.data()) & (slots - 1);
    while (byAddress[i] != 0 && Held_[byAddress[i] - 1].Path != e.Path.data()) {
      i = (i + 1) & (slots - 1);
    }
    if (byAddress[i] == 0) {
      if (Held_.size() == folders) {
        Held_.clear();  // a folder the list did not count: nothing is compared, every folder is merged
        return;
      }
      Held_.push_back({e.Path.data()});
      byAddress[i] = uint32_t(Held_.size());
    }
    rHeldFolder& f = Held_[byAddress[i] - 1];
    const uint64_t tags = Tags_ != nullptr ? TagsPrint(e.Tags) : 0;
    if (e.Kind == ekAlbum && e.Name.empty()) {
      f.HasOwn = true;
      f.OwnTags = tags;
    } else {
      const uint64_t print = EntryPrint(e.Name, e.Kind, e.Kind == ekTrack ? tags : 0);
      ++f.Count;
      f.Sum += print;
      f.Xor ^= print;
    }
  }
  byAddress = {};
  HeldByText_.assign(slots, 0);
  for (size_t k = 0; k < Held_.size(); ++k) {
    size_t i = TextPrint(Held_[k].Path) & (slots - 1);
    while (HeldByText_[i] != 0) {
      i = (i + 1) & (slots - 1);
    }
    HeldByText_[i] = uint32_t(k + 1);
  }
}

const TScanner::rHeldFolder* TScanner::FindHeld(std::string_view dir) const {
  if (HeldByText_.empty()) {
    return nullptr;
  }
  for (size_t i = TextPrint(dir) & (HeldByText_.size() - 1); HeldByText_[i] != 0;
       i = (i + 1) & (HeldByText_.size() - 1)) {
    const rHeldFolder& f = Held_[HeldByText_[i] - 1];
    if (std::strncmp(f.Path, dir.data(), dir.size()) == 0 && f.Path[dir.size()] == '\0') {
      return &f;  // the list keeps a path's bytes unchanged until it is cleared
    }
  }
  return nullptr;
}

void TScanner::CompareHeld(rFolderJob& job) {
  const rHeldFolder* held = FindHeld(job.Dir);
  if (held == nullptr) {
    return;
  }
  const size_t ownAlbum = job.FolderAlbum ? job.Entries.size() - 1 : job.Entries.size();
  // A track's staged tags: what its file says (none: empty tags).
  const auto tagsOf = [&job](const rFolderJob::rStaged& s) {
    return TagsPrint(s.Tags >= 0 ? &job.Tags[size_t(s.Tags)] : nullptr);
  };
  uint64_t sum = 0;
  uint64_t xorSum = 0;
  for (size_t i = 0; i < ownAlbum; ++i) {
    const rFolderJob::rStaged& s = job.Entries[i];
    const uint64_t print = EntryPrint(std::string_view(job.Names).substr(s.At, s.Size), s.Kind,
                                      Tags_ != nullptr && s.Kind == ekTrack ? tagsOf(s) : 0);
    sum += print;
    xorSum ^= print;
  }
  job.SameEntries = held->Count == ownAlbum && held->Sum == sum && held->Xor == xorSum;
  // An album of the folder above (a disc folder's), or one that disc folders within also stage, is merged as found:
  // of several folders giving it tags, the last merged wins.
  if (!job.FolderAlbum || !held->HasOwn || AlbumFolderOf(job.Dir) != std::string_view(job.Dir) ||
      (Tags_ != nullptr && tagsOf(job.Entries.back()) != held->OwnTags)) {
    return;
  }
  std::string sub;
  for (const rSearchItem& item : job.Items) {
    if ((item.Attr & faDirectory) != 0 && item.Name != "." && item.Name != "..") {
      sub.assign(job.Dir).append(item.Name).append("/");
      if (AlbumFolderOf(sub) != std::string_view(sub)) {
        return;
      }
    }
  }
  job.SameAlbum = true;
}

bool TScanner::MakesFolderAlbum(TLists& files) {
  int32_t numbered = 0;
  if (files.GotoFirst()) {
    do {
      const Block& e = *files.GetCurrent();
      if (e.Kind == ekTrack && LeadingTrackNumber(e.Name) >= 0 && ++numbered == 2) {
        return true;
      }
    } while (files.GotoNext());
  }
  return false;
}

void TScanner::Stage(rFolderJob& job) {
  if (job.Error) {
    std::rethrow_exception(std::exchange(job.Error, nullptr));
  }
  FilesFound_ += job.Files;
  Progress_.Files.store(FilesBeforeScan_ + FilesFound_, std::memory_order_relaxed);
  for (const std::string& ext : job.Skipped) {
    ++SkippedAudio_[ext];
  }
  const size_t ownAlbum = job.FolderAlbum ? job.Entries.size() - 1 : job.Entries.size();
  // What merging would leave as it is needs no merge.
  const size_t first = job.SameEntries ? ownAlbum : 0;
  const size_t last = job.SameAlbum ? ownAlbum : job.Entries.size();
  if (first >= last) {
    return;
  }
  constexpr size_t kChunk = size_t(1) << 20;
  if (Staged_.Entries.capacity() == 0) {
    const size_t due = std::max(BatchSize_, size_t(FilesFound_ / 16));
    Staged_.Entries.reserve(due + due / 8);
  }
  // The folder's names lie side by side: one copy takes them all.
  const size_t size = job.Names.size();
  if (size > Staged_.ChunkSize - Staged_.ChunkUsed) {
    Staged_.ChunkSize = std::max(kChunk, size);
    Staged_.ChunkUsed = 0;
    Staged_.NameChunks.push_back(std::make_unique_for_overwrite<char[]>(Staged_.ChunkSize));
  }
  char* const at = Staged_.NameChunks.back().get() + Staged_.ChunkUsed;
  if (size > 0) {
    std::memcpy(at, job.Names.data(), size);
  }
  Staged_.ChunkUsed += size;
  // Every entry of a folder's lists bears the folder's path; its own album may lie in the folder above.
  const std::string_view dir = Staged_.Folders.emplace_back(job.Dir);
  std::string_view albumDir = dir;
  if (job.FolderAlbum) {
    const std::string_view albumFolder = AlbumFolderOf(dir);
    if (albumFolder != dir) {
      albumDir = Staged_.Folders.emplace_back(albumFolder);
    }
  }
  for (size_t i = first; i < last; ++i) {
    const rFolderJob::rStaged& e = job.Entries[i];
    const rTrackTags* tags = nullptr;
    if (e.Tags >= 0) {
      tags = &Staged_.Tags.emplace_back(std::move(job.Tags[size_t(e.Tags)]));
    } else if (Tags_ != nullptr && e.Kind == ekTrack) {
      tags = &kNoTags;
    }
    if (i == ownAlbum) {
      Staged_.Entries.push_back({std::string_view(kEmptyText, 0), albumDir, ekAlbum, tags});
    } else {
      Staged_.Entries.push_back({std::string_view(at + e.At, e.Size), dir, e.Kind, tags});
    }
  }
  MergeStaged(false);
}

void TScanner::MergeStaged(bool always) {
  // Each batch is at least a sixteenth of the files found before it: a merge that stores new entries moves the whole
  // index of the list, so batches of one size would make a large library's scan quadratic, where growing ones keep
  // it linear, and the batch staged stays a small part of the scan's memory.
  const size_t due = std::max(BatchSize_, size_t(FilesFound_ / 16));
  if (!Staged_.Entries.empty() && (always || Staged_.Entries.size() >= due)) {
    AwaitMerge();  // batches merge in the order they were staged
    Merging_ = std::make_unique<rBatch>(std::move(Staged_));
    Staged_ = rBatch{};
    Merger_ = std::thread([this] {
      try {
        std::lock_guard lock(Ctx_.EntryList.Mutex());
        Ctx_.EntryList.AddEntries(Merging_->Entries, Gone_);
      } catch (...) {
        MergeError_ = std::current_exception();
      }
    });
  }
  if (always) {
    AwaitMerge();
  }
}

void TScanner::AwaitMerge() {
  if (Merger_.joinable()) {
    Merger_.join();
  }
  Merging_.reset();
  if (MergeError_) {
    std::rethrow_exception(std::exchange(MergeError_, nullptr));
  }
}

TScanner::~TScanner() {
  // A scan that failed while a batch was merging leaves it to finish: the list stays whole.
  if (Merger_.joinable()) {
    Merger_.join();
  }
}

bool TScanner::EntryGone(const Block& e) {
  const auto [seen, first] = GoneSeen_.try_emplace(&e, false);
  if (first) {
    // An album's folder; a track's or playlist's file.
    seen->second = Ctx_.Search.IsGone(e.Kind == ekAlbum ? e.Path.str() : e.Path + e.Name);
  }
  return seen->second;
}

void TScanner::Execute(const std::string& scanPath) {
  FilesBeforeScan_ += FilesFound_;
  FilesFound_ = 0;
  SkippedAudio_.clear();
  LargestAssigned_ = 0;
  TopFound_ = true;
  GoneSeen_.clear();
  Gone_ = nullptr;
  if (scanPath.empty()) {
    // An empty path would list the whole file system.
    Post(kInvalidPathText, 15);
    Ctx_.ScanIdle.store(kFlagTrue);
    Ctx_.HandOver.SetScanCaption(kStartScanCaption);
    Ctx_.HandOver.SetSaveAndOutputEnabled(true);
    return;
  }
  int32_t before;
  {
    std::lock_guard lock(Ctx_.EntryList.Mutex());
    before = Ctx_.EntryList.Count();
  }
  Post(kScanningText, -1);
  if (before > 0) {
    // Into an empty list nothing can have moved, and every entry of the same name met is one this scan found.
    Gone_ = [this](const Block& e) { return EntryGone(e); };
  }
  int32_t counter = NextFreeReference();
  if (before > 0) {
    std::lock_guard lock(Ctx_.EntryList.Mutex());
    HoldFolders();
  }
  struct THeldForWalk {
    TScanner& Scanner;
    ~THeldForWalk() {
      Scanner.Held_ = {};
      Scanner.HeldByText_ = {};
    }
  } heldForWalk{*this};
  Ctx_.HandOver.SetSaveAndOutputEnabled(false);

  std::string path = scanPath;
  if (!path.empty() && path.back() == '/') {
    path.pop_back();
  }
  Ctx_.Search.BeginScan();
  // Stamps only cost where tags are read; a search that cannot give them leaves the source to look itself.
  StampsListed_ = Ctx_.Search.SetStamps(Tags_ != nullptr) && Tags_ != nullptr;
  struct TTagScan {
    TTagSource* Tags;
    explicit TTagScan(TTagSource* t) : Tags(t) {
      if (Tags != nullptr) {
        Tags->BeginScan();
      }
    }
    ~TTagScan() {
      if (Tags != nullptr) {
        Tags->EndScan();
      }
    }
  } tagScan(Tags_);
  {
    // A few threads finish the folders: the walk's own thread then only lists them. Gone (and joined) before the
    // tag source's scan ends, also when the walk fails.
    TFinishers finishers(*this, std::clamp<size_t>(std::thread::hardware_concurrency() / 4, 1, 4));
    struct TPoolInUse {
      TFinishers*& Pool;
      TPoolInUse(TFinishers*& pool, TFinishers& p) : Pool(pool) { Pool = &p; }
      ~TPoolInUse() { Pool = nullptr; }
    } inUse(Finishers_, finishers);
    ScanPath(path);
    StageFinished(true);
  }
  Held_ = {};
  HeldByText_ = {};
  MergeStaged(true);
  GoneSeen_.clear();
  {
    // The numbering and the save only walk the list: its index would be the largest part of their peak.
    std::lock_guard lock(Ctx_.EntryList.Mutex());
    Ctx_.EntryList.ReleaseIndex();
  }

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
  } else if (!TopFound_) {
    // A path that names nothing says so, also beside a library already held: its text stays.
    Ctx_.HandOver.FillGrid();
  } else {
    Ctx_.HandOver.FillGrid();
    std::string text = FormatText(Stopped() ? kAbortedFormat : kFinishedFormat, added);
    int64_t typable = 1;
    for (int32_t d = 0; d < ReferenceDigits_; ++d) {
      typable *= 10;
    }
    if (LargestAssigned_ >= typable) {
      const int32_t digits = DecimalDigits(LargestAssigned_);
      text += FormatText(digits > 7 ? kDigitsBeyondFormat : kDigitsNeededFormat, digits);
    }
    Post(text, 15);
  }

  Ctx_.ScanIdle.store(kFlagTrue);
  Ctx_.HandOver.SetScanCaption(kStartScanCaption);
  Ctx_.HandOver.SetSaveAndOutputEnabled(true);
}

}  // namespace tunorra
