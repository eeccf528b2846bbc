// Trees that break naive scanners: deeper than the path length limit, names of the longest length a file system
// allows, names that are not UTF-8, and a folder nobody may read. The scan must finish, keep what it could reach,
// and say which paths it could not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "library/Scanner.h"
#include "platform/files/PosixFileSearch.h"
#include "support/TempDir.h"

namespace tunorra {
namespace {

class TCounting : public TStatusSink, public TScanHandOver {
 public:
  void SetStatus(int32_t, const std::string& text, int32_t) override {
    Last = text;
    if (text.rfind(kInvalidPathText, 0) == 0) {
      ++Invalid;
      InvalidText = text;
    }
  }
  void SetSaveAndOutputEnabled(bool) override {}
  void SetScanCaption(const std::string&) override {}
  void FillGrid() override {}
  std::string Last;
  int Invalid = 0;
  std::string InvalidText;
};

struct rScan {
  TLists List;
  TPosixFileSearch Search;
  TCounting Status;
  std::atomic<bool> Stop{false};
  std::atomic<int32_t> Idle{0};
  void Run(const std::string& path) { TScanner({List, Search, Status, Status, Stop, Idle}).Execute(path); }
};

void Touch(int dirFd, const char* name) {
  const int fd = ::openat(dirFd, name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << name;
  ::close(fd);
}

TEST(ScannerFaults, FoldersNestedBeyondThePathLimit) {
  test::TTempDir dir;
  // 2,500 levels of "d/" make paths of over 5,000 bytes, beyond PATH_MAX: built with openat, one level at a time.
  int fd = ::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int level = 0; level < 2500; ++level) {
    if (level % 500 == 0) {
      Touch(fd, ("Level " + std::to_string(level) + ".mp3").c_str());
    }
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  Touch(fd, "Deepest.mp3");
  ::close(fd);

  rScan scan;
  scan.Run(dir.Path());
  // Levels 0 to 1500 lie within the limit (a path of the test folder plus 2 bytes a level); the deepest do not.
  EXPECT_GE(scan.List.Count(), 3);
  EXPECT_LT(scan.List.Count(), 6);
  EXPECT_EQ(scan.Status.Invalid, 1);  // the first folder too deep to open; nothing below it is tried
  // The text names that folder, which is nowhere else to be seen.
  const std::string head = std::string(kInvalidPathText) + " : ";
  ASSERT_EQ(scan.Status.InvalidText.rfind(head, 0), 0u) << scan.Status.InvalidText.substr(0, 200);
  const std::string named = scan.Status.InvalidText.substr(head.size());
  EXPECT_EQ(named.rfind(dir.Path() + "/d/d/", 0), 0u);
  EXPECT_GE(named.size() + 1, size_t(PATH_MAX));
  EXPECT_LT(named.size(), size_t(PATH_MAX) + 2);
  EXPECT_EQ(named.substr(named.size() - 2), "/d");
  EXPECT_EQ(scan.Status.Last.rfind("Scanning Status: Finished Scanning, ", 0), 0u) << scan.Status.Last;
  for (bool ok = scan.List.GotoFirst(); ok; ok = scan.List.GotoNext()) {
    EXPECT_LT(scan.List.GetCurrent()->Path.size(), size_t(PATH_MAX));
  }
  // std::filesystem cannot remove what it cannot name; rm walks the tree relative to each folder.
  EXPECT_EQ(std::system(("rm -rf '" + dir.Path() + "/d'").c_str()), 0);
}

TEST(ScannerFaults, LongestNamesAndNamesThatAreNotUtf8) {
  test::TTempDir dir;
  const std::string longName = std::string(251, 'N') + ".mp3";  // 255 bytes, the ext4 limit
  const std::string latin1 = "Caf\xE9 - ";                      // an older library's Latin-1 names
  std::vector<std::string> names = {longName, "\xFF\xFE broken.mp3", "\xC3 cut.MP3"};
  for (int i = 1; i <= 6; ++i) {
    names.push_back(latin1 + std::to_string(i) + ".mp3");
  }
  for (const std::string& n : names) {
    test::WriteFile(dir / n, "");
  }
  rScan scan;
  scan.Run(dir.Path());
  ASSERT_EQ(scan.List.Count(), 10);  // nine files and the album
  std::vector<std::string> stored;
  for (bool ok = scan.List.GotoFirst(); ok; ok = scan.List.GotoNext()) {
    stored.push_back(scan.List.GetCurrent()->Name);
  }
  EXPECT_EQ(stored.front(), latin1);  // the album, numbered on a hundred
  for (const std::string& n : names) {
    EXPECT_NE(std::find(stored.begin(), stored.end(), n), stored.end()) << "lost " << n;
  }
}

// Root reads every folder whatever its mode, so the scan runs in a child that has given up root.
TEST(ScannerFaults, FolderNobodyMayRead) {
  test::TTempDir dir;
  test::WriteFile(dir / "m/open/Found.mp3", "");
  test::WriteFile(dir / "m/shut/Hidden.mp3", "");
  for (const char* p : {"", "/m", "/m/open"}) {
    ::chmod((dir.Path() + p).c_str(), 0755);
  }
  ::chmod((dir / "m/shut").c_str(), 0);
  EXPECT_EQ(test::RunWithoutRoot([&] {
              rScan scan;
              scan.Run(dir / "m");
              return scan.List.Count() == 1 && scan.List.GetCurrent()->Name == "Found.mp3" &&
                     scan.Status.Invalid == 1 &&
                     scan.Status.Last == "Scanning Status: Finished Scanning, 1 Entries Were Added";
            }),
            0);
}

}  // namespace
}  // namespace tunorra
