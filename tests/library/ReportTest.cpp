#include "library/Report.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "support/TempDir.h"

namespace tunorra {
namespace {

TEST(Report, EmptyListIsTheHeaderLineAlone) {
  TLists list;
  const std::string report = FormatReport(list);
  EXPECT_EQ(report, "Type\tReference\tName\tReal Name\tPath\r");
  EXPECT_EQ(report.size(), 35u);
}

TEST(Report, OneLinePerEntryInListOrder) {
  TLists list;
  list.AddEntry("Song.mp3", "C:\\Music\\", ekTrack);
  list.SetCurrentReference(10001);
  list.AddEntry("Party.m3u", "/m/", ekPlaylist);
  list.SetCurrentReference(0);
  list.AddEntry("The Band - Live - ", "/m/b/", ekAlbum);
  list.SetCurrentReference(123456);
  list.AddEntry("Odd\tname\r\n.mp3", "/m/x\ny/", TEntryKind(9));
  list.SetCurrentReference(-5);
  // A six-digit reference widens the column for every line, right-aligned.
  EXPECT_EQ(FormatReport(list),
            "Type\tReference\tName\tReal Name\tPath\r"
            "Album\t123456\tBand - Live\tThe Band - Live - \t/m/b/\r"
            "Track\t    -5\tOdd name  \tOdd name  .mp3\t/m/x y/\r"
            "Playlist\t     0\tParty (Play List)\tParty.m3u\t/m/\r"
            "Track\t 10001\tSong\tSong.mp3\tC:\\Music\\\r");
}

TEST(Report, FiveDigitReferencesKeepTheirFiveCharacterColumn) {
  TLists list;
  list.AddEntry("Song.mp3", "/m/", ekTrack);
  list.SetCurrentReference(10001);
  list.AddEntry("Party.m3u", "/m/", ekPlaylist);
  list.SetCurrentReference(7);
  EXPECT_EQ(FormatReport(list),
            "Type\tReference\tName\tReal Name\tPath\r"
            "Playlist\t    7\tParty (Play List)\tParty.m3u\t/m/\r"
            "Track\t10001\tSong\tSong.mp3\t/m/\r");
}

TEST(Report, ControlCharactersOfNamesAreWrittenAsQuestionMarks) {
  TLists list;
  const std::string name = std::string("\x1b]0;owned\x07") + "Caf\xC3\xA9" + std::string(1, '\0') + ".mp3";
  list.AddEntry(name, "/m/\x1b[2J\x7f/", ekTrack);
  list.SetCurrentReference(10001);
  EXPECT_EQ(FormatReport(list),
            "Type\tReference\tName\tReal Name\tPath\r"
            "Track\t10001\t?]0;owned?Caf\xC3\xA9?\t?]0;owned?Caf\xC3\xA9?.mp3\t/m/?[2J?/\r");
  EXPECT_EQ(PrintableField(std::string("a\tb\r\nc\0\x01\x1f\x20~", 11)), "a b  c???\x20~");
}

TEST(Report, AFolderAlbumIsNamedByItsFoldersAndItsTracksAfterIt) {
  TLists list;
  const std::string echo = "/m/Nova Lights/Midnight Echo/";
  for (const auto& [name, path, kind, reference] :
       std::vector<std::tuple<std::string, std::string, TEntryKind, int32_t>>{
           {"", echo, ekAlbum, 10100},
           {"01 - Intro.mp3", echo, ekTrack, 10101},
           {"01 - Intro.mp3", "/m/Other/", ekTrack, 10201},
           {"Song.mp3", "/m/", ekTrack, 10001}}) {
    list.AddEntry(name, path, kind);
    list.SetCurrentReference(reference);
  }
  // The same file name in two folders is told apart by the album; the Real Name stays the file's.
  EXPECT_EQ(FormatReport(list),
            "Type\tReference\tName\tReal Name\tPath\r"
            "Album\t10100\tNova Lights - Midnight Echo\t\t" +
                echo +
                "\r"
                "Track\t10101\tNova Lights - Midnight Echo - 01 - Intro\t01 - Intro.mp3\t" +
                echo +
                "\r"
                "Track\t10201\t01 - Intro\t01 - Intro.mp3\t/m/Other/\r"
                "Track\t10001\tSong\tSong.mp3\t/m/\r");
}

TEST(Report, WritingReplacesTheOldReportOrLeavesItOnFailure) {
  test::TTempDir dir;
  TLists list;
  const std::string file = dir / "Albums & Tracks.txt";
  test::WriteFile(file, "an older, longer report that must be gone afterwards\r");
  ASSERT_TRUE(WriteReport(list, file));
  EXPECT_EQ(test::ReadFile(file), FormatReport(list));

  list.AddEntry("Song.mp3", "/m/", ekTrack);
  const TStatus written = WriteReport(list, dir / "Albums & Tracks.txt/inside.txt");
  EXPECT_FALSE(written);
  EXPECT_FALSE(written.Error().empty());
  EXPECT_EQ(test::ReadFile(file), "Type\tReference\tName\tReal Name\tPath\r");
}

}  // namespace
}  // namespace tunorra
