#include "library/DisplayName.h"

#include <gtest/gtest.h>

namespace tunorra {
namespace {

TEST(DisplayName, ByKind) {
  struct {
    std::string Name;
    TEntryKind Kind;
    std::string Expect;
  } cases[] = {
      {"Band - Live - ", ekAlbum, "Band - Live"},
      {"Artist - Record - 0", ekAlbum, "Artist - Record - 0"},
      {"Hits (Vol 2) - ", ekAlbum, "Hits (Vol 2)"},
      {"Rock & ", ekAlbum, "Rock"},
      {"Caf\xE9 - ", ekAlbum, "Caf\xE9"},          // the Latin-1 byte of older libraries
      {"Caf\xC3\xA9 - ", ekAlbum, "Caf\xC3\xA9"},  // UTF-8 é
      {"\xD0\x9A\xD0\xB8\xD0\xBD\xD0\xBE - ", ekAlbum, "\xD0\x9A\xD0\xB8\xD0\xBD\xD0\xBE"},  // Кино
      {"Live \xE2\x80\x93 ", ekAlbum, "Live"},                                               // an en dash goes whole
      {"Best of \xC3", ekAlbum, "Best of"},  // a cut-off lead byte is no letter
      {"Really!", ekAlbum, "Really!"},
      {"It's'", ekAlbum, "It's'"},
      {"Mr. _-(, ", ekAlbum, "Mr."},
      {" - _", ekAlbum, ""},
      {"", ekAlbum, ""},
      {"Song.mp3", ekTrack, "Song"},
      {"Party.m3u", ekPlaylist, "Party (Play List)"},
      {"ab", ekTrack, ""},
      {"ab", ekPlaylist, " (Play List)"},
      {"Odd.mp3", TEntryKind(7), "Odd"},
      {"Cr\xC3\xA8me", ekTrack, "C"},  // four characters, è among them, never half of it
      {"\xC3\xA9t\xC3\xA9.mp3", ekTrack, "\xC3\xA9t\xC3\xA9"},
      // Other track types lose their whole extension, whatever its length.
      {"Song.flac", ekTrack, "Song"},
      {"Song.Opus", ekTrack, "Song"},
      {"Song.wv", ekTrack, "Song"},
      {"Mr. Big.ogg", ekTrack, "Mr. Big"},
      {"Vol. 2 of 3", ekTrack, "Vol. 2 "},  // no extension: the last four characters, as for any name
  };
  for (const auto& c : cases) {
    std::string name = c.Name;
    DisplayName(name, c.Kind);
    EXPECT_EQ(name, c.Expect) << "name '" << c.Name << "' kind " << c.Kind;
  }
}

TEST(DisplayName, StripTheTakesOneLeadingTheInAnyCase) {
  EXPECT_EQ(StripThe("The Band - Live - "), "Band - Live - ");
  EXPECT_EQ(StripThe("THE band"), "band");
  EXPECT_EQ(StripThe("Theatre"), "Theatre");
  EXPECT_EQ(StripThe("The"), "The");
  EXPECT_EQ(StripThe(""), "");
}

TEST(DisplayName, OneLineFieldBlanksLineBreaksAndTabs) {
  EXPECT_EQ(OneLineField("a\tb\rc\nd"), "a b c d");
  EXPECT_EQ(OneLineField("plain"), "plain");
}

}  // namespace
}  // namespace tunorra
