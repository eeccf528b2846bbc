#include "library/ReferencesFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace tunorra {
namespace {

using test::ReadFile;
using test::TTempDir;
using test::WriteFile;

std::string Int32(int32_t v) {
  const auto u = uint32_t(v);
  return {char(u & 0xFF), char(u >> 8 & 0xFF), char(u >> 16 & 0xFF), char(u >> 24 & 0xFF)};
}

std::string Record(const std::string& name, const std::string& path, int32_t kind, int32_t ref) {
  return Int32(int32_t(name.size())) + name + Int32(int32_t(path.size())) + path + Int32(kind) + Int32(ref);
}

TEST(ReferencesFile, HeaderIs101BytesBeginningWithTheTitle) {
  ASSERT_EQ(ReferencesHeader.size(), 101u);
  EXPECT_EQ(ReferencesHeader.substr(0, 29), " Tunorra References File v1.0");
}

TEST(ReferencesFile, RecordBytesAreExact) {
  TLists list;
  list.AddEntry("A.mp3", "C:\\M\\", ekTrack);
  list.SetCurrentReference(10001);
  const std::string bytes = EncodeReferences(list);
  const unsigned char expect[] = {0x05, 0x00, 0x00, 0x00, 0x41, 0x2E, 0x6D, 0x70, 0x33, 0x05, 0x00, 0x00, 0x00,
                                  0x43, 0x3A, 0x5C, 0x4D, 0x5C, 0x00, 0x00, 0x00, 0x00, 0x11, 0x27, 0x00, 0x00};
  ASSERT_EQ(bytes.size(), 105u + sizeof expect);
  EXPECT_EQ(bytes.substr(0, 101), ReferencesHeader);
  EXPECT_EQ(bytes.substr(101, 4), Int32(1));
  EXPECT_EQ(bytes.substr(105), std::string(reinterpret_cast<const char*>(expect), sizeof expect));
}

TEST(ReferencesFile, SaveThenLoadGivesTheSameList) {
  TTempDir dir;
  TLists list;
  const struct {
    const char* Name;
    const char* Path;
    TEntryKind Kind;
    int32_t Ref;
  } entries[] = {{"Band - Live - ", "/m/b/", ekAlbum, 10100},
                 {"Band - Live - Alpha.mp3", "/m/b/", ekTrack, 10101},
                 {"Party.m3u", "/m/", ekPlaylist, 10002},
                 {"", "/m/", ekTrack, 0},
                 {"The Wall.mp3", "/m/\xC3\xA9/", ekTrack, 123456}};
  for (const auto& e : entries) {
    list.AddEntry(e.Name, e.Path, e.Kind);
    list.SetCurrentReference(e.Ref);
  }
  const std::string file = dir / "lib.trf";
  ASSERT_TRUE(SaveReferences(list, file));

  TLists loaded;
  ASSERT_TRUE(LoadReferences(loaded, file));
  ASSERT_EQ(loaded.Count(), list.Count());
  list.GotoFirst();
  loaded.GotoFirst();
  do {
    const Block* a = list.GetCurrent();
    const Block* b = loaded.GetCurrent();
    EXPECT_EQ(a->Name, b->Name);
    EXPECT_EQ(a->Path, b->Path);
    EXPECT_EQ(a->Kind, b->Kind);
    EXPECT_EQ(a->Reference, b->Reference);
    loaded.GotoNext();
  } while (list.GotoNext());
  EXPECT_EQ(ReadFile(file), EncodeReferences(loaded));
}

TEST(ReferencesFile, ALibraryOfManyMegabytesIsSavedWhole) {
  // Saved a megabyte at a time: the pieces must join to exactly the bytes of the whole, records cut nowhere, even
  // one record larger than a piece.
  TTempDir dir;
  TLists list;
  for (int i = 0; i < 30000; ++i) {
    list.AddEntry("Artist " + std::to_string(i % 977) + " - Song " + std::to_string(i) + std::string(40, '.') + ".mp3",
                  "/music/folder " + std::to_string(i % 1000) + "/", i % 50 == 0 ? ekAlbum : ekTrack)
        ->Reference = 10001 + i;
  }
  list.AddEntry(std::string(3 << 20, 'n'), "/music/big/", ekTrack);
  const std::string file = dir / "lib.trf";
  ASSERT_TRUE(SaveReferences(list, file));
  const std::string bytes = ReadFile(file);
  EXPECT_GT(bytes.size(), size_t(5) << 20);
  EXPECT_EQ(bytes, EncodeReferences(list));
  TLists loaded;
  ASSERT_TRUE(LoadReferences(loaded, file));
  EXPECT_EQ(loaded.Count(), 30001);
  EXPECT_EQ(EncodeReferences(loaded), bytes);
}

TEST(ReferencesFile, EmptyListIs105BytesAndLoadsNothing) {
  TTempDir dir;
  TLists list;
  const std::string file = dir / "empty.trf";
  ASSERT_TRUE(SaveReferences(list, file));
  EXPECT_EQ(ReadFile(file), ReferencesHeader + Int32(0));
  TLists loaded;
  EXPECT_FALSE(LoadReferences(loaded, file));
  EXPECT_EQ(loaded.Count(), 0);
}

TEST(ReferencesFile, FilesThatLoadNothing) {
  TTempDir dir;
  std::string otherHeader = ReferencesHeader;
  otherHeader[100] = 'x';  // even a trailing blank counts
  std::string lowerCase = ReferencesHeader;
  lowerCase[1] = 't';
  const std::string record = Record("A.mp3", "/m/", 0, 10001);
  const struct {
    const char* What;
    std::string Bytes;
  } cases[] = {
      {"another header", otherHeader + Int32(1) + record},
      {"letter case of the header", lowerCase + Int32(1) + record},
      {"a negative count", ReferencesHeader + Int32(-3) + record},
  };
  for (const auto& c : cases) {
    WriteFile(dir / "f.trf", c.Bytes);
    TLists list;
    EXPECT_FALSE(LoadReferences(list, dir / "f.trf")) << c.What;
    EXPECT_EQ(list.Count(), 0) << c.What;
  }
  TLists list;
  EXPECT_FALSE(LoadReferences(list, dir / "missing.trf"));
  EXPECT_FALSE(LoadReferences(list, dir.Path()));  // a folder is no references file
}

TEST(ReferencesFile, OnlyAMissingFileIsAnEmptyLibrary) {
  TTempDir dir;
  TLists list;
  rLoadResult r = LoadReferences(list, dir / "missing.trf");
  EXPECT_EQ(r.Status, TLoadStatus::lsMissing);
  EXPECT_FALSE(r);
  WriteFile(dir / "empty.trf", ReferencesHeader + Int32(0));
  r = LoadReferences(list, dir / "empty.trf");
  EXPECT_EQ(r.Status, TLoadStatus::lsLoaded);
  EXPECT_EQ(r.Records, 0);
  EXPECT_FALSE(r) << "nothing to refill";

  std::string otherHeader = ReferencesHeader;
  otherHeader[100] = 'x';
  const std::string record = Record("A.mp3", "/m/", 0, 10001);
  ::mkfifo((dir / "fifo.trf").c_str(), 0600);
  std::filesystem::create_symlink(dir / "loop2.trf", dir / "loop1.trf");
  std::filesystem::create_symlink(dir / "loop1.trf", dir / "loop2.trf");
  const struct {
    const char* What;
    std::string Bytes;  // written to f.trf; empty for the named files
    std::string File;
    std::string Reason;
  } cases[] = {
      {"another header", otherHeader + Int32(1) + record, "", kNotReferencesFile},
      {"a count of 0 with bytes after it", ReferencesHeader + Int32(0) + record, "", kNotReferencesFile},
      {"a negative count", ReferencesHeader + Int32(-3), "", kNotReferencesFile},
      {"a short file that is not ours", "hello\n", "", kNotReferencesFile},
      {"a folder", "", dir.Path(), "it is a folder"},
      {"a FIFO", "", dir / "fifo.trf", "not a regular file"},
      {"a loop of links", "", dir / "loop1.trf", "Too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    std::string file = c.File;
    if (file.empty()) {
      file = dir / "f.trf";
      WriteFile(file, c.Bytes);
    }
    TLists loaded;
    // A FIFO must not hang the load: should the open block, a writer of ours lets it go and the test fails.
    auto load = std::async(std::launch::async, [&] { return LoadReferences(loaded, file); });
    if (load.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << c.What << ": the load blocked";
      const int fd = ::open(file.c_str(), O_WRONLY);
      ::close(fd);
    }
    r = load.get();
    EXPECT_EQ(r.Status, TLoadStatus::lsRefused) << c.What;
    EXPECT_EQ(r.Reason, c.Reason) << c.What;
    EXPECT_EQ(RefusalText(file, r), file + ": " + c.Reason);
    EXPECT_EQ(loaded.Count(), 0) << c.What;
  }

  WriteFile(dir / "private.trf", ReferencesHeader + Int32(1) + record);
  ::chmod((dir / "private.trf").c_str(), 0);
  const int child = test::RunWithoutRoot([&] {
    TLists l;
    const rLoadResult p = LoadReferences(l, dir / "private.trf");
    return p.Status == TLoadStatus::lsRefused && p.Reason == "Permission denied";
  });
  EXPECT_TRUE(child == 0 || child == 3) << child;
}

TEST(ReferencesFile, MergeKeepsEveryStoredReference) {
  TLists ours;
  ours.AddEntry("A.mp3", "/m/", ekTrack)->Reference = 10001;
  ours.AddEntry("New.mp3", "/m/", ekTrack)->Reference = 10002;
  ours.AddEntry("Moved.mp3", "/new/", ekTrack)->Reference = 10003;
  TLists disk;
  disk.AddEntry("A.mp3", "/m/", ekTrack)->Reference = 10009;
  disk.AddEntry("A.mp3", "/elsewhere/", ekTrack)->Reference = 10010;  // another file of that name
  disk.AddEntry("Theirs.mp3", "/m/", ekTrack)->Reference = 10500;
  disk.AddEntry("moved.mp3", "/old/", ekTrack)->Reference = 10003;  // our entry before our scan moved it
  EXPECT_EQ(MergeEntries(ours, disk), 2);
  std::vector<std::string> got;
  ours.GotoFirst();
  do {
    got.push_back(ours.GetCurrent()->Path + ours.GetCurrent()->Name + "=" +
                  std::to_string(ours.GetCurrent()->Reference));
  } while (ours.GotoNext());
  EXPECT_EQ(got, (std::vector<std::string>{"/elsewhere/A.mp3=10010", "/m/A.mp3=10009", "/new/Moved.mp3=10003",
                                           "/m/New.mp3=10002", "/m/Theirs.mp3=10500"}));
}

// Both sides numbered new entries from the same free reference: the file's keep theirs, ours move on.
TEST(ReferencesFile, MergeNeverLeavesTwoEntriesOnOneReference) {
  TLists ours;
  ours.AddEntry("A.mp3", "/m/", ekTrack)->Reference = 10001;
  ours.AddEntry("Mine.mp3", "/m/", ekTrack)->Reference = 10002;
  ours.AddEntry("Both.mp3", "/m/", ekTrack)->Reference = 10003;
  ours.AddEntry("Mine - Live - ", "/m/", ekAlbum)->Reference = 10100;
  TLists disk;
  disk.AddEntry("A.mp3", "/m/", ekTrack)->Reference = 10001;
  disk.AddEntry("Theirs.mp3", "/m/", ekTrack)->Reference = 10002;
  disk.AddEntry("Both.mp3", "/m/", ekTrack)->Reference = 10004;
  disk.AddEntry("Theirs - Live - ", "/m/", ekAlbum)->Reference = 10100;
  MergeEntries(ours, disk);
  std::map<std::string, int32_t> got;
  std::set<int32_t> references;
  ours.GotoFirst();
  do {
    got[ours.GetCurrent()->Name] = ours.GetCurrent()->Reference;
    EXPECT_TRUE(references.insert(ours.GetCurrent()->Reference).second) << ours.GetCurrent()->Reference;
  } while (ours.GotoNext());
  EXPECT_EQ(got,
            (std::map<std::string, int32_t>{{"A.mp3", 10001},
                                            {"Both.mp3", 10004},
                                            {"Mine - Live - ", 10200},
                                            {"Mine.mp3", 10301},  // neither in an album's hundred nor on a whole one
                                            {"Theirs - Live - ", 10100},
                                            {"Theirs.mp3", 10002}}));
}

TEST(ReferencesFile, ShortFilesAreReadErrorsAndKeepWhatWasRead) {
  TTempDir dir;
  const std::string one = Record("A.mp3", "/m/", 0, 10001);
  const std::string two = Record("B.mp3", "/m/", 0, 10002);
  const struct {
    const char* What;
    std::string Bytes;
    int32_t Kept;
  } cases[] = {
      {"shorter than the header", ReferencesHeader.substr(0, 50), 0},
      {"no count", ReferencesHeader, 0},
      {"fewer records than counted", ReferencesHeader + Int32(3) + one + two, 2},
      {"cut inside a record", ReferencesHeader + Int32(2) + one + two.substr(0, 10), 1},
      {"a 2 GB name length", ReferencesHeader + Int32(1) + Int32(0x7FFFFFF0) + "abc", 0},
      {"a negative path length", ReferencesHeader + Int32(1) + Int32(1) + "A" + Int32(-1), 0},
      {"a path longer than the rest", ReferencesHeader + Int32(1) + Int32(1) + "A" + Int32(9) + "/m/" + Int32(0), 0},
  };
  for (const auto& c : cases) {
    WriteFile(dir / "f.trf", c.Bytes);
    TLists list;
    try {
      LoadReferences(list, dir / "f.trf");
      ADD_FAILURE() << c.What << ": no read error";
    } catch (const EReadError& e) {
      EXPECT_STREQ(e.what(), "Stream read error");
    }
    EXPECT_EQ(list.Count(), c.Kept) << c.What;
  }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A length is checked against the file before anything is allocated for it: with the address space capped far
// below the announced length, the load still ends in a read error, not in an allocation failure. (Sanitizer
// runtimes reserve more address space than any cap would leave, so this runs in plain builds.)
TEST(ReferencesFile, HugeLengthIsRefusedBeforeAllocating) {
  TTempDir dir;
  WriteFile(dir / "f.trf", ReferencesHeader + Int32(1) + Int32(0x7FFFFFF0) + "abc");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit cap{1u << 30, 1u << 30};  // 1 GiB, half the announced name
    ::setrlimit(RLIMIT_AS, &cap);
    TLists list;
    try {
      LoadReferences(list, dir / "f.trf");
    } catch (const EReadError&) {
      ::_exit(0);
    } catch (const std::bad_alloc&) {
      ::_exit(2);
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the length was allocated before it was checked";
}
#endif

TEST(ReferencesFile, RecordsAreOrderedAndMergedAsTheyAreRead) {
  TTempDir dir;
  // Out of order, with a duplicate key that must land on the entry it merges into and on no other.
  WriteFile(dir / "f.trf", ReferencesHeader + Int32(4) + Record("b.mp3", "/1/", 0, 10002) +
                               Record("a.mp3", "/1/", 0, 10001) + Record("", "/1/", 0, 0) +
                               Record("B.mp3", "/1/", 2, 10009));
  TLists list;
  ASSERT_TRUE(LoadReferences(list, dir / "f.trf"));
  ASSERT_EQ(list.Count(), 3);
  list.GotoFirst();
  EXPECT_EQ(list.GetCurrent()->Name, "");
  list.GotoNext();
  EXPECT_EQ(list.GetCurrent()->Name, "a.mp3");
  EXPECT_EQ(list.GetCurrent()->Reference, 10001);
  list.GotoNext();
  EXPECT_EQ(list.GetCurrent()->Name, "B.mp3");
  EXPECT_EQ(list.GetCurrent()->Path, "/1/");
  EXPECT_EQ(list.GetCurrent()->Kind, ekTrack);
  EXPECT_EQ(list.GetCurrent()->Reference, 10009);
}

// A file of many batches, as a loader meets it: thousands of folders met in no order, each record's folder given in
// full; between the runs in order, records that go back, that merge into an entry read before (same folder, the
// name in other letters), that name a file of another folder, and one record longer than the loader's buffer.
// The load is the list AddEntry makes of the records in turn, each folder kept once for all its entries.
TEST(ReferencesFile, ALargeFileLoadsAsItsRecordsAddedOneByOne) {
  TTempDir dir;
  struct rRow {
    std::string Name;
    std::string Path;
    int32_t Kind;
    int32_t Reference;
  };
  std::vector<rRow> rows;
  for (int i = 0; i < 3000; ++i) {
    rows.push_back(
        {"", "/music/Artist " + std::to_string(i % 97) + "/Album " + std::to_string(i) + "/", ekAlbum, 10000 + i});
  }
  for (int i = 0; i < 70000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%02d - Song %05d.mp3", i % 12, (i * 7919) % 70000);
    rows.push_back({name, rows[size_t((i * 131) % 3000)].Path, ekTrack, 20000 + i});
    if (i % 997 == 0) {
      rows.push_back({"00 - Back Again.mp3", rows[size_t(i % 3000)].Path, ekTrack, 70000 + i});
    }
    if (i % 1999 == 0) {
      std::string again = name;
      std::transform(again.begin(), again.end(), again.begin(), [](char c) { return char(std::toupper(c)); });
      rows.push_back({again, rows.back().Path, ekPlaylist, 80000 + i});
      rows.push_back({name, "/elsewhere/", ekTrack, 90000 + i});
    }
  }
  rows.push_back({std::string(size_t(5) << 20, 'z') + ".mp3", rows[7].Path, ekTrack, 99999});
  rows.push_back({"zz.mp3", "/last/", ekTrack, 99998});
  std::string file = ReferencesHeader + Int32(int32_t(rows.size()));
  for (const rRow& r : rows) {
    file += Record(r.Name, r.Path, r.Kind, r.Reference);
  }
  WriteFile(dir / "big.trf", file);

  TLists expected;
  for (const rRow& r : rows) {
    expected.AddEntry(r.Name, r.Path, static_cast<TEntryKind>(r.Kind))->Reference = r.Reference;
  }
  TLists list;
  const rLoadResult result = LoadReferences(list, dir / "big.trf");
  ASSERT_TRUE(result);
  EXPECT_EQ(result.Records, int32_t(rows.size()));
  ASSERT_EQ(list.Count(), expected.Count());
  EXPECT_EQ(list.FolderCount(), expected.FolderCount());
  EXPECT_EQ(list.CommonFolder(), expected.CommonFolder());
  std::map<std::string, const char*> keptAt;  // each folder's bytes, as the first of its entries points at them
  const Block* e = expected.GotoFirst() ? expected.GetCurrent() : nullptr;
  const Block* got = list.GotoFirst() ? list.GetCurrent() : nullptr;
  for (int32_t i = 0; i < expected.Count(); ++i, e = e->Next, got = got->Next) {
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(got->Name, e->Name) << "entry " << i;
    ASSERT_EQ(got->Path, e->Path) << "entry " << i;
    ASSERT_EQ(got->Kind, e->Kind) << "entry " << i;
    ASSERT_EQ(got->Reference, e->Reference) << "entry " << i;
    const char* at = keptAt.emplace(got->Path.str(), got->Path.data()).first->second;
    ASSERT_EQ(got->Path.data(), at) << "folder " << got->Path << " kept twice";
  }
  EXPECT_EQ(got, nullptr);
}

TEST(ReferencesFile, FailedSaveLeavesTheOldFileWhole) {
  TTempDir dir;
  TLists list;
  list.AddEntry("A.mp3", "/m/", ekTrack);
  const std::string file = dir / "lib.trf";
  ASSERT_TRUE(SaveReferences(list, file));
  const std::string before = ReadFile(file);
  ::chmod(file.c_str(), 0640);

  // A file standing where the folder should be fails for every user, root included.
  WriteFile(dir / "notadir", "x");
  const TStatus saved = SaveReferences(list, dir / "notadir/lib.trf");
  EXPECT_FALSE(saved);
  EXPECT_NE(saved.Error().find("notadir"), std::string::npos) << saved.Error();

  list.AddEntry("B.mp3", "/m/", ekTrack);
  ASSERT_TRUE(SaveReferences(list, file));
  EXPECT_NE(ReadFile(file), before);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "a replaced file keeps its permissions";
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << "left behind: " << e.path();
  }
}

// A save keeps the very file (its inode) when it holds the list already, and replaces it on any difference, one
// in the file's last megabyte included.
TEST(ReferencesFile, SaveReplacesTheFileOnlyWhenItDiffers) {
  const auto inodeOf = [](const std::string& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    return st.st_ino;
  };
  const struct {
    const char* Case;
    int32_t Entries;  // more than a megabyte's records: the comparison crosses pieces
    bool ChangeList;  // a reference of the last entry changes (the size stays)
    bool ChangeDisk;  // a byte of the file's last record changes on disk
    bool Kept;
  } cases[] = {{"unchanged", 3, false, false, true},
               {"unchanged, many pieces", 40000, false, false, true},
               {"a reference changed", 40000, true, false, false},
               {"the file changed behind the list", 40000, false, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    TTempDir dir;
    TLists list;
    for (int32_t i = 0; i < c.Entries; ++i) {
      list.AddEntry("Track number " + std::to_string(100000 + i) + " of the long names.mp3", "/music/folder/", ekTrack);
      list.SetCurrentReference(10001 + i);
    }
    const std::string file = dir / "lib.trf";
    ASSERT_TRUE(SaveReferences(list, file));
    if (c.ChangeDisk) {
      std::string bytes = ReadFile(file);
      bytes[bytes.size() - 12] ^= 1;  // in the last entry's folder
      WriteFile(file, bytes);
    }
    const auto inode = inodeOf(file);
    if (c.ChangeList) {
      list.SetCurrentReference(99999);
    }
    ASSERT_TRUE(SaveReferences(list, file));
    EXPECT_EQ(inodeOf(file) == inode, c.Kept);
    EXPECT_EQ(ReadFile(file), EncodeReferences(list));
  }
}

// A library of many slices is encoded on several threads and compared with its file slice by slice: the bytes are
// exactly the records in list order, and a difference in any slice, of the list or of the file, is found.
TEST(ReferencesFile, ALibraryOfManySlicesIsSavedAndComparedRecordForRecord) {
  const auto inodeOf = [](const std::string& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    return st.st_ino;
  };
  constexpr int32_t kEntries = 120000;
  TTempDir dir;
  TLists list;
  std::vector<Block*> entries;
  for (int32_t i = 0; i < kEntries; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Song %06d.mp3", i);
    entries.push_back(list.AddEntry(name, "/music/folder " + std::to_string(i % 7) + "/", ekTrack));
    entries.back()->Reference = 10001 + i;
  }
  const auto expected = [&] {
    std::string bytes = ReferencesHeader + Int32(kEntries);
    for (const Block* e : entries) {
      bytes += Record(e->Name, e->Path, e->Kind, e->Reference);
    }
    return bytes;
  };
  const std::string file = dir / "lib.trf";
  ASSERT_TRUE(SaveReferences(list, file));
  EXPECT_EQ(ReadFile(file), expected());
  EXPECT_EQ(EncodeReferences(list), expected());
  for (const int32_t changed : {0, kEntries / 2, kEntries - 1}) {
    SCOPED_TRACE(changed);
    const auto before = inodeOf(file);
    ASSERT_TRUE(SaveReferences(list, file));
    EXPECT_EQ(inodeOf(file), before);  // unchanged: left as it was
    entries[size_t(changed)]->Reference = 3000000 + changed;
    ASSERT_TRUE(SaveReferences(list, file));
    EXPECT_NE(inodeOf(file), before);
    EXPECT_EQ(ReadFile(file), expected());
  }
  for (const double where : {0.0, 0.5, 1.0}) {  // in the first record, the middle, the last reference
    SCOPED_TRACE(where);
    std::string bytes = ReadFile(file);
    const size_t first = ReferencesHeader.size() + 4;
    const auto at = first + size_t(where * double(bytes.size() - 1 - first));
    bytes[at] ^= 1;
    WriteFile(file, bytes);
    const auto before = inodeOf(file);
    ASSERT_TRUE(SaveReferences(list, file));
    EXPECT_NE(inodeOf(file), before);
    EXPECT_EQ(ReadFile(file), expected());
  }
}

}  // namespace
}  // namespace tunorra
