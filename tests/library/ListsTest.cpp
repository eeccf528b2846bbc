#include "library/Lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <list>
#include <random>
#include <string>
#include <vector>

namespace tunorra {
namespace {

struct rRow {
  std::string Name;
  std::string Path;
  TEntryKind Kind;
};

std::vector<rRow> Walk(TLists& list) {
  std::vector<rRow> rows;
  rRow r;
  for (bool ok = list.ReadFirst(r.Name, r.Path, r.Kind); ok; ok = list.ReadNext(r.Name, r.Path, r.Kind)) {
    rows.push_back(r);
  }
  return rows;
}

std::vector<std::string> Names(TLists& list) {
  std::vector<std::string> names;
  for (const rRow& r : Walk(list)) {
    names.push_back(r.Name);
  }
  return names;
}

TEST(CompareText, FoldsOnlyAsciiLettersAndComparesUnsignedBytes) {
  struct {
    std::string A, B;
    int Sign;
  } cases[] = {
      {"abc", "ABCD", -1}, {"a", "_x", -1},   {"ABC", "abc", 0},
      {"", "", 0},         {"z", "\x80", -1}, {"\xE9", "\xC9", 1},  // accented letters are not folded
      {"Song", "song", 0}, {"b", "a", 1},     {"", "a", -1},
  };
  for (const auto& c : cases) {
    const int r = CompareText(c.A, c.B);
    EXPECT_EQ((r > 0) - (r < 0), c.Sign) << c.A << " vs " << c.B;
  }
}

// A library's list in large pages holds, orders and merges its entries as one in the heap's small chunks: through
// several chunks of each kind, names and folders out of order, merges, and a TakeOver that keeps the entries.
TEST(Lists, AListInLargePagesIsTheListInSmallOnes) {
  TLists small;
  TLists large;
  large.UseLargePages();
  for (int i = 0; i < 150000; ++i) {
    const std::string name = "Song " + std::to_string((i * 7919) % 100000) + " of a name that takes some room.mp3";
    const std::string folder = "/music/Artist " + std::to_string(i % 911) + "/Album " + std::to_string(i % 4999) + "/";
    small.AddEntry(name, folder, ekTrack)->Reference = i;
    large.AddEntry(name, folder, ekTrack)->Reference = i;
  }
  TLists taken;
  taken.TakeOver(large);
  ASSERT_EQ(taken.Count(), small.Count());
  EXPECT_EQ(taken.FolderCount(), small.FolderCount());
  const Block* a = small.GotoFirst() ? small.GetCurrent() : nullptr;
  const Block* b = taken.GotoFirst() ? taken.GetCurrent() : nullptr;
  size_t differ = 0;
  for (; a != nullptr && b != nullptr; a = a->Next, b = b->Next) {
    differ += a->Name != b->Name.View() || a->Path != b->Path.View() || a->Reference != b->Reference ? 1 : 0;
  }
  EXPECT_EQ(differ, 0u);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(b, nullptr);
}

TEST(Lists, SortKeyDropsOneLeadingThe) {
  TLists list;
  EXPECT_EQ(list.SortKey("The Wall.mp3"), "Wall.mp3");
  EXPECT_EQ(list.SortKey("tHe Wall"), "Wall");
  EXPECT_EQ(list.SortKey("The The Band"), "The Band");
  EXPECT_EQ(list.SortKey("Theatre.mp3"), "Theatre.mp3");
  EXPECT_EQ(list.SortKey("The"), "The");
  EXPECT_EQ(list.SortKey("The "), "");
  EXPECT_EQ(list.SortKey("The\tWall"), "The\tWall");
}

TEST(Lists, PrefixMatchesComparesRawNamesOverTheShorterLength) {
  TLists list;
  EXPECT_TRUE(list.PrefixMatches("abc", "ABCdef"));
  EXPECT_TRUE(list.PrefixMatches("", "anything"));
  EXPECT_TRUE(list.PrefixMatches("same", "SAME"));
  EXPECT_FALSE(list.PrefixMatches("abd", "abc"));
  EXPECT_FALSE(list.PrefixMatches("The Band", "Band"));  // raw names, not sort keys
  list.SetOptions(0, 1);
  EXPECT_FALSE(list.PrefixMatches("abc", "ABCdef"));
  EXPECT_TRUE(list.PrefixMatches("abd", "abc"));
}

TEST(Lists, FirstEntryBecomesHeadAndCursor) {
  TLists list;
  list.AddEntry("A.mp3", "/m/", ekTrack);
  ASSERT_NE(list.GetCurrent(), nullptr);
  EXPECT_EQ(list.GetCurrent()->Name, "A.mp3");
  EXPECT_EQ(list.GetCurrent()->Reference, 0);
  EXPECT_EQ(list.Count(), 1);
}

TEST(Lists, EqualKeysMerge) {
  struct {
    std::string First, Second, ExpectName;
  } cases[] = {
      {"Wall.mp3", "The Wall.mp3", "Wall.mp3"},  // differ by more than case: the first name stays
      {"song.MP3", "Song.mp3", "Song.mp3"},      // case only: the new name is taken
      {"The Wall.mp3", "the wall.MP3", "the wall.MP3"},
  };
  for (const auto& c : cases) {
    TLists list;
    list.AddEntry(c.First, "/one/", ekTrack);
    list.GetCurrent()->Reference = 10005;
    list.AddEntry(c.Second, "/one/", ekAlbum);
    ASSERT_EQ(list.Count(), 1) << c.Second;
    const auto rows = Walk(list);
    EXPECT_EQ(rows[0].Name, c.ExpectName);
    EXPECT_EQ(rows[0].Path, "/one/");
    EXPECT_EQ(rows[0].Kind, ekTrack);  // a merge keeps kind
    list.GotoFirst();
    EXPECT_EQ(list.GetCurrent()->Reference, 10005);  // and reference

    // The same name in another folder is another file: a second entry, after the first (folders byte for byte).
    list.AddEntry(c.Second, "/One/", ekTrack);
    ASSERT_EQ(list.Count(), 2) << c.Second;
    EXPECT_EQ(Walk(list)[0].Path, "/One/");  // 'O' orders before 'o'
    EXPECT_EQ(Walk(list)[1].Path, "/one/");
  }
}

TEST(Lists, MergeLeavesCursorWhereItWas) {
  TLists list;
  list.AddEntry("b", "/", ekTrack);
  Block* b = list.GetCurrent();
  list.AddEntry("a", "/", ekTrack);
  Block* a = list.GetCurrent();
  Block* merged = list.AddEntry("B", "/", ekTrack);
  EXPECT_EQ(merged, b);
  EXPECT_EQ(b->Name, "B");
  EXPECT_EQ(list.GetCurrent(), a);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"a", "B"}));
}

TEST(Lists, MergeByPrefixCollapsesNamesThatAgreeOverTheShorterLength) {
  TLists list;
  list.SetOptions(1, 0);
  list.AddEntry("Artist - Album - 0", "/a/", ekAlbum);
  list.AddEntry("Artist - Album - ", "/b/", ekAlbum);  // orders before the head, merged into it
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(Walk(list)[0].Name, "Artist - Album - 0");
  EXPECT_EQ(Walk(list)[0].Path, "/b/");
  list.AddEntry("Artist - Boxed", "/c/", ekAlbum);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"Artist - Album - 0", "Artist - Boxed"}));
  // Only the entry before the new one is looked at: "Artist - Album - 07" follows the album and begins with it.
  list.AddEntry("Artist - Album - 07", "/d/", ekAlbum);
  EXPECT_EQ(list.Count(), 2);
}

TEST(Lists, OrdersWithTheDisregarded) {
  TLists list;
  for (const char* n : {"ABCD", "The abc", "_x", "a", "\xC3\x89t\xC3\xA9", "Zed", "the beatles", "Theatre"}) {
    list.AddEntry(n, "/", ekTrack);
  }
  EXPECT_EQ(Names(list), (std::vector<std::string>{"a", "The abc", "ABCD", "the beatles", "Theatre", "Zed", "_x",
                                                   "\xC3\x89t\xC3\xA9"}));
}

TEST(Lists, WalksAndCursor) {
  TLists empty;
  std::string name = "keep";
  std::string path = "keep";
  TEntryKind kind = ekPlaylist;
  EXPECT_FALSE(empty.ReadFirst(name, path, kind));
  EXPECT_EQ(name, "keep");
  EXPECT_FALSE(empty.GotoFirst());
  EXPECT_FALSE(empty.GotoNext());
  EXPECT_EQ(empty.GetCurrent(), nullptr);
  int32_t ref = 7;
  empty.GetCurrentInfo(ref, kind);
  EXPECT_EQ(ref, 0);
  EXPECT_EQ(kind, ekTrack);
  empty.SetCurrentReference(5);  // nothing to set, nothing breaks

  TLists list;
  list.AddEntry("a", "/1/", ekTrack);
  list.AddEntry("b", "/2/", ekPlaylist);
  ASSERT_TRUE(list.ReadFirst(name, path, kind));
  ASSERT_TRUE(list.ReadNext(name, path, kind));
  EXPECT_EQ(name, "b");
  EXPECT_FALSE(list.ReadNext(name, path, kind));
  EXPECT_EQ(name, "b");  // outputs left as they were
  EXPECT_EQ(list.GetCurrent(), nullptr);
  EXPECT_FALSE(list.ReadNextName(name));  // off the end for good
  EXPECT_FALSE(list.ReadNext(name, path, kind));

  ASSERT_TRUE(list.GotoFirst());
  ASSERT_TRUE(list.GotoNext());
  Block* last = list.GetCurrent();
  EXPECT_FALSE(list.GotoNext());
  EXPECT_EQ(list.GetCurrent(), last);  // stays on the last entry
  list.SetCurrentReference(10002);
  list.GetCurrentInfo(ref, kind);
  EXPECT_EQ(ref, 10002);
  EXPECT_EQ(kind, ekPlaylist);

  list.GotoFirst();
  list.SaveCursor();
  list.GotoNext();
  list.RestoreCursor();
  EXPECT_EQ(list.GetCurrent()->Name, "a");
}

// The list as first designed: a plain linked list whose insertion point is found by a jump search of
// floor(sqrt(n)) + 1 links and a walk. TLists must give the same results with its index.
class TReferenceList {
 public:
  explicit TReferenceList(bool mergeByPrefix) : Merge_(mergeByPrefix) {}

  void Add(const std::string& name, const std::string& path) {
    // Entries order by their names' keys, then by their folders byte for byte.
    const auto compare = [&](const rRow& r) {
      const int c = CompareText(StripLeadingThe(name), StripLeadingThe(r.Name));
      return c != 0 ? c : path.compare(r.Path);
    };
    auto prefix = [](const std::string& a, const std::string& b) {
      const size_t m = std::min(a.size(), b.size());
      return CompareText(a.substr(0, m), b.substr(0, m)) == 0;
    };
    const size_t count = Rows_.size() + 1;
    if (Rows_.empty()) {
      Rows_.push_back({name, path, ekTrack});
      Cursor_ = 0;
      return;
    }
    if (compare(Rows_[0]) < 0 && !(Merge_ && prefix(name, Rows_[0].Name))) {
      Rows_.insert(Rows_.begin(), {name, path, ekTrack});
      Cursor_ = 0;
      return;
    }
    const size_t jump = size_t(std::sqrt(double(count))) + 1;
    size_t p = 0;
    size_t q = 0;
    while (q < Rows_.size() && compare(Rows_[q]) >= 0) {
      p = q;
      q = std::min(q + jump, Rows_.size());
    }
    q = p;
    while (q < Rows_.size() && compare(Rows_[q]) >= 0) {
      p = q;
      ++q;
    }
    if (compare(Rows_[p]) == 0 || (Merge_ && prefix(name, Rows_[p].Name))) {
      if (CompareText(name, Rows_[p].Name) == 0) {
        Rows_[p].Name = name;
      }
      Rows_[p].Path = path;
      return;  // cursor unchanged
    }
    Rows_.insert(Rows_.begin() + long(p) + 1, {name, path, ekTrack});
    Cursor_ = p + 1;
  }

  std::vector<rRow> Rows_;
  size_t Cursor_ = 0;
  bool Merge_;
};

TEST(Lists, MatchesTheJumpSearchListOnRandomNames) {
  std::mt19937 rng(20261224);
  const std::vector<std::string> stems = {"The ", "the ", "A",    "a", "Ab",       "AB",
                                          "abc",  "B",    "b - ", "_", "\xC3\xA9", ""};
  for (bool merge : {false, true}) {
    for (int round = 0; round < 20; ++round) {
      TLists list;
      list.SetOptions(merge ? 1 : 0, 0);
      TReferenceList model(merge);
      for (int i = 0; i < 300; ++i) {
        std::string name;
        for (int parts = 1 + int(rng() % 3); parts > 0; --parts) {
          name += stems[rng() % stems.size()];
        }
        // Prefix merging serves one folder's names; otherwise three folders, so that names meet in several.
        const std::string path = merge ? "/m/" : std::string("/").append(std::to_string(rng() % 3)).append("/");
        list.AddEntry(name, path, ekTrack);
        model.Add(name, path);
        ASSERT_EQ(list.Count(), int32_t(model.Rows_.size()));
        ASSERT_EQ(list.GetCurrent()->Name, model.Rows_[model.Cursor_].Name) << "after adding '" << name << "'";
      }
      const auto rows = Walk(list);
      ASSERT_EQ(rows.size(), model.Rows_.size());
      for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].Name, model.Rows_[i].Name);
        EXPECT_EQ(rows[i].Path, model.Rows_[i].Path);
      }
    }
  }
}

// Names that meet every rule of the order and the merges: "The " in any case, names equal but for letter case,
// long shared beginnings (up to and past the sixteen bytes a quick comparison looks at), UTF-8, bytes above 127,
// empty keys.
std::string RandomName(std::mt19937& rng) {
  static const std::vector<std::string> parts = {"The ",
                                                 "the ",
                                                 "THE ",
                                                 "Artist - Record - ",
                                                 "artist - record - ",
                                                 "Artist - Rec",
                                                 "01 - The Song o",
                                                 "01 - the song of ",
                                                 "A",
                                                 "a",
                                                 "b",
                                                 "B",
                                                 "\xC3\xA9",
                                                 "\xC3\x89",
                                                 "0",
                                                 "09",
                                                 "_",
                                                 "~",
                                                 "\xFF",
                                                 " ",
                                                 "Theatre",
                                                 ".mp3",
                                                 ""};
  std::string name;
  for (int n = 1 + int(rng() % 4); n > 0; --n) {
    name += parts[rng() % parts.size()];
  }
  return name;
}

TEST(Lists, AddEntriesLeavesWhatAddEntryOfEachLeaves) {
  std::mt19937 rng(1224);
  enum TBefore { OneByOne, InBulk, InBulkAndAgain };
  struct rCase {
    int Before;
    int Batch;
    TBefore How;            // how the entries before came in; "again": the batch brings the same names anew (a rescan)
    bool Released = false;  // the index let go of before the batch (ReleaseIndex), as at the end of a scan
  };
  // Batches into an empty list, into a list that holds entries already (a second scan) in its tree or all in its
  // array, a rescan that only merges, and small batches that go entry by entry; after the index was let go of.
  for (const rCase& c :
       {rCase{0, 500, OneByOne}, rCase{400, 600, OneByOne}, rCase{3000, 100, OneByOne}, rCase{0, 10, OneByOne},
        rCase{3000, 800, InBulk}, rCase{500, 500, InBulkAndAgain}, rCase{400, 600, OneByOne, true},
        rCase{3000, 800, InBulk, true}, rCase{3000, 10, InBulk, true}}) {
    for (int round = 0; round < 10; ++round) {
      SCOPED_TRACE(std::to_string(c.Before) + " " + std::to_string(c.Batch) + " " + std::to_string(c.How) +
                   (c.Released ? " released" : ""));
      TLists bulk;
      TLists single;
      std::vector<std::string> names;
      std::vector<std::string> paths;
      for (int i = 0; i < c.Before + c.Batch; ++i) {
        names.push_back(c.How == InBulkAndAgain && i >= c.Before ? names[size_t(i - c.Before)] : RandomName(rng));
        paths.push_back("/f" + std::to_string(rng() % 50) + "/");
      }
      std::vector<TLists::rNewEntry> first;
      for (int i = 0; i < c.Before; ++i) {
        if (c.How == OneByOne) {
          bulk.AddEntry(names[size_t(i)], paths[size_t(i)], TEntryKind(i % 3));
        } else {
          first.push_back({names[size_t(i)], paths[size_t(i)], TEntryKind(i % 3)});
        }
        single.AddEntry(names[size_t(i)], paths[size_t(i)], TEntryKind(i % 3));
      }
      bulk.AddEntries(first);
      if (c.Released) {
        bulk.ReleaseIndex();
      }
      std::vector<TLists::rNewEntry> entries;
      for (int i = c.Before; i < c.Before + c.Batch; ++i) {
        entries.push_back({names[size_t(i)], paths[size_t(i)], TEntryKind(i % 3)});
        single.AddEntry(names[size_t(i)], paths[size_t(i)], TEntryKind(i % 3));
      }
      bulk.AddEntries(entries);
      ASSERT_EQ(bulk.Count(), single.Count());
      ASSERT_NE(bulk.GetCurrent(), nullptr);
      EXPECT_EQ(bulk.GetCurrent()->Name, single.GetCurrent()->Name);
      EXPECT_EQ(bulk.GetCurrent()->Path, single.GetCurrent()->Path);
      // Entries added one by one afterwards find the same places and merges.
      for (int i = 0; i < 50; ++i) {
        const std::string name = RandomName(rng);
        bulk.AddEntry(name, "/late/", ekAlbum);
        single.AddEntry(name, "/late/", ekAlbum);
        ASSERT_EQ(bulk.GetCurrent()->Name, single.GetCurrent()->Name);
      }
      const auto a = Walk(bulk);
      const auto b = Walk(single);
      ASSERT_EQ(a.size(), b.size());
      for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].Name, b[i].Name) << i;
        EXPECT_EQ(a[i].Path, b[i].Path) << i;
        EXPECT_EQ(a[i].Kind, b[i].Kind) << i;
      }
    }
  }
}

TEST(Lists, ThousandRandomNamesComeOutSortedAndDistinct) {
  std::mt19937 rng(7);
  TLists list;
  std::vector<Block*> pointers;
  std::vector<std::string> keys;
  for (int i = 0; i < 1000; ++i) {
    std::string name;
    for (int k = 0; k < 4; ++k) {
      name += "aBcT he"[rng() % 7];
    }
    list.AddEntry(name, "/", ekTrack);
    pointers.push_back(list.GetCurrent());
    keys.push_back(std::string(StripLeadingThe(name)));
  }
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return CompareText(a, b) < 0; });
  keys.erase(std::unique(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return CompareText(a, b) == 0; }),
             keys.end());
  ASSERT_EQ(list.Count(), int32_t(keys.size()));
  const auto names = Names(list);
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(CompareText(StripLeadingThe(names[i]), keys[i]), 0);
  }
  // Entry pointers taken along the way still point at live entries of the list.
  std::vector<Block*> held;
  for (bool ok = list.GotoFirst(); ok; ok = list.GotoNext()) {
    held.push_back(list.GetCurrent());
  }
  std::sort(held.begin(), held.end());
  for (Block* p : pointers) {
    EXPECT_TRUE(std::binary_search(held.begin(), held.end(), p));
  }
}

// A list taken over whole (as a reload swaps one in) orders and merges what is added to it afterwards as the list it
// came from would, whether its entries were appended in order or placed in the tree; the one it came from is empty
// and usable.
TEST(Lists, TakeOverKeepsOrderAndMergesAfterwards) {
  TLists from;
  for (const char* name : {"B.mp3", "D.mp3", "F.mp3", "A.mp3", "E.mp3"}) {
    from.AddEntry(name, "/m/", ekTrack)->Reference = 10001;
  }
  TLists to;
  to.AddEntry("Z.mp3", "/old/", ekTrack);
  to.TakeOver(from);
  EXPECT_EQ(Names(to), (std::vector<std::string>{"A.mp3", "B.mp3", "D.mp3", "E.mp3", "F.mp3"}));
  EXPECT_EQ(to.Count(), 5);
  to.AddEntry("c.mp3", "/m/", ekTrack);
  to.AddEntry("d.MP3", "/m/", ekTrack);  // merges with D.mp3
  to.AddEntry("G.mp3", "/m/", ekTrack);
  EXPECT_EQ(Names(to), (std::vector<std::string>{"A.mp3", "B.mp3", "c.mp3", "d.MP3", "E.mp3", "F.mp3", "G.mp3"}));
  EXPECT_EQ(to.Count(), 7);
  EXPECT_EQ(from.Count(), 0);
  EXPECT_FALSE(from.GotoFirst());
  from.AddEntry("Q.mp3", "/m/", ekTrack);
  EXPECT_EQ(Names(from), std::vector<std::string>{"Q.mp3"});
}

TEST(Lists, EntriesShareTheirFolderAndKeepTheirTextsThroughMerges) {
  TLists list;
  Block* a = list.AddEntry("a.mp3", "/music/one/", ekTrack);
  Block* b = list.AddEntry("b.mp3", "/music/one/", ekTrack);
  Block* c = list.AddEntry("c.mp3", "/music/two/", ekTrack);
  Block* again = list.AddEntry("d.mp3", std::string("/music/one/"), ekTrack);
  EXPECT_EQ(a->Path.data(), b->Path.data());  // one folder, one path
  EXPECT_EQ(a->Path.data(), again->Path.data());
  EXPECT_NE(a->Path.data(), c->Path.data());
  EXPECT_STREQ(a->Path.c_str(), "/music/one/");
  EXPECT_STREQ(c->Name.c_str(), "c.mp3");

  // A name of another folder is another entry, sharing that folder's path; in the same folder, a name that differs
  // in letter case alone replaces the old one, and one that differs by more keeps it.
  Block* otherA = list.AddEntry("A.MP3", "/music/two/", ekTrack);
  EXPECT_NE(otherA, a);
  EXPECT_EQ(otherA->Path.data(), c->Path.data());
  EXPECT_EQ(list.AddEntry("A.MP3", "/music/one/", ekTrack), a);
  EXPECT_EQ(a->Name, "A.MP3");
  EXPECT_EQ(a->Path, "/music/one/");
  EXPECT_EQ(list.AddEntry("The b.mp3", "/music/one/", ekTrack), b);
  EXPECT_EQ(b->Name, "b.mp3");

  // Texts longer than a chunk of the list's texts, and many chunks' worth.
  const std::string huge(3 << 20, 'x');
  EXPECT_EQ(list.AddEntry(huge, "/music/" + huge + "/", ekTrack)->Name, huge);
  for (int i = 0; i < 20000; ++i) {
    list.AddEntry("track " + std::to_string(i) + std::string(100, 'y'), "/music/" + std::to_string(i % 7) + "/",
                  ekTrack);
  }
  EXPECT_EQ(list.Count(), 20006);
  EXPECT_EQ(a->Name, "A.MP3");
  EXPECT_EQ(c->Path, "/music/two/");
  Block* seven = list.AddEntry("track 7" + std::string(100, 'y'), "/music/0/", ekTrack);
  EXPECT_EQ(list.AddEntry("TRACK 7" + std::string(100, 'y'), "/music/0/", ekTrack), seven);
  EXPECT_EQ(list.Count(), 20006);
}

TEST(Lists, ACopyOfAnEntryOwnsItsTexts) {
  Block copy;
  Block detached;
  std::vector<Block> moved;
  {
    TLists list;
    Block* e = list.AddEntry("Song.mp3", "/music/", ekPlaylist);
    e->Reference = 10042;
    copy = *e;
    detached = e->Detached();
    moved.push_back(*e);
    moved.push_back(std::move(*e));  // a list's entry moved from keeps its texts, and the move owns its own
    EXPECT_NE(copy.Name.data(), e->Name.data());
    EXPECT_EQ(e->Name, "Song.mp3");
    list.Clear();
    list.AddEntry(std::string(64, 'z'), std::string(64, 'z'), ekTrack);  // bytes that would show through
  }
  for (const Block* b : {&copy, &detached, &moved[0], &moved[1]}) {
    EXPECT_EQ(b->Name, "Song.mp3");
    EXPECT_EQ(b->Path + b->Name, "/music/Song.mp3");
    EXPECT_EQ(b->Kind, ekPlaylist);
    EXPECT_EQ(b->Reference, 10042);
  }
  Block made{"x.mp3", std::string("/m/"), ekTrack, 0, nullptr, nullptr};
  made.Name = copy.Name;  // a copy of a copy
  EXPECT_EQ(std::string(made.Name), "Song.mp3");
  EXPECT_TRUE(made.Name < std::string_view("T"));
}

TEST(Lists, TagsOnceGivenNeverChangeSoACopyKeepsReadingItsOwn) {
  TLists list;
  Block* e = list.AddEntry("01.mp3", "/m/", ekTrack);
  rTrackTags first;
  first.Title = "First";
  list.SetTags(*e, first);
  const Block copy = e->Detached();
  rTrackTags second = first;
  second.Title = "Second";
  list.SetTags(*e, second);  // a rescan's new tags, while the copy is read elsewhere
  ASSERT_NE(copy.Tags, nullptr);
  EXPECT_EQ(copy.Tags->Title, "First");
  EXPECT_EQ(e->Tags->Title, "Second");
  const rTrackTags* kept = e->Tags;
  list.SetTags(*e, second);  // the same again: nothing new is kept
  EXPECT_EQ(e->Tags, kept);
  list.SetTags(*e, rTrackTags{});
  EXPECT_EQ(e->Tags, nullptr);
  // Tags brought by a merge of the same file.
  list.AddEntries({{"01.mp3", "/m/", ekTrack, &first}});
  ASSERT_NE(e->Tags, nullptr);
  EXPECT_EQ(e->Tags->Title, "First");
}

}  // namespace
}  // namespace tunorra
