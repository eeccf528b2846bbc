#include "platform/tags/CachedTagSource.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <utility>

#include "library/Albums.h"
#include "platform/tags/TagLibReader.h"
#include "util/UniqueFd.h"

namespace tunorra {
namespace {

// Reads one file; false when it is gone by now (it was there when listed), so that no row says it is no audio.
bool ReadOne(const TTagReader& reader, const std::string& path, rTrackTags& tags) {
  if (reader(path, tags)) {
    return true;
  }
  tags = {};
  struct stat st {};
  return !(::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR));
}

// The index's packed rows: the stamp as it is in memory, other numbers as LEB128 of their zigzag form, texts as
// their length and bytes.
void PutNumber(std::string& out, int64_t value) {
  uint64_t v = (uint64_t(value) << 1) ^ uint64_t(value >> 63);
  while (v >= 0x80) {
    out += char(uint8_t(v) | 0x80);
    v >>= 7;
  }
  out += char(uint8_t(v));
}

void PutText(std::string& out, std::string_view text) {
  PutNumber(out, int64_t(text.size()));
  out.append(text);
}

int64_t GetNumber(const char*& at) {
  uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    const uint8_t b = uint8_t(*at++);
    v |= uint64_t(b & 0x7F) << shift;
    if ((b & 0x80) == 0) {
      break;
    }
  }
  return int64_t(v >> 1) ^ -int64_t(v & 1);
}

std::string_view GetText(const char*& at) {
  const size_t size = size_t(GetNumber(at));
  const std::string_view text(at, size);
  at += size;
  return text;
}

// One row without its path's folder: name, stamp, tags.
void Pack(std::string& out, std::string_view name, const rTagRowView& row) {
  PutText(out, name);
  char stamp[16];
  std::memcpy(stamp, &row.Stamp.Size, 8);
  std::memcpy(stamp + 8, &row.Stamp.ModifiedNs, 8);
  out.append(stamp, sizeof stamp);
  PutText(out, row.Title);
  PutText(out, row.Artist);
  PutText(out, row.Album);
  PutText(out, row.AlbumArtist);
  PutNumber(out, row.Disc);
  PutNumber(out, row.Track);
  PutNumber(out, row.LengthMs);
  out += char(row.HasPicture ? 1 : 0);
}

// The fields after the name; `at` moves past the row.
void Unpack(const char*& at, rTagStamp& stamp, rTrackTags* tags) {
  std::memcpy(&stamp.Size, at, 8);
  std::memcpy(&stamp.ModifiedNs, at + 8, 8);
  at += 16;
  const std::string_view title = GetText(at);
  const std::string_view artist = GetText(at);
  const std::string_view album = GetText(at);
  const std::string_view albumArtist = GetText(at);
  const int64_t disc = GetNumber(at);
  const int64_t track = GetNumber(at);
  const int64_t length = GetNumber(at);
  const bool picture = *at++ != 0;
  if (tags != nullptr) {
    tags->Title.assign(title);
    tags->Artist.assign(artist);
    tags->Album.assign(album);
    tags->AlbumArtist.assign(albumArtist);
    tags->Disc = int32_t(disc);
    tags->Track = int32_t(track);
    tags->LengthMs = int32_t(length);
    tags->HasPicture = picture;
  }
}

uint64_t FolderKey(std::string_view dir) {
  return std::hash<std::string_view>()(dir);
}

}  // namespace

// The cache's rows by folder, read on a thread of its own. The rows come in byte order of their paths, so a folder
// is whole once a path at or past DIR + "0" (the byte after '/') was read: the scan waits no longer than that for
// the folder it asks for. The reading pauses while it holds more than kMostHeld bytes of rows the scan has not
// taken and the scan waits for none, so that what is read ahead stays small however large the cache.
class TCachedTagSource::TIndex {
 public:
  explicit TIndex(const std::string& file) : Thread_([this, file] { Load(file); }) {}
  ~TIndex() {
    {
      std::lock_guard lock(Mutex_);
      Stop_.store(true, std::memory_order_relaxed);
    }
    Room_.notify_all();
    Thread_.join();
  }
  TIndex(const TIndex&) = delete;
  TIndex& operator=(const TIndex&) = delete;

  enum class TTake { Rows, None, Unknown };
  // The packed rows of `dir` into `block`, taken out of the index. None: the cache held none when the scan
  // began. Unknown: the index cannot tell (its read failed, or this folder was taken before).
  TTake Take(const std::string& dir, std::string& block) {
    std::string end = dir;
    end += '0';
    std::unique_lock lock(Mutex_);
    if (!Done_ && Reached_ < end) {
      Waiting_ = true;
      Room_.notify_all();
      Moved_.wait(lock, [&] { return Done_ || Reached_ >= end; });
      Waiting_ = false;
    }
    if (Failed_ || !Taken_.insert(FolderKey(dir)).second) {
      return TTake::Unknown;
    }
    const auto it = Folders_.find(dir);
    if (it == Folders_.end()) {
      return TTake::None;
    }
    block = std::move(it->second);
    Folders_.erase(it);
    Held_ -= block.size();
    if (Held_ < kMostHeld / 2) {
      Room_.notify_all();
    }
    return TTake::Rows;
  }

 private:
  void Load(const std::string& file) {
    // Handed over in batches, so that the scan takes the lock once for thousands of rows.
    constexpr size_t kBatch = 4096;
    std::vector<std::pair<std::string, std::string>> batch;
    std::string last;
    size_t rows = 0;
    const auto publish = [&] {
      std::unique_lock lock(Mutex_);
      for (auto& [dir, block] : batch) {
        Held_ += block.size();
        std::string& into = Folders_[std::move(dir)];
        if (into.empty()) {
          into = std::move(block);
        } else {
          into += block;
        }
      }
      Reached_ = last;
      batch.clear();
      Moved_.notify_all();
      Room_.wait(lock, [&] { return Held_ < kMostHeld || Waiting_ || Stop_.load(std::memory_order_relaxed); });
    };
    const bool read = TTagCache::ReadAll(file, [&](const rTagRowView& row) {
      const size_t slash = row.Path.rfind('/');
      const std::string_view dir = slash == std::string_view::npos ? std::string_view() : row.Path.substr(0, slash);
      const std::string_view name = slash == std::string_view::npos ? row.Path : row.Path.substr(slash + 1);
      if (batch.empty() || batch.back().first != dir) {
        batch.emplace_back(std::string(dir), std::string());
      }
      Pack(batch.back().second, name, row);
      if (++rows % kBatch == 0) {
        last.assign(row.Path);
        publish();
      }
      return !Stop_.load(std::memory_order_relaxed);
    });
    std::lock_guard lock(Mutex_);
    Failed_ = !read;
    for (auto& [dir, block] : batch) {
      Held_ += block.size();
      Folders_[std::move(dir)] += block;
    }
    Done_ = true;
    Moved_.notify_all();
  }

  static constexpr size_t kMostHeld = size_t(16) << 20;

  std::atomic<bool> Stop_{false};
  std::mutex Mutex_;
  std::condition_variable Moved_;  // to the scan: more rows are in
  std::condition_variable Room_;   // to the reading: rows were taken, or the scan waits
  size_t Held_ = 0;                // bytes of rows in Folders_
  bool Waiting_ = false;           // the scan waits for rows not read yet
  std::unordered_map<std::string, std::string> Folders_;
  std::unordered_set<uint64_t> Taken_;  // by FolderKey: a clash only costs look-ups
  std::string Reached_;
  bool Done_ = false;
  bool Failed_ = false;
  std::thread Thread_;  // last: it starts once the rest is made
};

// Threads that run one batch of reads at a time; the caller takes part, so a batch never waits for a thread to
// wake up before any work starts.
class TCachedTagSource::TPool {
 public:
  TPool(int32_t threads, const TTagReader& reader) : Reader_(reader) {
    for (int32_t i = 0; i < threads; ++i) {
      Threads_.emplace_back([this] { Run(); });
    }
  }
  ~TPool() {
    {
      std::lock_guard lock(Mutex_);
      Stopping_ = true;
    }
    Wake_.notify_all();
    for (std::thread& t : Threads_) {
      t.join();
    }
  }

  int32_t Size() const { return static_cast<int32_t>(Threads_.size()); }

  // Reads every path into its slot of `results` (as long as `paths`), and whether it was still there into `kept`;
  // returns when all are read.
  void ReadAll(const std::vector<std::string>& paths, std::vector<rTrackTags>& results, std::vector<char>& kept) {
    auto batch = std::make_shared<rBatch>(paths, results, kept);
    {
      std::lock_guard lock(Mutex_);
      Batch_ = batch;
      ++Generation_;
    }
    Wake_.notify_all();
    Work(*batch);
    std::unique_lock lock(Mutex_);
    Done_.wait(lock, [&] { return batch->Left == 0; });
    Batch_.reset();
  }

 private:
  // One call's reads. A thread that wakes late may still hold it after the call returned and its vectors are
  // gone: it then finds Next past Size and touches neither.
  struct rBatch {
    rBatch(const std::vector<std::string>& paths, std::vector<rTrackTags>& results, std::vector<char>& kept)
        : Paths(paths), Results(results), Kept(kept), Size(paths.size()), Left(paths.size()) {}
    const std::vector<std::string>& Paths;  // only touched below Size
    std::vector<rTrackTags>& Results;
    std::vector<char>& Kept;
    const size_t Size;
    std::atomic<size_t> Next{0};
    size_t Left;  // guarded by Mutex_
  };

  const TTagReader& Reader_;
  std::vector<std::thread> Threads_;
  std::mutex Mutex_;
  std::condition_variable Wake_;
  std::condition_variable Done_;
  bool Stopping_ = false;
  uint64_t Generation_ = 0;
  std::shared_ptr<rBatch> Batch_;

  void Run() {
    uint64_t seen = 0;
    for (;;) {
      std::shared_ptr<rBatch> batch;
      {
        std::unique_lock lock(Mutex_);
        Wake_.wait(lock, [&] { return Stopping_ || Generation_ != seen; });
        if (Stopping_) {
          return;
        }
        seen = Generation_;
        batch = Batch_;
      }
      if (batch) {
        Work(*batch);
      }
    }
  }

  void Work(rBatch& batch) {
    size_t finished = 0;
    for (size_t i = batch.Next.fetch_add(1); i < batch.Size; i = batch.Next.fetch_add(1)) {
      rTrackTags tags;
      batch.Kept[i] = ReadOne(Reader_, batch.Paths[i], tags) ? 1 : 0;
      batch.Results[i] = std::move(tags);
      ++finished;
    }
    if (finished > 0) {
      std::lock_guard lock(Mutex_);
      batch.Left -= finished;
      if (batch.Left == 0) {
        Done_.notify_all();
      }
    }
  }
};

int32_t TCachedTagSource::DefaultWorkers() {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int32_t>(std::clamp(cores == 0 ? 1U : cores, 1U, 8U));
}

TCachedTagSource::TCachedTagSource(std::unique_ptr<TTagCache> cache, TTagReader reader, int32_t workers,
                                   size_t flushEvery)
    : Cache_(std::move(cache)),
      Reader_(reader ? std::move(reader) : TTagReader(ReadTags)),
      WorkerCount_(workers > 0 ? workers : DefaultWorkers()),
      FlushEvery_(std::max<size_t>(1, flushEvery)) {}

TCachedTagSource::~TCachedTagSource() {
  Pool_.reset();
  Flush();
}

int32_t TCachedTagSource::Workers() const {
  return Pool_ ? Pool_->Size() : 0;
}

void TCachedTagSource::BeginScan() {
  Answers_.clear();
  Flush();  // the index reads the file: what is queued belongs in it
  Index_.reset();
  if (!Cache_->InMemory()) {
    Index_ = std::make_unique<TIndex>(Cache_->File());
  }
}

void TCachedTagSource::EndScan() {
  Index_.reset();
  Answers_ = {};
  Block_ = {};
  Packed_ = {};
}

bool TCachedTagSource::CachedRow(const std::string& dir, std::string_view name, bool indexed, rTagStamp& stamp,
                                 rTrackTags& tags) {
  if (indexed) {
    const auto it = std::lower_bound(Packed_.begin(), Packed_.end(), name,
                                     [](const rPacked& p, std::string_view n) { return p.Name < n; });
    if (it == Packed_.end() || it->Name != name) {
      return false;
    }
    const char* at = it->Fields;
    Unpack(at, stamp, &tags);
    return true;
  }
  std::string path = dir;
  path += '/';
  path += name;
  return Cache_->Lookup(path, stamp, tags);
}

void TCachedTagSource::TagsOfFolder(const std::string& dir, const std::vector<std::string_view>& names,
                                    const std::vector<rTagStamp>& given, std::vector<const rTrackTags*>& tags) {
  tags.assign(names.size(), nullptr);
  Answers_.clear();
  // Most files of a collection have no tags, or are answered from what was read before: only those with some take
  // a copy, so that a folder of a hundred thousand untagged files answers in a pointer each.
  const auto answer = [this](const rTrackTags& found) -> const rTrackTags* {
    return found == rTrackTags{} ? nullptr : &Answers_.emplace_back(found);
  };
  std::vector<rTagStamp> looked;
  if (given.size() != names.size()) {
    const TUniqueFd dirFd(::open(dir.empty() ? "/" : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd) {
      return;
    }
    looked.resize(names.size());
    std::string name;
    for (size_t i = 0; i < names.size(); ++i) {
      name.assign(names[i]);
      struct stat st {};
      if (!name.empty() && ::fstatat(dirFd.Get(), name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode)) {
        looked[i] = {static_cast<int64_t>(st.st_size),
                     static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
      }
    }
  }
  const std::vector<rTagStamp>& stamps = given.size() == names.size() ? given : looked;

  // Where the cached rows come from: the folder's block of the index, or a look-up for each file.
  bool indexed = false;
  bool noRows = false;
  if (Index_) {
    switch (Index_->Take(dir, Block_)) {
      case TIndex::TTake::Rows: {
        indexed = true;
        Packed_.clear();
        for (const char* at = Block_.data(); at < Block_.data() + Block_.size();) {
          const std::string_view name = GetText(at);
          Packed_.push_back({name, at});
          rTagStamp skip;
          Unpack(at, skip, nullptr);
        }
        break;
      }
      case TIndex::TTake::None:
        noRows = true;
        break;
      case TIndex::TTake::Unknown:
        break;
    }
  }
  std::optional<TTagCache::TLookups> lookups;
  if (!indexed && !noRows && names.size() > 1) {
    lookups.emplace(*Cache_);
  }

  std::vector<size_t> toRead;  // indexes into names
  std::vector<std::string> paths;
  rTrackTags cachedTags;
  for (size_t i = 0; i < names.size(); ++i) {
    const rTagStamp& stamp = stamps[i];
    if (names[i].empty() || stamp.Size < 0) {
      continue;
    }
    if (!Pending_.empty()) {
      std::string path = dir + "/";
      path += names[i];
      if (const auto pending = Pending_.find(path); pending != Pending_.end() && pending->second.Stamp == stamp) {
        tags[i] = answer(pending->second.Tags);
        continue;
      }
    }
    rTagStamp cached;
    if (!noRows && CachedRow(dir, names[i], indexed, cached, cachedTags) && cached == stamp) {
      tags[i] = answer(cachedTags);
      continue;
    }
    if (stamp.Size == 0) {
      continue;  // no audio, and nothing to cache: a rescan finds it as empty as now without a row
    }
    toRead.push_back(i);
    std::string path = dir + "/";
    path += names[i];
    paths.push_back(std::move(path));
  }
  lookups.reset();
  if (toRead.empty()) {
    return;
  }
  std::vector<rTrackTags> read(paths.size());
  std::vector<char> kept(paths.size(), 0);
  if (paths.size() == 1 || WorkerCount_ <= 1) {
    for (size_t k = 0; k < paths.size(); ++k) {
      kept[k] = ReadOne(Reader_, paths[k], read[k]) ? 1 : 0;
    }
  } else {
    if (!Pool_) {
      // The caller reads too, so the pool needs one thread less than the readers wanted.
      Pool_ = std::make_unique<TPool>(WorkerCount_ - 1, Reader_);
    }
    Pool_->ReadAll(paths, read, kept);
  }
  for (size_t k = 0; k < paths.size(); ++k) {
    tags[toRead[k]] = answer(read[k]);
    if (kept[k] == 0) {
      continue;  // gone since it was listed: what it would be if it came back is not known
    }
    // The stamp from before the read: a file changed while it was read looks changed to the next scan too.
    rTagRow row{paths[k], stamps[toRead[k]], std::move(read[k])};
    Pending_.insert_or_assign(std::move(paths[k]), std::move(row));
  }
  if (Pending_.size() >= FlushEvery_) {
    Flush();
  }
}

bool TCachedTagSource::CachedTags(const std::string& path, rTrackTags& tags) {
  if (const auto pending = Pending_.find(path); pending != Pending_.end()) {
    tags = pending->second.Tags;
    return true;
  }
  rTagStamp stamp;
  if (Cache_->Lookup(path, stamp, tags)) {
    return true;
  }
  tags = {};
  return false;
}

void TCachedTagSource::Flush() {
  if (Pending_.empty()) {
    return;
  }
  std::vector<rTagRow> rows;
  rows.reserve(Pending_.size());
  for (auto& [path, row] : Pending_) {
    rows.push_back(std::move(row));
  }
  Pending_.clear();
  // A failed write loses only work: those files are read again by the next scan. Keeping the rows for another
  // try would make a cache that stays unwritable (a full disk, a writer that never lets go) grow without end and
  // wait out the busy timeout at every folder.
  Cache_->Store(rows);
}

size_t TCachedTagSource::Prune(const std::function<bool(const std::string& path)>& gone) {
  Flush();
  std::erase_if(Pending_, [&](const auto& entry) { return gone(entry.first); });
  return Cache_->RemoveGone(gone);
}

std::unique_ptr<TCachedTagSource> OpenTagSource(const std::string& referencesFile, TTagCache::TSay say) {
  return std::make_unique<TCachedTagSource>(
      std::make_unique<TTagCache>(TTagCache::TagCachePathOf(referencesFile), std::move(say)));
}

namespace {

// How `a1` followed by `a2` orders against `b1` followed by `b2`, by bytes: a track's folder and name against
// another's, or against a path, as the cache orders its rows.
int CompareJoined(std::string_view a1, std::string_view a2, std::string_view b1, std::string_view b2) {
  for (;;) {
    if (a1.empty()) {
      a1 = std::exchange(a2, std::string_view());
    }
    if (b1.empty()) {
      b1 = std::exchange(b2, std::string_view());
    }
    if (a1.empty() || b1.empty()) {
      break;
    }
    const size_t n = std::min(a1.size(), b1.size());
    if (const int c = std::memcmp(a1.data(), b1.data(), n); c != 0) {
      return c;
    }
    a1.remove_prefix(n);
    b1.remove_prefix(n);
  }
  return a1.empty() ? (b1.empty() ? 0 : -1) : 1;
}

int ComparePath(const Block& track, std::string_view path) {
  return CompareJoined(track.Path.View(), track.Name.View(), path, {});
}

// The cached tags of a loaded library's tracks, found by one pass over the cache beside the tracks sorted as its
// rows are, and handed out in the order the library's walk asks for them. A path asked out of that order (the list
// changed meanwhile) is looked up in the cache on its own.
class TLoadedTags final : public TTagSource {
 public:
  TLoadedTags(TLists& list, TCachedTagSource& cache) : Cache_(cache) {
    {
      std::lock_guard lock(list.Mutex());
      for (bool more = list.GotoFirst(); more; more = list.GotoNext()) {
        if (list.GetCurrent()->Kind == ekTrack) {
          Tracks_.push_back(list.GetCurrent());
        }
      }
      std::vector<uint32_t> order(Tracks_.size());
      for (uint32_t i = 0; i < order.size(); ++i) {
        order[i] = i;
      }
      std::sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) {
        return CompareJoined(Tracks_[a]->Path.View(), Tracks_[a]->Name.View(), Tracks_[b]->Path.View(),
                             Tracks_[b]->Name.View()) < 0;
      });
      Found_.assign(Tracks_.size(), 0);
      size_t k = 0;
      Read_ = TTagCache::ReadAll(cache.Cache().File(), [&](const rTagRowView& row) {
        while (k < order.size() && ComparePath(*Tracks_[order[k]], row.Path) < 0) {
          ++k;
        }
        for (size_t j = k; j < order.size() && ComparePath(*Tracks_[order[j]], row.Path) == 0; ++j) {
          Keep(order[j], row);
        }
        return k < order.size();
      });
    }
  }

  void TagsOfFolder(const std::string& dir, const std::vector<std::string_view>& names,
                    const std::vector<rTagStamp>& stamps, std::vector<const rTrackTags*>& tags) override {
    Cache_.TagsOfFolder(dir, names, stamps, tags);
  }
  bool CachedTags(const std::string& path, rTrackTags& tags) override {
    if (!Read_ || Next_ >= Tracks_.size() || ComparePath(*Tracks_[Next_], path) != 0) {
      return Cache_.CachedTags(path, tags);
    }
    const uint32_t found = Found_[Next_++];
    if (found == 0) {
      tags = {};
      return false;
    }
    tags = found == 1 ? rTrackTags{} : Packed_[found - 2];
    return true;
  }
  void Flush() override {}

 private:
  // 0: no row; 1: a row of empty tags (a file that is no audio); else 2 + its place in Packed_.
  void Keep(uint32_t track, const rTagRowView& row) {
    rTrackTags tags{std::string(row.Title),
                    std::string(row.Artist),
                    std::string(row.Album),
                    std::string(row.AlbumArtist),
                    row.Disc,
                    row.Track,
                    row.LengthMs,
                    row.HasPicture};
    if (tags == rTrackTags{}) {
      Found_[track] = 1;
      return;
    }
    Found_[track] = uint32_t(Packed_.size() + 2);
    Packed_.push_back(std::move(tags));
  }

  TCachedTagSource& Cache_;
  std::vector<const Block*> Tracks_;  // in the list's order
  std::vector<uint32_t> Found_;       // for each of them
  std::vector<rTrackTags> Packed_;
  bool Read_ = false;
  size_t Next_ = 0;
};

}  // namespace

void TakeCachedTagsOf(TLists& list, const std::string& referencesFile, TTagCache::TSay say) {
  struct stat st {};
  if (::stat(TTagCache::TagCachePathOf(referencesFile).c_str(), &st) != 0) {
    return;
  }
  const std::unique_ptr<TCachedTagSource> source = OpenTagSource(referencesFile, std::move(say));
  if (source->Cache().Empty()) {
    return;  // a library of files without tags (or none read yet): nothing to look up for each of its tracks
  }
  // One pass over the cache beside the sorted tracks, where each track's look-up would walk the database anew; a
  // cache that cannot be read whole (one in memory) is asked track by track.
  TLoadedTags loaded(list, *source);
  const TTagCache::TLookups lookups(source->Cache());
  TakeCachedTags(list, loaded);
}

}  // namespace tunorra
