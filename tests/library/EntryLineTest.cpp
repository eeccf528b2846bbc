#include "library/EntryLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <thread>
#include <vector>

namespace tunorra {
namespace {

TEST(EntryLine, ListingLineOfEachKind) {
  const struct {
    std::string Name, Path;
    TEntryKind Kind;
    int32_t Reference;
    int Width;
    std::string Line;
  } cases[] = {
      {"Song.mp3", "/m/", ekTrack, 10001, 5, "10001  Track     Song  /m/Song.mp3"},
      {"The Band - Live - ", "/m/b/", ekAlbum, 10100, 5, "10100  Album     Band - Live  /m/b/The Band - Live - "},
      {"THE Party.m3u", "/m/", ekPlaylist, 7, 5, "    7  Playlist  Party (Play List)  /m/THE Party.m3u"},
      {"Theme.mp3", "/m/", ekTrack, 123456, 7, " 123456  Track     Theme  /m/Theme.mp3"},
      {"Wide.mp3", "/m/", ekTrack, 1234567, 5, "1234567  Track     Wide  /m/Wide.mp3"},  // wider than asked
      {"Minus.mp3", "/m/", ekTrack, -5, 5, "   -5  Track     Minus  /m/Minus.mp3"},
      {"Odd\tna\x1bme.mp3", "/m/x\ny/", TEntryKind(9), 10002, 5,
       "10002  Track     Odd na?me  /m/x y/Odd na?me.mp3"},  // no control byte reaches the terminal
  };
  for (const auto& c : cases) {
    Block e;
    e.Name = c.Name;
    e.Path = c.Path;
    e.Kind = c.Kind;
    e.Reference = c.Reference;
    std::string line = "> ";
    AppendEntryLine(line, e, c.Width);
    EXPECT_EQ(line, "> " + c.Line) << c.Name;
  }
}

TEST(EntryLine, PiecesOfTheLine) {
  EXPECT_STREQ(EntryKindWord(ekAlbum), "Album");
  EXPECT_STREQ(EntryKindWord(ekPlaylist), "Playlist");
  EXPECT_STREQ(EntryKindWord(ekTrack), "Track");
  EXPECT_STREQ(EntryKindTitle(ekAlbum), "Album");
  EXPECT_STREQ(EntryKindTitle(ekPlaylist), "Play-List");
  EXPECT_STREQ(EntryKindTitle(ekTrack), "Track");
  Block album;
  album.Name = "the Who - Tommy - ";
  album.Kind = ekAlbum;
  EXPECT_EQ(ShownName(album), "Who - Tommy");
  std::string out;
  AppendReference(out, 42, 5);
  AppendReference(out, 100000, 5);
  AppendReference(out, INT32_MIN, 0);
  EXPECT_EQ(out, "   42100000-2147483648");
  // Long clean runs go through eight bytes at a time; a control byte in any place of such a run is still found.
  const std::string clean = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (size_t i = 0; i < clean.size(); ++i) {
    for (char bad : {'\0', '\x1f', '\x7f', '\n'}) {
      std::string text = clean;
      text[i] = bad;
      std::string expected = clean;
      expected[i] = bad == '\n' ? ' ' : '?';
      std::string printed;
      AppendPrintable(printed, text);
      EXPECT_EQ(printed, expected) << i << ' ' << int(bad);
    }
  }
}

// A library holding folder albums beside a prefix album, a disc folder and tracks of one file name in many folders.
class FolderAlbumNames : public ::testing::Test {
 protected:
  void SetUp() override {
    Add("", Echo, ekAlbum, 10100);
    Add("01 - Intro.mp3", Echo, ekTrack, 10101);
    Add("The 02 - Outro.mp3", Echo, ekTrack, 10102);
    Add("Guest - Mix - ", Echo, ekAlbum, 10200);  // a prefix album keeps its tracks from the folder album
    Add("Guest - Mix - 01 - Intro.mp3", Echo, ekTrack, 10201);
    Add("Party.m3u", Echo, ekPlaylist, 10300);
    Add("01 - Intro.mp3", "/m/Nova Lights/Loose/", ekTrack, 10301);  // no album of its own
    Add("", "/m/Solo/", ekAlbum, 10400);                             // its parent holds the library
    Add("01 - Intro.mp3", "/m/Solo/", ekTrack, 10401);
    Add("", "/m/Band/Set/", ekAlbum, 10500);
    Add("03 - Encore.mp3", "/m/Band/Set/CD2/", ekTrack, 10501);
    Add("", "/m/Bad\x1b/Na\tme/", ekAlbum, 10600);
    Add("The Song.mp3", "/m/", ekTrack, 10001);
  }
  void Add(const std::string& name, const std::string& path, TEntryKind kind, int32_t reference) {
    List.AddEntry(name, path, kind);
    List.SetCurrentReference(reference);
  }
  // Every entry of the list by reference, with what `shown` gives for it.
  template <typename F>
  std::vector<std::pair<int32_t, std::string>> Each(F shown) {
    std::vector<std::pair<int32_t, std::string>> out;
    for (bool ok = List.GotoFirst(); ok; ok = List.GotoNext()) {
      out.emplace_back(List.GetCurrent()->Reference, shown(*List.GetCurrent()));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  const std::string Echo = "/m/Nova Lights/Midnight Echo/";
  TLists List;
};

TEST_F(FolderAlbumNames, AListingOfTracksAloneNamesAFolderAlbumsTracksAfterTheirAlbum) {
  ASSERT_EQ(List.CommonFolder(), "/m/");
  const TNaming naming = TNaming::WithAlbumsOf(List);
  const std::vector<std::pair<int32_t, std::string>> expected = {
      {10001, "10001  Track     Song  /m/The Song.mp3"},
      {10100, "10100  Album     Nova Lights - Midnight Echo  " + Echo},
      {10101, "10101  Track     Nova Lights - Midnight Echo - 01 - Intro  " + Echo + "01 - Intro.mp3"},
      {10102, "10102  Track     Nova Lights - Midnight Echo - 02 - Outro  " + Echo + "The 02 - Outro.mp3"},
      {10200, "10200  Album     Guest - Mix  " + Echo + "Guest - Mix - "},
      {10201, "10201  Track     Guest - Mix - 01 - Intro  " + Echo + "Guest - Mix - 01 - Intro.mp3"},
      {10300, "10300  Playlist  Party (Play List)  " + Echo + "Party.m3u"},
      {10301, "10301  Track     01 - Intro  /m/Nova Lights/Loose/01 - Intro.mp3"},
      {10400, "10400  Album     Solo  /m/Solo/"},
      {10401, "10401  Track     Solo - 01 - Intro  /m/Solo/01 - Intro.mp3"},
      {10500, "10500  Album     Band - Set  /m/Band/Set/"},
      {10501, "10501  Track     Band - Set - CD2 - 03 - Encore  /m/Band/Set/CD2/03 - Encore.mp3"},
      {10600, "10600  Album     Bad? - Na me  /m/Bad?/Na me/"},  // folder names reach no terminal raw
  };
  EXPECT_EQ(Each([&](const Block& e) {
              std::string line;
              AppendEntryLine(line, e, 5, naming);
              return line;
            }),
            expected);
  // The shown name is the line's, but for the control bytes.
  const auto shown = Each([&](const Block& e) { return ShownName(e, naming); });
  ASSERT_EQ(shown.size(), expected.size());
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i].first != 10600) {
      EXPECT_NE(expected[i].second.find("  " + shown[i].second + "  "), std::string::npos) << shown[i].first;
    }
  }
}

// A listing names its entries on several threads with one prepared naming: each thread names them all as one
// thread names them with a naming that makes its names and its album index as they are first needed (the fixture's
// Midnight Echo folder holds a prefix album beside its folder album, so the index is needed).
TEST_F(FolderAlbumNames, APreparedNamingNamesOnSeveralThreadsAsALazyOneDoes) {
  const TNaming lazy = TNaming::WithAlbumsOf(List);
  std::vector<const Block*> entries;
  std::vector<std::string> expected;
  for (bool ok = List.GotoFirst(); ok; ok = List.GotoNext()) {
    entries.push_back(List.GetCurrent());
    expected.emplace_back();
    AppendEntryLine(expected.back(), *List.GetCurrent(), 5, lazy);
  }
  TNaming prepared = TNaming::WithAlbumsOf(List);
  prepared.Prepare();
  std::vector<std::vector<std::string>> made(4);
  std::vector<std::thread> threads;
  for (auto& lines : made) {
    threads.emplace_back([&entries, &prepared, &lines] {
      for (const Block* e : entries) {
        lines.emplace_back();
        AppendEntryLine(lines.back(), *e, 5, prepared);
      }
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  for (const auto& lines : made) {
    EXPECT_EQ(lines, expected);
  }
}

TEST_F(FolderAlbumNames, WhereTheAlbumStandsAboveItsTracksTheyKeepTheirOwnNames) {
  const TNaming grid(List.CommonFolder());
  const std::vector<std::pair<int32_t, std::string>> expected = {
      {10001, "Song"},
      {10100, "Nova Lights - Midnight Echo"},
      {10101, "01 - Intro"},
      {10102, "02 - Outro"},
      {10200, "Guest - Mix"},
      {10201, "Guest - Mix - 01 - Intro"},
      {10300, "Party (Play List)"},
      {10301, "01 - Intro"},
      {10400, "Solo"},
      {10401, "01 - Intro"},
      {10500, "Band - Set"},
      {10501, "CD2 - 03 - Encore"},
      {10600, "Bad\x1b - Na\tme"},
  };
  EXPECT_EQ(Each([&](const Block& e) { return ShownName(e, grid); }), expected);
  // Without a library around a folder album is named from its parent and itself.
  Block solo;
  solo.Kind = ekAlbum;
  solo.Path = "/m/Solo/";
  EXPECT_EQ(ShownName(solo), "m - Solo");
  std::string line;
  AppendEntryLine(line, solo, 5);
  EXPECT_EQ(line, "    0  Album     m - Solo  /m/Solo/");
}

// Whether the entries are the list's own (found by their paths' addresses) or copies of them (by their paths'
// bytes), each track belongs to the same album.
TEST_F(FolderAlbumNames, TheNamingTellsWhichFolderAlbumATrackBelongsTo) {
  const std::vector<std::pair<int32_t, int32_t>> expected = {
      {10001, 0}, {10100, 0}, {10101, 10100}, {10102, 10100}, {10200, 0},     {10201, 0}, {10300, 0},
      {10301, 0}, {10400, 0}, {10401, 10400}, {10500, 0},     {10501, 10500}, {10600, 0}};
  auto owners = [](const std::vector<const Block*>& entries, const TNaming& naming) {
    std::vector<std::pair<int32_t, int32_t>> out;  // each entry, and its folder album's reference
    for (const Block* e : entries) {
      const Block* album = naming.FolderAlbumOf(*e);
      out.emplace_back(e->Reference, album != nullptr ? album->Reference : 0);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  const TNaming own = TNaming::WithAlbumsOf(List);
  std::vector<const Block*> entries;
  std::vector<Block> copies;
  for (bool ok = List.GotoFirst(); ok; ok = List.GotoNext()) {
    entries.push_back(List.GetCurrent());
    copies.push_back(List.GetCurrent()->Detached());
  }
  EXPECT_EQ(owners(entries, own), expected);
  TNaming copied(List.CommonFolder());
  std::vector<const Block*> copyPointers;
  for (const Block& c : copies) {
    copied.AddAlbum(c);
    copyPointers.push_back(&c);
  }
  EXPECT_EQ(owners(copyPointers, copied), expected);
  EXPECT_EQ(owners(entries, copied), expected);  // the list's own entries by their bytes
  ASSERT_EQ(copied.FolderAlbumCount(), 4u);
  EXPECT_EQ(copied.FolderAlbum(1).Path.View(), "/m/Band/Set/");  // in the order added: the list's
  EXPECT_EQ(copied.FolderAlbumShownName(1), "Band - Set");
}

// A library without folder albums is named as it always was, prefix albums and all.
TEST(EntryLine, ANamingOfALibraryWithoutFolderAlbumsChangesNoName) {
  TLists list;
  list.AddEntry("The Band - Live - ", "/m/b/", ekAlbum);
  list.AddEntry("The Band - Live - 01 - Intro.mp3", "/m/b/", ekTrack);
  list.AddEntry("01 - Intro.mp3", "/m/c/", ekTrack);
  const TNaming naming = TNaming::WithAlbumsOf(list);
  for (bool ok = list.GotoFirst(); ok; ok = list.GotoNext()) {
    const Block& e = *list.GetCurrent();
    std::string plain;
    std::string named;
    AppendEntryLine(plain, e, 5);
    AppendEntryLine(named, e, 5, naming);
    EXPECT_EQ(named, plain);
    EXPECT_EQ(naming.FolderAlbumOf(e), nullptr);
  }
}

TEST(EntryLine, TaggedEntriesAreNamedByTheirTagsWhereverTheyStand) {
  TLists list;
  const auto tags = [](const char* title, const char* artist, const char* album, const char* albumArtist,
                       int32_t track) {
    rTrackTags t;
    t.Title = title;
    t.Artist = artist;
    t.Album = album;
    t.AlbumArtist = albumArtist;
    t.Track = track;
    return t;
  };
  Block* album = list.AddEntry("", "/m/Various/Hits/", ekAlbum);
  list.SetTags(*album, tags("", "", "Hits", "Various Artists", 0));
  Block* first = list.AddEntry("b.mp3", "/m/Various/Hits/", ekTrack);
  list.SetTags(*first, tags("Sun", "Ada", "Hits", "", 7));
  Block* second = list.AddEntry("c.mp3", "/m/Various/Hits/CD2/", ekTrack);
  list.SetTags(*second, tags("Moon", "", "Hits", "Various Artists", 0));
  Block* single = list.AddEntry("x.mp3", "/m/Loose/", ekTrack);
  list.SetTags(*single, tags("Alone", "", "", "", 0));
  Block* untagged = list.AddEntry("The Band - Song.mp3", "/m/Loose/", ekTrack);
  const TNaming alone = TNaming::WithAlbumsOf(list);
  const struct {
    const Block* Entry;
    const char* Shown;       // where it stands by itself
    const char* Listed;      // in a listing without album rows
    const char* BelowAlbum;  // below its album's row
  } cases[] = {
      {album, "Various Artists - Hits", "Various Artists - Hits", "Various Artists - Hits"},
      {first, "Ada - Sun", "Various Artists - Hits - 07 - Sun", "07 - Sun"},
      // No artist: the album artist; no track number: the title alone; a disc folder names the disc.
      {second, "Various Artists - Moon", "Various Artists - Hits - CD2 - Moon", "CD2 - Moon"},
      {single, "Alone", "Alone", "Alone"},
      {untagged, "Band - Song", "Band - Song", "Band - Song"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShownName(*c.Entry), c.Shown);
    EXPECT_EQ(ShownName(*c.Entry, alone), c.Listed);
    std::string line;
    AppendShownName(line, *c.Entry, alone);
    EXPECT_EQ(line, c.Listed);
    if (c.Entry != album) {
      EXPECT_EQ(ShownNameUnderAlbum(*c.Entry), c.BelowAlbum);
    }
  }
}

}  // namespace
}  // namespace tunorra
