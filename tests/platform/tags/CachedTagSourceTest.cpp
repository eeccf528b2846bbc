#include "platform/tags/CachedTagSource.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "platform/tags/Id3v2Writer.h"
#include "platform/tags/TagFiles.h"
#include "platform/tags/TagLibReader.h"
#include "support/TempDir.h"

namespace tunorra {
namespace {

using test::TTempDir;

// A folder's tags as values, where the source answers with pointers: and checks that it answers "no tags" with a
// null, never with a pointer to empty tags.
std::vector<rTrackTags> TagsOf(TTagSource& source, const std::string& dir, const std::vector<std::string_view>& names,
                               const std::vector<rTagStamp>& stamps) {
  std::vector<const rTrackTags*> answers;
  source.TagsOfFolder(dir, names, stamps, answers);
  std::vector<rTrackTags> tags;
  for (const rTrackTags* t : answers) {
    EXPECT_TRUE(t == nullptr || *t != rTrackTags{});
    tags.push_back(t == nullptr ? rTrackTags{} : *t);
  }
  return tags;
}

// TagLib behind a count of the files opened and the threads that opened them.
struct rCountingReader {
  std::atomic<int> Opened{0};
  std::mutex Mutex;
  std::set<std::thread::id> Threads;
  std::vector<std::string> Paths;

  TTagReader Reader() {
    return [this](const std::string& path, rTrackTags& tags) {
      ++Opened;
      {
        std::lock_guard lock(Mutex);
        Threads.insert(std::this_thread::get_id());
        Paths.push_back(path);
      }
      return ReadTags(path, tags);
    };
  }
  void Reset() {
    Opened = 0;
    Threads.clear();
    Paths.clear();
  }
};

class TCachedTagSourceTest : public testing::Test {
 protected:
  TTempDir Dir;
  std::string Music = Dir / "Music/Artist/Album";
  std::string CacheFile = Dir / "Tunorra.tags.sqlite";
  rCountingReader Counter;

  std::unique_ptr<TCachedTagSource> Source(int32_t workers = 0, size_t flushEvery = 8192) {
    return std::make_unique<TCachedTagSource>(std::make_unique<TTagCache>(CacheFile), Counter.Reader(), workers,
                                              flushEvery);
  }
};

TEST_F(TCachedTagSourceTest, ARescanOfUnchangedFilesOpensNoneAndAChangedOneIsReadAgain) {
  ASSERT_TRUE(test::MakeTagged(Music + "/01 - a.mp3"));
  ASSERT_TRUE(test::MakeTagged(Music + "/02 - b.flac"));
  ASSERT_TRUE(test::MakeTagged(Music + "/03 - c.ogg"));
  ASSERT_TRUE(test::MakeSilence(Music + "/04 - untagged.mp3"));
  test::WriteFile(Music + "/05 - text.mp3", "no audio here");
  std::filesystem::create_directory(Music + "/06 - folder.mp3");
  const std::vector<std::string_view> names = {"01 - a.mp3",    "02 - b.flac",     "03 - c.ogg",   "04 - untagged.mp3",
                                               "05 - text.mp3", "06 - folder.mp3", "07 - gone.mp3"};
  std::vector<rTrackTags> first;
  {
    auto source = Source();
    first = TagsOf(*source, Music, names, {});
    source->Flush();
  }
  EXPECT_EQ(Counter.Opened, 5);
  ASSERT_EQ(first.size(), names.size());
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(first[i].Title, test::SampleTags().Title) << names[i];
    EXPECT_EQ(first[i].Track, 3) << names[i];
    EXPECT_GT(first[i].LengthMs, 0) << names[i];
  }
  EXPECT_TRUE(first[3].Title.empty());
  EXPECT_GT(first[3].LengthMs, 0);
  for (size_t i = 4; i < names.size(); ++i) {
    EXPECT_EQ(first[i], rTrackTags{}) << names[i];
  }

  Counter.Reset();
  auto source = Source();
  std::vector<rTrackTags> second;
  second = TagsOf(*source, Music, names, {});
  EXPECT_EQ(Counter.Opened, 0);
  EXPECT_EQ(second, first);

  // A new tag changes the file's size and time: only that file is read.
  ASSERT_TRUE(test::RunTool({"id3v2", "-2", "-t", "A Longer New Title", Music + "/01 - a.mp3"}));
  second = TagsOf(*source, Music, names, {});
  EXPECT_EQ(Counter.Opened, 1);
  ASSERT_EQ(Counter.Paths.size(), 1U);
  EXPECT_EQ(Counter.Paths[0], Music + "/01 - a.mp3");
  EXPECT_EQ(second[0].Title, "A Longer New Title");
  second = TagsOf(*source, Music, names, {});
  EXPECT_EQ(Counter.Opened, 1);

  rTrackTags cached;
  EXPECT_TRUE(source->CachedTags(Music + "/02 - b.flac", cached));
  EXPECT_EQ(cached, first[1]);
  EXPECT_TRUE(source->CachedTags(Music + "/05 - text.mp3", cached));
  EXPECT_EQ(cached, rTrackTags{});
  EXPECT_FALSE(source->CachedTags(Music + "/07 - gone.mp3", cached));
  EXPECT_FALSE(source->CachedTags(Music + "/06 - folder.mp3", cached));
  EXPECT_EQ(Counter.Opened, 1);
}

TEST_F(TCachedTagSourceTest, ThePoolPutsEachFilesTagsInItsOwnPlace) {
  ASSERT_TRUE(test::MakeSilence(Dir / "template.mp3"));
  const std::string audio = test::ReadFile(Dir / "template.mp3");
  std::vector<std::string> owned;
  for (int i = 1; i <= 64; ++i) {
    owned.push_back(std::to_string(i) + " - t.mp3");
    test::TId3v2Writer tag;
    tag.Text("TIT2", "Title " + std::to_string(i)).Text("TRCK", std::to_string(i));
    test::WriteFile(Music + "/" + owned.back(), tag.Bytes() + audio);
  }
  const std::vector<std::string_view> names(owned.begin(), owned.end());
  auto source = Source(4);
  std::vector<rTrackTags> tags;
  for (int round = 0; round < 3; ++round) {
    // The same files each round, the cache dropped in between, so each round is read by the pool again.
    tags = TagsOf(*source, Music, names, {});
    source->Prune([](const std::string&) { return true; });
    ASSERT_EQ(tags.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(tags[i].Title, "Title " + std::to_string(i + 1));
      EXPECT_EQ(tags[i].Track, static_cast<int32_t>(i + 1));
    }
  }
  EXPECT_EQ(Counter.Opened, 3 * 64);
  EXPECT_EQ(source->Workers(), 3);
  EXPECT_LE(Counter.Threads.size(), 4U);
}

TEST_F(TCachedTagSourceTest, ManyShortBatchesInARowEachGetTheirOwnTags) {
  // Pool threads that wake after a batch is done must leave the next one alone (run under the sanitizers).
  for (const char* name : {"a.mp3", "b.mp3"}) {
    test::WriteFile(Music + "/" + name, name);
  }
  TCachedTagSource source(
      std::make_unique<TTagCache>(CacheFile),
      [](const std::string& path, rTrackTags& tags) {
        tags.Title = path.substr(path.size() - 5);
        return true;
      },
      8);
  std::vector<rTrackTags> tags;
  for (int round = 0; round < 300; ++round) {
    tags = TagsOf(source, Music, {"a.mp3", "b.mp3"}, {});
    ASSERT_EQ(tags.size(), 2U);
    ASSERT_EQ(tags[0].Title, "a.mp3");
    ASSERT_EQ(tags[1].Title, "b.mp3");
    source.Prune([](const std::string&) { return true; });
  }
}

TEST_F(TCachedTagSourceTest, AFolderOfOneFileIsReadOnTheCallersThread) {
  ASSERT_TRUE(test::MakeTagged(Music + "/only.mp3"));
  auto source = Source(8);
  std::vector<rTrackTags> tags;
  tags = TagsOf(*source, Music, {"only.mp3"}, {});
  EXPECT_EQ(Counter.Opened, 1);
  EXPECT_EQ(Counter.Threads, std::set<std::thread::id>{std::this_thread::get_id()});
  EXPECT_EQ(source->Workers(), 0);
}

TEST_F(TCachedTagSourceTest, RowsReachTheFileAtFlushOrWhenEnoughAreWaiting) {
  for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) {
    ASSERT_TRUE(test::MakeTagged(Music + "/" + name));
  }
  auto source = Source(0, 3);
  std::vector<rTrackTags> tags;
  tags = TagsOf(*source, Music, {"a.mp3"}, {});
  tags = TagsOf(*source, Music, {"b.mp3"}, {});
  EXPECT_EQ(TTagCache(CacheFile).Count(), 0U);
  rTrackTags cached;
  EXPECT_TRUE(source->CachedTags(Music + "/a.mp3", cached));  // waiting rows count as cached
  EXPECT_EQ(cached.Title, test::SampleTags().Title);
  tags = TagsOf(*source, Music, {"c.mp3"}, {});
  EXPECT_EQ(TTagCache(CacheFile).Count(), 3U);
  tags = TagsOf(*source, Music, {"a.mp3", "b.mp3", "c.mp3"}, {});
  EXPECT_EQ(Counter.Opened, 3);
}

TEST_F(TCachedTagSourceTest, PruneForgetsTheRowsOfGoneFiles) {
  for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) {
    ASSERT_TRUE(test::MakeTagged(Music + "/" + name));
  }
  auto source = Source();
  std::vector<rTrackTags> tags;
  tags = TagsOf(*source, Music, {"a.mp3", "b.mp3", "c.mp3"}, {});
  std::filesystem::remove(Music + "/b.mp3");
  const auto gone = [](const std::string& path) { return !std::filesystem::exists(path); };
  EXPECT_EQ(source->Prune(gone), 1U);
  rTrackTags cached;
  EXPECT_FALSE(source->CachedTags(Music + "/b.mp3", cached));
  EXPECT_TRUE(source->CachedTags(Music + "/a.mp3", cached));
  EXPECT_EQ(source->Cache().Count(), 2U);
  EXPECT_EQ(source->Prune(gone), 0U);
}

TEST_F(TCachedTagSourceTest, AFolderThatCannotBeOpenedGivesEmptyTags) {
  auto source = Source();
  rTrackTags stale;
  stale.Title = "stale";
  std::vector<rTrackTags> tags = {stale};
  tags = TagsOf(*source, Dir / "no/such/folder", {"a.mp3", "b.mp3"}, {});
  EXPECT_EQ(tags, std::vector<rTrackTags>(2));
  EXPECT_EQ(Counter.Opened, 0);
}

// Each name's stamp as a file search gives it.
std::vector<rTagStamp> StampsOf(const std::string& dir, const std::vector<std::string_view>& names) {
  std::vector<rTagStamp> stamps;
  for (const std::string_view name : names) {
    struct stat st {};
    if (::stat((dir + "/" + std::string(name)).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      stamps.push_back({int64_t(st.st_size), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec});
    } else {
      stamps.push_back({});
    }
  }
  return stamps;
}

TEST_F(TCachedTagSourceTest, DuringAScanTheCachedRowsComeFromOneReadAndAChangedFileIsReadAgain) {
  ASSERT_TRUE(test::MakeTagged(Music + "/01 - a.mp3"));
  ASSERT_TRUE(test::MakeMp3WithCover(Music + "/02 - cover.mp3"));
  ASSERT_TRUE(test::MakeSilence(Music + "/03 - untagged.mp3"));
  test::WriteFile(Music + "/04 - text.mp3", "no audio here");
  const std::string other = Dir / "Music/Other";
  ASSERT_TRUE(test::MakeTagged(other + "/x.ogg"));
  const std::vector<std::string_view> names = {"01 - a.mp3", "02 - cover.mp3", "03 - untagged.mp3", "04 - text.mp3"};
  std::vector<rTrackTags> first;
  std::vector<rTrackTags> otherFirst;
  {
    auto source = Source();
    first = TagsOf(*source, Music, names, {});
    otherFirst = TagsOf(*source, other, {"x.ogg"}, {});
  }
  ASSERT_EQ(Counter.Opened, 5);
  ASSERT_TRUE(first[1].HasPicture);

  Counter.Reset();
  auto source = Source();
  // Twice over, so that a second scan by the same source reads the cache afresh.
  for (int scan = 0; scan < 2; ++scan) {
    SCOPED_TRACE(scan);
    source->BeginScan();
    std::vector<rTrackTags> tags;
    tags = TagsOf(*source, other, {"x.ogg"}, StampsOf(other, {"x.ogg"}));
    EXPECT_EQ(tags, otherFirst);
    tags = TagsOf(*source, Music, names, StampsOf(Music, names));
    EXPECT_EQ(tags, first);
    EXPECT_EQ(Counter.Opened, scan);
    // The same folder again in one scan: its block was handed over, the database answers.
    tags = TagsOf(*source, Music, names, StampsOf(Music, names));
    EXPECT_EQ(tags, first);
    EXPECT_EQ(Counter.Opened, scan);
    if (scan == 0) {
      ASSERT_TRUE(test::RunTool({"id3v2", "-2", "-t", "A Longer New Title", Music + "/01 - a.mp3"}));
      tags = TagsOf(*source, Music, names, StampsOf(Music, names));
      EXPECT_EQ(Counter.Opened, 1);
      EXPECT_EQ(tags[0].Title, "A Longer New Title");
      first = tags;
    }
    source->EndScan();
  }
  // A stamp the caller gives that is not the cached one (the file changed after it was read) reads it anew.
  source->BeginScan();
  std::vector<rTagStamp> stamps = StampsOf(Music, names);
  stamps[2].ModifiedNs += 1;
  std::vector<rTrackTags> tags;
  tags = TagsOf(*source, Music, names, stamps);
  EXPECT_EQ(Counter.Opened, 2);
  ASSERT_EQ(Counter.Paths.size(), 2u);
  EXPECT_EQ(Counter.Paths[1], Music + "/03 - untagged.mp3");
  source->EndScan();
}

TEST_F(TCachedTagSourceTest, EveryFieldAndStampComesBackFromTheScansIndexAsStored) {
  // Texts long enough for lengths of more than one byte, and numbers at their ends.
  rTrackTags odd;
  odd.Title = std::string(300, 't') + "\x01\xC3\xA9";
  odd.Artist = "a";
  odd.AlbumArtist = std::string(20000, 'z');
  odd.Disc = -1;
  odd.Track = 2147483647;
  odd.LengthMs = -2147483647 - 1;
  odd.HasPicture = true;
  const auto reader = [&odd](const std::string& path, rTrackTags& tags) {
    tags = odd;
    tags.Album = path.substr(path.rfind('/') + 1);
    return true;
  };
  const std::vector<std::string_view> names = {"a.mp3", "b.mp3", "c.mp3"};
  const std::vector<rTagStamp> stamps = {{1, -1}, {int64_t(1) << 40, -(int64_t(1) << 62)}, {7, int64_t(1) << 62}};
  const std::string dir = Dir / "nowhere";  // no file is looked at: the stamps are the caller's
  std::vector<rTrackTags> written;
  {
    TCachedTagSource source(std::make_unique<TTagCache>(CacheFile), reader);
    written = TagsOf(source, dir, names, stamps);
  }
  ASSERT_EQ(written[1].Album, "b.mp3");
  TCachedTagSource source(std::make_unique<TTagCache>(CacheFile), [](const std::string&, rTrackTags&) {
    ADD_FAILURE() << "a cached file was read";
    return false;
  });
  source.BeginScan();
  std::vector<rTrackTags> read;
  read = TagsOf(source, dir, names, stamps);
  EXPECT_EQ(read, written);
  source.EndScan();
}

TEST_F(TCachedTagSourceTest, FilesGoneSinceTheyWereListedAndEmptyFilesGetEmptyTagsAndNoRow) {
  ASSERT_TRUE(test::MakeTagged(Music + "/a.mp3"));
  ASSERT_TRUE(test::MakeTagged(Music + "/b.mp3"));
  test::WriteFile(Music + "/empty.mp3", "");
  const std::vector<std::string_view> names = {"a.mp3", "b.mp3", "empty.mp3"};
  const std::vector<rTagStamp> listed = StampsOf(Music, names);
  ASSERT_EQ(listed[2].Size, 0);
  {
    auto source = Source();
    std::vector<rTrackTags> tags;
    tags = TagsOf(*source, Music, {"empty.mp3"}, {listed[2]});
    EXPECT_EQ(tags, std::vector<rTrackTags>(1));
    EXPECT_EQ(Counter.Opened, 0);
  }
  std::filesystem::remove_all(Dir / "Music");
  auto source = Source();
  source->BeginScan();
  std::vector<rTrackTags> tags;
  tags = TagsOf(*source, Music, names, listed);
  source->EndScan();
  EXPECT_EQ(tags, std::vector<rTrackTags>(3));
  EXPECT_EQ(Counter.Opened, 2);
  source->Flush();
  EXPECT_EQ(source->Cache().Count(), 0u);
}

TEST_F(TCachedTagSourceTest, ACacheOfAnotherVersionIsNotReadWhole) {
  std::vector<std::string> paths;
  {
    TTagCache cache(CacheFile);
    ASSERT_TRUE(cache.Store({{Music + "/a.mp3", {1, 2}, test::SampleTags()}}));
  }
  const auto each = [&paths](const rTagRowView& row) {
    paths.emplace_back(row.Path);
    return true;
  };
  ASSERT_TRUE(TTagCache::ReadAll(CacheFile, each));
  EXPECT_EQ(paths, std::vector<std::string>{Music + "/a.mp3"});
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(CacheFile.c_str(), &db), SQLITE_OK);
  const std::string newer = "PRAGMA user_version=" + std::to_string(TTagCache::kSchemaVersion + 1);
  EXPECT_EQ(sqlite3_exec(db, newer.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  paths.clear();
  EXPECT_FALSE(TTagCache::ReadAll(CacheFile, each));
  EXPECT_TRUE(paths.empty());
  EXPECT_FALSE(TTagCache::ReadAll(Dir / "missing.sqlite", each));
}

TEST_F(TCachedTagSourceTest, ALoadedLibraryTakesEachTracksOwnCachedRowWhateverTheOrderOfItsPaths) {
  // Folders where one is the start of another's name, or sorts apart from it only by what follows: "a/" with
  // "a/b/" and "a b/", names that go on where another folder's name does; and a track the cache does not hold.
  const std::vector<std::pair<std::string, std::string>> tracks = {
      {"/a/", "zz.mp3"}, {"/a/", "b c.mp3"}, {"/a/b/", "x.mp3"},  {"/a b/", "y.mp3"}, {"/a/", "b"},
      {"/a/b", "x.mp3"}, {"/A/", "q.mp3"},   {"/a/", "none.mp3"}, {"/a-/", "m.mp3"}};
  std::vector<rTagRow> rows;
  for (size_t i = 0; i < tracks.size(); ++i) {
    if (tracks[i].second == "none.mp3") {
      continue;
    }
    rTrackTags tags;
    tags.Title = "title of " + tracks[i].first + tracks[i].second;
    tags.Track = int32_t(i + 1);
    rows.push_back({Dir / "lib" + tracks[i].first + tracks[i].second, {int64_t(i), 1}, tags});
  }
  rows.push_back({Dir / "lib/gone/a.mp3", {1, 1}, {}});  // a row of no track
  const std::string references = Dir / "Library.trf";
  {
    TTagCache cache(TTagCache::TagCachePathOf(references));
    ASSERT_TRUE(cache.Store(rows));
  }
  TLists list;
  for (const auto& [folder, name] : tracks) {
    list.AddEntry(name, Dir / "lib" + folder, ekTrack);
  }
  TakeCachedTagsOf(list, references);
  size_t checked = 0;
  for (bool more = list.GotoFirst(); more; more = list.GotoNext()) {
    const Block& e = *list.GetCurrent();
    const std::string path = std::string(e.Path.View()) + std::string(e.Name.View());
    if (e.Name.View() == "none.mp3") {
      EXPECT_EQ(e.Tags, nullptr) << path;
    } else {
      ASSERT_NE(e.Tags, nullptr) << path;
      EXPECT_EQ(e.Tags->Title, "title of " + path.substr((Dir / "lib").size())) << path;
    }
    ++checked;
  }
  EXPECT_EQ(checked, tracks.size());
}

}  // namespace
}  // namespace tunorra
