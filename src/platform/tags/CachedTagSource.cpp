#include "platform/tags/CachedTagSource.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "library/Albums.h"
#include "platform/tags/TagLibReader.h"
#include "util/UniqueFd.h"

namespace tunorra {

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

  // Reads every path into its slot of `results` (as long as `paths`); returns when all are read.
  void ReadAll(const std::vector<std::string>& paths, std::vector<rTrackTags>& results) {
    auto batch = std::make_shared<rBatch>(paths, results);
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
    rBatch(const std::vector<std::string>& paths, std::vector<rTrackTags>& results)
        : Paths(paths), Results(results), Size(paths.size()), Left(paths.size()) {}
    const std::vector<std::string>& Paths;  // only touched below Size
    std::vector<rTrackTags>& Results;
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
      if (!Reader_(batch.Paths[i], tags)) {
        tags = {};
      }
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

void TCachedTagSource::TagsOfFolder(const std::string& dir, const std::vector<std::string_view>& names,
                                    std::vector<rTrackTags>& tags) {
  tags.assign(names.size(), rTrackTags{});
  const TUniqueFd dirFd(::open(dir.empty() ? "/" : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dirFd) {
    return;
  }
  std::vector<size_t> toRead;  // indexes into names
  std::vector<std::string> paths;
  std::vector<rTagStamp> stamps;
  std::optional<TTagCache::TLookups> lookups;
  if (names.size() > 1) {
    lookups.emplace(*Cache_);
  }
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string name(names[i]);
    struct stat st {};
    if (name.empty() || ::fstatat(dirFd.Get(), name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    const rTagStamp stamp{static_cast<int64_t>(st.st_size),
                          static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    std::string path = dir + "/" + name;
    if (const auto pending = Pending_.find(path); pending != Pending_.end() && pending->second.Stamp == stamp) {
      tags[i] = pending->second.Tags;
      continue;
    }
    rTagStamp cached;
    if (Cache_->Lookup(path, cached, tags[i]) && cached == stamp) {
      continue;
    }
    tags[i] = {};
    toRead.push_back(i);
    paths.push_back(std::move(path));
    stamps.push_back(stamp);
  }
  lookups.reset();
  if (toRead.empty()) {
    return;
  }
  std::vector<rTrackTags> read(paths.size());
  if (paths.size() == 1 || WorkerCount_ <= 1) {
    for (size_t k = 0; k < paths.size(); ++k) {
      if (!Reader_(paths[k], read[k])) {
        read[k] = {};
      }
    }
  } else {
    if (!Pool_) {
      // The caller reads too, so the pool needs one thread less than the readers wanted.
      Pool_ = std::make_unique<TPool>(WorkerCount_ - 1, Reader_);
    }
    Pool_->ReadAll(paths, read);
  }
  for (size_t k = 0; k < paths.size(); ++k) {
    tags[toRead[k]] = read[k];
    // The stamp from before the read: a file changed while it was read looks changed to the next scan too.
    rTagRow row{paths[k], stamps[k], std::move(read[k])};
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

void TakeCachedTagsOf(TLists& list, const std::string& referencesFile, TTagCache::TSay say) {
  struct stat st {};
  if (::stat(TTagCache::TagCachePathOf(referencesFile).c_str(), &st) != 0) {
    return;
  }
  const std::unique_ptr<TCachedTagSource> source = OpenTagSource(referencesFile, std::move(say));
  // One read of the database for the whole library, where each track's look-up would take SQLite's lock anew.
  const TTagCache::TLookups lookups(source->Cache());
  TakeCachedTags(list, *source);
}

}  // namespace tunorra
