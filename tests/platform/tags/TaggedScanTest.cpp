// A scan of real tagged files through the tag cache: names, albums and track order from the tags, and a rescan
// that opens no music file.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "TagFiles.h"
#include "library/EntryLine.h"
#include "library/Scanner.h"
#include "platform/files/PosixFileSearch.h"
#include "platform/tags/CachedTagSource.h"
#include "platform/tags/TagLibReader.h"
#include "support/Doubles.h"
#include "support/TempDir.h"

namespace tunorra {
namespace {

using test::TTempDir;

struct rTagged {
  const char* File;  // under the music folder
  const char* Title;
  const char* Artist;
  const char* Album;
  const char* Track;  // "" for none
};

class TaggedScanTest : public ::testing::Test {
 protected:
  // A one-second file tagged as `t` by the usual tool of its format.
  void Make(const rTagged& t) {
    const std::string path = Music() + t.File;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(test::MakeSilence(path));
    const std::string ext = path.substr(path.rfind('.') + 1);
    if (ext == "mp3") {
      std::vector<std::string> argv{"id3v2", "-t", t.Title, "-a", t.Artist, "-A", t.Album};
      if (*t.Track != 0) {
        argv.insert(argv.end(), {"-T", t.Track});
      }
      argv.push_back(path);
      ASSERT_TRUE(test::RunTool(argv));
    } else if (ext == "flac") {
      ASSERT_TRUE(test::RunTool({"metaflac", std::string("--set-tag=TITLE=") + t.Title,
                                 std::string("--set-tag=ARTIST=") + t.Artist, std::string("--set-tag=ALBUM=") + t.Album,
                                 std::string("--set-tag=TRACKNUMBER=") + t.Track, path}));
    } else {
      ASSERT_TRUE(test::RunTool({"vorbiscomment", "-w", "-t", std::string("TITLE=") + t.Title, "-t",
                                 std::string("ARTIST=") + t.Artist, "-t", std::string("ALBUM=") + t.Album, "-t",
                                 std::string("TRACKNUMBER=") + t.Track, path}));
    }
  }
  std::string Music() const { return Dir_ / "Music/"; }

  // Scans the music folder with the default track types, through a tag source over the cache of the library file;
  // returns how many music files the source opened.
  int Scan() {
    std::atomic<int> opened{0};
    TCachedTagSource tags(std::make_unique<TTagCache>(TTagCache::TagCachePathOf(Dir_ / "Tunorra.trf")),
                          [&opened](const std::string& path, rTrackTags& t) {
                            ++opened;
                            return ReadTags(path, t);
                          });
    TPosixFileSearch search;
    test::TRecordingStatus status;
    test::TNoScanWindow window;
    std::atomic<bool> stop{false};
    std::atomic<int32_t> idle{0};
    TScanner scanner({List_, search, status, window, stop, idle});
    scanner.SetTagSource(&tags);
    scanner.Execute(Dir_ / "Music");
    tags.Flush();
    return opened.load();
  }
  // Each entry's reference and shown name as the listings show them (tracks after their album).
  std::map<std::string, int32_t> Listing() {
    std::map<std::string, int32_t> out;
    const TNaming naming = TNaming::WithAlbumsOf(List_);
    for (bool more = List_.GotoFirst(); more; more = List_.GotoNext()) {
      const Block& e = *List_.GetCurrent();
      out[ShownName(e, naming)] = e.Reference;
    }
    return out;
  }

  TTempDir Dir_;
  TLists List_;
};

TEST_F(TaggedScanTest, TaggedFilesAreNamedAlbumedAndNumberedByTheirTagsAndARescanOpensNone) {
  // Names that share no beginning and say nothing of the order; the tags say both. FLAC and Ogg are tracks of
  // the default types.
  const rTagged files[] = {
      {"Mixed/zebra.mp3", "Real Song 1", "Tag Artist", "Tag Album", "1"},
      {"Mixed/apple.flac", "Real Song 2", "Tag Artist", "Tag Album", "2"},
      {"Mixed/mango.ogg", "Real Song 3", "Tag Artist", "Tag Album", "3"},
      {"Loose/track01.mp3", "Lonely", "Solo Singer", "First", "1"},
      {"Loose/track02.mp3", "Other", "Solo Singer", "Second", "1"},
  };
  for (const rTagged& t : files) {
    Make(t);
  }
  EXPECT_EQ(Scan(), 5);
  const std::map<std::string, int32_t> listing = Listing();
  // Two albums' tracks in one folder make no album of the folder: each is a single named by its tags, numbered
  // outside the album's hundred.
  ASSERT_EQ(listing.size(), 6u);
  for (const char* single : {"Solo Singer - Lonely", "Solo Singer - Other"}) {
    ASSERT_EQ(listing.count(single), 1u) << single;
    EXPECT_GT(listing.at(single), 10199) << single;
    EXPECT_NE(listing.at(single) % 100, 0) << single;
  }
  std::map<std::string, int32_t> album = listing;
  album.erase("Solo Singer - Lonely");
  album.erase("Solo Singer - Other");
  const std::map<std::string, int32_t> expected = {
      {"Tag Artist - Tag Album", 10100},
      {"Tag Artist - Tag Album - 01 - Real Song 1", 10101},
      {"Tag Artist - Tag Album - 02 - Real Song 2", 10102},
      {"Tag Artist - Tag Album - 03 - Real Song 3", 10103},
  };
  EXPECT_EQ(album, expected);

  // Unchanged: nothing is opened, and everything keeps its number and name.
  EXPECT_EQ(Scan(), 0);
  EXPECT_EQ(Listing(), listing);

  // A changed tag shows after a rescan, under the same number; only that file is read again.
  ASSERT_TRUE(test::RunTool({"id3v2", "-t", "Renamed Song", Music() + "Mixed/zebra.mp3"}));
  EXPECT_EQ(Scan(), 1);
  const std::map<std::string, int32_t> renamed = Listing();
  EXPECT_EQ(renamed.count("Tag Artist - Tag Album - 01 - Real Song 1"), 0u);
  ASSERT_EQ(renamed.count("Tag Artist - Tag Album - 01 - Renamed Song"), 1u);
  EXPECT_EQ(renamed.at("Tag Artist - Tag Album - 01 - Renamed Song"), 10101);
}

TEST_F(TaggedScanTest, ALibraryReadBackTakesItsNamesFromTheCacheWithoutOpeningAFile) {
  Make({"A/b.mp3", "Second", "Band", "Record", "2"});
  Make({"A/a.mp3", "First", "Band", "Record", "1"});
  Scan();
  const std::map<std::string, int32_t> scanned = Listing();
  // The same entries without their tags, as a library file gives them.
  TLists loaded;
  for (bool more = List_.GotoFirst(); more; more = List_.GotoNext()) {
    const Block& e = *List_.GetCurrent();
    loaded.AddEntry(e.Name, e.Path, e.Kind)->Reference = e.Reference;
  }
  std::filesystem::remove(Music() + "A/a.mp3");  // the cache alone names it now
  TakeCachedTagsOf(loaded, Dir_ / "Tunorra.trf");
  std::map<std::string, int32_t> names;
  const TNaming naming = TNaming::WithAlbumsOf(loaded);
  for (bool more = loaded.GotoFirst(); more; more = loaded.GotoNext()) {
    names[ShownName(*loaded.GetCurrent(), naming)] = loaded.GetCurrent()->Reference;
  }
  EXPECT_EQ(names, scanned);
  EXPECT_EQ(names.count("Band - Record - 01 - First"), 1u);
}

}  // namespace
}  // namespace tunorra
