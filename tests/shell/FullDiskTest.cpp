// A full disk while the references file, the report and the settings are saved: the disk is made full with a
// file-size limit (SIGXFSZ ignored, so writes fail with EFBIG), which unlike permission bits holds for root too.
// The save runs in a forked child so that the limit never reaches the test runner. Afterwards the previous file
// must be there byte for byte, with nothing left beside it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "library/Lists.h"
#include "library/ReferencesFile.h"
#include "library/Report.h"
#include "platform/settings/SettingsFile.h"
#include "support/TempDir.h"

namespace tunorra {
namespace {

using test::ReadFile;
using test::TTempDir;
using test::WriteFile;

// Runs `save` in a child whose files cannot grow beyond `limit` bytes; its result is the child's exit status
// (1 for true, 0 for false). Returns -1 when the child did not end normally.
int SaveWithDiskFullAt(rlim_t limit, const std::function<bool()>& save) {
  const pid_t child = ::fork();
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit l{};
    ::getrlimit(RLIMIT_FSIZE, &l);
    l.rlim_cur = limit;
    if (::setrlimit(RLIMIT_FSIZE, &l) != 0) {
      ::_exit(99);
    }
    ::_exit(save() ? 1 : 0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status);
}

std::vector<std::string> FolderItems(const std::string& folder) {
  std::vector<std::string> items;
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    items.push_back(item.path().filename().string());
  }
  std::sort(items.begin(), items.end());
  return items;
}

void FillList(TLists& list, int tracks, const std::string& folder) {
  for (int i = 0; i < tracks; ++i) {
    list.AddEntry("Track " + std::to_string(1000 + i) + ".mp3", folder, ekTrack);
  }
  list.AddEntry("Album", folder, ekAlbum);
  list.AddEntry("Mix.m3u", folder, ekPlaylist);
}

// Limits from nothing at all up to one byte short of the new file, so that the write fails at every stage:
// creating the temporary file, the first block, the middle, the last byte.
std::vector<rlim_t> LimitsBelow(size_t newSize) {
  return {0, 1, 100, newSize / 2, newSize - 1};
}

struct rFileCase {
  const char* Label;
  std::function<std::string(TLists&)> Encode;
  std::function<bool(TLists&, const std::string&)> Save;
};

TEST(FullDiskTest, SavingTheReferencesFileOrTheReportKeepsThePreviousFileWhole) {
  const rFileCase cases[] = {
      {"references file", [](TLists& l) { return EncodeReferences(l); },
       [](TLists& l, const std::string& path) { return SaveReferences(l, path).ok(); }},
      {"report", [](TLists& l) { return FormatReport(l); },
       [](TLists& l, const std::string& path) { return WriteReport(l, path).ok(); }},
  };
  for (const rFileCase& c : cases) {
    SCOPED_TRACE(c.Label);
    TTempDir dir;
    const std::string file = dir / "target";
    TLists previous;
    FillList(previous, 3, "/music/old/");
    ASSERT_TRUE(c.Save(previous, file));
    const std::string old = ReadFile(file);
    ASSERT_EQ(old, c.Encode(previous));

    TLists bigger;
    FillList(bigger, 400, "/music/a folder with a long name to make the file grow/");
    const size_t newSize = c.Encode(bigger).size();
    ASSERT_GT(newSize, old.size() * 4);
    for (rlim_t limit : LimitsBelow(newSize)) {
      SCOPED_TRACE("limit " + std::to_string(limit));
      EXPECT_EQ(SaveWithDiskFullAt(limit, [&] { return c.Save(bigger, file); }), 0);
      EXPECT_EQ(ReadFile(file), old);
      EXPECT_EQ(FolderItems(dir.Path()), std::vector<std::string>{"target"});
    }
    // No previous file: a failed save leaves none, nor a half one.
    const std::string fresh = dir / "fresh";
    EXPECT_EQ(SaveWithDiskFullAt(newSize / 2, [&] { return c.Save(bigger, fresh); }), 0);
    EXPECT_FALSE(std::filesystem::exists(fresh));
    // With room again the same save succeeds, so the failures above were the disk's.
    EXPECT_EQ(SaveWithDiskFullAt(newSize, [&] { return c.Save(bigger, file); }), 1);
    EXPECT_EQ(ReadFile(file), c.Encode(bigger));
  }
}

TEST(FullDiskTest, SavingTheSettingsKeepsThePreviousFileWholeOrTakesWholeValues) {
  TTempDir dir;
  const std::string file = dir / "Tunorra.reg";
  rSettings old;
  old.ScanPath = "/music/old";
  old.ReferenceFile = "/data/old.trf";
  {
    TRegistry registry(file);
    ASSERT_TRUE(WriteSettings(registry, old));
  }
  const std::string oldBytes = ReadFile(file);
  ASSERT_FALSE(oldBytes.empty());

  rSettings next = old;
  next.MasterVolume = 77;
  next.OverrideCode = 12345;
  next.ComPort = 3;
  next.ScanPath = "/music/" + std::string(2000, 'n');
  next.ReferenceFile = "/data/" + std::string(2000, 'r') + ".trf";
  next.LastSelection = 30007;

  // Below the size of the file as it stands, no value can be written: the file stays as it was.
  for (rlim_t limit : {rlim_t{0}, rlim_t{1}, rlim_t{oldBytes.size() / 2}, rlim_t{oldBytes.size() - 1}}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    EXPECT_EQ(SaveWithDiskFullAt(limit,
                                 [&] {
                                   TRegistry registry(file);
                                   // What the full disk leaves is read from the file below.
                                   static_cast<void>(WriteSettings(registry, next));
                                   return true;
                                 }),
              1);
    EXPECT_EQ(ReadFile(file), oldBytes);
    EXPECT_EQ(FolderItems(dir.Path()), std::vector<std::string>{"Tunorra.reg"});
  }

  // Room for the short values but not the long paths: every value read back is either the old one or the new
  // one, and the file still reads whole.
  EXPECT_EQ(SaveWithDiskFullAt(oldBytes.size() + 1000,
                               [&] {
                                 TRegistry registry(file);
                                 static_cast<void>(WriteSettings(registry, next));
                                 return true;
                               }),
            1);
  EXPECT_EQ(FolderItems(dir.Path()), std::vector<std::string>{"Tunorra.reg"});
  TRegistry registry(file);
  const rSettings read = ReadSettings(registry, "/default.trf");
  EXPECT_EQ(read.MasterVolume, next.MasterVolume);
  EXPECT_EQ(read.OverrideCode, next.OverrideCode);
  EXPECT_EQ(read.ComPort, next.ComPort);
  EXPECT_EQ(read.ScanPath, old.ScanPath);
  EXPECT_EQ(read.ReferenceFile, old.ReferenceFile);
  EXPECT_EQ(read.LastSelection, next.LastSelection);
}

}  // namespace
}  // namespace tunorra
