#include "tools/LibraryTool.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "library/ReferencesFile.h"
#include "support/TempDir.h"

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
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out,
            "Scanning Status: Finished Scanning, 8 Entries Were Added\n"
            "Scanning Status: Finished Scanning, 0 Entries Were Added\n");
  EXPECT_EQ(r.Err, "tunorra-library: Scanning Status : File or Directory Path Is Invalid\n");

  r = Run({"list", "--refs=" + refs});
  EXPECT_EQ(r.Status, 0);
  const std::string m = Dir / "music/";
  std::string expect = "10100  Album     Band - Live  " + m + "Band - Live - \n";
  int ref = 10101;
  for (const char* title : {"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot"}) {
    expect +=
        std::to_string(ref++) + "  Track     Band - Live - " + title + "  " + m + "Band - Live - " + title + ".mp3\n";
  }
  expect += "10107  Playlist  Party (Play List)  " + m + "Party.m3u\n";
  EXPECT_EQ(r.Out, expect);

  // A second scan loads the file first: nothing new, references kept.
  r = Run({"scan", "--refs", refs, Dir / "music/"});
  EXPECT_EQ(r.Out, "Scanning Status: Finished Scanning, 0 Entries Were Added\n");

  r = Run({"report", "--refs", refs, "--out", Dir / "report.txt"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  const std::string report = ReadFile(Dir / "report.txt");
  EXPECT_EQ(report.substr(0, 35), "Type\tReference\tName\tReal Name\tPath\r");
  EXPECT_NE(report.find("Playlist\t10107\tParty (Play List)\tParty.m3u\t" + m + "\r"), std::string::npos);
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

TEST_F(LibraryToolTest, UsageErrors) {
  for (const auto& args : std::vector<std::vector<std::string>>{{},
                                                                {"frobnicate"},
                                                                {"scan"},
                                                                {"list", "extra"},
                                                                {"list", "--out", "x"},
                                                                {"scan", "--refs"},
                                                                {"report", "--bogus"}}) {
    const rRun r = Run(args);
    EXPECT_EQ(r.Status, 2) << (args.empty() ? "(none)" : args[0]);
    EXPECT_NE(r.Err.find("--help"), std::string::npos);
  }
}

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

}  // namespace
}  // namespace tunorra
