#include "platform/files/PosixFileSearch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <utility>

#include "library/Lists.h"
#include "support/TempDir.h"

namespace tunorra {
namespace {

using test::TTempDir;
using test::WriteFile;

std::vector<std::string> Names(const TSearchItems& items) {
  std::vector<std::string> names;
  for (const auto& i : items) {
    names.push_back(std::string(i.Name) + ((i.Attr & faDirectory) != 0 ? "/" : ""));
  }
  return names;
}

TEST(PosixFileSearch, WildcardsMatchWithoutRegardToCase) {
  const struct {
    const char* Pattern;
    const char* Name;
    bool Match;
  } cases[] = {
      {"*.*", "noext", true},     {"*.*", ".hidden", true},      {"*", "x", true},         {"*.mp3", "A.MP3", true},
      {"*.mp3", "a.mp33", false}, {"?.mp3", "ab.mp3", false},    {"a?c*", "ABCdef", true}, {"*b*b", "abxb", true},
      {"*b*b", "abx", false},     {"Song*", "song 1.mp3", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TPosixFileSearch::Matches(c.Pattern, c.Name), c.Match) << c.Pattern << " ~ " << c.Name;
  }
}

TEST(PosixFileSearch, ListsInCompareTextOrderWithFoldersMarked) {
  TTempDir dir;
  for (const char* f : {"bb.mp3", "bB.mp3", "Bb.mp3", "BB.mp3", "a.mp3", "_z.mp3", "Zed.mp3", "\xC3\xA9.mp3"}) {
    WriteFile(dir / (std::string("d/") + f), "");
  }
  std::filesystem::create_directory(dir / "d/Sub");
  std::filesystem::create_directory_symlink(dir / "d/Sub", dir / "d/link");
  std::filesystem::create_symlink(dir / "d/none", dir / "d/broken");

  TPosixFileSearch search;
  search.BeginScan();
  TSearchItems items;
  ASSERT_EQ(search.Find(dir / "d/*.*", faAnyFile, items), TFindResult::Found);
  // Names equal under the ordering come in byte order.
  EXPECT_EQ(Names(items), (std::vector<std::string>{"./", "../", "a.mp3", "BB.mp3", "Bb.mp3", "bB.mp3", "bb.mp3",
                                                    "broken", "link/", "Sub/", "Zed.mp3", "_z.mp3", "\xC3\xA9.mp3"}));

  ASSERT_EQ(search.Find(dir / "d/*.MP3", faAnyFile, items), TFindResult::Revisit);  // listed once this scan
  search.BeginScan();
  ASSERT_EQ(search.Find(dir / "d/*.MP3", faAnyFile, items), TFindResult::Found);
  EXPECT_EQ(items.size(), 8u);
}

// Enough folders that the set of folders listed grows several times; links lead back to the first and the last.
TEST(PosixFileSearch, EveryFolderOfAScanIsListedOnceHoweverManyThereAre) {
  TTempDir dir;
  constexpr int kFolders = 300;
  for (int i = 0; i < kFolders; ++i) {
    WriteFile(dir / (std::string("f").append(std::to_string(i)) + "/a.mp3"), "");
  }
  ASSERT_EQ(::symlink((dir.Path() + "/f0").c_str(), (dir.Path() + "/toFirst").c_str()), 0);
  ASSERT_EQ(::symlink((dir.Path() + "/f299").c_str(), (dir.Path() + "/toLast").c_str()), 0);
  TPosixFileSearch search;
  TSearchItems items;
  search.BeginScan();
  for (int i = 0; i < kFolders; ++i) {
    ASSERT_EQ(search.Find(dir / (std::string("f").append(std::to_string(i)) + "/*.*"), faAnyFile, items),
              TFindResult::Found)
        << i;
  }
  EXPECT_EQ(search.Find(dir / "toFirst/*.*", faAnyFile, items), TFindResult::Revisit);
  EXPECT_EQ(search.Find(dir / "toLast/*.*", faAnyFile, items), TFindResult::Revisit);
  for (int i = 0; i < kFolders; ++i) {
    ASSERT_EQ(search.Find(dir / (std::string("f").append(std::to_string(i)) + "/*.*"), faAnyFile, items),
              TFindResult::Revisit)
        << i;
  }
}

TEST(PosixFileSearch, PathWithoutWildcardFindsTheItemItself) {
  TTempDir dir;
  WriteFile(dir / "m/A.mp3", "");
  TPosixFileSearch search;
  TSearchItems items;
  ASSERT_EQ(search.Find(dir / "m", faAnyFile, items), TFindResult::Found);
  EXPECT_EQ(Names(items), (std::vector<std::string>{"m/"}));
  ASSERT_EQ(search.Find(dir / "m/A.mp3", faAnyFile, items), TFindResult::Found);
  EXPECT_EQ(Names(items), (std::vector<std::string>{"A.mp3"}));
  EXPECT_EQ(search.Find(dir / "m/missing", faAnyFile, items), TFindResult::Nothing);
  EXPECT_EQ(search.Find(dir / "m/missing/*.*", faAnyFile, items), TFindResult::Nothing);
  EXPECT_EQ(search.Find("", faAnyFile, items), TFindResult::Nothing);
  EXPECT_EQ(search.Find(dir / "m/A.mp3/*.*", faAnyFile, items), TFindResult::Nothing);
  EXPECT_TRUE(items.empty());
}

// Root reads every folder whatever its mode, so the search runs in a child that has given up root.
TEST(PosixFileSearch, OnlyRegularFilesAndLinksToThemAreArchives) {
  TTempDir dir;
  const std::string d = dir.Path() + "/";
  WriteFile(d + "file.mp3", "");
  std::filesystem::create_directory(d + "folder");
  ASSERT_EQ(::mkfifo((d + "fifo.mp3").c_str(), 0644), 0);
  std::filesystem::create_symlink(d + "file.mp3", d + "link.mp3");
  std::filesystem::create_symlink(d + "folder", d + "linkdir");
  std::filesystem::create_symlink(d + "gone", d + "dangling.mp3");
  std::filesystem::create_symlink("/dev/null", d + "device.mp3");
  TPosixFileSearch search;
  TSearchItems items;
  ASSERT_EQ(search.Find(d + "*", faAnyFile, items), TFindResult::Found);
  std::map<std::string, int32_t> attrs;
  for (const rSearchItem& i : items) {
    attrs[std::string(i.Name)] = i.Attr;
  }
  EXPECT_EQ(attrs, (std::map<std::string, int32_t>{{".", faDirectory},
                                                   {"..", faDirectory},
                                                   {"dangling.mp3", faSpecial},
                                                   {"device.mp3", faSpecial},
                                                   {"fifo.mp3", faSpecial},
                                                   {"file.mp3", faArchive},
                                                   {"folder", faDirectory},
                                                   {"link.mp3", faArchive},
                                                   {"linkdir", faDirectory}}));
  ASSERT_EQ(search.Find(d + "fifo.mp3", faAnyFile, items), TFindResult::Found);  // named alone, too
  EXPECT_EQ(items[0].Attr, faSpecial);
}

TEST(PosixFileSearch, FolderWithoutReadPermissionFindsNothing) {
  TTempDir dir;
  WriteFile(dir / "locked/A.mp3", "");
  ::chmod(dir.Path().c_str(), 0755);
  ::chmod((dir / "locked").c_str(), 0);
  EXPECT_EQ(test::RunWithoutRoot([&] {
              TPosixFileSearch search;
              TSearchItems items;
              return search.Find(dir / "locked/*.*", faAnyFile, items) == TFindResult::Nothing && items.empty();
            }),
            0);
}

// What a scan sees of a tree: every Find it makes, in its order, with the result and the items (names and kinds).
std::vector<std::string> WalkAsAScanDoes(TPosixFileSearch& search, const std::string& root) {
  std::vector<std::string> seen;
  TSearchItems items;
  const std::function<void(const std::string&)> visit = [&](const std::string& dir) {
    const TFindResult found = search.Find(dir + "/*.*", faAnyFile, items);
    seen.push_back(dir + " " + std::to_string(int(found)));
    if (found != TFindResult::Found) {
      return;
    }
    const TSearchItems listed = items;
    for (const rSearchItem& item : listed) {
      seen.push_back("  " + std::string(item.Name) + " " + std::to_string(item.Attr));
      if ((item.Attr & faDirectory) != 0 && item.Name != "." && item.Name != "..") {
        visit(dir + "/" + std::string(item.Name));
      }
    }
  };
  visit(root);
  return seen;
}

TEST(PosixFileSearch, ReadersAheadGiveExactlyWhatOneThreadGives) {
  TTempDir dir;
  const std::string root = dir.Path() + "/music";
  // Names equal but for letter case, UTF-8, a leading "The ", blanks; folders deep and wide; links that lead
  // back up (a loop), across to a sibling, and nowhere; a folder no one may read.
  const char* names[] = {"bb", "bB", "Bb", "BB", "The Band", "\xC3\xA9t\xC3\xA9", "a b", "_x", "Zed", "09"};
  for (int i = 0; i < 40; ++i) {
    const std::string artist = root + "/" + names[i % 10] + " " + std::to_string(i * 7919 % 97);
    for (int k = 0; k < 6; ++k) {
      const std::string album = artist + "/" + names[(i + k) % 10];
      WriteFile(album + "/" + names[k] + " - 01.mp3", "");
      WriteFile(album + "/" + names[k] + " - 02.MP3", "");
    }
  }
  std::string deep = root + "/deep";
  for (int level = 0; level < 40; ++level) {
    deep.append("/").append(names[level % 10]);
  }
  WriteFile(deep + "/bottom.mp3", "");
  std::filesystem::create_directories(root + "/links");
  std::filesystem::create_directory_symlink(root, root + "/links/loop");
  std::filesystem::create_directory_symlink(root + "/deep/bb", root + "/links/sibling");
  std::filesystem::create_symlink(root + "/gone", root + "/links/dangling");
  WriteFile(root + "/locked/hidden.mp3", "");
  ::chmod(dir.Path().c_str(), 0755);
  ::chmod((root + "/locked").c_str(), 0);

  EXPECT_EQ(
      test::RunWithoutRoot([&] {
        TPosixFileSearch alone(0);
        alone.BeginScan();
        const std::vector<std::string> expected = WalkAsAScanDoes(alone, root);
        const auto has = [&](const std::string& line) {
          return std::find(expected.begin(), expected.end(), line) != expected.end();
        };
        if (expected.size() < 1000 || !has(root + "/locked 1") || !has(root + "/links/loop 2") ||
            !has(root + "/links/sibling 2")) {
          return false;  // the tree is not what the test means it to be
        }
        // Four readers far ahead, two held close behind the caller by the number of folders, and four by what
        // the listings hold (each listing is over the limit alone); each walked twice, to see that a new scan
        // begins afresh.
        struct rAhead {
          int Readers;
          size_t Folders;
          size_t Bytes;
        };
        for (const rAhead& a : {rAhead{4, 4096, size_t(4) << 20}, rAhead{2, 3, size_t(4) << 20}, rAhead{4, 4096, 1}}) {
          TPosixFileSearch threaded(a.Readers, a.Folders, a.Bytes);
          for (int round = 0; round < 2; ++round) {
            threaded.BeginScan();
            if (WalkAsAScanDoes(threaded, root) != expected) {
              return false;
            }
          }
        }
        return true;
      }),
      0);
}

// What the search's stamps must equal: stat of the path, through any link.
std::pair<int64_t, int64_t> StatStamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return {-1, 0};
  }
  return {int64_t(st.st_size), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

TEST(PosixFileSearch, StampsAreThoseOfStatWhetherReadAheadOrByTheCaller) {
  TTempDir dir;
  const std::string root = dir.Path() + "/music";
  // Sizes and times that differ file by file, a time before 1970, a link to a file, and folders (which get none).
  for (int a = 0; a < 6; ++a) {
    for (int k = 0; k < 5; ++k) {
      const std::string file = root + "/artist " + std::to_string(a) + "/" + std::to_string(k) + ".mp3";
      WriteFile(file, std::string(size_t(a * 5 + k), 'x'));
      const struct timespec times[2] = {{0, UTIME_OMIT},
                                        {int64_t(a * 5 + k) * 86400 - 500, 123456789 * (k + 1) % 1000000000}};
      ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    }
  }
  std::filesystem::create_symlink(root + "/artist 1/3.mp3", root + "/artist 0/link.mp3");

  const auto walk = [&](TPosixFileSearch& search, bool stamps) {
    search.BeginScan();
    EXPECT_TRUE(search.SetStamps(stamps));
    TSearchItems top;
    EXPECT_EQ(search.Find(root + "/*.*", faAnyFile, top), TFindResult::Found);
    size_t files = 0;
    for (const rSearchItem& folder : top) {
      if ((folder.Attr & faDirectory) == 0 || folder.Name == "." || folder.Name == "..") {
        continue;
      }
      EXPECT_EQ(folder.Size, -1) << folder.Name;
      TSearchItems items;
      EXPECT_EQ(search.Find(root + "/" + std::string(folder.Name) + "/*.*", faAnyFile, items), TFindResult::Found);
      for (const rSearchItem& item : items) {
        const std::string path = root + "/" + std::string(folder.Name) + "/" + std::string(item.Name);
        if ((item.Attr & faDirectory) != 0) {
          EXPECT_EQ(item.Size, -1) << path;
          continue;
        }
        ++files;
        const auto [size, ns] = stamps ? StatStamp(path) : std::pair<int64_t, int64_t>{-1, 0};
        EXPECT_EQ(item.Size, size) << path;
        EXPECT_EQ(item.ModifiedNs, ns) << path;
      }
    }
    EXPECT_EQ(files, 31u);
    // A pattern keeps each matching item's own stamp ("." and ".." before them do not match).
    search.BeginScan();
    TSearchItems some;
    EXPECT_EQ(search.Find(root + "/artist 3/?.MP3", faAnyFile, some), TFindResult::Found);
    EXPECT_EQ(some.size(), 5u);
    for (const rSearchItem& item : some) {
      const std::string path = root + "/artist 3/" + std::string(item.Name);
      EXPECT_EQ(std::pair(item.Size, item.ModifiedNs), (stamps ? StatStamp(path) : std::pair<int64_t, int64_t>(-1, 0)))
          << path;
    }
    TSearchItems one;
    EXPECT_EQ(search.Find(root + "/artist 2/4.mp3", faAnyFile, one), TFindResult::Found);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].Size, stamps ? 14 : -1);
  };
  for (const int readers : {0, 4}) {
    SCOPED_TRACE(readers);
    TPosixFileSearch search(readers);
    walk(search, true);
    walk(search, false);
    walk(search, true);
  }

  // Stamps asked for after the readers listed the folders ahead without them: those folders are read again.
  TPosixFileSearch search(4);
  search.BeginScan();
  search.SetStamps(false);
  TSearchItems items;
  ASSERT_EQ(search.Find(root + "/*.*", faAnyFile, items), TFindResult::Found);
  for (int spin = 0; spin < 1000; ++spin) {
    std::this_thread::yield();  // gives the readers their chance to list ahead; the result holds either way
  }
  search.SetStamps(true);
  ASSERT_EQ(search.Find(root + "/artist 4/*.*", faAnyFile, items), TFindResult::Found);
  for (const rSearchItem& item : items) {
    if ((item.Attr & faArchive) != 0) {
      EXPECT_EQ(std::pair(item.Size, item.ModifiedNs), StatStamp(root + "/artist 4/" + std::string(item.Name)))
          << item.Name;
    }
  }
}

// A folder large enough that its files are looked at on several threads while it is sorted: every file's stamp and
// kind are its own, links among them are followed, and the order is the one of a small folder, also where names
// share far more than the eight bytes the sort looks at first.
TEST(PosixFileSearch, AFolderOfThousandsOfFilesIsStampedFileByFile) {
  TTempDir dir;
  const std::string root = dir.Path() + "/flat";
  constexpr int kFiles = 20000;
  const auto nameOf = [](int k) {
    return (k % 3 == 0   ? std::string("A Shared Beginning ")
            : k % 3 == 1 ? "a shared beginning "
                         : "") +
           std::to_string(k) + ".mp3";
  };
  for (int k = 0; k < kFiles; ++k) {
    WriteFile(root + "/" + nameOf(k), std::string(size_t(k % 97), 'x'));
  }
  std::filesystem::create_symlink(root + "/" + nameOf(5), root + "/link.mp3");
  std::filesystem::create_symlink(root + "/gone.mp3", root + "/dangling.mp3");
  std::filesystem::create_directory(root + "/subfolder");
  for (const bool stamps : {true, false}) {
    for (const int readers : {0, 4}) {
      SCOPED_TRACE(std::to_string(readers) + (stamps ? " stamps" : ""));
      TPosixFileSearch search(readers);
      search.BeginScan();
      ASSERT_TRUE(search.SetStamps(stamps));
      TSearchItems items;
      ASSERT_EQ(search.Find(root + "/*.*", faAnyFile, items), TFindResult::Found);
      ASSERT_EQ(items.size(), size_t(kFiles) + 5);
      std::map<std::string, int32_t> others;
      for (size_t i = 0; i < items.size(); ++i) {
        const rSearchItem item = items[i];
        if (i > 0) {
          const std::string_view before = items[i - 1].Name;
          const int c = CompareText(before, item.Name);
          ASSERT_TRUE(c < 0 || (c == 0 && before < item.Name)) << before << " | " << item.Name;
        }
        const std::string path = root + "/" + std::string(item.Name);
        ASSERT_EQ(std::pair(item.Size, item.ModifiedNs),
                  (stamps ? StatStamp(path) : std::pair<int64_t, int64_t>(-1, 0)))
            << path;
        const size_t digits = item.Name.find_first_of("0123456789");
        if (item.Name.starts_with("link") || item.Name.starts_with("dangling") || digits == std::string_view::npos) {
          others[std::string(item.Name)] = item.Attr;
          continue;
        }
        ASSERT_EQ(item.Attr, faArchive) << path;
        ASSERT_EQ(item.Name, nameOf(std::stoi(std::string(item.Name.substr(digits)))));
      }
      EXPECT_EQ(others, (std::map<std::string, int32_t>{{".", faDirectory},
                                                        {"..", faDirectory},
                                                        {"dangling.mp3", faSpecial},
                                                        {"link.mp3", faArchive},
                                                        {"subfolder", faDirectory}}));
    }
  }
}

}  // namespace
}  // namespace tunorra
