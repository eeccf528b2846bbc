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
#include <unordered_set>
#include <vector>

#include "library/Albums.h"
#include "util/Ascii.h"
#include "util/Format.h"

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

// An answer for each folder, by the address of the path its list keeps once: open addressing in one array, since
// a numbering asks it once for each of a million tracks spread over a hundred thousand folders.
class TFolderAnswers {
 public:
  using rSlot = std::pair<const char*, const Block*>;
  // The folder's slot, and whether it is new (its answer then null, for the caller to set).
  // The answer for `folder`, null when it has none.
  const Block* Find(const char* folder) const {
    if (Slots_.empty()) {
      return nullptr;
    }
    for (size_t i = Hash(folder) & (Slots_.size() - 1);; i = (i + 1) & (Slots_.size() - 1)) {
      if (Slots_[i].first == folder || Slots_[i].first == nullptr) {
        return Slots_[i].second;
      }
    }
  }
  std::pair<rSlot*, bool> Slot(const char* folder) {
    if ((Used_ + 1) * 2 > Slots_.size()) {
      Grow();
    }
    for (size_t i = Hash(folder) & (Slots_.size() - 1);; i = (i + 1) & (Slots_.size() - 1)) {
      if (Slots_[i].first == folder) {
        return {&Slots_[i], false};
      }
      if (Slots_[i].first == nullptr) {
        Slots_[i] = {folder, nullptr};
        ++Used_;
        return {&Slots_[i], true};
      }
    }
  }

 private:
  static size_t Hash(const char* p) { return size_t((uintptr_t(p) >> 3) * 0x9E3779B97F4A7C15ull >> 20); }
  void Grow() {
    std::vector<rSlot> old(std::max<size_t>(64, Slots_.size() * 2));
    old.swap(Slots_);
    for (const rSlot& slot : old) {
      if (slot.first != nullptr) {
        size_t i = Hash(slot.first) & (Slots_.size() - 1);
        while (Slots_[i].first != nullptr) {
          i = (i + 1) & (Slots_.size() - 1);
        }
        Slots_[i] = slot;
      }
    }
  }
  std::vector<rSlot> Slots_;
  size_t Used_ = 0;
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
  const Block* const head = list.GetCurrent();
  // The references held, so that none is handed out again. Numbers handed out here rise from the counter, so
  // they can meet one handed out earlier in this call only after the numbering has gone round; each time it does,
  // the references are gathered again from the entries, those handed out among them (a list of every number
  // handed out would take four bytes an entry, at the scan's largest).
  std::vector<int32_t> used;
  const auto gather = [&used, head] {
    used.clear();
    for (const Block* e = head; e != nullptr; e = e->Next) {
      if (e->Reference != 0) {
        used.push_back(e->Reference);
      }
    }
    std::sort(used.begin(), used.end());
  };
  // One walk for what the numbering needs to know (a walk of a million entries waits on memory at every step):
  // the references held; folder albums by their folder (they come first, their names being empty) and the tracks
  // of each; the folders that hold prefix albums, whose tracks are those albums'; the albums numbered before.
  std::unordered_map<const char*, const Block*> folderAlbums;
  std::unordered_map<std::string_view, const Block*> folderAlbumsByName;  // for the disc folders in them
  TFolderAnswers prefixFolders;                                           // answered by any album of theirs
  std::vector<const Block*> numberedAlbums;
  // Folder albums come first in the list, their names being empty. Each folder's folder album (its own, or that
  // of the folder holding it for a disc folder) is found once, from the folders the list keeps, so that the walk
  // below asks only a small table for each track, without reading its folder's name.
  for (const Block* e = head; e != nullptr && StripLeadingThe(e->Name).empty(); e = e->Next) {
    if (IsFolderAlbum(*e)) {
      folderAlbums.emplace(e->Path.data(), e);
      folderAlbumsByName.emplace(e->Path.View(), e);
    }
  }
  TFolderAnswers albumOfFolder;
  if (!folderAlbums.empty()) {
    list.ForEachFolder([&](std::string_view folder) {
      const Block* album = nullptr;
      if (const auto own = folderAlbums.find(folder.data()); own != folderAlbums.end()) {
        album = own->second;
      } else if (const std::string_view holder = AlbumFolderOf(folder); holder != folder) {
        if (const auto discs = folderAlbumsByName.find(holder); discs != folderAlbumsByName.end()) {
          album = discs->second;
        }
      }
      if (album != nullptr) {
        albumOfFolder.Slot(folder.data()).first->second = album;
      }
    });
  }
  const auto folderAlbumOf = [&](const Block* track) -> const Block* { return albumOfFolder.Find(track->Path.data()); };
  struct rFolderTrack {
    const Block* Album;
    const Block* Track;
  };
  std::vector<rFolderTrack> folderTracks;  // of every folder album, to be told apart below
  bool anyNew = false;
  for (const Block* e = head; e != nullptr; e = e->Next) {
    if (e->Reference != 0) {
      used.push_back(e->Reference);
    } else {
      anyNew = true;
    }
    if (e->Kind == ekAlbum) {
      if (!e->Name.empty() && !folderAlbums.empty()) {
        prefixFolders.Slot(e->Path.data()).first->second = e;
      }
      if (e->Reference != 0) {
        numberedAlbums.push_back(e);
      }
    } else if (!folderAlbums.empty() && IsTrackKind(e->Kind)) {
      if (const Block* album = folderAlbumOf(e)) {
        folderTracks.push_back({album, e});
      }
    }
  }
  if (!anyNew) {
    return largest;
  }
  std::sort(used.begin(), used.end());
  const auto isUsed = [&](int64_t r) { return std::binary_search(used.begin(), used.end(), int32_t(r)); };
  // Whether any number of [from, from + 100) is borne.
  const auto hundredUsed = [&](int64_t from) {
    const auto it = std::lower_bound(used.begin(), used.end(), int32_t(std::min(from, kLargestReference)));
    return it != used.end() && int64_t(*it) < from + 100;
  };

  // The tracks of a prefix album follow it in list order, among the names that begin with its name: found by a
  // walk from the album, without an index of the whole library (a library's entries share each folder's path, so
  // the same bytes are the same folder). A track goes to the longest album name of its folder that begins it.
  std::vector<const Block*> nested;
  const auto prefixTracks = [&nested](const Block* album, auto&& each) {
    const std::string_view key = StripLeadingThe(album->Name);
    nested.clear();
    for (const Block* e = album->Next; e != nullptr; e = e->Next) {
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
  for (const Block* album : numberedAlbums) {
    albumHundreds.insert(album->Reference / 100);
    if (!album->Name.empty()) {
      prefixTracks(album, [&](const Block* t) {
        if (t->Reference != 0) {
          albumHundreds.insert(t->Reference / 100);
        }
      });
    }
  }
  // A folder album's tracks but those a prefix album of their folder claims; the new ones of new albums kept, by
  // album alone: they are put in track order when their album is numbered.
  size_t kept = 0;
  for (const rFolderTrack& t : folderTracks) {
    if (prefixFolders.Find(t.Track->Path.data()) != nullptr) {
      continue;
    }
    if (t.Track->Reference != 0) {
      albumHundreds.insert(t.Track->Reference / 100);
    } else if (t.Album->Reference == 0) {
      folderTracks[kept++] = t;
    }
  }
  folderTracks.resize(kept);
  std::sort(folderTracks.begin(), folderTracks.end(),
            [](const rFolderTrack& x, const rFolderTrack& y) { return std::less<>()(x.Album, y.Album); });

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
      gather();
      r = kFirstReference;
    }
  };
  const auto give = [&](Block* e, int64_t r) {
    e->Reference = int32_t(r);
    largest = std::max(largest, r);
  };
  std::vector<const Block*> tracks;
  for (Block* e = const_cast<Block*>(head); e != nullptr; e = e->Next) {
    if (e->Reference != 0) {
      continue;
    }
    if (e->Kind == ekAlbum) {
      // A fresh hundred: on a whole hundred, no number of it borne, no album's tracks in it.
      const int64_t r =
          place(next, [&](int64_t n) { return n % 100 == 0 && !hundredUsed(n) && !albumHundreds.contains(n / 100); });
      if (r == 0) {
        continue;
      }
      give(e, r);
      int64_t last = r;
      // Its new tracks, in track order, on the numbers after it.
      tracks.clear();
      if (e->Name.empty()) {
        const auto from =
            std::lower_bound(folderTracks.begin(), folderTracks.end(), e,
                             [](const rFolderTrack& x, const Block* a) { return std::less<>()(x.Album, a); });
        for (auto it = from; it != folderTracks.end() && it->Album == e; ++it) {
          tracks.push_back(it->Track);
        }
      } else {
        prefixTracks(e, [&](const Block* t) {
          if (t->Reference == 0) {
            tracks.push_back(t);
          }
        });
      }
      SortTracks(tracks, *e);
      for (const Block* t : tracks) {
        const int64_t n = place(last + 1, [&](int64_t m) { return !isUsed(m); });
        if (n == 0) {
          break;
        }
        give(const_cast<Block*>(t), n);
        last = n;
      }
      for (int64_t h = r / 100; h <= last / 100; ++h) {
        albumHundreds.insert(h);
      }
      next = (last / 100 + 1) * 100;  // what follows an album begins a hundred of its own
      continue;
    }
    // Not on a whole hundred either: a number typed there is taken for an album's.
    const int64_t r =
        place(next, [&](int64_t n) { return n % 100 != 0 && !albumHundreds.contains(n / 100) && !isUsed(n); });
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
  std::vector<rSearchItem>& items = ItemsByDepth_[Depth_];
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

bool TScanner::ListFolder(std::string& path, std::vector<rSearchItem>& items) {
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

// Takes `m`, trying a while before sleeping: the turns taken under the pool's and the tag source's locks are short,
// and a sleep and its wake-up cost more than a turn.
static std::unique_lock<std::mutex> LockSoon(std::mutex& m) {
  for (int i = 0; i < 512; ++i) {
    if (m.try_lock()) {
      return std::unique_lock<std::mutex>(m, std::adopt_lock);
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  return std::unique_lock<std::mutex>(m);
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

void TScanner::HandOver(std::vector<rSearchItem>& items, const std::string& dir) {
  StageFinished(false);
  TFinishers& pool = *Finishers_;
  const std::unique_lock lock = LockSoon(pool.Mutex);
  const size_t slot = pool.Tail % pool.Jobs.size();
  rFolderJob& job = pool.Jobs[slot];
  job.Items.swap(items);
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
    const std::vector<rSearchItem>& items = job.Items;
    for (const std::string_view name : names) {
      const auto it =
          std::lower_bound(items.begin(), items.end(), name, [](const rSearchItem& item, std::string_view n) {
            const int c = CompareText(item.Name, n);
            return c != 0 ? c < 0 : std::string_view(item.Name) < n;
          });
      if (it == items.end() || it->Name != name) {
        stamps.clear();
        break;
      }
      stamps.push_back({it->Size, it->ModifiedNs});
    }
  }
  const std::string& dir = job.Dir;
  std::vector<rTrackTags> tags;
  {
    const std::unique_lock lock = LockSoon(TagsMutex_);
    Tags_->TagsOfFolder(dir.size() > 1 && dir.back() == '/' ? dir.substr(0, dir.size() - 1) : dir, names, stamps, tags);
  }
  if (tags.size() != tracks.size()) {
    return {};
  }
  for (size_t i = 0; i < tracks.size(); ++i) {
    files.SetTags(*tracks[i], tags[i]);
  }
  std::vector<const rTrackTags*> all;
  for (const rTrackTags& t : tags) {
    all.push_back(&t);
  }
  return AlbumTagsOf(all);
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
    if (e.Kind == ekTrack && e.Tags != nullptr) {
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
