#include "platform/tags/CachedTagSource.h"

#include <gtest/gtest.h>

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
    source->TagsOfFolder(Music, names, first);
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
  source->TagsOfFolder(Music, names, second);
  EXPECT_EQ(Counter.Opened, 0);
  EXPECT_EQ(second, first);

  // A new tag changes the file's size and time: only that file is read.
  ASSERT_TRUE(test::RunTool({"id3v2", "-2", "-t", "A Longer New Title", Music + "/01 - a.mp3"}));
  source->TagsOfFolder(Music, names, second);
  EXPECT_EQ(Counter.Opened, 1);
  ASSERT_EQ(Counter.Paths.size(), 1U);
  EXPECT_EQ(Counter.Paths[0], Music + "/01 - a.mp3");
  EXPECT_EQ(second[0].Title, "A Longer New Title");
  source->TagsOfFolder(Music, names, second);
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
    source->TagsOfFolder(Music, names, tags);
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
    source.TagsOfFolder(Music, {"a.mp3", "b.mp3"}, tags);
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
  source->TagsOfFolder(Music, {"only.mp3"}, tags);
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
  source->TagsOfFolder(Music, {"a.mp3"}, tags);
  source->TagsOfFolder(Music, {"b.mp3"}, tags);
  EXPECT_EQ(TTagCache(CacheFile).Count(), 0U);
  rTrackTags cached;
  EXPECT_TRUE(source->CachedTags(Music + "/a.mp3", cached));  // waiting rows count as cached
  EXPECT_EQ(cached.Title, test::SampleTags().Title);
  source->TagsOfFolder(Music, {"c.mp3"}, tags);
  EXPECT_EQ(TTagCache(CacheFile).Count(), 3U);
  source->TagsOfFolder(Music, {"a.mp3", "b.mp3", "c.mp3"}, tags);
  EXPECT_EQ(Counter.Opened, 3);
}

TEST_F(TCachedTagSourceTest, PruneForgetsTheRowsOfGoneFiles) {
  for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) {
    ASSERT_TRUE(test::MakeTagged(Music + "/" + name));
  }
  auto source = Source();
  std::vector<rTrackTags> tags;
  source->TagsOfFolder(Music, {"a.mp3", "b.mp3", "c.mp3"}, tags);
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
  source->TagsOfFolder(Dir / "no/such/folder", {"a.mp3", "b.mp3"}, tags);
  EXPECT_EQ(tags, std::vector<rTrackTags>(2));
  EXPECT_EQ(Counter.Opened, 0);
}

}  // namespace
}  // namespace tunorra
