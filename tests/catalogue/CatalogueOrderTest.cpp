#include "catalogue/CatalogueOrder.h"

#include <gtest/gtest.h>

#include "CatalogueFixture.h"
#include "catalogue/CatalogueLayout.h"

namespace tunorra {
namespace {

using test::Entry;

struct rPrinted {
  int32_t Reference;
  bool InAlbum;
  std::string Display;
  bool operator==(const rPrinted&) const = default;
};

std::vector<rPrinted> Printed(const std::vector<rCatalogueLine>& lines) {
  std::vector<rPrinted> out;
  for (const rCatalogueLine& l : lines) {
    out.push_back({l.Entry->Reference, l.InAlbum, l.Display});
  }
  return out;
}

std::ostream& operator<<(std::ostream& os, const rPrinted& p) {
  return os << p.Reference << (p.InAlbum ? " (in album) " : " ") << p.Display;
}

TEST(CatalogueOrderTest, AlbumsHeadTheirTracksInTrackOrder) {
  // In list order, as the entry list holds them; the references say the order on paper, and under an album the
  // track numbers do (a later scan may have numbered a track it found late).
  const std::vector<Block> entries = {
      Entry(10100, ekAlbum, "The Band - Live - ", "/m/a/"),
      Entry(10950, ekTrack, "the band - live - 01 - Zulu.mp3", "/m/a/"),  // added by a later scan, other letter case
      Entry(10101, ekTrack, "The Band - Live - 02 - Alpha.mp3", "/m/a/"),
      Entry(10102, static_cast<TEntryKind>(7), "The Band - Live - Odd.mp3", "/m/a/"),  // a kind from a file: a track
      Entry(10103, ekTrack, "The Band - Live - 10 - Kilo.mp3", "/m/a/"),
      Entry(10300, ekTrack, "The Band - Live - Bravo.mp3", "/m/b/"),  // same name, another folder: not the album's
      Entry(10200, ekAlbum, "The Band - Live - B", "/m/a/"),          // the longer album name wins
      Entry(10201, ekTrack, "The Band - Live - Beta.mp3", "/m/a/"),
      Entry(10202, ekPlaylist, "The Band - Live - List.m3u", "/m/a/"),  // only tracks belong to albums
      Entry(0, ekTrack, "Unnumbered.mp3", "/m/"),
      Entry(10001, ekTrack, "Solo.mp3", "/m/"),
  };
  const std::vector<rPrinted> expected = {
      {10001, false, "Solo"},
      {10100, false, "Band - Live"},
      {10950, true, "band - live - 01 - Zulu"},
      {10101, true, "Band - Live - 02 - Alpha"},
      {10103, true, "Band - Live - 10 - Kilo"},
      {10102, true, "Band - Live - Odd"},
      {10200, false, "Band - Live - B"},
      {10201, true, "Band - Live - Beta"},
      {10202, false, "Band - Live - List (Play List)"},
      {10300, false, "Band - Live - Bravo"},
      {0, false, "Unnumbered"},
  };
  EXPECT_EQ(Printed(BookOrder(entries)), expected);
}

// A folder album heads the tracks of its folder and of its disc folders, disc by disc, and is shown by its folder's
// names below the folder that holds the whole library; in the index its tracks bear its name.
TEST(CatalogueOrderTest, AFolderAlbumHeadsItsFoldersTracksAndNamesThemInTheIndex) {
  const std::vector<Block> entries = {
      Entry(10100, ekAlbum, "", "/m/Nova Lights/Midnight Echo/"),
      Entry(10101, ekTrack, "02 - Neon.mp3", "/m/Nova Lights/Midnight Echo/"),
      Entry(10102, ekTrack, "01 - Intro.mp3", "/m/Nova Lights/Midnight Echo/"),
      Entry(10103, ekTrack, "Midnight Echo - Demo - 01.mp3", "/m/Nova Lights/Midnight Echo/"),  // the prefix album's
      Entry(10150, ekAlbum, "Midnight Echo - Demo - ", "/m/Nova Lights/Midnight Echo/"),
      Entry(10104, ekPlaylist, "Echo.m3u", "/m/Nova Lights/Midnight Echo/"),  // only tracks belong to albums
      Entry(10200, ekAlbum, "", "/m/Double/"),
      Entry(10201, ekTrack, "01 - Dusk.mp3", "/m/Double/CD2/"),
      Entry(10202, ekTrack, "01 - Dawn.mp3", "/m/Double/CD1/"),
      Entry(10300, ekAlbum, "", "/m/Other/Record/"),
      Entry(10301, ekTrack, "01 - Intro.mp3", "/m/Other/Record/"),
      Entry(10401, ekTrack, "01 - Intro.mp3", "/m/Other/Loose/"),  // a folder without an album
  };
  const std::vector<rCatalogueLine> lines = BookOrder(entries);
  const std::vector<rPrinted> expected = {
      {10100, false, "Nova Lights - Midnight Echo"},
      {10102, true, "01 - Intro"},
      {10101, true, "02 - Neon"},
      {10104, false, "Echo (Play List)"},
      {10150, false, "Midnight Echo - Demo"},
      {10103, true, "Midnight Echo - Demo - 01"},
      {10200, false, "Double"},
      {10202, true, "CD1 - 01 - Dawn"},
      {10201, true, "CD2 - 01 - Dusk"},
      {10300, false, "Other - Record"},
      {10301, true, "01 - Intro"},
      {10401, false, "01 - Intro"},
  };
  EXPECT_EQ(Printed(lines), expected);

  std::vector<std::string> index;
  for (size_t i : IndexOrder(lines)) {
    index.push_back(lines[i].IndexName() + " " + std::to_string(lines[i].Entry->Reference));
  }
  EXPECT_EQ(index, (std::vector<std::string>{
                       "01 - Intro 10401",
                       "Double 10200",
                       "Double - CD1 - 01 - Dawn 10202",
                       "Double - CD2 - 01 - Dusk 10201",
                       "Echo (Play List) 10104",
                       "Midnight Echo - Demo 10150",
                       "Midnight Echo - Demo - 01 10103",
                       "Nova Lights - Midnight Echo 10100",
                       "Nova Lights - Midnight Echo - 01 - Intro 10102",
                       "Nova Lights - Midnight Echo - 02 - Neon 10101",
                       "Other - Record 10300",
                       "Other - Record - 01 - Intro 10301",
                   }));
}

TEST(CatalogueOrderTest, ManyAlbumsInOneFolderFindTheirTracks) {
  // Album names that share beginnings, many in one folder: each track finds the longest name it begins with.
  std::vector<Block> entries;
  int32_t reference = 10100;
  for (int a = 0; a < 300; ++a) {
    entries.push_back(Entry(reference, ekAlbum, "Artist - " + std::to_string(a) + " - ", "/one/"));
    entries.push_back(Entry(reference + 1, ekTrack, "Artist - " + std::to_string(a) + " - Song.mp3", "/one/"));
    reference += 100;
  }
  entries.push_back(Entry(reference, ekTrack, "Artist - 3x.mp3", "/one/"));  // begins no album name
  const std::vector<rCatalogueLine> lines = BookOrder(entries);
  ASSERT_EQ(lines.size(), entries.size());
  for (size_t i = 0; i + 1 < lines.size(); i += 2) {
    EXPECT_EQ(lines[i].Entry->Kind, ekAlbum);
    EXPECT_TRUE(lines[i + 1].InAlbum) << lines[i + 1].Display;
    EXPECT_EQ(lines[i + 1].Entry->Reference, lines[i].Entry->Reference + 1);
  }
  EXPECT_FALSE(lines.back().InAlbum);
}

TEST(CatalogueOrderTest, IndexSortsByShownNameThenReference) {
  const std::vector<Block> entries = {
      Entry(10003, ekTrack, "The Zebra.mp3"), Entry(10001, ekTrack, "apple.mp3"),
      Entry(10004, ekPlaylist, "Zebra.m3u"),  Entry(10100, ekAlbum, "Mango - ", "/m/x/"),
      Entry(10005, ekTrack, "Mango.mp3"),     Entry(10002, ekTrack, "Banana.mp3"),
  };
  const std::vector<rCatalogueLine> lines = BookOrder(entries);
  std::vector<std::string> index;
  for (size_t i : IndexOrder(lines)) {
    index.push_back(lines[i].IndexName() + " " + std::to_string(lines[i].Entry->Reference));
  }
  EXPECT_EQ(index, (std::vector<std::string>{"apple 10001", "Banana 10002", "Mango 10005", "Mango 10100", "Zebra 10003",
                                             "Zebra (Play List) 10004"}));
}

TEST(CatalogueTextTest, StoredBytesBecomeTheTextShown) {
  struct rCase {
    std::string Bytes;
    QString Text;
  };
  const rCase cases[] = {
      {"Plain", QStringLiteral("Plain")},
      {"Caf\xC3\xA9 \xCE\xA7\xCF\x81 \xE6\x97\xA5 \xF0\x9F\x8E\xB5", QStringLiteral("Café Χρ 日 🎵")},
      {"Caf\xE9", QStringLiteral("Café")},                         // an older library's Windows Latin-1
      {"\x80 \x93quoted\x94", QStringLiteral("€ “quoted”")},       // and its 0x80 to 0x9F
      {"Cut \xCE", QStringLiteral("Cut Î")},                       // half a character, as a shared beginning can end
      {"\xC0\xAF \xED\xA0\x80", QStringLiteral(u"À¯ í\u00A0€")},   // an overlong form, a surrogate: bytes
      {"Tab\tLine\nEnd\r\x7F", QStringLiteral("Tab Line End  ")},  // control characters never reach the page
  };
  for (const rCase& c : cases) {
    EXPECT_EQ(CatalogueText(c.Bytes), c.Text) << c.Bytes;
  }
}

}  // namespace
}  // namespace tunorra
