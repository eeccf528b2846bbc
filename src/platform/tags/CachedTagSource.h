#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "library/Lists.h"
#include "library/Tags.h"
#include "platform/tags/TagCache.h"

namespace tunorra {

// Reads the tags of the file at `path`; false (tags empty) when it is no audio it can read. Called on several
// threads at once, each on its own file.
using TTagReader = std::function<bool(const std::string& path, rTrackTags& tags)>;

// The scan's tag source: the cache's row where a file's size and modification time (ns) are those cached, else
// the file read (by default with TagLib) and its new row queued for the cache. A file that is no audio is cached
// with empty tags too, so a rescan of an unchanged collection opens no file at all; an empty file is never read
// (it cannot be audio) and needs no row. A name that cannot be looked at, or is no regular file, has empty tags and
// gets no row, as does a file gone by the time it is read.
//
// Between BeginScan and EndScan the cache's rows are read once, on a thread of their own started by BeginScan, into
// an index by folder that holds each folder's rows packed in one block; each folder's block is handed over (and
// freed) when the scan asks for that folder, so a scan makes no look-up in the database per file. Outside a scan,
// or when that read fails, each file is looked up on its own.
//
// The reads of one TagsOfFolder call are spread over a pool of threads (as many as the processors allow, at most
// eight, started at the first folder that needs them and kept until the source goes); a folder with one file to
// read reads it on the caller's thread. Queued rows are written by Flush, and on their own once `flushEvery` are
// waiting, so that a first scan of a large collection neither holds every row in memory nor writes one
// transaction per file; the destructor flushes what is left.
//
// Threads: as TTagSource, one caller at a time; the pool's threads only run the reader.
class TCachedTagSource final : public TTagSource {
 public:
  // `workers` 0: the default above.
  explicit TCachedTagSource(std::unique_ptr<TTagCache> cache, TTagReader reader = {}, int32_t workers = 0,
                            size_t flushEvery = 8192);
  ~TCachedTagSource() override;
  TCachedTagSource(const TCachedTagSource&) = delete;
  TCachedTagSource& operator=(const TCachedTagSource&) = delete;

  void TagsOfFolder(const std::string& dir, const std::vector<std::string_view>& names,
                    const std::vector<rTagStamp>& stamps, std::vector<const rTrackTags*>& tags) override;
  void BeginScan() override;
  void EndScan() override;
  bool CachedTags(const std::string& path, rTrackTags& tags) override;
  void Flush() override;
  size_t Prune(const std::function<bool(const std::string& path)>& gone) override;

  TTagCache& Cache() { return *Cache_; }
  // The number of pool threads this source reads with (0 until a folder first needed them).
  int32_t Workers() const;
  static int32_t DefaultWorkers();

 private:
  class TPool;
  class TIndex;
  // One cached row of the folder asked for, in the index's packed form: its name, and where its fields begin.
  struct rPacked {
    std::string_view Name;
    const char* Fields;
  };

  // The cached stamp and tags of `name` in `dir` (whose rows Packed_ holds when `indexed`, else from the database), or
  // false.
  bool CachedRow(const std::string& dir, std::string_view name, bool indexed, rTagStamp& stamp, rTrackTags& tags);

  std::unique_ptr<TTagCache> Cache_;
  TTagReader Reader_;
  int32_t WorkerCount_ = 1;
  size_t FlushEvery_ = 8192;
  std::unique_ptr<TPool> Pool_;
  // Read since the last Flush, by path: a lookup sees them before the cache does.
  std::unordered_map<std::string, rTagRow> Pending_;
  std::unique_ptr<TIndex> Index_;  // during a scan
  std::string Block_;              // the rows of the folder asked for last, from the index
  std::vector<rPacked> Packed_;    // those rows, in byte order of their names
  // The tags the last TagsOfFolder answered with, of the files that have some: a deque, so that each stays put.
  std::deque<rTrackTags> Answers_;
};

// The tag source of the library in `referencesFile`, over its cache (TTagCache::TagCachePathOf), made when
// missing; `say` hears of a cache that had to be set aside or kept in memory.
std::unique_ptr<TCachedTagSource> OpenTagSource(const std::string& referencesFile, TTagCache::TSay say = {});

// For a library read from `referencesFile`: gives its entries what its tag cache holds (TakeCachedTags), when there
// is a cache; nothing is made or opened otherwise.
void TakeCachedTagsOf(TLists& list, const std::string& referencesFile, TTagCache::TSay say = {});

}  // namespace tunorra
