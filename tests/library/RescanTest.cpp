// Rescans of a library already held: a folder whose files the library holds as they are is passed over without a
// merge, so these check that every change a rescan must see (tags, a new file, a name's letter case, a folder
// album's tags) is still seen in a folder otherwise unchanged, and that an unchanged tree is left exactly as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "library/Scanner.h"
#include "platform/files/PosixFileSearch.h"
#include "support/Doubles.h"
#include "support/TempDir.h"

namespace tunorra {
namespace {

using test::TRecordingStatus;
using test::TTempDir;
using test::WriteFile;

// Tags by file path, as a test sets them; a file without any has none.
class TMapTagSource : public TTagSource {
 public:
  void TagsOfFolder(const std::string& dir, const std::vector<std::string_view>& names,
                    const std::vector<rTagStamp>& stamps, std::vector<const rTrackTags*>& tags) override {
    (void)stamps;
    tags.clear();
    for (const std::string_view name : names) {
      const auto it = Tags.find(dir + "/" + std::string(name));
      tags.push_back(it == Tags.end() ? nullptr : &it->second);
    }
  }
  bool CachedTags(const std::string& path, rTrackTags& tags) override {
    (void)path;
    tags = {};
    return false;
  }
  void Flush() override {}

  std::map<std::string, rTrackTags> Tags;
};

struct rRow {
  std::string Name;
  std::string Path;  // relative to the test's folder
  TEntryKind Kind;
  int32_t Reference;
  rTrackTags Tags;
  bool operator==(const rRow&) const = default;
};
std::ostream& operator<<(std::ostream& os, const rRow& r) {
  return os << "{" << r.Name << ", " << r.Path << ", " << r.Kind << ", " << r.Reference << ", '" << r.Tags.Title
            << "' '" << r.Tags.Album << "'}";
}

class RescanTest : public ::testing::Test {
 public:  // the cases of a table reach the fixture through a reference
  RescanTest() {
    // Two album folders of numbered tracks, one with a playlist; disc folders; a folder whose names make an album.
    for (const char* f : {"Artist/One/01 - Alpha.mp3", "Artist/One/02 - Beta.mp3", "Artist/One/list.m3u",
                          "Artist/Two/01 - Gamma.mp3", "Artist/Two/02 - Delta.mp3", "Set/CD1/01 - Up.mp3",
                          "Set/CD1/02 - Down.mp3", "Set/CD2/01 - In.mp3", "Set/CD2/02 - Out.mp3"}) {
      Touch(f);
    }
    for (int i = 1; i <= 6; ++i) {
      Touch("Mixed/Record Name - Part " + std::to_string(i) + ".mp3");
    }
    for (const char* f : {"Artist/One/01 - Alpha.mp3", "Artist/One/02 - Beta.mp3"}) {
      rTrackTags& tags = Source.Tags[Dir / f];
      tags.Title = std::string("T ") + f;
      tags.Artist = "Artist";
      tags.Album = "One";
      tags.Track = f[12] - '0';
    }
  }

  void Touch(const std::string& relative) { WriteFile(Dir / relative, ""); }

  void Scan() {
    TScanner scanner({List, Search, Status, Window, Stop, ScanIdle});
    scanner.SetTagSource(&Source);
    scanner.Execute(Dir / "");
  }

  std::vector<rRow> Rows() {
    std::vector<rRow> out;
    const std::string root = Dir / "";
    for (bool ok = List.GotoFirst(); ok; ok = List.GotoNext()) {
      const Block* e = List.GetCurrent();
      out.push_back({e->Name, e->Path.str().substr(root.size()), e->Kind, e->Reference,
                     e->Tags != nullptr ? *e->Tags : rTrackTags{}});
    }
    return out;
  }

  // The row of `name` in `path`; fails the test when there is none.
  rRow Row(const std::string& path, const std::string& name) {
    for (const rRow& r : Rows()) {
      if (r.Path == path && r.Name == name) {
        return r;
      }
    }
    ADD_FAILURE() << "no entry " << path << name;
    return {};
  }

  TTempDir Dir;
  TLists List;
  TPosixFileSearch Search;
  TMapTagSource Source;
  TRecordingStatus Status;
  test::TNoScanWindow Window;
  std::atomic<bool> Stop{false};
  std::atomic<int32_t> ScanIdle{0};
};

TEST_F(RescanTest, AnUnchangedTreeIsLeftExactlyAsItWas) {
  Scan();
  const std::vector<rRow> first = Rows();
  ASSERT_EQ(first.size(), 19u);  // 15 files, folder albums One, Two and Set, the album "Record Name - Part "
  EXPECT_EQ(Row("Artist/One/", "01 - Alpha.mp3").Tags.Album, "One");
  EXPECT_EQ(Row("Artist/One/", "").Tags.Album, "One");
  Scan();
  EXPECT_EQ(Rows(), first);
}

// Each change touches one folder and leaves the others as they were; every file held before keeps its number (a
// name in other letters is the same file).
TEST_F(RescanTest, AChangeInAFolderOtherwiseUnchangedIsSeen) {
  using TNumbers = std::map<std::string, int32_t>;  // by relative path and name
  struct rCase {
    const char* What;
    std::function<void(RescanTest&)> Change;
    std::function<void(RescanTest&, const TNumbers&)> Check;
  };
  const rCase cases[] = {
      {"one file's tags", [](RescanTest& t) { t.Source.Tags[t.Dir / "Artist/One/02 - Beta.mp3"].Title = "Retitled"; },
       [](RescanTest& t, const TNumbers&) {
         EXPECT_EQ(t.Row("Artist/One/", "02 - Beta.mp3").Tags.Title, "Retitled");
         EXPECT_EQ(t.Row("Artist/One/", "01 - Alpha.mp3").Tags.Title, "T Artist/One/01 - Alpha.mp3");
       }},
      {"a file added", [](RescanTest& t) { t.Touch("Artist/Two/03 - Epsilon.mp3"); },
       [](RescanTest& t, const TNumbers& before) {
         const int32_t added = t.Row("Artist/Two/", "03 - Epsilon.mp3").Reference;
         EXPECT_GT(added, 0);
         for (const auto& [file, reference] : before) {
           EXPECT_NE(reference, added) << file;
         }
       }},
      {"the album tags of a folder album",
       [](RescanTest& t) {
         for (const char* f : {"Artist/One/01 - Alpha.mp3", "Artist/One/02 - Beta.mp3"}) {
           t.Source.Tags[t.Dir / f].Album = "One (Remastered)";
         }
       },
       [](RescanTest& t, const TNumbers&) { EXPECT_EQ(t.Row("Artist/One/", "").Tags.Album, "One (Remastered)"); }},
      {"a file's name in other letters",
       [](RescanTest& t) { std::filesystem::rename(t.Dir / "Set/CD2/02 - Out.mp3", t.Dir / "Set/CD2/02 - OUT.mp3"); },
       [](RescanTest& t, const TNumbers& before) {
         EXPECT_EQ(t.Row("Set/CD2/", "02 - OUT.mp3").Reference, before.at("Set/CD2/02 - Out.mp3"));
       }},
  };
  for (const rCase& c : cases) {
    SCOPED_TRACE(c.What);
    List.Clear();
    Scan();
    TNumbers before;
    for (const rRow& r : Rows()) {
      before[r.Path + r.Name] = r.Reference;
    }
    c.Change(*this);
    Scan();
    c.Check(*this, before);
    for (const rRow& r : Rows()) {
      if (const auto it = before.find(r.Path + r.Name); it != before.end()) {
        EXPECT_EQ(r.Reference, it->second) << r;
      }
    }
  }
}

}  // namespace
}  // namespace tunorra
