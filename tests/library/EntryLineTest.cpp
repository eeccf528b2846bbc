#include "library/EntryLine.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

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

}  // namespace
}  // namespace tunorra
