// A library as people lay theirs out: Artist/Album/NN - Title, one file name in many albums, disc folders, files
// moved between scans. Every file gets its own number and keeps it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "library/Albums.h"
#include "library/Scanner.h"
#include "platform/files/PosixFileSearch.h"
#include "support/Doubles.h"
#include "support/TempDir.h"

namespace tunorra {
namespace {

using test::TRecordingStatus;
using test::TTempDir;
using test::WriteFile;

struct rRow {
  std::string Name;
  std::string Path;  // relative to the test's folder
  TEntryKind Kind;
  int32_t Reference;
  bool operator==(const rRow&) const = default;
};
std::ostream& operator<<(std::ostream& os, const rRow& r) {
  return os << "{" << r.Name << ", " << r.Path << ", " << r.Kind << ", " << r.Reference << "}";
}

class FolderAlbumsTest : public ::testing::Test {
 protected:
  void Touch(const std::string& relative, const std::string& content = "") { WriteFile(Dir / relative, content); }

  void Scan(const std::string& relative, size_t batch = 16384) {
    Status.Clear();
    TScanner scanner({List, Search, Status, Window, Stop, ScanIdle});
    scanner.SetBatchSize(batch);
    scanner.Execute(Dir / relative);
  }

  std::vector<rRow> Rows() {
    std::vector<rRow> out;
    const std::string root = Dir / "";
    for (bool ok = List.GotoFirst(); ok; ok = List.GotoNext()) {
      const Block* e = List.GetCurrent();
      std::string path = e->Path;
      if (path.compare(0, root.size(), root) == 0) {
        path.erase(0, root.size());
      }
      out.push_back({e->Name, path, e->Kind, e->Reference});
    }
    return out;
  }

  // Reference by relative file path ("A/B/01 - x.mp3"; an album's folder "A/B/" for a folder album).
  std::map<std::string, int32_t> ByFile() {
    std::map<std::string, int32_t> out;
    for (const rRow& r : Rows()) {
      out[r.Path + r.Name] = r.Reference;
    }
    return out;
  }

  std::string LastText() const { return Status.Posts().empty() ? "" : Status.Posts().back().Text; }

  TTempDir Dir;
  TLists List;
  TPosixFileSearch Search;
  TRecordingStatus Status;
  test::TNoScanWindow Window;
  std::atomic<bool> Stop{false};
  std::atomic<int32_t> ScanIdle{0};
};

TEST_F(FolderAlbumsTest, ArtistAlbumFoldersAreAlbumsAndEveryFileHasItsNumber) {
  const std::vector<std::string> albums = {"Nova Lights/Midnight Echo", "Nova Lights/Second Sun", "Zed/Only One"};
  for (const std::string& album : albums) {
    Touch("Music/" + album + "/01 - Intro.mp3");
    Touch("Music/" + album + "/02 - Morning Light.mp3");
    Touch("Music/" + album + "/10 - Late.flac");
    Touch("Music/" + album + "/cover.jpg");
  }
  Touch("Music/Singles/Artist - Song.mp3");  // loose singles make no album
  Touch("Music/Singles/Band - Tune.mp3");
  Touch("Music/One/01 - Alone.mp3");  // one track: no album either
  Scan("Music");

  EXPECT_EQ(Rows(), (std::vector<rRow>{
                        {"", "Music/Nova Lights/Midnight Echo/", ekAlbum, 10100},
                        {"", "Music/Nova Lights/Second Sun/", ekAlbum, 10200},
                        {"", "Music/Zed/Only One/", ekAlbum, 10300},
                        {"01 - Alone.mp3", "Music/One/", ekTrack, 10401},
                        {"01 - Intro.mp3", "Music/Nova Lights/Midnight Echo/", ekTrack, 10101},
                        {"01 - Intro.mp3", "Music/Nova Lights/Second Sun/", ekTrack, 10201},
                        {"01 - Intro.mp3", "Music/Zed/Only One/", ekTrack, 10301},
                        {"02 - Morning Light.mp3", "Music/Nova Lights/Midnight Echo/", ekTrack, 10102},
                        {"02 - Morning Light.mp3", "Music/Nova Lights/Second Sun/", ekTrack, 10202},
                        {"02 - Morning Light.mp3", "Music/Zed/Only One/", ekTrack, 10302},
                        {"10 - Late.flac", "Music/Nova Lights/Midnight Echo/", ekTrack, 10103},
                        {"10 - Late.flac", "Music/Nova Lights/Second Sun/", ekTrack, 10203},
                        {"10 - Late.flac", "Music/Zed/Only One/", ekTrack, 10303},
                        {"Artist - Song.mp3", "Music/Singles/", ekTrack, 10402},
                        {"Band - Tune.mp3", "Music/Singles/", ekTrack, 10403},
                    }));
  EXPECT_EQ(LastText(), "Scanning Status: Finished Scanning, 15 Entries Were Added");
  EXPECT_EQ(List.CommonFolder(), Dir / "Music/");
  EXPECT_EQ(FolderAlbumName(Dir / "Music/Nova Lights/Midnight Echo/", List.CommonFolder()),
            "Nova Lights - Midnight Echo");

  // A rescan of what is unchanged changes nothing, and so does the same collection merged in many small batches.
  const auto first = Rows();
  Scan("Music");
  EXPECT_EQ(Rows(), first);
  EXPECT_EQ(LastText(), "Scanning Status: Finished Scanning, 0 Entries Were Added");
  Scan("Music", 3);
  EXPECT_EQ(Rows(), first);
}

TEST_F(FolderAlbumsTest, TracksAreNumberedInTrackOrderDiscByDisc) {
  for (const char* name : {"10. Tenth.mp3", "2. Second.mp3", "1. First.mp3", "Bonus.mp3", "Another Bonus.mp3"}) {
    Touch(std::string("M/Band/Record/") + name);
  }
  for (const char* disc : {"CD2", "CD1"}) {
    Touch(std::string("M/Band/Double/") + disc + "/01 - Opening.mp3");
    Touch(std::string("M/Band/Double/") + disc + "/02 - Closing.mp3");
  }
  Scan("M");
  const auto refs = ByFile();
  // Numbered before unnumbered, by number, not by name; then the rest by name.
  EXPECT_EQ(refs.at("M/Band/Record/"), 10200);
  EXPECT_EQ(refs.at("M/Band/Record/1. First.mp3"), 10201);
  EXPECT_EQ(refs.at("M/Band/Record/2. Second.mp3"), 10202);
  EXPECT_EQ(refs.at("M/Band/Record/10. Tenth.mp3"), 10203);
  EXPECT_EQ(refs.at("M/Band/Record/Another Bonus.mp3"), 10204);
  EXPECT_EQ(refs.at("M/Band/Record/Bonus.mp3"), 10205);
  // The disc folders make one album, in the folder that holds them.
  EXPECT_EQ(refs.at("M/Band/Double/"), 10100);
  EXPECT_EQ(refs.at("M/Band/Double/CD1/01 - Opening.mp3"), 10101);
  EXPECT_EQ(refs.at("M/Band/Double/CD1/02 - Closing.mp3"), 10102);
  EXPECT_EQ(refs.at("M/Band/Double/CD2/01 - Opening.mp3"), 10103);
  EXPECT_EQ(refs.at("M/Band/Double/CD2/02 - Closing.mp3"), 10104);
  EXPECT_EQ(refs.size(), 11u);
}

TEST_F(FolderAlbumsTest, FlatAlbumsStayAsTheyWereAndNumberInTrackOrder) {
  // Names whose track numbers are not zero-padded sort 1, 10, 11, 2 ...; the album numbers them 1, 2, ... 11.
  for (int i = 1; i <= 11; ++i) {
    Touch("F/Artist - Record - " + std::to_string(i) + " - Song.mp3");
  }
  Touch("F/Zz Single.mp3");
  Scan("F");
  const auto refs = ByFile();
  EXPECT_EQ(refs.at("F/Artist - Record - "), 10100);  // a prefix album, as today: no folder album beside it
  for (int i = 1; i <= 11; ++i) {
    EXPECT_EQ(refs.at("F/Artist - Record - " + std::to_string(i) + " - Song.mp3"), 10100 + i) << i;
  }
  EXPECT_EQ(refs.at("F/Zz Single.mp3"), 10201);  // after the album's hundred, not inside it
  EXPECT_EQ(refs.size(), 13u);
}

TEST_F(FolderAlbumsTest, ANewSingleNeverTakesANumberInsideAnAlbumsHundred) {
  List.AddEntry("Old - Album - ", "/old/", ekAlbum)->Reference = 10500;
  for (int i = 1; i <= 8; ++i) {
    List.AddEntry("Old - Album - 0" + std::to_string(i) + ".mp3", "/old/", ekTrack)->Reference = 10500 + i;
  }
  Touch("N/New Single.mp3");
  Touch("N/Other.m3u");
  Scan("N");
  const auto refs = ByFile();
  EXPECT_EQ(refs.at("N/New Single.mp3"), 10601);
  EXPECT_EQ(refs.at("N/Other.m3u"), 10602);
}

// The window of six names: five that share a beginning beside one that does not make no album; six do.
TEST_F(FolderAlbumsTest, AnAlbumTakesSixNamesThatShareABeginning) {
  for (int i = 1; i <= 5; ++i) {
    Touch("Five/Band - Live - Song " + std::string(1, char('A' + i)) + ".mp3");
  }
  Touch("Five/Unrelated.mp3");
  Scan("Five");
  for (const rRow& r : Rows()) {
    EXPECT_NE(r.Kind, ekAlbum) << r;
  }
  Touch("Five/Band - Live - Song Z.mp3");
  Scan("Five");
  EXPECT_EQ(ByFile().count("Five/Band - Live - Song "), 1u);
}

TEST_F(FolderAlbumsTest, NumbersStayWithTheirFilesWhenFoldersAreScannedAndFilesMove) {
  Touch("A/Nova/First/01 - Intro.mp3", "first intro");
  Touch("A/Nova/First/02 - Song.mp3");
  Touch("A/Nova/Second/01 - Intro.mp3", "second intro");
  Touch("A/Nova/Second/02 - Song.mp3");
  Scan("A/Nova/First");
  const auto first = ByFile();
  ASSERT_EQ(first.size(), 3u);
  // Another album folder with the same names: numbers of its own, the first album's stay.
  Scan("A/Nova/Second");
  auto now = ByFile();
  EXPECT_EQ(LastText(), "Scanning Status: Finished Scanning, 3 Entries Were Added");
  for (const auto& [file, ref] : first) {
    EXPECT_EQ(now.at(file), ref) << file;
  }
  EXPECT_EQ(now.size(), 6u);
  const auto before = now;

  // The second album moves to another artist's folder: its album and tracks keep their numbers there.
  std::filesystem::create_directories(Dir / "A/Other");
  std::filesystem::rename(Dir / "A/Nova/Second", Dir / "A/Other/Second");
  // A file of the first album moves into a folder of its own; a copy of another is made elsewhere.
  std::filesystem::create_directories(Dir / "A/Loose");
  std::filesystem::rename(Dir / "A/Nova/First/02 - Song.mp3", Dir / "A/Loose/02 - Song.mp3");
  std::filesystem::copy_file(Dir / "A/Nova/First/01 - Intro.mp3", Dir / "A/Loose/01 - Intro.mp3");
  Scan("A");
  now = ByFile();
  EXPECT_EQ(now.at("A/Other/Second/"), before.at("A/Nova/Second/"));
  EXPECT_EQ(now.at("A/Other/Second/01 - Intro.mp3"), before.at("A/Nova/Second/01 - Intro.mp3"));
  EXPECT_EQ(now.at("A/Other/Second/02 - Song.mp3"), before.at("A/Nova/Second/02 - Song.mp3"));
  EXPECT_EQ(now.at("A/Loose/02 - Song.mp3"), before.at("A/Nova/First/02 - Song.mp3"));
  EXPECT_EQ(now.at("A/Nova/First/01 - Intro.mp3"), before.at("A/Nova/First/01 - Intro.mp3"));
  EXPECT_EQ(now.count("A/Nova/Second/"), 0u);
  EXPECT_EQ(now.count("A/Nova/First/02 - Song.mp3"), 0u);
  // The copy is another file: a number of its own. The two folders now holding two numbered tracks each are
  // albums (the first album keeps its own).
  ASSERT_EQ(now.count("A/Loose/01 - Intro.mp3"), 1u);
  std::set<int32_t> references;
  for (const auto& [file, ref] : now) {
    EXPECT_TRUE(references.insert(ref).second) << file << " shares " << ref;
  }
  EXPECT_EQ(now.at("A/Nova/First/"), before.at("A/Nova/First/"));
}

TEST_F(FolderAlbumsTest, ANumberPastSevenDigitsSaysWhatToDo) {
  List.AddEntry("Old.mp3", "/old/", ekTrack)->Reference = 99999998;
  Touch("D/A.mp3");
  Touch("D/B.mp3");
  Scan("D");
  EXPECT_EQ(LastText(),
            "Scanning Status: Finished Scanning, 2 Entries Were Added - References Now Need 9 Digits, More Than The "
            "Handset Types : Start A New Reference File To Number Anew");
}

// Random collections, rescanned after parts of them moved and parts were deleted: a reference never comes to
// name another file than the one it named, every file has one entry, and a file that moved alone keeps its
// number. Each file holds a token of its own, so the test knows a file wherever it goes.
TEST_F(FolderAlbumsTest, RescansOfMovedAndDeletedFilesNeverMoveANumberToAnotherFile) {
  const std::vector<std::string> names = {"01 - Intro.mp3", "02 - Song.mp3", "03 - Outro.flac", "Hidden.mp3",
                                          "The Song.mp3",   "01.mp3",        "Bonus.ogg"};
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    List.Clear();
    const std::string root = "P" + std::to_string(seed) + "/";
    std::filesystem::create_directories(Dir / root);
    int folders = 0;
    int tokens = 0;
    const auto newFolder = [&](const std::string& artist) {
      return root + artist + "/Album " + std::to_string(folders++) + "/";
    };
    for (int a = 0; a < 3; ++a) {
      for (int b = 0; b < 3; ++b) {
        const std::string folder = newFolder("Artist " + std::to_string(a));
        for (const std::string& name : names) {
          if (rng() % 3 != 0) {
            Touch(folder + name, "token " + std::to_string(tokens++));
          }
        }
      }
    }
    const auto tokenOf = [&](const std::string& relative) {
      std::ifstream in(Dir / relative);
      std::string token;
      std::getline(in, token);
      return token;
    };
    // The token each reference named, for the references of tracks.
    std::map<int32_t, std::string> named;
    const auto check = [&] {
      std::map<std::string, int> entriesOf;
      std::set<int32_t> references;
      for (const rRow& r : Rows()) {
        ASSERT_TRUE(references.insert(r.Reference).second) << r;
        if (r.Kind == ekAlbum) {
          continue;
        }
        const std::string file = r.Path + r.Name;
        if (!std::filesystem::exists(Dir / file)) {
          continue;  // a file gone stays listed until a prune
        }
        ++entriesOf[file];
        const std::string token = tokenOf(file);
        const auto [was, first] = named.emplace(r.Reference, token);
        ASSERT_EQ(was->second, token) << "reference " << r.Reference << " moved to " << file;
      }
      for (const auto& item : std::filesystem::recursive_directory_iterator(Dir / root)) {
        if (item.is_regular_file()) {
          const std::string file = std::filesystem::relative(item.path(), Dir.Path()).string();
          EXPECT_EQ(entriesOf[file], 1) << file;
        }
      }
    };
    Scan(root);
    check();
    for (int step = 0; step < 3; ++step) {
      std::vector<std::string> files;
      for (const auto& item : std::filesystem::recursive_directory_iterator(Dir / root)) {
        if (item.is_regular_file()) {
          files.push_back(std::filesystem::relative(item.path(), Dir.Path()).string());
        }
      }
      std::sort(files.begin(), files.end());
      std::map<std::string, int32_t> before = ByFile();
      std::multiset<std::string> staleNames;  // of entries whose files were gone before this step
      for (const rRow& r : Rows()) {
        if (r.Kind != ekAlbum && !std::filesystem::exists(Dir / (r.Path + r.Name))) {
          staleNames.insert(r.Name);
        }
      }
      std::map<std::string, std::string> movedTo;  // old relative file: new
      std::multiset<std::string> touchedNames;     // names of the files moved or deleted in this step
      for (const std::string& file : files) {
        const std::string name = std::filesystem::path(file).filename();
        const uint32_t roll = rng() % 10;
        if (roll == 0) {
          std::filesystem::remove(Dir / file);
          touchedNames.insert(name);
        } else if (roll == 1) {
          const std::string to = newFolder("Moved") + name;  // a file into a folder of its own
          std::filesystem::create_directories(std::filesystem::path(Dir / to).parent_path());
          std::filesystem::rename(Dir / file, Dir / to);
          movedTo[file] = to;
          touchedNames.insert(name);
        }
      }
      Scan(root, 1 + rng() % 40);
      check();
      const auto now = ByFile();
      for (const auto& [from, to] : movedTo) {
        const std::string name = std::filesystem::path(from).filename();
        // Unambiguous: the only file of its name that moved or vanished, beside no entry left by one before.
        if (touchedNames.count(name) == 1 && staleNames.count(name) == 0 && before.count(from) == 1) {
          EXPECT_EQ(now.at(to), before.at(from)) << from << " moved alone to " << to;
        }
      }
      const auto settled = Rows();
      Scan(root);
      EXPECT_EQ(Rows(), settled);  // nothing more to find
    }
  }
}

// The references held are kept as a bit a number where they fill their range, else as sorted numbers: a library
// with one number far off (which makes the range sparse) numbers exactly as one without it.
TEST(Numbering, HeldReferencesSparseOrDenseNumberAlike) {
  for (const bool farOff : {false, true}) {
    SCOPED_TRACE(farOff ? "one reference far off" : "dense");
    TLists list;
    list.AddEntry("Old single.mp3", "/m/old/", ekTrack)->Reference = 10001;
    list.AddEntry("", "/m/A/Held/", ekAlbum)->Reference = 10100;
    list.AddEntry("01 - One.mp3", "/m/A/Held/", ekTrack)->Reference = 10101;
    list.AddEntry("02 - Two.mp3", "/m/A/Held/", ekTrack)->Reference = 10102;
    list.AddEntry("Blocker.mp3", "/m/old/", ekTrack)->Reference = 10203;  // the hundred 10200 is not fresh
    if (farOff) {
      list.AddEntry("Far.mp3", "/m/far/", ekTrack)->Reference = 2000000000;
    }
    Block* album = list.AddEntry("", "/m/B/New/", ekAlbum);
    std::map<std::string, Block*> tracks;
    for (const char* name : {"03 - C.mp3", "01 - A.mp3", "02 - B.mp3"}) {
      tracks[name] = list.AddEntry(name, "/m/B/New/", ekTrack);
    }
    Block* heldTrack = list.AddEntry("03 - Three.mp3", "/m/A/Held/", ekTrack);
    Block* single = list.AddEntry("New single.mp3", "/m/new/", ekTrack);
    int32_t counter = 10002;
    EXPECT_EQ(AssignFreeReferences(list, counter), 10402);
    EXPECT_EQ(album->Reference, 10300);
    EXPECT_EQ(tracks["01 - A.mp3"]->Reference, 10301);
    EXPECT_EQ(tracks["02 - B.mp3"]->Reference, 10302);
    EXPECT_EQ(tracks["03 - C.mp3"]->Reference, 10303);
    EXPECT_EQ(heldTrack->Reference, 10401);  // a new track of an album numbered before: off its hundreds
    EXPECT_EQ(single->Reference, 10402);
    EXPECT_EQ(counter, 10403);
    // Nothing new: nothing changes.
    EXPECT_EQ(AssignFreeReferences(list, counter), 0);
    EXPECT_EQ(counter, 10403);
  }
}

// A numbering of a large library groups the tracks album by album and puts them in track order on several
// threads, each on its own part of the list: every album's tracks, spread over every part ("1 - Song.mp3" is in
// every album), follow their album in track order all the same.
TEST(Numbering, ManyFolderAlbumsAreNumberedAlbumByAlbumInTrackOrder) {
  constexpr int kAlbums = 27000;
  constexpr int kTracks = 10;
  TLists list;
  std::vector<Block*> albums;
  std::vector<std::vector<Block*>> tracks(kAlbums);
  for (int a = 0; a < kAlbums; ++a) {
    char folder[32];
    std::snprintf(folder, sizeof folder, "/m/A%05d/", a);
    albums.push_back(list.AddEntry("", folder, ekAlbum));
    for (int n = kTracks; n >= 1; --n) {  // "10 - " sorts before "2 - ": name order is not track order
      tracks[size_t(a)].push_back(list.AddEntry(std::to_string(n) + " - Song.mp3", folder, ekTrack));
    }
  }
  int32_t counter = 10001;
  EXPECT_EQ(AssignFreeReferences(list, counter), 10100 + 100 * (kAlbums - 1) + kTracks);
  for (int a = 0; a < kAlbums; ++a) {
    const int32_t album = 10100 + 100 * a;
    ASSERT_EQ(albums[size_t(a)]->Reference, album) << a;
    for (int n = kTracks; n >= 1; --n) {
      ASSERT_EQ(tracks[size_t(a)][size_t(kTracks - n)]->Reference, album + n) << a << " " << n;
    }
  }
}

// A prefix album's tracks are those of its own folder: files of the same names in another folder, where they make
// no album, stay singles, numbered after the album's hundred.
TEST(Numbering, APrefixAlbumTakesTheTracksOfItsOwnFolderOnly) {
  TLists list;
  Block* album = list.AddEntry("Band - Record - ", "/m/a/", ekAlbum);
  std::map<std::string, Block*> own;
  std::map<std::string, Block*> other;
  for (const char* name : {"Band - Record - 03 - x.mp3", "Band - Record - 01 - x.mp3", "Band - Record - 02 - x.mp3"}) {
    own[name] = list.AddEntry(name, "/m/a/", ekTrack);
    other[name] = list.AddEntry(name, "/m/b/", ekTrack);
  }
  int32_t counter = 10001;
  EXPECT_EQ(AssignFreeReferences(list, counter), 10203);
  EXPECT_EQ(album->Reference, 10100);
  int32_t n = 0;
  for (const auto& [name, track] : own) {
    EXPECT_EQ(track->Reference, 10101 + n) << name;
    EXPECT_EQ(other[name]->Reference, 10201 + n) << name;
    ++n;
  }
}

}  // namespace
}  // namespace tunorra
