#include "library/Scanner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/PosixFileSearch.h"
#include "support/TempDir.h"

namespace tunorra {
namespace {

using test::TTempDir;
using test::WriteFile;

struct rPosted {
  int32_t Panel;
  std::string Text;
  int32_t Duration;
  bool operator==(const rPosted&) const = default;
};

class TRecordingStatus : public TStatusSink {
 public:
  void SetStatus(int32_t panel, const std::string& text, int32_t duration) override {
    Posted.push_back({panel, text, duration});
  }
  std::vector<rPosted> Posted;
};

class TRecordingWindow : public TScanHandOver {
 public:
  void SetSaveAndOutputEnabled(bool enabled) override { Calls.push_back(enabled ? "enable" : "disable"); }
  void SetScanCaption(const std::string& caption) override { Calls.push_back("caption " + caption); }
  void FillGrid() override { Calls.push_back("fill"); }
  std::vector<std::string> Calls;
};

// The real search, with a hook that runs before each Find: to request a stop part way, or to make one folder
// unreadable where permissions cannot (tests may run as root).
class THookedSearch : public TPosixFileSearch {
 public:
  std::function<bool(const std::string&)> BeforeFind;  // false: the pattern finds nothing
  TFindResult Find(const std::string& pattern, int32_t attr, std::vector<rSearchItem>& items) override {
    if (BeforeFind && !BeforeFind(pattern)) {
      items.clear();
      return TFindResult::Nothing;
    }
    return TPosixFileSearch::Find(pattern, attr, items);
  }
};

struct rEntry {
  std::string Name;
  std::string Path;
  TEntryKind Kind;
  int32_t Reference;
  bool operator==(const rEntry&) const = default;
};

std::ostream& operator<<(std::ostream& os, const rEntry& e) {
  return os << "{" << e.Name << ", " << e.Path << ", " << e.Kind << ", " << e.Reference << "}";
}

class ScannerTest : public ::testing::Test {
 protected:
  void Touch(const std::string& relative) { WriteFile(Dir / relative, ""); }

  void Scan(const std::string& path) {
    Status.Posted.clear();
    Window.Calls.clear();
    ScanIdle = 0;
    TScanner scanner({List, Search, Status, Window, Stop, ScanIdle});
    scanner.Execute(path);
  }

  std::vector<rEntry> Entries() {
    std::vector<rEntry> out;
    for (bool ok = List.GotoFirst(); ok; ok = List.GotoNext()) {
      const Block* e = List.GetCurrent();
      out.push_back({e->Name, e->Path, e->Kind, e->Reference});
    }
    return out;
  }

  std::string LastText() const { return Status.Posted.empty() ? "" : Status.Posted.back().Text; }

  TTempDir Dir;
  TLists List;
  THookedSearch Search;
  TRecordingStatus Status;
  TRecordingWindow Window;
  std::atomic<bool> Stop{false};
  std::atomic<int32_t> ScanIdle{0};
};

TEST_F(ScannerTest, OneFilePath) {
  Touch("Music/A.mp3");
  Scan(Dir / "Music/A.mp3");
  EXPECT_EQ(Entries(), (std::vector<rEntry>{{"A.mp3", Dir / "Music/", ekTrack, 10001}}));
  EXPECT_EQ(Status.Posted, (std::vector<rPosted>{{0, "Scanning Status : Scanning Path For Music Files...", -1},
                                                 {0, "Scanning Status: Finished Scanning, 1 Entries Were Added", 15}}));
  EXPECT_EQ(Window.Calls, (std::vector<std::string>{"disable", "fill", "caption &Start Scan", "enable"}));
  EXPECT_EQ(ScanIdle.load(), -1);
}

TEST_F(ScannerTest, KindsByExtensionInAnyCase) {
  for (const char* f : {"a.MP3", "b.mp3", "c.Mp3", "list.M3U", "l2.m3u", "cover.jpg", "notes", "x.mp33", ".mp3"}) {
    Touch(std::string("M/") + f);
  }
  Scan(Dir / "M");
  const std::string m = Dir / "M/";
  EXPECT_EQ(Entries(), (std::vector<rEntry>{{".mp3", m, ekTrack, 10001},
                                            {"a.MP3", m, ekTrack, 10002},
                                            {"b.mp3", m, ekTrack, 10003},
                                            {"c.Mp3", m, ekTrack, 10004},
                                            {"l2.m3u", m, ekPlaylist, 10005},
                                            {"list.M3U", m, ekPlaylist, 10006}}));
}

TEST_F(ScannerTest, AlbumsNeedSixNamesSharingMoreThanThreeCharacters) {
  for (int i = 1; i <= 6; ++i) {
    if (i <= 5) {
      Touch("five/Five Name " + std::to_string(i) + ".mp3");
    }
    Touch("six/Six Name " + std::to_string(i) + ".mp3");
    Touch("short/abc" + std::to_string(i) + ".mp3");
  }
  for (const char* folder : {"five", "six", "short"}) {
    Scan(Dir / folder);
  }
  std::vector<rEntry> albums;
  for (const rEntry& e : Entries()) {
    if (e.Kind == ekAlbum) {
      albums.push_back(e);
    }
  }
  EXPECT_EQ(albums, (std::vector<rEntry>{{"Six Name ", Dir / "six/", ekAlbum, 10100}}));
  EXPECT_EQ(List.Count(), 5 + 7 + 6);
}

TEST_F(ScannerTest, FourteenNumberedTracksGiveOneAlbumBeforeThem) {
  for (int i = 1; i <= 14; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "R/Artist - Record - %02d - Song %d.mp3", i, i);
    Touch(name);
  }
  Scan(Dir / "R");
  const auto entries = Entries();
  ASSERT_EQ(entries.size(), 15u);
  EXPECT_EQ(entries[0], (rEntry{"Artist - Record - 0", Dir / "R/", ekAlbum, 10100}));
  for (int i = 1; i <= 14; ++i) {
    EXPECT_EQ(entries[size_t(i)].Kind, ekTrack);
    EXPECT_EQ(entries[size_t(i)].Reference, 10100 + i);
  }
}

TEST_F(ScannerTest, TwoAlbumsInOneFolder) {
  for (const char* t : {"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot", "Golf", "Hotel"}) {
    Touch(std::string("B/Band - Live - ") + t + ".mp3");
  }
  for (const char* t : {"India", "Juliet", "Kilo", "Lima", "Mike", "November", "Oscar"}) {
    Touch(std::string("B/Band - Studio - ") + t + ".mp3");
  }
  Scan(Dir / "B");
  std::vector<std::string> albums;
  for (const rEntry& e : Entries()) {
    if (e.Kind == ekAlbum) {
      albums.push_back(e.Name);
      EXPECT_EQ(e.Reference % 100, 0) << e;
    }
  }
  EXPECT_EQ(albums, (std::vector<std::string>{"Band - Live - ", "Band - Studio - "}));
  EXPECT_EQ(List.Count(), 17);
}

TEST_F(ScannerTest, RescanAddsNothingAndKeepsReferences) {
  for (int i = 1; i <= 8; ++i) {
    Touch("M/Artist - Hits - " + std::to_string(i) + ".mp3");
  }
  Touch("M/sub/Other.m3u");
  Scan(Dir / "M/");  // a trailing slash is dropped
  const auto first = Entries();
  ASSERT_EQ(first.size(), 10u);
  Scan(Dir / "M");
  EXPECT_EQ(Entries(), first);
  EXPECT_EQ(LastText(), "Scanning Status: Finished Scanning, 0 Entries Were Added");
}

TEST_F(ScannerTest, SubfoldersMergeBeforeTheirParent) {
  Touch("M/Same.mp3");
  Touch("M/a/Same.mp3");
  Touch("M/z/Same.mp3");
  Scan(Dir / "M");
  EXPECT_EQ(Entries(), (std::vector<rEntry>{{"Same.mp3", Dir / "M/", ekTrack, 10001}}));
}

TEST_F(ScannerTest, NewEntriesNumberedAfterTheLargestReference) {
  List.AddEntry("Old.mp3", "/old/", ekTrack);
  List.SetCurrentReference(10250);
  List.AddEntry("Zero.mp3", "/old/", ekTrack);  // still unnumbered: the scan numbers it too
  for (int i = 1; i <= 6; ++i) {
    Touch("N/Zz Album " + std::to_string(i) + ".mp3");
  }
  Touch("N/Aa.mp3");
  Scan(Dir / "N");
  const auto entries = Entries();
  ASSERT_EQ(entries.size(), 10u);
  EXPECT_EQ(entries[0], (rEntry{"Aa.mp3", Dir / "N/", ekTrack, 10251}));
  EXPECT_EQ(entries[1], (rEntry{"Old.mp3", "/old/", ekTrack, 10250}));
  EXPECT_EQ(entries[2], (rEntry{"Zero.mp3", "/old/", ekTrack, 10252}));
  EXPECT_EQ(entries[3], (rEntry{"Zz Album ", Dir / "N/", ekAlbum, 10300}));
  EXPECT_EQ(entries[4].Reference, 10301);
  EXPECT_EQ(LastText(), "Scanning Status: Finished Scanning, 8 Entries Were Added");
}

TEST_F(ScannerTest, AlbumOnACounterAlreadyOnAHundred) {
  List.AddEntry("Old.mp3", "/old/", ekTrack);
  List.SetCurrentReference(10199);
  for (int i = 1; i <= 6; ++i) {
    Touch("N/Album Name " + std::to_string(i) + ".mp3");
  }
  Scan(Dir / "N");
  EXPECT_EQ(Entries()[0], (rEntry{"Album Name ", Dir / "N/", ekAlbum, 10200}));
}

TEST_F(ScannerTest, PathsThatFindNothing) {
  Scan(Dir / "missing");
  EXPECT_EQ(Status.Posted, (std::vector<rPosted>{{0, "Scanning Status : Scanning Path For Music Files...", -1},
                                                 {0, "Scanning Status : File or Directory Path Is Invalid", 15},
                                                 {0, "Scanning Status : File or Directory Path Does Not Exist", 15}}));
  EXPECT_EQ(Window.Calls, (std::vector<std::string>{"disable", "caption &Start Scan", "enable"}));  // no refill

  List.AddEntry("Kept.mp3", "/k/", ekTrack);
  Scan(Dir / "missing");
  EXPECT_EQ(LastText(), "Scanning Status: Finished Scanning, 0 Entries Were Added");
  EXPECT_EQ(List.GetCurrent()->Reference, 10001);  // numbering covers the whole list
}

TEST_F(ScannerTest, PatternsInTheLastComponent) {
  Touch("P/one.MP3");
  Touch("P/two.mp3");
  Touch("P/list.m3u");
  Scan(Dir / "P/*.mp3");
  ASSERT_EQ(List.Count(), 2);
  EXPECT_EQ(Entries()[0].Path, Dir / "P/");
}

TEST_F(ScannerTest, UnreadableFolderIsReportedAndTheScanGoesOn) {
  Touch("M/bad/Lost.mp3");
  Touch("M/good/Found.mp3");
  Search.BeforeFind = [&](const std::string& p) { return p.find("/bad/") == std::string::npos; };
  Scan(Dir / "M");
  ASSERT_EQ(List.Count(), 1);
  EXPECT_EQ(Entries()[0].Name, "Found.mp3");
  EXPECT_EQ(std::count(Status.Posted.begin(), Status.Posted.end(),
                       rPosted{0, "Scanning Status : File or Directory Path Is Invalid", 15}),
            1);
}

TEST_F(ScannerTest, LinksBackIntoTheTreeAreNotFollowedAgain) {
  Touch("M/a/Song.mp3");
  std::filesystem::create_directory_symlink(Dir / "M", Dir / "M/a/loop");
  std::filesystem::create_directory_symlink(Dir / "M/a", Dir / "M/b");
  Touch("Elsewhere/Linked.mp3");
  std::filesystem::create_directory_symlink(Dir / "Elsewhere", Dir / "M/c");
  Scan(Dir / "M");
  EXPECT_EQ(Entries(), (std::vector<rEntry>{{"Linked.mp3", Dir / "M/c/", ekTrack, 10001},
                                            {"Song.mp3", Dir / "M/a/", ekTrack, 10002}}));
  for (const rPosted& p : Status.Posted) {
    EXPECT_NE(p.Text, "Scanning Status : File or Directory Path Is Invalid");
  }
}

TEST_F(ScannerTest, StopKeepsWhatWasMergedAndNumbersIt) {
  for (const char* d : {"a", "b", "c", "d"}) {
    Touch(std::string("M/") + d + "/Song " + d + ".mp3");
  }
  int finds = 0;
  Search.BeforeFind = [&](const std::string&) {
    if (++finds == 4) {  // M itself, M's listing, a, b: stop before b's files are merged
      Stop = true;
    }
    return true;
  };
  Scan(Dir / "M");
  EXPECT_EQ(Entries(), (std::vector<rEntry>{{"Song a.mp3", Dir / "M/a/", ekTrack, 10001}}));
  EXPECT_EQ(LastText(), "Scanning Status : Scan Aborted, 1 Entries Added");
  EXPECT_EQ(Window.Calls, (std::vector<std::string>{"disable", "fill", "caption &Start Scan", "enable"}));
}

TEST(ScannerNames, CommonPrefixAndNamesDiverge) {
  const struct {
    std::string A, B, Common;
    bool Diverge;
  } cases[] = {
      {"Artist - Record - 01", "artist - record - 02", "Artist - Record - 0", true},
      {"Same", "SAME", "Same", false},
      {"Long name", "Long", "Long name", false},  // the other is shorter and agrees: unchanged
      {"", "abc", "", false},
      {"abc", "xbc", "", true},
  };
  for (const auto& c : cases) {
    std::string prefix = c.A;
    TScanner::CommonPrefix(prefix, c.B);
    EXPECT_EQ(prefix, c.Common) << c.A << " / " << c.B;
    EXPECT_EQ(TScanner::NamesDiverge(c.A, c.B), c.Diverge) << c.A << " / " << c.B;
  }
}

}  // namespace
}  // namespace tunorra
