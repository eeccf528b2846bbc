// Pictures read from music files' tags and from folders, on real files in temporary folders.
#include "platform/tags/Pictures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/tags/Id3v2Writer.h"
#include "platform/tags/TagFiles.h"
#include "support/TempDir.h"

namespace tunorra {
namespace {

using test::TTempDir;

// Bytes that begin and end as a JPEG does; the readers here never decode.
std::string JpegLike(char fill) {
  return std::string("\xFF\xD8\xFF\xE0", 4) + std::string(64, fill) + std::string("\xFF\xD9", 2);
}

// An mp3 of one second whose ID3v2 tag holds `pictures` (type, bytes) in that order.
void MakeMp3(const std::string& path, const std::vector<std::pair<char, std::string>>& pictures) {
  ASSERT_TRUE(test::MakeSilence(path));
  test::TId3v2Writer tag;
  tag.Text("TIT2", "Song");
  for (const auto& [type, bytes] : pictures) {
    tag.Picture("image/jpeg", bytes, type);
  }
  test::WriteFile(path, tag.Bytes() + test::ReadFile(path));
}

TEST(EmbeddedPictures, TheFrontCoverComesBeforeAnEarlierPictureAndElseTheFirst) {
  const TTempDir dir;
  MakeMp3(dir / "front.mp3", {{'\x00', JpegLike('o')}, {'\x03', JpegLike('f')}, {'\x04', JpegLike('b')}});
  MakeMp3(dir / "other.mp3", {{'\x00', JpegLike('o')}, {'\x04', JpegLike('b')}});
  MakeMp3(dir / "none.mp3", {});
  rPicture picture;
  ASSERT_TRUE(ReadEmbeddedPicture(dir / "front.mp3", picture));
  EXPECT_EQ(picture.Bytes, JpegLike('f'));
  EXPECT_EQ(picture.Mime, "image/jpeg");
  ASSERT_TRUE(ReadEmbeddedPicture(dir / "other.mp3", picture));
  EXPECT_EQ(picture.Bytes, JpegLike('o'));
  EXPECT_FALSE(ReadEmbeddedPicture(dir / "none.mp3", picture));
  EXPECT_TRUE(picture.Bytes.empty());
  // Larger than the caller takes: refused.
  EXPECT_FALSE(ReadEmbeddedPicture(dir / "front.mp3", picture, 20));
}

TEST(EmbeddedPictures, FlacAndOggPictureBlocksAreRead) {
  const TTempDir dir;
  for (const char* name : {"a.flac", "a.ogg"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(test::MakeTagged(dir / name));  // with TinyPng as its cover
    rPicture picture;
    ASSERT_TRUE(ReadEmbeddedPicture(dir / name, picture));
    EXPECT_EQ(picture.Bytes, test::TinyPng());
    EXPECT_EQ(picture.Mime, "image/png");
  }
}

TEST(EmbeddedPictures, WhatIsNoRegularMusicFileGivesNoneWithoutWaiting) {
  const TTempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe.mp3").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "cover.jpg").c_str(), 0600), 0);
  test::WriteFile(dir / "text.mp3", "not music at all");
  rPicture picture;
  EXPECT_FALSE(ReadEmbeddedPicture(dir / "pipe.mp3", picture));  // a read would wait for a writer forever
  EXPECT_FALSE(ReadPictureFile(dir / "cover.jpg", picture));
  EXPECT_FALSE(ReadEmbeddedPicture(dir / "text.mp3", picture));
  EXPECT_FALSE(ReadEmbeddedPicture(dir / "gone.mp3", picture));
  // A FIFO of a picture's name is passed over for the next.
  test::WriteFile(dir / "front.png", test::TinyPng());
  EXPECT_EQ(FindFolderPicture(dir.Path() + "/"), dir / "front.png");
}

TEST(FolderPictures, AFolderGivesItsBestPictureFileAndItsBytesAndType) {
  const TTempDir dir;
  test::WriteFile(dir / "a/Front.jpg", JpegLike('x'));
  test::WriteFile(dir / "a/FOLDER.png", test::TinyPng());
  test::WriteFile(dir / "a/01 - Song.mp3", "");
  ::mkdir((dir / "a/cover.jpg").c_str(), 0700);  // a folder of a picture's name is none
  test::WriteFile(dir / "b/back.jpg", JpegLike('x'));
  EXPECT_EQ(FindFolderPicture(dir / "a/"), dir / "a/FOLDER.png");
  EXPECT_EQ(FindFolderPicture(dir / "b/"), "");
  EXPECT_EQ(FindFolderPicture(dir / "missing/"), "");
  rPicture picture;
  ASSERT_TRUE(ReadPictureFile(dir / "a/FOLDER.png", picture));
  EXPECT_EQ(picture.Bytes, test::TinyPng());
  EXPECT_EQ(picture.Mime, "image/png");
  EXPECT_FALSE(ReadPictureFile(dir / "a/Front.jpg", picture, 10));  // larger than taken
}

TEST(FolderPictures, ATrackTriesItsOwnPictureFirstAndAnAlbumItsFolderFirst) {
  const TTempDir dir;
  MakeMp3(dir / "r/01.mp3", {{'\x03', JpegLike('e')}});
  test::WriteFile(dir / "r/cover.jpg", JpegLike('c'));
  const std::string folder = dir / "r/";
  const rCoverFile embedded{dir / "r/01.mp3", true};
  const rCoverFile file{dir / "r/cover.jpg", false};
  const auto places = [](const rCoverQuery& query) {
    std::vector<std::pair<std::string, bool>> out;
    for (const rCoverFile& f : CoverFilesOf(query)) {
      EXPECT_GT(f.Size, 0);
      out.emplace_back(f.Path, f.Embedded);
    }
    return out;
  };
  using TPlaces = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(places({folder, embedded.Path, true}), (TPlaces{{embedded.Path, true}, {file.Path, false}}));
  EXPECT_EQ(places({folder, embedded.Path, false}), (TPlaces{{file.Path, false}, {embedded.Path, true}}));
  EXPECT_EQ(places({folder, dir / "r/gone.mp3", true}), (TPlaces{{file.Path, false}}));
  EXPECT_EQ(places({}), TPlaces{});

  rPicture picture;
  ASSERT_TRUE(ReadCover(CoverFilesOf({folder, embedded.Path, true}).front(), picture));
  EXPECT_EQ(picture.Bytes, JpegLike('e'));
  ASSERT_TRUE(ReadCover(CoverFilesOf({folder, embedded.Path, false}).front(), picture));
  EXPECT_EQ(picture.Bytes, JpegLike('c'));
}

}  // namespace
}  // namespace tunorra
