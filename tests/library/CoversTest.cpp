// Which file a cover is looked for in, from the names in a folder and from what the library knows of its entries.
#include "library/Covers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/Tags.h"

namespace tunorra {
namespace {

TEST(FolderPictures, NamesAreRankedCoverFolderFrontWithJpegOrPngInAnyLetterCase) {
  const struct {
    const char* Name;
    int32_t Rank;
  } cases[] = {
      {"cover.jpg", 0},      {"COVER.JPEG", 0}, {"Cover.png", 0},  {"folder.jpg", 1},    {"Folder.PNG", 1},
      {"front.jpeg", 2},     {"FRONT.jpg", 2},  {"cover.gif", -1}, {"covers.jpg", -1},   {"cover", -1},
      {"cover.jpg.txt", -1}, {".jpg", -1},      {"back.jpg", -1},  {"my cover.jpg", -1}, {"folder.", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FolderPictureRank(c.Name), c.Rank) << c.Name;
  }
}

TEST(FolderPictures, TheBestOfAFolderIsCoverBeforeFolderBeforeFront) {
  const struct {
    std::vector<std::string> Names;
    const char* Best;
  } cases[] = {
      {{"01 - a.mp3", "front.jpg", "Folder.jpg", "cover.png"}, "cover.png"},
      {{"front.png", "folder.jpeg"}, "folder.jpeg"},
      {{"FRONT.JPG", "back.jpg"}, "FRONT.JPG"},
      {{"Cover.jpg", "cover.png"}, "Cover.jpg"},  // a tie: the first given
      {{"back.jpg", "cover.bmp", "01.mp3"}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BestFolderPicture(c.Names), c.Best);
  }
}

rTrackTags Pictured(int32_t track, bool picture) {
  rTrackTags tags;
  tags.Title = "T" + std::to_string(track);
  tags.Album = "Album";
  tags.Track = track;
  tags.HasPicture = picture;
  return tags;
}

// A folder album of three tagged tracks (the first in track order without a picture), a single, a playlist.
class CoverIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto add = [this](const char* name, const char* path, TEntryKind kind, int32_t reference) {
      Block* e = List_.AddEntry(name, path, kind);
      List_.SetCurrentReference(reference);
      return e;
    };
    add("", "/m/Band/Record/", ekAlbum, 10100);
    List_.SetTags(*add("a.mp3", "/m/Band/Record/", ekTrack, 10101), Pictured(1, false));
    List_.SetTags(*add("c.mp3", "/m/Band/Record/", ekTrack, 10102), Pictured(3, true));
    List_.SetTags(*add("b.mp3", "/m/Band/Record/", ekTrack, 10103), Pictured(2, true));
    List_.SetTags(*add("Single.mp3", "/m/", ekTrack, 10001), Pictured(0, true));
    add("Untagged.mp3", "/m/", ekTrack, 10002);
    add("Party.m3u", "/m/", ekPlaylist, 10003);
    Index_.Build(List_);
  }
  TLists List_;
  TCoverIndex Index_;
};

TEST_F(CoverIndexTest, ATrackLooksAtItsOwnPictureFirstAndAnAlbumAtItsFolderFirst) {
  const struct {
    int32_t Reference;
    rCoverQuery Query;
  } cases[] = {
      // The album: its folder, then its first track in track order that holds a picture (b is track 2).
      {10100, {"/m/Band/Record/", "/m/Band/Record/b.mp3", false}},
      {10101, {"/m/Band/Record/", "", true}},
      {10102, {"/m/Band/Record/", "/m/Band/Record/c.mp3", true}},
      {10001, {"/m/", "/m/Single.mp3", true}},
      {10002, {"/m/", "", true}},  // no tags known: no file is opened to learn
      {10003, {}},                 // a playlist has no picture
      {10004, {}},                 // no such entry
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Index_.QueryOf(c.Reference), c.Query) << c.Reference;
  }
}

TEST_F(CoverIndexTest, AFileThePlayerPlaysIsNamedByItsEntry) {
  EXPECT_EQ(Index_.ReferenceOf("/m/Band/Record/c.mp3"), 10102);
  EXPECT_EQ(Index_.ReferenceOf("/m/Party.m3u"), 10003);
  EXPECT_EQ(Index_.ReferenceOf("/m/Band/Record/"), 0);  // an album is no file
  EXPECT_EQ(Index_.ReferenceOf("/elsewhere/c.mp3"), 0);
}

}  // namespace
}  // namespace tunorra
