#include "platform/tags/TagCache.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace tunorra {
namespace {

constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS tags("
    "path TEXT PRIMARY KEY NOT NULL, size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, "
    "title TEXT NOT NULL, artist TEXT NOT NULL, album TEXT NOT NULL, album_artist TEXT NOT NULL, "
    "disc INTEGER NOT NULL, track INTEGER NOT NULL, length_ms INTEGER NOT NULL, picture INTEGER NOT NULL"
    ") WITHOUT ROWID";
constexpr const char* kColumns =
    "path, size, mtime_ns, title, artist, album, album_artist, disc, track, length_ms, picture";

// An SQLite text column as bytes: paths and tags are the file system's and the file's bytes, not checked UTF-8.
std::string Text(sqlite3_stmt* stmt, int column) {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, column));
  return bytes == nullptr ? std::string() : std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
}

void BindText(sqlite3_stmt* stmt, int index, const std::string& text) {
  sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

// The columns from `first` on (size onwards) of a row of kColumns' order.
void ReadRow(sqlite3_stmt* stmt, int first, rTagStamp& stamp, rTrackTags& tags) {
  stamp.Size = sqlite3_column_int64(stmt, first);
  stamp.ModifiedNs = sqlite3_column_int64(stmt, first + 1);
  tags.Title = Text(stmt, first + 2);
  tags.Artist = Text(stmt, first + 3);
  tags.Album = Text(stmt, first + 4);
  tags.AlbumArtist = Text(stmt, first + 5);
  tags.Disc = sqlite3_column_int(stmt, first + 6);
  tags.Track = sqlite3_column_int(stmt, first + 7);
  tags.LengthMs = sqlite3_column_int(stmt, first + 8);
  tags.HasPicture = sqlite3_column_int(stmt, first + 9) != 0;
}

}  // namespace

std::string TTagCache::TagCachePathOf(const std::string& referencesFile) {
  constexpr std::string_view kTrf = ".trf";
  if (referencesFile.size() > kTrf.size() &&
      referencesFile.compare(referencesFile.size() - kTrf.size(), kTrf.size(), kTrf) == 0) {
    return referencesFile.substr(0, referencesFile.size() - kTrf.size()) + ".tags.sqlite";
  }
  return referencesFile + ".tags.sqlite";
}

TTagCache::TTagCache(std::string file, TSay say, int32_t busyMs)
    : File_(std::move(file)), Say_(std::move(say)), BusyMs_(busyMs) {
  std::string reason;
  if (OpenDatabase(File_, reason)) {
    return;
  }
  CloseDatabase();
  // A file that is there but no cache of ours is set aside; one that could not even be made is not ours to move.
  struct stat st {};
  const bool exists = ::lstat(File_.c_str(), &st) == 0;
  std::string why = reason;
  if (exists && MoveAside(why)) {
    std::string again;
    if (OpenDatabase(File_, again)) {
      if (Say_) {
        Say_("Tag Cache Rebuilt : " + File_ + ": " + reason);
      }
      return;
    }
    CloseDatabase();
    why = again;
  }
  InMemory_ = true;
  std::string memory;
  if (!OpenDatabase(":memory:", memory)) {
    // Only a machine out of memory gets here; every call then finds nothing and stores nothing.
    CloseDatabase();
  }
  if (Say_) {
    Say_("Tag Cache In Memory Only : " + File_ + ": " + why);
  }
}

TTagCache::~TTagCache() {
  CloseDatabase();
}

bool TTagCache::Exec(const char* sql, std::string* reason) {
  char* message = nullptr;
  if (sqlite3_exec(Db_, sql, nullptr, nullptr, &message) == SQLITE_OK) {
    return true;
  }
  if (reason != nullptr) {
    *reason = message != nullptr ? message : sqlite3_errmsg(Db_);
  }
  sqlite3_free(message);
  return false;
}

bool TTagCache::OpenDatabase(const std::string& name, std::string& reason) {
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(name.c_str(), &Db_, flags, nullptr) != SQLITE_OK) {
    reason = Db_ != nullptr ? sqlite3_errmsg(Db_) : "out of memory";
    if (const int err = sqlite3_system_errno(Db_); err != 0) {
      reason += std::string(" (") + std::strerror(err) + ")";
    }
    return false;
  }
  sqlite3_busy_timeout(Db_, BusyMs_);
  sqlite3_extended_result_codes(Db_, 1);

  // The first read of the file is where SQLite finds out it is no database.
  sqlite3_stmt* stmt = nullptr;
  int32_t version = -1;
  if (sqlite3_prepare_v2(Db_, "PRAGMA user_version", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    version = sqlite3_column_int(stmt, 0);
  }
  sqlite3_finalize(stmt);
  if (version < 0) {
    reason = sqlite3_errmsg(Db_);
    return false;
  }
  if (version > kSchemaVersion) {
    reason = "made by a newer version (schema " + std::to_string(version) + ", this one reads " +
             std::to_string(kSchemaVersion) + ")";
    return false;
  }
  if (!Exec("PRAGMA journal_mode=WAL", &reason) || !Exec("PRAGMA synchronous=NORMAL", &reason)) {
    return false;
  }
  if (version < kSchemaVersion) {
    // Made here, or by another program at this moment: the immediate transaction lets one of us make it.
    if (!Exec("BEGIN IMMEDIATE", &reason)) {
      return false;
    }
    sqlite3_stmt* tables = nullptr;
    int64_t count = -1;
    if (sqlite3_prepare_v2(Db_,
                           "SELECT (SELECT user_version FROM pragma_user_version), "
                           "(SELECT count(*) FROM sqlite_schema)",
                           -1, &tables, nullptr) == SQLITE_OK &&
        sqlite3_step(tables) == SQLITE_ROW) {
      version = sqlite3_column_int(tables, 0);
      count = sqlite3_column_int64(tables, 1);
    }
    sqlite3_finalize(tables);
    if (count < 0) {
      reason = sqlite3_errmsg(Db_);
      Exec("ROLLBACK");
      return false;
    }
    if (version == 0 && count > 0) {
      reason = "not a tag cache (it holds other tables)";
      Exec("ROLLBACK");
      return false;
    }
    if (version == 0) {
      const std::string make = std::string(kCreate) + "; PRAGMA user_version=" + std::to_string(kSchemaVersion);
      if (!Exec(make.c_str(), &reason)) {
        Exec("ROLLBACK");
        return false;
      }
    }
    if (!Exec("COMMIT", &reason)) {
      Exec("ROLLBACK");
      return false;
    }
  }
  // A table of another shape fails here, whatever its version says.
  const std::string lookup = std::string("SELECT ") + kColumns + " FROM tags WHERE path = ?1";
  const std::string store =
      std::string("INSERT OR REPLACE INTO tags(") + kColumns + ") VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
  if (sqlite3_prepare_v3(Db_, lookup.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &LookupStmt_, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v3(Db_, store.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &StoreStmt_, nullptr) != SQLITE_OK) {
    reason = std::string("the table is wrong: ") + sqlite3_errmsg(Db_);
    return false;
  }
  return true;
}

void TTagCache::CloseDatabase() {
  sqlite3_finalize(LookupStmt_);
  sqlite3_finalize(StoreStmt_);
  LookupStmt_ = nullptr;
  StoreStmt_ = nullptr;
  sqlite3_close_v2(Db_);
  Db_ = nullptr;
}

bool TTagCache::MoveAside(std::string& reason) {
  const std::string bad = File_ + ".bad";
  if (::rename(File_.c_str(), bad.c_str()) != 0) {
    reason += std::string("; cannot move it to ") + bad + ": " + std::strerror(errno);
    return false;
  }
  for (const char* tail : {"-wal", "-shm"}) {
    ::unlink((File_ + tail).c_str());
  }
  return true;
}

void TTagCache::SayWriteFailure(const std::string& reason) {
  if (!SaidWriteFailure_ && Say_) {
    Say_("Tag Cache Not Saved : " + File_ + ": " + reason);
  }
  SaidWriteFailure_ = true;
}

bool TTagCache::Lookup(const std::string& path, rTagStamp& stamp, rTrackTags& tags) {
  if (LookupStmt_ == nullptr) {
    return false;
  }
  BindText(LookupStmt_, 1, path);
  const bool found = sqlite3_step(LookupStmt_) == SQLITE_ROW;
  if (found) {
    ReadRow(LookupStmt_, 1, stamp, tags);
  }
  sqlite3_reset(LookupStmt_);
  sqlite3_clear_bindings(LookupStmt_);
  return found;
}

TTagCache::TLookups::TLookups(TTagCache& cache) : Cache_(cache) {
  Began_ = Cache_.Db_ != nullptr && Cache_.Exec("BEGIN");
}

TTagCache::TLookups::~TLookups() {
  if (Began_) {
    Cache_.Exec("COMMIT");
  }
}

bool TTagCache::Store(const std::vector<rTagRow>& rows) {
  if (rows.empty()) {
    return true;
  }
  if (StoreStmt_ == nullptr) {
    return false;
  }
  std::string reason;
  if (!Exec("BEGIN IMMEDIATE", &reason)) {
    SayWriteFailure(reason);
    return false;
  }
  for (const rTagRow& row : rows) {
    BindText(StoreStmt_, 1, row.Path);
    sqlite3_bind_int64(StoreStmt_, 2, row.Stamp.Size);
    sqlite3_bind_int64(StoreStmt_, 3, row.Stamp.ModifiedNs);
    BindText(StoreStmt_, 4, row.Tags.Title);
    BindText(StoreStmt_, 5, row.Tags.Artist);
    BindText(StoreStmt_, 6, row.Tags.Album);
    BindText(StoreStmt_, 7, row.Tags.AlbumArtist);
    sqlite3_bind_int(StoreStmt_, 8, row.Tags.Disc);
    sqlite3_bind_int(StoreStmt_, 9, row.Tags.Track);
    sqlite3_bind_int(StoreStmt_, 10, row.Tags.LengthMs);
    sqlite3_bind_int(StoreStmt_, 11, row.Tags.HasPicture ? 1 : 0);
    const int rc = sqlite3_step(StoreStmt_);
    sqlite3_reset(StoreStmt_);
    if (rc != SQLITE_DONE) {
      reason = sqlite3_errmsg(Db_);
      sqlite3_clear_bindings(StoreStmt_);
      Exec("ROLLBACK");
      SayWriteFailure(reason);
      return false;
    }
  }
  sqlite3_clear_bindings(StoreStmt_);
  if (!Exec("COMMIT", &reason)) {
    Exec("ROLLBACK");
    SayWriteFailure(reason);
    return false;
  }
  return true;
}

size_t TTagCache::RemoveGone(const std::function<bool(const std::string& path)>& gone) {
  if (Db_ == nullptr) {
    return 0;
  }
  // The paths first, then the deletes: a statement may not change the table it is still reading.
  std::vector<std::string> doomed;
  sqlite3_stmt* paths = nullptr;
  if (sqlite3_prepare_v2(Db_, "SELECT path FROM tags", -1, &paths, nullptr) != SQLITE_OK) {
    return 0;
  }
  while (sqlite3_step(paths) == SQLITE_ROW) {
    std::string path = Text(paths, 0);
    if (gone(path)) {
      doomed.push_back(std::move(path));
    }
  }
  sqlite3_finalize(paths);
  if (doomed.empty()) {
    return 0;
  }
  std::string reason;
  sqlite3_stmt* erase = nullptr;
  if (!Exec("BEGIN IMMEDIATE", &reason)) {
    SayWriteFailure(reason);
    return 0;
  }
  bool ok = sqlite3_prepare_v2(Db_, "DELETE FROM tags WHERE path = ?1", -1, &erase, nullptr) == SQLITE_OK;
  for (size_t i = 0; ok && i < doomed.size(); ++i) {
    BindText(erase, 1, doomed[i]);
    ok = sqlite3_step(erase) == SQLITE_DONE;
    sqlite3_reset(erase);
  }
  if (!ok) {
    reason = sqlite3_errmsg(Db_);
  }
  sqlite3_finalize(erase);
  if (!ok || !Exec("COMMIT", &reason)) {
    Exec("ROLLBACK");
    SayWriteFailure(reason);
    return 0;
  }
  return doomed.size();
}

bool TTagCache::ForEach(const std::function<void(rTagRow&& row)>& each) {
  if (Db_ == nullptr) {
    return false;
  }
  sqlite3_stmt* all = nullptr;
  const std::string sql = std::string("SELECT ") + kColumns + " FROM tags ORDER BY path";
  if (sqlite3_prepare_v2(Db_, sql.c_str(), -1, &all, nullptr) != SQLITE_OK) {
    return false;
  }
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(all)) == SQLITE_ROW) {
    rTagRow row;
    row.Path = Text(all, 0);
    ReadRow(all, 1, row.Stamp, row.Tags);
    each(std::move(row));
  }
  sqlite3_finalize(all);
  return rc == SQLITE_DONE;
}

bool TTagCache::ReadAll(const std::string& file, const std::function<bool(const rTagRowView& row)>& each,
                        int32_t busyMs) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    return false;
  }
  sqlite3_busy_timeout(db, busyMs);
  sqlite3_stmt* stmt = nullptr;
  int32_t version = -1;
  if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    version = sqlite3_column_int(stmt, 0);
  }
  sqlite3_finalize(stmt);
  stmt = nullptr;
  const std::string sql = std::string("SELECT ") + kColumns + " FROM tags ORDER BY path";
  if (version != kSchemaVersion || sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
    return false;
  }
  const auto text = [stmt](int column) {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, column));
    return bytes == nullptr ? std::string_view()
                            : std::string_view(bytes, static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
  };
  int rc = SQLITE_ROW;
  bool stopped = false;
  while (!stopped && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    rTagRowView row;
    row.Path = text(0);
    row.Stamp.Size = sqlite3_column_int64(stmt, 1);
    row.Stamp.ModifiedNs = sqlite3_column_int64(stmt, 2);
    row.Title = text(3);
    row.Artist = text(4);
    row.Album = text(5);
    row.AlbumArtist = text(6);
    row.Disc = sqlite3_column_int(stmt, 7);
    row.Track = sqlite3_column_int(stmt, 8);
    row.LengthMs = sqlite3_column_int(stmt, 9);
    row.HasPicture = sqlite3_column_int(stmt, 10) != 0;
    stopped = !each(row);
  }
  sqlite3_finalize(stmt);
  sqlite3_close_v2(db);
  return stopped || rc == SQLITE_DONE;
}

bool TTagCache::Empty() {
  bool empty = true;
  sqlite3_stmt* stmt = nullptr;
  if (Db_ != nullptr && sqlite3_prepare_v2(Db_, "SELECT 1 FROM tags LIMIT 1", -1, &stmt, nullptr) == SQLITE_OK) {
    empty = sqlite3_step(stmt) != SQLITE_ROW;
  }
  sqlite3_finalize(stmt);
  return empty;
}

size_t TTagCache::Count() {
  size_t count = 0;
  sqlite3_stmt* stmt = nullptr;
  if (Db_ != nullptr && sqlite3_prepare_v2(Db_, "SELECT count(*) FROM tags", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    count = static_cast<size_t>(sqlite3_column_int64(stmt, 0));
  }
  sqlite3_finalize(stmt);
  return count;
}

}  // namespace tunorra
