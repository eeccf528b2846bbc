#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "library/Tags.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tunorra {

// One cached file: its full path, its stamp when it was read, and what its tags said.
struct rTagRow {
  std::string Path;
  rTagStamp Stamp;
  rTrackTags Tags;
};

// A row as ReadAll hands it on: its texts are only good during the call.
struct rTagRowView {
  std::string_view Path;
  rTagStamp Stamp;
  std::string_view Title;
  std::string_view Artist;
  std::string_view Album;
  std::string_view AlbumArtist;
  int32_t Disc = 0;
  int32_t Track = 0;
  int32_t LengthMs = 0;
  bool HasPicture = false;
};

// The tags read from music files, kept in an SQLite database beside the references file (TagCachePathOf) so that
// a rescan opens only the files that changed. WAL mode and synchronous=NORMAL: a crash may lose the last batch but
// never damages the file; other programs (the window and the command-line tool) may read it meanwhile, and a
// second writer is waited on for up to `busyMs`.
//
// It is only a cache, so it never fails its user: a file that cannot be opened as a database, is not one, holds a
// table of another shape or was made by a newer version (PRAGMA user_version) is moved aside to `FILE.bad`
// (replacing an older one; its -wal and -shm removed) and a fresh cache is made, and `say` is told once:
// "Tag Cache Rebuilt : FILE: reason". When no database can be made there either (a read-only folder), the cache
// lives in memory for this run and `say` is told once: "Tag Cache In Memory Only : FILE: reason". A write that
// fails later (disk full, a writer that holds the database too long) is told once as "Tag Cache Not Saved : FILE:
// reason"; the rows of that write are lost, and only cost a read at the next scan.
//
// Threads: one thread at a time (the object is one SQLite connection); other connections, in this process or
// others, may use the same file at once.
class TTagCache {
 public:
  using TSay = std::function<void(const std::string& problem)>;
  static constexpr int32_t kSchemaVersion = 1;

  explicit TTagCache(std::string file, TSay say = {}, int32_t busyMs = 5000);
  ~TTagCache();
  TTagCache(const TTagCache&) = delete;
  TTagCache& operator=(const TTagCache&) = delete;

  // The cache of the references file `referencesFile`: NAME.trf gives NAME.tags.sqlite; another name gets
  // ".tags.sqlite" appended.
  static std::string TagCachePathOf(const std::string& referencesFile);

  // The row of `path`: false when none is cached (or it cannot be read now).
  bool Lookup(const std::string& path, rTagStamp& stamp, rTrackTags& tags);

  // Holds one read of the database over many Lookups (a folder's), where each would otherwise take and drop
  // SQLite's read lock on its own. No Store or RemoveGone while one is held; the rows seen are those of its start.
  class TLookups {
   public:
    explicit TLookups(TTagCache& cache);
    ~TLookups();
    TLookups(const TLookups&) = delete;
    TLookups& operator=(const TLookups&) = delete;

   private:
    TTagCache& Cache_;
    bool Began_ = false;
  };

  // Adds or replaces `rows` in one transaction. False when the write failed; nothing of it is then kept.
  bool Store(const std::vector<rTagRow>& rows);

  // Removes the rows whose path `gone` says is gone, in one transaction; the number removed (0 on failure).
  size_t RemoveGone(const std::function<bool(const std::string& path)>& gone);

  // Every row, in path order; false when the read failed.
  bool ForEach(const std::function<void(rTagRow&& row)>& each);
  size_t Count();
  // Whether no row is cached (or none can be read now): quicker than Count on a large cache.
  bool Empty();

  // Every row of the cache in `file`, in byte order of the paths, through a read-only connection of its own: for
  // another thread to read beside the object that owns the file. `each` returns false to stop. False when the file
  // is no cache of this version or could not be read to the end; what was handed on before stands. Nothing is
  // made, moved or said.
  static bool ReadAll(const std::string& file, const std::function<bool(const rTagRowView& row)>& each,
                      int32_t busyMs = 5000);

  // The database file; where the cache lives in memory, the file it was meant to be.
  const std::string& File() const { return File_; }
  bool InMemory() const { return InMemory_; }

 private:
  std::string File_;
  TSay Say_;
  int32_t BusyMs_ = 5000;
  bool InMemory_ = false;
  bool SaidWriteFailure_ = false;
  sqlite3* Db_ = nullptr;
  sqlite3_stmt* LookupStmt_ = nullptr;
  sqlite3_stmt* StoreStmt_ = nullptr;

  // Opens `name` and makes or checks its table; false with `reason` when the file is no usable cache.
  bool OpenDatabase(const std::string& name, std::string& reason);
  void CloseDatabase();
  // Moves the damaged file and its -wal and -shm out of the way; false with `reason` when it could not.
  bool MoveAside(std::string& reason);
  bool Exec(const char* sql, std::string* reason = nullptr);
  void SayWriteFailure(const std::string& reason);
};

}  // namespace tunorra
