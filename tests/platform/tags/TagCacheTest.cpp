#include "platform/tags/TagCache.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/tags/TagFiles.h"
#include "support/TempDir.h"

namespace tunorra {
namespace {

using test::TTempDir;

rTagRow Row(const std::string& path, int64_t size, const std::string& title = "T") {
  rTagRow row;
  row.Path = path;
  row.Stamp = {size, 1700000000123456789};
  row.Tags.Title = title;
  row.Tags.Artist = "Ar";
  row.Tags.Album = "Al";
  row.Tags.AlbumArtist = "AA";
  row.Tags.Disc = 1;
  row.Tags.Track = 9;
  row.Tags.LengthMs = 183000;
  row.Tags.HasPicture = true;
  return row;
}

// Runs `sql` on the file through a connection of the test's own; the first column of the last row.
std::string Sql(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open(file.c_str(), &db) == SQLITE_OK) {
    sqlite3_exec(
        db, sql.c_str(),
        [](void* o, int n, char** values, char**) {
          *static_cast<std::string*>(o) = n > 0 && values[0] != nullptr ? values[0] : "";
          return 0;
        },
        &out, nullptr);
  }
  sqlite3_close(db);
  return out;
}

struct rSaid {
  std::vector<std::string> Lines;
  TTagCache::TSay Say() {
    return [this](const std::string& line) { Lines.push_back(line); };
  }
};

// A cache works when what it stores it finds again.
void ExpectWorks(TTagCache& cache) {
  const rTagRow row = Row("/m/a/01 - x.mp3", 4242, "x");
  ASSERT_TRUE(cache.Store({row}));
  rTagStamp stamp;
  rTrackTags tags;
  ASSERT_TRUE(cache.Lookup(row.Path, stamp, tags));
  EXPECT_EQ(stamp, row.Stamp);
  EXPECT_EQ(tags, row.Tags);
}

TEST(TagCacheTest, LivesBesideTheReferencesFile) {
  const std::pair<const char*, const char*> cases[] = {
      {"/home/u/Tunorra.trf", "/home/u/Tunorra.tags.sqlite"},
      {"/home/u/lib.trf.old", "/home/u/lib.trf.old.tags.sqlite"},
      {"/home/u/Lib.TRF", "/home/u/Lib.TRF.tags.sqlite"},
      {"/home/u/refs", "/home/u/refs.tags.sqlite"},
      {".trf", ".trf.tags.sqlite"},
  };
  for (const auto& [refs, want] : cases) {
    EXPECT_EQ(TTagCache::TagCachePathOf(refs), want);
  }
}

TEST(TagCacheTest, KeepsRowsAcrossOpensInWalMode) {
  const TTempDir dir;
  const std::string file = dir / "L.tags.sqlite";
  rSaid said;
  std::vector<rTagRow> rows;
  for (int i = 0; i < 100; ++i) {
    rows.push_back(Row("/m/Artist/Album/" + std::to_string(i) + " - \xc3\xa9t\xff.mp3", i, "t" + std::to_string(i)));
  }
  rows[7].Tags = {};
  {
    TTagCache cache(file, said.Say());
    EXPECT_FALSE(cache.InMemory());
    ASSERT_TRUE(cache.Store(rows));
    rows[3].Tags.Title = "replaced";
    ASSERT_TRUE(cache.Store({rows[3]}));
  }
  EXPECT_EQ(Sql(file, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(Sql(file, "PRAGMA user_version"), std::to_string(TTagCache::kSchemaVersion));
  TTagCache cache(file, said.Say());
  EXPECT_EQ(cache.Count(), rows.size());
  for (const rTagRow& row : rows) {
    rTagStamp stamp;
    rTrackTags tags;
    ASSERT_TRUE(cache.Lookup(row.Path, stamp, tags)) << row.Path;
    EXPECT_EQ(stamp, row.Stamp);
    EXPECT_EQ(tags, row.Tags);
  }
  rTagStamp stamp;
  rTrackTags tags;
  EXPECT_FALSE(cache.Lookup("/m/Artist/Album/1000 - x.mp3", stamp, tags));
  size_t seen = 0;
  EXPECT_TRUE(cache.ForEach([&](rTagRow&&) { ++seen; }));
  EXPECT_EQ(seen, rows.size());
  EXPECT_TRUE(said.Lines.empty());
}

struct rDamage {
  const char* Name;
  void (*Make)(const std::string& file);
  const char* Reason;
};

const rDamage kDamages[] = {
    {"GarbageBytes", [](const std::string& f) { test::WriteFile(f, std::string(5000, '\x5a')); }, "not a database"},
    {"NewerSchema",
     [](const std::string& f) {
       { TTagCache made(f); }
       Sql(f, "PRAGMA user_version=" + std::to_string(TTagCache::kSchemaVersion + 1));
     },
     "newer version"},
    {"TableOfAnotherShape",
     [](const std::string& f) {
       Sql(f, "CREATE TABLE tags(path TEXT, size INTEGER); PRAGMA user_version=" +
                  std::to_string(TTagCache::kSchemaVersion));
     },
     "table is wrong"},
    {"SomeoneElsesDatabase", [](const std::string& f) { Sql(f, "CREATE TABLE songs(x)"); }, "not a tag cache"},
    {"HeaderCutShort", [](const std::string& f) { test::WriteFile(f, std::string("SQLite format 3\0", 16)); },
     "not a database"},
};

class TDamagedCacheTest : public testing::TestWithParam<rDamage> {};

TEST_P(TDamagedCacheTest, IsMovedAsideAndRebuiltSayingSoOnce) {
  const TTempDir dir;
  const std::string file = dir / "L.tags.sqlite";
  GetParam().Make(file);
  const std::string damaged = test::ReadFile(file);
  test::WriteFile(file + ".bad", "an older bad one");
  test::WriteFile(file + "-wal", "stale");
  test::WriteFile(file + "-shm", "stale");
  rSaid said;
  {
    TTagCache cache(file, said.Say());
    EXPECT_FALSE(cache.InMemory());
    ExpectWorks(cache);
  }
  ASSERT_EQ(said.Lines.size(), 1U);
  EXPECT_EQ(said.Lines[0].rfind("Tag Cache Rebuilt : " + file + ": ", 0), 0U) << said.Lines[0];
  EXPECT_NE(said.Lines[0].find(GetParam().Reason), std::string::npos) << said.Lines[0];
  EXPECT_EQ(test::ReadFile(file + ".bad"), damaged);
  EXPECT_NE(test::ReadFile(file + "-wal"), "stale");
  EXPECT_NE(test::ReadFile(file + "-shm"), "stale");

  TTagCache again(file, said.Say());
  EXPECT_EQ(again.Count(), 1U);
  EXPECT_EQ(said.Lines.size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(Damage, TDamagedCacheTest, testing::ValuesIn(kDamages),
                         [](const auto& c) { return std::string(c.param.Name); });

TEST(TagCacheTest, WhereNoFileCanBeMadeItLivesInMemorySayingSoOnce) {
  const TTempDir dir;
  test::WriteFile(dir / "plain", "a file where a folder should be");
  const std::string file = dir / "plain/L.tags.sqlite";
  rSaid said;
  TTagCache cache(file, said.Say());
  EXPECT_TRUE(cache.InMemory());
  ExpectWorks(cache);
  ASSERT_EQ(said.Lines.size(), 1U);
  EXPECT_EQ(said.Lines[0].rfind("Tag Cache In Memory Only : " + file + ": ", 0), 0U) << said.Lines[0];
}

TEST(TagCacheTest, InAReadOnlyFolderItLivesInMemory) {
  const TTempDir dir;
  std::filesystem::create_directory(dir / "ro");
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod((dir / "ro").c_str(), 0555), 0);
  // Root writes into any folder: the check runs as nobody then.
  const auto check = [&] {
    rSaid said;
    TTagCache cache(dir / "ro/L.tags.sqlite", said.Say());
    rTagStamp stamp;
    rTrackTags tags;
    return cache.InMemory() && cache.Store({Row("/a", 1)}) && cache.Lookup("/a", stamp, tags) &&
           said.Lines.size() == 1 && said.Lines[0].rfind("Tag Cache In Memory Only : ", 0) == 0 &&
           !std::filesystem::exists(dir / "ro/L.tags.sqlite");
  };
  if (::geteuid() == 0) {
    const int status = test::RunWithoutRoot(check);
    if (status == 3) {
      GTEST_SKIP() << "root could not be given up";
    }
    EXPECT_EQ(status, 0);
  } else {
    EXPECT_TRUE(check());
  }
  ::chmod((dir / "ro").c_str(), 0755);
}

TEST(TagCacheTest, AWriterThatHoldsTheDatabaseFailsTheStoreSayingSoOnce) {
  const TTempDir dir;
  const std::string file = dir / "L.tags.sqlite";
  rSaid said;
  TTagCache cache(file, said.Say(), 50);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_FALSE(cache.Store({Row("/a", 1)}));
  EXPECT_FALSE(cache.Store({Row("/b", 1)}));
  ASSERT_EQ(said.Lines.size(), 1U);
  EXPECT_EQ(said.Lines[0].rfind("Tag Cache Not Saved : " + file + ": ", 0), 0U) << said.Lines[0];
  // Readers are not held up by the other writer, and once it is done the writes go through.
  rTagStamp stamp;
  rTrackTags tags;
  EXPECT_FALSE(cache.Lookup("/a", stamp, tags));
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  EXPECT_TRUE(cache.Store({Row("/a", 1)}));
  EXPECT_TRUE(cache.Lookup("/a", stamp, tags));
}

TEST(TagCacheTest, RemoveGoneDropsOnlyTheRowsItIsTold) {
  const TTempDir dir;
  TTagCache cache(dir / "L.tags.sqlite");
  ASSERT_TRUE(cache.Store({Row("/m/a/1.mp3", 1), Row("/m/a/2.mp3", 2), Row("/m/b/1.mp3", 3), Row("/m/c.mp3", 4)}));
  EXPECT_EQ(cache.RemoveGone([](const std::string& p) { return p.rfind("/m/a/", 0) == 0 || p == "/m/c.mp3"; }), 3U);
  EXPECT_EQ(cache.Count(), 1U);
  rTagStamp stamp;
  rTrackTags tags;
  EXPECT_TRUE(cache.Lookup("/m/b/1.mp3", stamp, tags));
  EXPECT_FALSE(cache.Lookup("/m/a/2.mp3", stamp, tags));
  EXPECT_EQ(cache.RemoveGone([](const std::string&) { return false; }), 0U);
  EXPECT_EQ(cache.Count(), 1U);
}

}  // namespace
}  // namespace tunorra
