#include "tools/LibraryTool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "library/DisplayName.h"
#include "library/EntryLine.h"
#include "library/ReferencesFile.h"
#include "library/Report.h"
#include "platform/tags/TagFiles.h"
#include "support/TempDir.h"
#include "util/FileLock.h"

namespace tunorra {
namespace {

using test::ReadFile;
using test::TTempDir;
using test::WriteFile;

struct rRun {
  int Status;
  std::string Out;
  std::string Err;
};

std::string Capture(const std::string& command, int& status) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
    out.append(buf, n);
  }
  status = WEXITSTATUS(::pclose(p));
  return out;
}

class LibraryToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every default location lives in the test's folder.
    ::setenv("HOME", Dir.Path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (Dir / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (Dir / "data").c_str(), 1);
    for (const char* title : {"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot"}) {
      WriteFile(Dir / (std::string("music/Band - Live - ") + title + ".mp3"), "");
    }
    WriteFile(Dir / "music/Party.m3u", "");
  }

  rRun Run(std::vector<std::string> args) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = RunLibraryTool(args, out, err);
    return {status, out.str(), err.str()};
  }

  TTempDir Dir;
};

TEST_F(LibraryToolTest, ScanListAndReportThroughOneReferencesFile) {
  const std::string refs = Dir / "lib.trf";
  rRun r = Run({"scan", "--refs", refs, Dir / "music", Dir / "missing"});
  EXPECT_EQ(r.Status, 3) << r.Err;  // one path found nothing; what the other found is saved all the same
  EXPECT_EQ(r.Out,
            "Scanning Status: Finished Scanning, 8 Entries Were Added\n"
            "Scanning Status : File or Directory Path Is Invalid\n");
  EXPECT_EQ(r.Err,
            "tunorra-library: Scanning Status : File or Directory Path Is Invalid\n"
            "tunorra-library: " +
                Dir / "missing" + ": no tracks or playlists found\n");

  r = Run({"list", "--refs=" + refs});
  EXPECT_EQ(r.Status, 0);
  const std::string m = Dir / "music/";
  std::string expect = "10100  Album     Band - Live  " + m + "Band - Live - \n";
  int ref = 10101;
  for (const char* title : {"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot"}) {
    expect +=
        std::to_string(ref++) + "  Track     Band - Live - " + title + "  " + m + "Band - Live - " + title + ".mp3\n";
  }
  expect += "10201  Playlist  Party (Play List)  " + m + "Party.m3u\n";  // after the album's hundred
  EXPECT_EQ(r.Out, expect);

  // A second scan loads the file first: nothing new, references kept.
  r = Run({"scan", "--refs", refs, Dir / "music/"});
  EXPECT_EQ(r.Out, "Scanning Status: Finished Scanning, 0 Entries Were Added\n");

  r = Run({"report", "--refs", refs, "--out", Dir / "report.txt"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  const std::string report = ReadFile(Dir / "report.txt");
  EXPECT_EQ(report.substr(0, 35), "Type\tReference\tName\tReal Name\tPath\r");
  EXPECT_NE(report.find("Playlist\t10201\tParty (Play List)\tParty.m3u\t" + m + "\r"), std::string::npos);
}

TEST_F(LibraryToolTest, RelativePathsAreStoredAbsolute) {
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(Dir / "music");
  rRun r = Run({"scan", "--refs", Dir / "lib.trf", "."});
  std::filesystem::current_path(cwd);
  EXPECT_EQ(r.Out, "Scanning Status: Finished Scanning, 8 Entries Were Added\n");
  r = Run({"list", "--refs", Dir / "lib.trf"});
  EXPECT_NE(r.Out.find("  " + Dir / "music/Party.m3u\n"), std::string::npos) << r.Out;
}

TEST_F(LibraryToolTest, DefaultsComeFromTheSettingsThenTheDataFolder) {
  rRun r = Run({"scan", Dir / "music/Party.m3u"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(std::filesystem::exists(Dir / "data/tunorra/Tunorra.trf"));

  WriteFile(Dir / "config/tunorra/Tunorra.reg",
            "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Zarvik Technology Ltd\\Tunorra]\r\n"
            "\"Reference File\"=\"" +
                Dir / "set.trf" + "\"\r\n");
  r = Run({"scan", Dir / "music"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  TLists list;
  ASSERT_TRUE(LoadReferences(list, Dir / "set.trf"));
  EXPECT_EQ(list.Count(), 8);

  std::filesystem::create_directories(Dir / "Desktop");
  r = Run({"report"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(ReadFile(Dir / "Desktop/Albums & Tracks.txt").find("Party.m3u"), std::string::npos);
}

// The first scan after the window's first run, which wrote settings naming the file in a folder not made yet, and
// a --refs in folders that do not exist: the real program makes the folder, whoever names the file.
TEST_F(LibraryToolTest, FirstScanMakesTheReferencesFilesFolder) {
  const std::string named = Dir / "data/tunorra/Tunorra.trf";
  WriteFile(Dir / "config/tunorra/Tunorra.reg",
            "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Zarvik Technology Ltd\\Tunorra]\r\n"
            "\"Reference File\"=\"" +
                named + "\"\r\n");
  const std::string given = Dir / "new/deeper/lib.trf";
  for (const auto& [options, file] :
       std::vector<std::pair<std::string, std::string>>{{"", named}, {"--refs '" + given + "' ", given}}) {
    ASSERT_FALSE(std::filesystem::exists(std::filesystem::path(file).parent_path())) << file;
    int status = -1;
    const std::string err = Capture(
        std::string(TUNORRA_LIBRARY_BINARY) + " scan " + options + "'" + Dir / "music" + "' 2>&1 >/dev/null", status);
    EXPECT_EQ(status, 0) << err;
    TLists list;
    ASSERT_TRUE(LoadReferences(list, file)) << file;
    EXPECT_EQ(list.Count(), 8);
  }
}

TEST_F(LibraryToolTest, BrokenOrUnwritableReferencesFileFailsAndIsLeftAlone) {
  const std::string cut = Dir / "cut.trf";
  const std::string bytes = ReferencesHeader + std::string("\x02\0\0\0\x05\0\0\0A.m", 11);
  WriteFile(cut, bytes);
  for (const std::string command : {"scan", "list", "report"}) {
    std::vector<std::string> args = {command, "--refs", cut};
    if (command == "scan") {
      args.push_back(Dir / "music");
    }
    if (command == "report") {
      args.insert(args.end(), {"--out", Dir / "r.txt"});
    }
    const rRun r = Run(args);
    EXPECT_EQ(r.Status, 1) << command;
    EXPECT_EQ(r.Err, "tunorra-library: " + cut + ": Stream read error\n") << command;
    EXPECT_EQ(ReadFile(cut), bytes) << command;
  }
  EXPECT_FALSE(std::filesystem::exists(Dir / "r.txt"));

  WriteFile(Dir / "file", "x");
  const rRun r = Run({"scan", "--refs", Dir / "file/lib.trf", Dir / "music"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
  EXPECT_NE(r.Err.find("file/lib.trf"), std::string::npos) << r.Err;
}

TEST_F(LibraryToolTest, PathsThatFindNothingAreNamedAndExit3) {
  WriteFile(Dir / "pictures/cover.jpg", "");
  const std::string refs = Dir / "new.trf";
  rRun r = Run({"scan", "--refs", refs, Dir / "missing", "", Dir / "pictures"});
  EXPECT_EQ(r.Status, 3);
  EXPECT_NE(r.Err.find("tunorra-library: " + Dir / "missing" + ": no tracks or playlists found\n"), std::string::npos)
      << r.Err;
  EXPECT_NE(r.Err.find("tunorra-library: (empty path): no tracks or playlists found\n"), std::string::npos);
  EXPECT_NE(r.Err.find("tunorra-library: " + Dir / "pictures" + ": no tracks or playlists found\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(refs));  // nothing found at all: no references file made

  // The empty path is refused as the window refuses it, and never lists the file system.
  EXPECT_EQ(r.Out,
            "Scanning Status : File or Directory Path Does Not Exist\n"
            "Scanning Status : File or Directory Path Is Invalid\n"
            "Scanning Status : File or Directory Path Does Not Exist\n");
}

TEST_F(LibraryToolTest, OtherAudioTypesAreCountedAndTakenWithTypes) {
  for (const char* f : {"Song.flac", "Other.FLAC", "Tune.ogg", "Plain.mp3", "notes.txt"}) {
    WriteFile(Dir / ("mixed/" + std::string(f)), "");
  }
  const std::string refs = Dir / "mixed.trf";
  // By default, every type MPD plays from a music folder.
  rRun r = Run({"scan", "--refs", Dir / "all.trf", Dir / "mixed"});
  EXPECT_EQ(r.Out, "Scanning Status: Finished Scanning, 4 Entries Were Added\n");
  r = Run({"scan", "--refs", refs, "--types", "mp3", Dir / "mixed"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out,
            "Scanning Status: Finished Scanning, 1 Entries Were Added\n"
            "Skipped audio files that are not track types: 2 flac, 1 ogg (scan them with --types \"mp3 flac ogg\")\n");

  r = Run({"scan", "--refs", refs, "--types", "mp3 flac", Dir / "mixed"});
  EXPECT_EQ(r.Out,
            "Scanning Status: Finished Scanning, 2 Entries Were Added\n"
            "Skipped audio files that are not track types: 1 ogg (scan them with --types \"mp3 flac ogg\")\n");
  r = Run({"list", "--refs", refs});
  const std::string m = Dir / "mixed/";
  EXPECT_EQ(r.Out, "10002  Track     Other  " + m + "Other.FLAC\n" + "10001  Track     Plain  " + m + "Plain.mp3\n" +
                       "10003  Track     Song  " + m + "Song.flac\n");

  // The "Track Types" setting when --types is not given.
  WriteFile(Dir / "config/tunorra/Tunorra.reg",
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Zarvik Technology Ltd\\Tunorra]\n"
            "\"Track Types\"=\"ogg\"\n");
  r = Run({"scan", "--refs", refs, Dir / "mixed"});
  EXPECT_EQ(r.Out,
            "Scanning Status: Finished Scanning, 1 Entries Were Added\n"
            "Skipped audio files that are not track types: 2 flac, 1 mp3 (scan them with --types \"ogg flac mp3\")\n");

  for (const char* bad : {"", " . "}) {
    EXPECT_EQ(Run({"scan", "--types", bad, Dir / "mixed"}).Status, 2) << bad;
  }
  EXPECT_EQ(Run({"list", "--types", "flac"}).Status, 2);
}

TEST_F(LibraryToolTest, WiderReferencesStayRightAlignedInTheList) {
  TLists list;
  list.AddEntry("A.mp3", "/m/", ekTrack)->Reference = 1234567;
  list.AddEntry("B.mp3", "/m/", ekTrack)->Reference = 10001;
  ASSERT_TRUE(SaveReferences(list, Dir / "wide.trf"));
  const rRun r = Run({"list", "--refs", Dir / "wide.trf"});
  EXPECT_EQ(r.Out, "1234567  Track     A  /m/A.mp3\n  10001  Track     B  /m/B.mp3\n");
}

// Tracks of one file name in two folder albums are told apart by their albums' names; prune, which lists no
// track beside its album either, names a folder album by its folders too.
TEST_F(LibraryToolTest, TheListNamesAFolderAlbumsTracksAfterTheirAlbum) {
  const std::string echo = Dir / "m/Nova Lights/Midnight Echo/";
  const std::string solo = Dir / "m/Solo/";
  TLists list;
  list.AddEntry("", echo, ekAlbum)->Reference = 10100;
  list.AddEntry("01 - Intro.mp3", echo, ekTrack)->Reference = 10101;
  list.AddEntry("", solo, ekAlbum)->Reference = 10200;
  list.AddEntry("01 - Intro.mp3", solo, ekTrack)->Reference = 10201;
  list.AddEntry("The Song.mp3", Dir / "m/", ekTrack)->Reference = 10001;
  ASSERT_TRUE(SaveReferences(list, Dir / "albums.trf"));
  const rRun r = Run({"list", "--refs", Dir / "albums.trf"});
  std::string expected;
  for (const std::string& line :
       {"10100  Album     Nova Lights - Midnight Echo  " + echo, "10200  Album     Solo  " + solo,
        "10101  Track     Nova Lights - Midnight Echo - 01 - Intro  " + echo + "01 - Intro.mp3",
        "10201  Track     Solo - 01 - Intro  " + solo + "01 - Intro.mp3",
        "10001  Track     Song  " + Dir / "m/The Song.mp3"}) {
    expected += line + "\n";
  }
  EXPECT_EQ(r.Out, expected) << r.Err;
  const rRun pruned = Run({"prune", "--dry-run", "--refs", Dir / "albums.trf"});  // none of the files is there
  EXPECT_NE(pruned.Out.find("would remove 10100  Album     Nova Lights - Midnight Echo  " + echo + "\n"),
            std::string::npos)
      << pruned.Out;
  EXPECT_NE(pruned.Out.find("would remove 10201  Track     01 - Intro  " + solo + "01 - Intro.mp3\n"),
            std::string::npos)
      << pruned.Out;
}

// A scan of one folder leaves the rest of a tagged library as a scan of the whole would, and the list still names
// the folders left out by their tags.
TEST_F(LibraryToolTest, AScanOfOneFolderKeepsTheTaggedRestAsAWholeScanWould) {
  const std::string music = Dir / "tagged/";
  const auto make = [&](const std::string& file, const char* title, const char* album, const char* track) {
    std::filesystem::create_directories(std::filesystem::path(music + file).parent_path());
    return test::MakeSilence(music + file) &&
           test::RunTool({"id3v2", "-t", title, "-a", "Band", "-A", album, "-T", track, music + file});
  };
  ASSERT_TRUE(make("a/x.mp3", "Morning", "Early", "2"));
  ASSERT_TRUE(make("a/y.mp3", "Dawn", "Early", "1"));
  ASSERT_TRUE(make("b/z.mp3", "Night", "Late", "1"));
  const std::string part = Dir / "part.trf";
  const std::string whole = Dir / "whole.trf";
  ASSERT_EQ(Run({"scan", "--refs", part, music}).Status, 0);
  std::filesystem::copy_file(part, whole);
  std::filesystem::copy_file(Dir / "part.tags.sqlite", Dir / "whole.tags.sqlite");
  ASSERT_TRUE(make("b/w.mp3", "Dusk", "Late", "2"));
  const rRun one = Run({"scan", "--refs", part, music + "b"});
  ASSERT_EQ(one.Status, 0) << one.Err;
  ASSERT_EQ(Run({"scan", "--refs", whole, music}).Status, 0);
  EXPECT_EQ(ReadFile(part), ReadFile(whole));
  const rRun listed = Run({"list", "--refs", part});
  for (const char* name : {"Band - Early - 01 - Dawn", "Band - Early - 02 - Morning", "Band - Late - 02 - Dusk"}) {
    EXPECT_NE(listed.Out.find(name), std::string::npos) << name << "\n" << listed.Out;
  }
}

// The folder too deep for the system to open is named on standard error.
TEST_F(LibraryToolTest, AFolderBeyondThePathLimitIsNamed) {
  std::filesystem::create_directories(Dir / "deep");
  // 45 levels of 97 bytes, beyond 4,096: made one level at a time relative to the last.
  const std::string level(96, 'd');
  int fd = ::open((Dir / "deep").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 45; ++i) {
    ASSERT_EQ(::mkdirat(fd, level.c_str(), 0755), 0);
    const int next = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  ::close(fd);
  WriteFile(Dir / "deep/Top.mp3", "");
  const rRun r = Run({"scan", "--refs", Dir / "deep.trf", Dir / "deep"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  const std::string head = "tunorra-library: Scanning Status : File or Directory Path Is Invalid : " + Dir / "deep/";
  EXPECT_EQ(r.Err.rfind(head, 0), 0u) << r.Err.substr(0, 300);
  EXPECT_EQ(std::system(("rm -rf '" + Dir / "deep" + "'").c_str()), 0);
}

TEST_F(LibraryToolTest, AFileNotOursEndsEveryCommandAndIsLeftAlone) {
  std::string header = ReferencesHeader;
  header[3] = 'X';
  ASSERT_EQ(::mkfifo((Dir / "fifo.trf").c_str(), 0600), 0);
  const struct {
    std::string File;
    std::string Bytes;
    std::string Reason;
  } files[] = {
      {Dir / "other.trf", header + std::string("\1\0\0\0", 4), "not a Tunorra references file"},
      {Dir / "zero.trf", ReferencesHeader + std::string(4, '\0') + "tail", "not a Tunorra references file"},
      {Dir / "fifo.trf", "", "not a regular file"},
  };
  for (const auto& f : files) {
    if (!f.Bytes.empty()) {
      WriteFile(f.File, f.Bytes);
    }
    for (const std::string command : {"scan", "list", "report", "prune", "play"}) {
      std::vector<std::string> args = {command, "--refs", f.File};
      if (command == "scan") {
        args.push_back(Dir / "music");
      }
      if (command == "report") {
        args.insert(args.end(), {"--out", Dir / "r.txt"});
      }
      if (command == "play") {
        args.push_back("10001");
      }
      const rRun r = Run(args);
      EXPECT_EQ(r.Status, 1) << command << " " << f.File;
      // The writers refuse a FIFO before they load it, as a save target.
      const bool writer = command == "scan" || command == "prune";
      const std::string expect = f.Bytes.empty() && writer
                                     ? "cannot write " + f.File + ": it is a FIFO, not a regular file"
                                     : f.File + ": " + f.Reason;
      EXPECT_EQ(r.Err, "tunorra-library: " + expect + "\n") << command;
      if (!f.Bytes.empty()) {
        EXPECT_EQ(ReadFile(f.File), f.Bytes) << command;
      }
    }
  }
  EXPECT_FALSE(std::filesystem::exists(Dir / "r.txt"));

  // A link to nothing is refused before the scan begins, and stays a link.
  std::filesystem::create_symlink(Dir / "nowhere.trf", Dir / "dangling.trf");
  const rRun r = Run({"scan", "--refs", Dir / "dangling.trf", Dir / "music"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, "tunorra-library: cannot write " + Dir / "dangling.trf" + ": the symbolic link points at nothing\n");
  EXPECT_TRUE(std::filesystem::is_symlink(Dir / "dangling.trf"));
  EXPECT_FALSE(std::filesystem::exists(Dir / "nowhere.trf"));
}

TEST_F(LibraryToolTest, AMissingReferencesFileIsAnErrorExceptForScan) {
  const std::string refs = Dir / "none.trf";
  for (const std::string command : {"list", "report", "prune"}) {
    std::vector<std::string> args = {command, "--refs", refs};
    if (command == "report") {
      args.insert(args.end(), {"--out", Dir / "r.txt"});
    }
    const rRun r = Run(args);
    EXPECT_EQ(r.Status, 1) << command;
    EXPECT_EQ(r.Out, "") << command;
    EXPECT_EQ(r.Err, "tunorra-library: " + refs + ": no such references file\n") << command;
  }
  EXPECT_FALSE(std::filesystem::exists(Dir / "r.txt"));
  EXPECT_FALSE(std::filesystem::exists(refs));
  EXPECT_EQ(Run({"scan", "--refs", refs, Dir / "music"}).Status, 0);
}

TEST_F(LibraryToolTest, ReportOutIsNeverTheLibraryAndStreamsAreWrittenInto) {
  const std::string refs = Dir / "lib.trf";
  ASSERT_EQ(Run({"scan", "--refs", refs, Dir / "music"}).Status, 0);
  const std::string library = ReadFile(refs);
  std::filesystem::create_symlink(refs, Dir / "alias.trf");
  for (const std::string& out : {refs, Dir / "alias.trf", Dir.Path() + "/./lib.trf"}) {
    const rRun r = Run({"report", "--refs", refs, "--out", out});
    EXPECT_EQ(r.Status, 1) << out;
    EXPECT_EQ(r.Err, "tunorra-library: cannot write " + out + ": it is the references file itself\n");
  }
  EXPECT_EQ(ReadFile(refs), library);

  std::filesystem::create_symlink(Dir / "nowhere.txt", Dir / "dangling.txt");
  rRun r = Run({"report", "--refs", refs, "--out", Dir / "dangling.txt"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "tunorra-library: cannot write " + Dir / "dangling.txt" + ": the symbolic link points at nothing\n");
  EXPECT_TRUE(std::filesystem::is_symlink(Dir / "dangling.txt"));

  // A pipe, as `--out /dev/stdout | less` gives.
  int status = -1;
  const std::string piped =
      Capture(std::string(TUNORRA_LIBRARY_BINARY) + " report --refs '" + refs + "' --out /dev/stdout", status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(piped.substr(0, 35), "Type\tReference\tName\tReal Name\tPath\r");
  EXPECT_NE(piped.find("Party.m3u"), std::string::npos);
}

TEST_F(LibraryToolTest, ListShowsControlCharactersAsQuestionMarks) {
  WriteFile(Dir / "odd/\x1b]2;pwned\x07.mp3", "");
  const std::string refs = Dir / "lib.trf";
  ASSERT_EQ(Run({"scan", "--refs", refs, Dir / "odd"}).Status, 0);
  const rRun r = Run({"list", "--refs", refs});
  EXPECT_EQ(r.Out, "10001  Track     ?]2;pwned?  " + Dir / "odd/?]2;pwned?.mp3\n");
}

// Every byte value at every place of long and short names, and references of any sign and width: each line is
// the reference right-aligned, the kind, the display name and the full path, as PrintableField writes them.
TEST_F(LibraryToolTest, ListLinesShowEveryByteAsPrintableFieldDoes) {
  TLists list;
  std::vector<const Block*> entries;
  int32_t serial = 0;
  for (int b = 0; b < 256; ++b) {
    for (const size_t at : {size_t(0), size_t(5), size_t(8), size_t(13), size_t(23)}) {
      std::string name = "Serial " + std::to_string(serial) + " with some more text.mp3";
      name[7 + std::to_string(serial).size() + at % 20] = char(b);
      Block* e = list.AddEntry(name, "/m/\t" + std::string(1, char(b)) + "/", TEntryKind(serial % 3));
      e->Reference = serial % 7 == 0 ? -serial : serial * 997;
      ++serial;
    }
  }
  ASSERT_TRUE(SaveReferences(list, Dir / "bytes.trf"));
  const int width = ReferenceColumnWidth(list);
  std::string expected;
  for (bool ok = list.GotoFirst(); ok; ok = list.GotoNext()) {
    const Block& e = *list.GetCurrent();
    std::string display = StripThe(e.Name);
    DisplayName(display, e.Kind);
    char head[64];
    std::snprintf(head, sizeof head, "%*d  %-8s  ", width, e.Reference,
                  e.Kind == ekAlbum ? "Album" : (e.Kind == ekPlaylist ? "Playlist" : "Track"));
    expected += head + PrintableField(display) + "  " + PrintableField(e.Path + e.Name) + "\n";
  }
  EXPECT_EQ(Run({"list", "--refs", Dir / "bytes.trf"}).Out, expected);
}

// A library of many thousand lines is listed in pieces made on several threads: the output is every line in list
// order, each as the listing's own functions make it, and the JSON lines come in the same order.
TEST_F(LibraryToolTest, ALargeListIsEveryLineInOrderWhateverThreadMadeIt) {
  TLists list;
  int32_t reference = 10000;
  for (int album = 0; album < 2500; ++album) {
    const std::string folder =
        Dir / ("m/Artist " + std::to_string(album % 40) + "/Album " + std::to_string(album) + "/");
    list.AddEntry("", folder, ekAlbum)->Reference = reference++;
    for (int track = 1; track <= 24; ++track) {
      char name[48];
      std::snprintf(name, sizeof name, "%02d - Song %d.mp3", track, (album * 37 + track) % 1000);
      list.AddEntry(name, folder, ekTrack)->Reference = reference++;
    }
  }
  ASSERT_GT(list.Count(), 60000);
  ASSERT_TRUE(SaveReferences(list, Dir / "large.trf"));
  const int width = ReferenceColumnWidth(list);
  const TNaming naming = TNaming::WithAlbumsOf(list);
  std::string expected;
  std::vector<int32_t> order;
  for (bool ok = list.GotoFirst(); ok; ok = list.GotoNext()) {
    AppendEntryLine(expected, *list.GetCurrent(), width, naming);
    expected += '\n';
    order.push_back(list.GetCurrent()->Reference);
  }
  const rRun lines = Run({"list", "--refs", Dir / "large.trf"});
  ASSERT_EQ(lines.Status, 0) << lines.Err;
  EXPECT_TRUE(lines.Out == expected) << "the listing differs from the lines made one by one";

  const rRun json = Run({"list", "--json", "--refs", Dir / "large.trf"});
  ASSERT_EQ(json.Status, 0) << json.Err;
  std::vector<int32_t> listed;
  std::istringstream in(json.Out);
  for (std::string line; std::getline(in, line);) {
    listed.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object()["reference"].toInt());
  }
  EXPECT_EQ(listed, order);
}

TEST_F(LibraryToolTest, PruneRemovesWhatIsGoneAndKeepsEveryOtherReference) {
  const std::string refs = Dir / "lib.trf";
  const std::string m = Dir / "music/";
  for (const char* title : {"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot"}) {
    WriteFile(Dir / (std::string("gone/Old - Album - ") + title + ".mp3"), "");
  }
  ASSERT_EQ(Run({"scan", "--refs", refs, Dir / "music", Dir / "gone"}).Status, 0);
  std::filesystem::remove_all(Dir / "gone");
  std::filesystem::remove(m + "Band - Live - Echo.mp3");
  const std::string before = ReadFile(refs);
  const std::string listed = Run({"list", "--refs", refs}).Out;

  rRun r = Run({"prune", "--refs", refs, "--dry-run"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(ReadFile(refs), before);
  EXPECT_NE(r.Out.find("would remove 10105  Track     Band - Live - Echo  " + m + "Band - Live - Echo.mp3\n"),
            std::string::npos)
      << r.Out;
  EXPECT_NE(r.Out.find("8 entries would be removed, 7 kept\n"), std::string::npos) << r.Out;

  r = Run({"prune", "--refs", refs});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Out.find("removed 10300  Album     Old - Album  " + Dir / "gone/Old - Album - \n"), std::string::npos)
      << r.Out;
  EXPECT_NE(r.Out.find("8 entries removed, 7 kept\n"), std::string::npos) << r.Out;
  // What is left is every other line of the list as it was, references unchanged.
  std::string expect;
  std::istringstream lines(listed);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("/gone/") == std::string::npos && line.find("Echo") == std::string::npos) {
      expect += line + "\n";
    }
  }
  EXPECT_EQ(Run({"list", "--refs", refs}).Out, expect);
  EXPECT_EQ(Run({"prune", "--refs", refs}).Out, "0 entries removed, 7 kept\n");
}

// Only a file known to be gone (ENOENT, ENOTDIR) removes its entry; a folder that cannot be looked at for any other
// reason keeps every entry in it. As root no permission bit refuses a look, so the folders that cannot be looked at
// are a symbolic link that leads to itself (ELOOP) and a name longer than the file system takes (ENAMETOOLONG).
TEST_F(LibraryToolTest, PruneKeepsEntriesWhoseFolderCannotBeLookedAtBesideThoseReallyGone) {
  const std::string loop = Dir / "loop";
  std::filesystem::create_directory_symlink(loop, loop);
  std::filesystem::create_directories(Dir / "emptied");
  struct rFolder {
    std::string Path;
    bool Kept;
    int Errno;  // what a look at a file in it fails with
  };
  const rFolder folders[] = {
      {loop + "/", true, ELOOP},
      {Dir / (std::string(300, 'n') + "/"), true, ENAMETOOLONG},
      {Dir / "removed/", false, ENOENT},           // the folder itself is gone
      {Dir / "music/Party.m3u/", false, ENOTDIR},  // a file where the folder was
      {Dir / "emptied/", false, ENOENT},           // the folder is there, its files are gone
  };
  const struct {
    const char* Name;
    TEntryKind Kind;
  } entries[] = {
      {"Song.mp3", ekTrack}, {"Mix.m3u", ekPlaylist}, {"Band - Record - ", ekAlbum}, {"", ekAlbum},  // folder album
  };
  TLists list;
  std::set<int32_t> kept = {10001};
  list.AddEntry("Party.m3u", Dir / "music/", ekPlaylist)->Reference = 10001;  // there all along
  int32_t reference = 10100;
  for (const rFolder& f : folders) {
    struct stat st {};
    ASSERT_NE(::stat((f.Path + "Song.mp3").c_str(), &st), 0) << f.Path;
    ASSERT_EQ(errno, f.Errno) << f.Path;
    for (const auto& e : entries) {
      Block* added = list.AddEntry(e.Name, f.Path, e.Kind);
      added->Reference = ++reference;
      if (f.Kept) {
        kept.insert(reference);
      }
    }
  }
  const std::string refs = Dir / "lib.trf";
  ASSERT_TRUE(SaveReferences(list, refs));

  const rRun r = Run({"prune", "--refs", refs});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Out.find("12 entries removed, 9 kept\n"), std::string::npos) << r.Out;
  for (const rFolder& f : folders) {
    EXPECT_EQ(r.Out.find(f.Path) == std::string::npos, f.Kept) << f.Path << "\n" << r.Out;
  }
  TLists after;
  ASSERT_EQ(LoadReferences(after, refs).Status, TLoadStatus::lsLoaded);
  std::set<int32_t> left;
  for (bool more = after.GotoFirst(); more; more = after.GotoNext()) {
    left.insert(after.GetCurrent()->Reference);
  }
  EXPECT_EQ(left, kept);
}

TEST_F(LibraryToolTest, AWriterWaitsWhileAnotherHoldsTheLock) {
  const std::string refs = Dir / "lib.trf";
  TFileLock other;
  ASSERT_TRUE(other.Lock(refs, 0));
  std::atomic<bool> done{false};
  rRun r;
  std::thread scan([&] {
    r = Run({"scan", "--refs", refs, Dir / "music"});
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done.load()) << "the scan did not wait for the lock";
  EXPECT_FALSE(std::filesystem::exists(refs));
  other.Unlock();
  scan.join();
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(std::filesystem::exists(refs));
}

TEST_F(LibraryToolTest, TwoScansAtOnceLoseNothing) {
  for (int i = 0; i < 30; ++i) {
    WriteFile(Dir / ("one/Track " + std::to_string(i) + ".mp3"), "");
    WriteFile(Dir / ("two/Song " + std::to_string(i) + ".mp3"), "");
  }
  ASSERT_EQ(Run({"scan", "--refs", Dir / "serial.trf", Dir / "one", Dir / "two"}).Status, 0);
  TLists serial;
  LoadReferences(serial, Dir / "serial.trf");
  const int32_t expected = serial.Count();
  const std::string bin = TUNORRA_LIBRARY_BINARY;
  for (int round = 0; round < 5; ++round) {
    const std::string refs = Dir / ("lib" + std::to_string(round) + ".trf");
    int status = -1;
    Capture("(" + bin + " scan --refs '" + refs + "' '" + Dir / "one" + "' >/dev/null & " + bin + " scan --refs '" +
                refs + "' '" + Dir / "two" + "' >/dev/null & wait)",
            status);
    TLists list;
    ASSERT_EQ(LoadReferences(list, refs).Status, TLoadStatus::lsLoaded);
    EXPECT_EQ(list.Count(), expected) << "round " << round;
    std::set<int32_t> references;
    if (list.GotoFirst()) {
      do {
        references.insert(list.GetCurrent()->Reference);
      } while (list.GotoNext());
    }
    EXPECT_EQ(int32_t(references.size()), expected) << "round " << round << ": references shared";
  }
}

TEST_F(LibraryToolTest, UsageErrors) {
  for (const auto& args : std::vector<std::vector<std::string>>{{},
                                                                {"frobnicate"},
                                                                {"scan"},
                                                                {"list", "extra"},
                                                                {"list", "--out", "x"},
                                                                {"scan", "--refs"},
                                                                {"report", "--bogus"},
                                                                {"scan", "--json", "x"},
                                                                {"report", "--json"}}) {
    const rRun r = Run(args);
    EXPECT_EQ(r.Status, 2) << (args.empty() ? "(none)" : args[0]);
    EXPECT_NE(r.Err.find("--help"), std::string::npos);
  }
}

// The program ends without releasing its library: every line must be out by then, past the 1 MiB writes too.
TEST_F(LibraryToolTest, TheProgramWritesEveryLineBeforeItEnds) {
  TLists list;
  for (int i = 0; i < 20000; ++i) {
    list.AddEntry("Artist " + std::to_string(i) + " - A Title Long Enough To Make Megabytes Of Lines.mp3",
                  "/music/folder " + std::to_string(i / 10) + "/", ekTrack)
        ->Reference = 10001 + i;
  }
  const std::string refs = Dir / "big.trf";
  ASSERT_TRUE(SaveReferences(list, refs));
  int status = -1;
  const std::string out = Capture(std::string(TUNORRA_LIBRARY_BINARY) + " list --refs '" + refs + "'", status);
  EXPECT_EQ(status, 0);
  EXPECT_GT(out.size(), size_t(2) << 20);
  EXPECT_EQ(out, Run({"list", "--refs", refs}).Out);
  Capture(std::string(TUNORRA_LIBRARY_BINARY) + " list --refs '" + (Dir / "none.trf") + "' 2>/dev/null", status);
  EXPECT_EQ(status, 1);
  // Lines that cannot be written are a failure, named on standard error.
  const std::string err =
      Capture(std::string(TUNORRA_LIBRARY_BINARY) + " list --refs '" + refs + "' 2>&1 >/dev/full", status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find("tunorra-library: cannot write the output"), std::string::npos) << err;
}

TEST(LibraryToolBinary, HelpVersionAndExitStatus) {
  int status = -1;
  EXPECT_NE(Capture(std::string(TUNORRA_LIBRARY_BINARY) + " --help", status).find("scan [--refs FILE] PATH..."),
            std::string::npos);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Capture(std::string(TUNORRA_LIBRARY_BINARY) + " --version", status).rfind("tunorra-library ", 0), 0u);
  EXPECT_EQ(status, 0);
  Capture(std::string(TUNORRA_LIBRARY_BINARY) + " nonsense 2>/dev/null", status);
  EXPECT_EQ(status, 2);
}

TEST_F(LibraryToolTest, ReportWithLfIsTheSameReportWithLineFeeds) {
  const std::string refs = Dir / "lib.trf";
  WriteFile(Dir / "music/Odd\rName.mp3", "");  // a carriage return inside a name stays out of the line ends
  ASSERT_EQ(Run({"scan", "--refs", refs, Dir / "music"}).Status, 0);
  rRun r = Run({"report", "--refs", refs, "--out", Dir / "cr.txt"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  r = Run({"report", "--lf", "--refs", refs, "--out", Dir / "lf.txt"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  const std::string cr = ReadFile(Dir / "cr.txt");
  const std::string lf = ReadFile(Dir / "lf.txt");
  EXPECT_EQ(cr.find('\n'), std::string::npos);
  EXPECT_EQ(lf.find('\r'), std::string::npos);
  EXPECT_EQ(std::count(lf.begin(), lf.end(), '\n'), 1 + 9);  // the header and nine entries
  std::string expected = cr;
  std::replace(expected.begin(), expected.end(), '\r', '\n');
  EXPECT_EQ(lf, expected);
  EXPECT_NE(lf.find("\tOdd Name.mp3\t"), std::string::npos);
  EXPECT_EQ(Run({"list", "--lf", "--refs", refs}).Status, 2);
}

// Each line of `list --json` is a JSON object, as a JSON parser reads it, in the order and with the references of
// the plain list; names are the list's shown names with every byte kept or, where no UTF-8, replaced.
TEST_F(LibraryToolTest, ListJsonIsOneObjectALineThatAJsonParserReads) {
  const std::string m = Dir / "m/";
  const std::string echo = m + "Nova Lights/Midnight Echo/";
  const std::string odd = m + "ctl\x01 \"q\"/";
  TLists list;
  list.AddEntry("", echo, ekAlbum)->Reference = 10100;
  list.AddEntry("01 - Intro.mp3", echo, ekTrack)->Reference = 10101;
  list.AddEntry("Band - Live - ", m, ekAlbum)->Reference = 10200;
  list.AddEntry("Band - Live - Alpha.mp3", m, ekTrack)->Reference = 10201;
  list.AddEntry("Party.m3u", m, ekPlaylist)->Reference = 10301;
  list.AddEntry("Say \"Hi\" back\\slash\ttab.mp3", odd, ekTrack)->Reference = 10002;
  list.AddEntry("Bad\xff\xfe.mp3", m, ekTrack)->Reference = 10003;
  list.AddEntry("Caf\xc3\xa9 \xe2\x82\xac.flac", m, ekTrack)->Reference = 10004;
  const std::string refs = Dir / "json.trf";
  ASSERT_TRUE(SaveReferences(list, refs));

  const rRun r = Run({"list", "--json", "--refs", refs});
  ASSERT_EQ(r.Status, 0) << r.Err;
  struct rExpected {
    const char* Kind;
    std::string Name;
    std::string Path;
    std::optional<std::string> File;  // none: null
  };
  const std::map<int, rExpected> expected = {
      {10100, {"album", "Nova Lights - Midnight Echo", echo, std::nullopt}},
      {10101, {"track", "Nova Lights - Midnight Echo - 01 - Intro", echo, echo + "01 - Intro.mp3"}},
      {10200, {"album", "Band - Live", m, std::nullopt}},
      {10201, {"track", "Band - Live - Alpha", m, m + "Band - Live - Alpha.mp3"}},
      {10301, {"playlist", "Party (Play List)", m, m + "Party.m3u"}},
      {10002, {"track", "Say \"Hi\" back\\slash\ttab", odd, odd + "Say \"Hi\" back\\slash\ttab.mp3"}},
      {10003, {"track", "Bad\xef\xbf\xbd\xef\xbf\xbd", m, m + "Bad\xef\xbf\xbd\xef\xbf\xbd.mp3"}},
      {10004, {"track", "Caf\xc3\xa9 \xe2\x82\xac", m, m + "Caf\xc3\xa9 \xe2\x82\xac.flac"}},
  };
  std::vector<int> order;
  std::istringstream lines(r.Out);
  std::string line;
  while (std::getline(lines, line)) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << line << ": " << error.errorString().toStdString();
    ASSERT_TRUE(doc.isObject()) << line;
    const QJsonObject o = doc.object();
    EXPECT_EQ(o.keys(), (QStringList{"file", "kind", "name", "path", "reference"})) << line;
    const int reference = o.value("reference").toInt();
    order.push_back(reference);
    const auto it = expected.find(reference);
    ASSERT_NE(it, expected.end()) << line;
    EXPECT_EQ(o.value("kind").toString().toStdString(), it->second.Kind) << line;
    EXPECT_EQ(o.value("name").toString().toStdString(), it->second.Name) << line;
    EXPECT_EQ(o.value("path").toString().toStdString(), it->second.Path) << line;
    if (it->second.File) {
      EXPECT_EQ(o.value("file").toString().toStdString(), *it->second.File) << line;
    } else {
      EXPECT_TRUE(o.value("file").isNull()) << line;
    }
    // A terminal shown the line meets no control character.
    EXPECT_EQ(std::find_if(line.begin(), line.end(), [](char c) { return (unsigned char)c < 0x20 || c == 0x7f; }),
              line.end())
        << line;
  }
  // The parser above refuses bytes that are not UTF-8, so a name passed through raw would have failed it.
  QJsonParseError raw{};
  QJsonDocument::fromJson("{\"name\":\"Bad\xff\"}", &raw);
  EXPECT_NE(raw.error, QJsonParseError::NoError);

  // The plain list's entries, in its order.
  std::vector<int> plain;
  std::istringstream plainLines(Run({"list", "--refs", refs}).Out);
  while (std::getline(plainLines, line)) {
    plain.push_back(std::stoi(line));
  }
  EXPECT_EQ(order, plain);
  EXPECT_EQ(order.size(), expected.size());
  EXPECT_EQ(Run({"list", "--json", "--refs", Dir / "none.trf"}).Status, 1);
}

// Runs the real program with a pseudo-terminal as its standard error (raw, so that its bytes arrive as written) and
// its standard output into `outFile`; returns what the terminal received.
std::string RunOnTerminal(const std::vector<std::string>& args, const std::string& outFile, int& status) {
  std::vector<std::string> words{TUNORRA_LIBRARY_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) {
    argv.push_back(w.data());
  }
  argv.push_back(nullptr);
  termios raw{};
  ::cfmakeraw(&raw);
  winsize size{24, 132, 0, 0};
  const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, &raw, &size);
  if (pid == 0) {
    ::dup2(out, STDOUT_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out);
  std::string text;
  if (pid < 0) {
    ADD_FAILURE() << "forkpty: " << std::strerror(errno);
    return text;
  }
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, size_t(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO: the program has closed the terminal
    }
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  ::close(master);
  status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return text;
}

// On a terminal a scan shows its folders and files as it goes, on one line rewritten in place and ended when the
// path is done; what it says meanwhile takes the line's place. Into a pipe it writes no progress at all.
TEST_F(LibraryToolTest, ScanShowsProgressOnATerminalAndNoneIntoAPipe) {
  WriteFile(Dir / "music/Sub/One.mp3", "");
  WriteFile(Dir / "music/Sub/cover.jpg", "");
  WriteFile(Dir / "music/Sub/Deeper/Two.flac", "");
  const std::string refs = Dir / "lib.trf";
  int status = -1;
  const std::string shown =
      RunOnTerminal({"scan", "--refs", refs, Dir / "music", Dir / "missing"}, Dir / "stdout.txt", status);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(ReadFile(Dir / "stdout.txt"),
            "Scanning Status: Finished Scanning, 10 Entries Were Added\n"
            "Scanning Status : File or Directory Path Is Invalid\n");
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), '\n') << shown;
  // What the terminal shows: of each line, what follows its last carriage return; every text a carriage return
  // wrote over is a progress line or the blanks that erase one.
  const std::regex progress("Scanning: [0-9]+ folders?, [0-9]+ files?, [0-9]+ files/s *| *");
  std::vector<std::string> visible;
  std::istringstream lines(shown);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t last = line.rfind('\r');
    std::string end = last == std::string::npos ? line : line.substr(last + 1);
    std::istringstream parts(last == std::string::npos ? std::string() : line.substr(0, last));
    std::string part;
    while (std::getline(parts, part, '\r')) {
      EXPECT_TRUE(std::regex_match(part, progress)) << part;
    }
    end.erase(end.find_last_not_of(' ') + 1);
    visible.push_back(std::regex_replace(end, std::regex("[0-9]+ files/s"), "R files/s"));
  }
  const std::vector<std::string> expected = {
      "Scanning: 3 folders, 9 files, R files/s",  // music, Sub and Deeper; the jpg is no track
      "tunorra-library: Scanning Status : File or Directory Path Is Invalid",
      "Scanning: 0 folders, 0 files, R files/s",
      "tunorra-library: " + Dir / "missing" + ": no tracks or playlists found",
  };
  EXPECT_EQ(visible, expected) << shown;

  const std::string piped = Capture(
      std::string(TUNORRA_LIBRARY_BINARY) + " scan --refs '" + refs + "' '" + Dir / "music" + "' 2>&1 >/dev/null",
      status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(piped, "");
}

}  // namespace
}  // namespace tunorra
