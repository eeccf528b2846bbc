#include "library/Scanner.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "platform/files/PosixFileSearch.h"
#include "support/Doubles.h"
#include "support/TempDir.h"

namespace tunorra {
namespace {

using test::TTempDir;
using test::WriteFile;

using test::rStatusPost;
using test::TRecordingStatus;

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
  TFindResult Find(const std::string& pattern, int32_t attr, TSearchItems& items) override {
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
    Status.Clear();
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

  std::string LastText() const { return Status.Posts().empty() ? "" : Status.Posts().back().Text; }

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
  EXPECT_EQ(Status.Posts(),
            (std::vector<rStatusPost>{{0, "Scanning Status : Scanning Path For Music Files...", -1},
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

// Track numbers are cut off the album's name: 01 to 09 would otherwise make "... - 0" an album of its own, and
// 17 tracks two albums.
TEST_F(ScannerTest, NumberedTracksGiveOneAlbumWhateverTheirNumbers) {
  for (int i = 1; i <= 14; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "R/Artist - Record - %02d - Song %d.mp3", i, i);
    Touch(name);
  }
  for (int i = 1; i <= 17; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "S/Band - Set - %02d.mp3", i);
    Touch(name);
  }
  Scan(Dir / "R");
  Scan(Dir / "S");
  const auto entries = Entries();
  ASSERT_EQ(entries.size(), 15u + 18u);
  EXPECT_EQ(entries[0], (rEntry{"Artist - Record - ", Dir / "R/", ekAlbum, 10100}));
  for (int i = 1; i <= 14; ++i) {
    EXPECT_EQ(entries[size_t(i)].Kind, ekTrack);
    EXPECT_EQ(entries[size_t(i)].Reference, 10100 + i);
  }
  EXPECT_EQ(entries[15], (rEntry{"Band - Set - ", Dir / "S/", ekAlbum, 10200}));
  for (int i = 16; i < 33; ++i) {
    EXPECT_EQ(entries[size_t(i)].Kind, ekTrack);
  }
}

TEST_F(ScannerTest, DigitsInsideAnAlbumsNameStay) {
  for (int i = 1; i <= 6; ++i) {
    Touch("Y/Best of 1999 - " + std::to_string(i) + ".mp3");
    Touch("Y/Live 2 - Track " + std::to_string(i) + ".mp3");
  }
  Scan(Dir / "Y");
  std::vector<std::string> albums;
  for (const rEntry& e : Entries()) {
    if (e.Kind == ekAlbum) {
      albums.push_back(e.Name);
    }
  }
  EXPECT_EQ(albums, (std::vector<std::string>{"Best of 1999 - ", "Live 2 - Track "}));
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

TEST_F(ScannerTest, OneNameInThreeFoldersIsThreeEntries) {
  Touch("M/Same.mp3");
  Touch("M/a/Same.mp3");
  Touch("M/z/Same.mp3");
  Scan(Dir / "M");
  EXPECT_EQ(Entries(), (std::vector<rEntry>{{"Same.mp3", Dir / "M/", ekTrack, 10001},
                                            {"Same.mp3", Dir / "M/a/", ekTrack, 10002},
                                            {"Same.mp3", Dir / "M/z/", ekTrack, 10003}}));
  EXPECT_EQ(LastText(), "Scanning Status: Finished Scanning, 3 Entries Were Added");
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
  EXPECT_EQ(Status.Posts(),
            (std::vector<rStatusPost>{{0, "Scanning Status : Scanning Path For Music Files...", -1},
                                      {0, "Scanning Status : File or Directory Path Is Invalid", 15},
                                      {0, "Scanning Status : File or Directory Path Does Not Exist", 15}}));
  EXPECT_EQ(Window.Calls, (std::vector<std::string>{"disable", "caption &Start Scan", "enable"}));  // no refill

  // Beside a library already held, too: the path is named as invalid, not as a scan that added nothing.
  List.AddEntry("Kept.mp3", "/k/", ekTrack);
  Scan(Dir / "missing");
  EXPECT_EQ(LastText(), "Scanning Status : File or Directory Path Is Invalid");
  EXPECT_EQ(List.GetCurrent()->Reference, 10001);  // numbering covers the whole list
}

TEST_F(ScannerTest, AnEmptyPathIsRefusedAndScansNothing) {
  List.AddEntry("Kept.mp3", "/k/", ekTrack);
  Scan("");
  EXPECT_EQ(Status.Posts(), (std::vector<rStatusPost>{{0, "Scanning Status : File or Directory Path Is Invalid", 15}}));
  EXPECT_EQ(Window.Calls, (std::vector<std::string>{"caption &Start Scan", "enable"}));
  EXPECT_EQ(ScanIdle.load(), -1);
  EXPECT_EQ(Entries(), (std::vector<rEntry>{{"Kept.mp3", "/k/", ekTrack, 0}}));
}

// A player handed a FIFO or a device waits on it for ever: only regular files, or links to them, are music.
TEST_F(ScannerTest, OnlyRegularFilesAndLinksToThemAreListed) {
  const std::string m = Dir / "S/";
  Touch("S/Real.mp3");
  ASSERT_EQ(::mkfifo((m + "Pipe.mp3").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((m + "Pipe.m3u").c_str(), 0644), 0);
  std::filesystem::create_symlink(m + "Real.mp3", m + "Linked.mp3");
  std::filesystem::create_symlink(m + "nowhere.mp3", m + "Dangling.mp3");
  std::filesystem::create_symlink("/dev/null", m + "Device.mp3");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = m + "Sock.mp3";
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  Scan(m);
  ::close(sock);
  EXPECT_EQ(Entries(), (std::vector<rEntry>{{"Linked.mp3", m, ekTrack, 10001}, {"Real.mp3", m, ekTrack, 10002}}));

  for (const char* name : {"Pipe.mp3", "Device.mp3", "Dangling.mp3"}) {  // named alone, too
    Scan(m + name);
    EXPECT_EQ(List.Count(), 2) << name;
  }
}

TEST_F(ScannerTest, TrackTypesAndTheAudioFilesLeftOut) {
  for (const char* f : {"a.flac", "b.FLAC", "c.mp3", "d.ogg", "e.Opus", "f.m3u", "g.jpg", "h.txt", "i.wav", "j.oga"}) {
    Touch(std::string("T/") + f);
  }
  const std::string t = Dir / "T/";
  TScanner narrow({List, Search, Status, Window, Stop, ScanIdle});
  narrow.SetTrackTypes(TScanner::ParseTrackTypes("  .MP3\t"));
  narrow.Execute(t);
  EXPECT_EQ(Entries(), (std::vector<rEntry>{{"c.mp3", t, ekTrack, 10001}, {"f.m3u", t, ekPlaylist, 10002}}));
  EXPECT_EQ(narrow.FilesFound(), 2);
  EXPECT_EQ(narrow.SkippedAudio(),
            (std::map<std::string, int64_t>{{"flac", 2}, {"oga", 1}, {"ogg", 1}, {"opus", 1}, {"wav", 1}}));

  // By default, what MPD plays from a music folder.
  TScanner byDefault({List, Search, Status, Window, Stop, ScanIdle});
  byDefault.Execute(t);
  EXPECT_EQ(Entries(), (std::vector<rEntry>{{"a.flac", t, ekTrack, 10003},
                                            {"b.FLAC", t, ekTrack, 10004},
                                            {"c.mp3", t, ekTrack, 10001},
                                            {"d.ogg", t, ekTrack, 10005},
                                            {"e.Opus", t, ekTrack, 10006},
                                            {"f.m3u", t, ekPlaylist, 10002},
                                            {"j.oga", t, ekTrack, 10007}}));
  EXPECT_EQ(byDefault.FilesFound(), 7);
  EXPECT_EQ(byDefault.SkippedAudio(), (std::map<std::string, int64_t>{{"wav", 1}}));
}

TEST(ScannerTrackTypes, ParsedFromTheSetting) {
  using Types = std::vector<std::string>;
  const Types byDefault{"mp3", "flac", "ogg", "oga", "opus", "m4a"};
  EXPECT_EQ(TScanner::ParseTrackTypes(""), byDefault);
  EXPECT_EQ(TScanner::ParseTrackTypes(" \t "), byDefault);
  EXPECT_EQ(TScanner::ParseTrackTypes(kDefaultTrackTypes), byDefault);
  EXPECT_EQ(TScanner::ParseTrackTypes("mp3 flac"), (Types{"mp3", "flac"}));
  EXPECT_EQ(TScanner::ParseTrackTypes("FLAC .ogg flac"), (Types{"flac", "ogg"}));
}

TEST_F(ScannerTest, ReferencesNeverCollideAtTheTopOfTheRange) {
  List.AddEntry("Top.mp3", "/old/", ekTrack);
  List.SetCurrentReference(2147483647);
  List.AddEntry("Low.mp3", "/old/", ekTrack);
  List.SetCurrentReference(10001);
  List.AddEntry("Next.mp3", "/old/", ekTrack);
  List.SetCurrentReference(10002);
  List.AddEntry("Hundred.mp3", "/old/", ekTrack);
  List.SetCurrentReference(10100);
  for (int i = 1; i <= 6; ++i) {
    Touch("N/Album Name " + std::to_string(i) + ".mp3");
  }
  Touch("N/Aa.mp3");
  Scan(Dir / "N");
  std::map<std::string, int32_t> refs;
  std::set<int32_t> distinct;
  for (const rEntry& e : Entries()) {
    refs[e.Name] = e.Reference;
    distinct.insert(e.Reference);
  }
  EXPECT_EQ(distinct.size(), refs.size());
  EXPECT_EQ(refs["Aa.mp3"], 10003);       // the lowest free reference
  EXPECT_EQ(refs["Album Name "], 10200);  // the next free hundred: 10100 is taken
  EXPECT_EQ(refs["Album Name 1.mp3"], 10201);
  EXPECT_EQ(refs["Top.mp3"], 2147483647);  // kept
}

TEST_F(ScannerTest, NumberingThatRunsOverTheTopGoesOnFromTheLowestFreeReference) {
  List.AddEntry("Near.mp3", "/old/", ekTrack);
  List.SetCurrentReference(2147483637);
  List.AddEntry("Low.mp3", "/old/", ekTrack);
  List.SetCurrentReference(10001);
  Touch("M/Aa.mp3");
  for (int i = 1; i <= 6; ++i) {
    Touch("M/Zz Album " + std::to_string(i) + ".mp3");
  }
  Scan(Dir / "M");
  std::map<std::string, int32_t> refs;
  std::set<int32_t> distinct;
  for (const rEntry& e : Entries()) {
    refs[e.Name] = e.Reference;
    distinct.insert(e.Reference);
    EXPECT_GE(e.Reference, 10001) << e;
  }
  EXPECT_EQ(distinct.size(), refs.size());
  EXPECT_EQ(refs["Aa.mp3"], 2147483638);
  EXPECT_EQ(refs["Zz Album "], 10100);  // 2147483700 is beyond the range: the first free hundred from the bottom
  EXPECT_EQ(refs["Zz Album 1.mp3"], 10101);
}

TEST_F(ScannerTest, TheClosingTextSaysOnceWhenReferencesNeedMoreDigits) {
  List.AddEntry("Old.mp3", "/old/", ekTrack);
  List.SetCurrentReference(99998);
  for (const char* f : {"A.mp3", "B.mp3", "C.mp3"}) {
    Touch(std::string("D/") + f);
  }
  Scan(Dir / "D");
  EXPECT_EQ(LastText(), "Scanning Status: Finished Scanning, 3 Entries Were Added - References Now Need 6 Digits");

  Touch("E/F.mp3");
  TScanner scanner({List, Search, Status, Window, Stop, ScanIdle});
  scanner.SetReferenceDigits(6);  // the handset types six: nothing to say
  scanner.Execute(Dir / "E");
  EXPECT_EQ(LastText(), "Scanning Status: Finished Scanning, 1 Entries Were Added");

  Scan(Dir / "D");  // numbers nothing: nothing to say
  EXPECT_EQ(LastText(), "Scanning Status: Finished Scanning, 0 Entries Were Added");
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
  const std::vector<rStatusPost> posts = Status.Posts();
  EXPECT_EQ(
      std::count(posts.begin(), posts.end(), rStatusPost{0, "Scanning Status : File or Directory Path Is Invalid", 15}),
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
  for (const rStatusPost& p : Status.Posts()) {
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

// A whole tree merged at once leaves what merging its folders one at a time leaves: a scan of each album folder
// on its own (few entries, merged one by one) against one scan of the tree (merged in bulk), on random names with
// "The " in any case, names that differ only in letter case (several of them in one folder), the same names in
// several folders, albums, playlists and UTF-8; and the same tree merged in many small batches.
TEST_F(ScannerTest, ATreeScannedWholeEqualsItsFoldersScannedOneByOne) {
  std::mt19937 rng(77);
  const std::vector<std::string> words = {
      "The ", "the ", "Band - Live - ", "band - live - ", "Caf\xC3\xA9 ", "CAF\xC3\x89 ", "Zed ", "a", "A", "01 ", "b"};
  std::vector<std::string> folders;
  for (int artist = 0; artist < 12; ++artist) {
    for (int album = 0; album < 4; ++album) {
      const std::string folder = "T/" + words[rng() % words.size()] + std::to_string(artist) + "/" +
                                 words[rng() % words.size()] + std::to_string(album);
      folders.push_back(folder);
      for (int track = 0, n = 3 + int(rng() % 8); track < n; ++track) {
        std::string name;
        for (int w = 0, k = 1 + int(rng() % 3); w < k; ++w) {
          name += words[rng() % words.size()];
        }
        Touch(folder + "/" + name + (rng() % 6 == 0 ? ".m3u" : (rng() % 2 == 0 ? ".mp3" : ".MP3")));
      }
    }
  }
  // The folders in the scan's own order: by CompareText, ties in byte order, a folder's subfolders before it.
  auto less = [](const std::string& a, const std::string& b) {
    const int c = CompareText(a, b);
    return c != 0 ? c < 0 : a < b;
  };
  std::map<std::string, std::vector<std::string>, decltype(less)> byArtist(less);
  for (const std::string& f : folders) {
    const size_t slash = f.rfind('/');
    byArtist[f.substr(2, slash - 2)].push_back(f.substr(slash + 1));
  }
  for (auto& [artist, albums] : byArtist) {
    std::sort(albums.begin(), albums.end(), less);
    albums.erase(std::unique(albums.begin(), albums.end()), albums.end());
    for (const std::string& album : albums) {
      Scan(Dir / ("T/" + artist + "/" + album));
    }
  }
  std::vector<rEntry> oneByOne = Entries();
  TLists whole;
  TScanner({whole, Search, Status, Window, Stop, ScanIdle}).Execute(Dir / "T");
  ASSERT_GT(whole.Count(), 64);  // enough to be merged in bulk
  std::vector<rEntry> bulk;
  for (bool ok = whole.GotoFirst(); ok; ok = whole.GotoNext()) {
    const Block* e = whole.GetCurrent();
    bulk.push_back({e->Name, e->Path, e->Kind, 0});
  }
  for (rEntry& e : oneByOne) {
    e.Reference = 0;  // each scan numbered its own
  }
  EXPECT_EQ(bulk, oneByOne);

  // In many batches, each merged on its own thread while the scan stages the next, the list is the same.
  TLists batched;
  TScanner scanner({batched, Search, Status, Window, Stop, ScanIdle});
  scanner.SetBatchSize(64);  // the least that merges in bulk
  scanner.Execute(Dir / "T");
  std::vector<rEntry> inBatches;
  for (bool ok = batched.GotoFirst(); ok; ok = batched.GotoNext()) {
    const Block* e = batched.GetCurrent();
    inBatches.push_back({e->Name, e->Path, e->Kind, 0});
  }
  ASSERT_GT(inBatches.size(), 2u * 64u);
  EXPECT_EQ(inBatches, oneByOne);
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
