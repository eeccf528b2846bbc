// Pictures decoded and scaled off the caller's thread, from real files in temporary folders; what is too large or
// broken is refused.
#include "covers/CoverImages.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QtEndian>

#include <filesystem>
#include <functional>
#include <string>

#include "covers/TestPictures.h"
#include "platform/tags/Id3v2Writer.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "util/TsanSuppressions.h"

namespace tunorra {
namespace {

using test::TTempDir;

using test::Encoded;
using test::Jpeg;
using test::Near;
using test::PngHeader;

TEST(DecodeCover, APictureIsScaledToItsLongestSideAndKeepsItsColours) {
  QImage halves(1200, 800, QImage::Format_RGB32);
  halves.fill(Qt::red);
  QPainter(&halves).fillRect(600, 0, 600, 800, Qt::blue);
  const TCoverImagePtr cover = DecodeCover({Encoded(halves, "jpeg"), "image/jpeg"});
  ASSERT_TRUE(cover);
  EXPECT_EQ(cover->Image.size(), QSize(600, 400));
  EXPECT_TRUE(Near(cover->Image.pixel(100, 200), Qt::red));
  EXPECT_TRUE(Near(cover->Image.pixel(500, 200), Qt::blue));
  EXPECT_EQ(cover->Mime, "image/jpeg");
  const QImage served = QImage::fromData(cover->Encoded, "JPEG");
  EXPECT_EQ(served.size(), QSize(600, 400));
  EXPECT_TRUE(cover->Tag.startsWith('"') && cover->Tag.endsWith('"') && cover->Tag.size() > 10) << cover->Tag.data();
  // The same picture, the same tag; another, another.
  EXPECT_EQ(DecodeCover({Encoded(halves, "jpeg"), "image/jpeg"})->Tag, cover->Tag);
  EXPECT_NE(DecodeCover({Jpeg(1200, 800, Qt::red), "image/jpeg"})->Tag, cover->Tag);

  // A small picture keeps its size; one with an alpha channel is served as PNG and keeps it.
  QImage clear(300, 200, QImage::Format_ARGB32);
  clear.fill(Qt::transparent);
  QPainter(&clear).fillRect(150, 0, 150, 200, Qt::green);
  const TCoverImagePtr png = DecodeCover({Encoded(clear, "png"), "image/png"});
  ASSERT_TRUE(png);
  EXPECT_EQ(png->Image.size(), QSize(300, 200));
  EXPECT_EQ(png->Mime, "image/png");
  const QImage servedPng = QImage::fromData(png->Encoded, "PNG");
  EXPECT_EQ(qAlpha(servedPng.pixel(10, 10)), 0);
  EXPECT_EQ(servedPng.pixel(200, 100), QColor(Qt::green).rgba());
}

QImage Blank(int w, int h, QImage::Format format) {
  QImage image(w, h, format);
  image.fill(0);
  return image;
}

TEST(DecodeCover, HugeCutShortAndForeignPicturesAreRefused) {
  const std::string whole = Jpeg(800, 800, Qt::red);
  const struct {
    const char* What;
    std::string Bytes;
    const char* Mime;
  } cases[] = {
      {"a 20000 x 20000 PNG header", PngHeader(20000, 20000), "image/png"},
      // Whole pictures that the decoder would take: refused by their size alone.
      {"wider than the most", Encoded(Blank(kMostCoverSide + 1, 300, QImage::Format_RGB32), "png"), "image/png"},
      {"more pixels than the most", Encoded(Blank(6400, 6400, QImage::Format_Mono), "png"), "image/png"},
      {"a JPEG cut short", whole.substr(0, whole.size() / 2), "image/jpeg"},
      {"a JPEG's head alone", whole.substr(0, 200), "image/jpeg"},
      {"no picture", std::string(5000, 'x'), ""},
      {"nothing", std::string(), ""},
      {"more bytes than taken", std::string(kMostPictureBytes + 1, '\xFF'), "image/jpeg"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(DecodeCover({c.Bytes, c.Mime})) << c.What;
  }
  EXPECT_TRUE(DecodeCover({whole, "image/jpeg"}));
}

// Spins the event loop until `done` holds; false after ten seconds.
bool SpinUntil(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 10000) {
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

struct rAnswer {
  bool Came = false;
  TCoverImagePtr Image;
};

class CoverImagesTest : public ::testing::Test {
 protected:
  rAnswer Ask(const rCoverQuery& query) {
    auto answer = std::make_shared<rAnswer>();
    Covers_.Request(query, &Context_, [answer](TCoverImagePtr image) {
      answer->Came = true;
      answer->Image = std::move(image);
    });
    EXPECT_FALSE(answer->Came) << "answered within the call";
    EXPECT_TRUE(SpinUntil([&] { return answer->Came; }));
    return *answer;
  }
  // One thread: the answers come in the order asked.
  TCoverImages Covers_{nullptr, 1};
  QObject Context_;
  TTempDir Dir_;
};

TEST_F(CoverImagesTest, ATracksOwnPictureComesBeforeItsFoldersAndAnAlbumsFolderBeforeItsTrack) {
  std::filesystem::create_directories(Dir_ / "a");
  test::MakeMp3(Dir_ / "a/01.mp3", 1);
  test::TId3v2Writer tag;
  tag.Picture("image/jpeg", Jpeg(100, 100, Qt::red));
  test::WriteFile(Dir_ / "a/01.mp3", tag.Bytes() + test::ReadFile(Dir_ / "a/01.mp3"));
  test::WriteFile(Dir_ / "a/folder.jpg", Jpeg(900, 700, Qt::blue));
  const std::string folder = Dir_ / "a/";

  rAnswer track = Ask({folder, Dir_ / "a/01.mp3", true});
  ASSERT_TRUE(track.Image);
  EXPECT_EQ(track.Image->Image.size(), QSize(100, 100));
  EXPECT_TRUE(Near(track.Image->Image.pixel(50, 50), Qt::red));
  rAnswer album = Ask({folder, Dir_ / "a/01.mp3", false});
  ASSERT_TRUE(album.Image);
  EXPECT_EQ(album.Image->Image.size(), QSize(600, 466));
  EXPECT_TRUE(Near(album.Image->Image.pixel(300, 200), Qt::blue));
  // Without a picture of its own, a track shows its folder's.
  EXPECT_TRUE(Near(Ask({folder, "", true}).Image->Image.pixel(10, 10), Qt::blue));
  EXPECT_FALSE(Ask({Dir_ / "empty/", "", true}).Image);

  // A picture replaced is read again, not taken from what is kept.
  test::WriteFile(Dir_ / "a/folder.jpg", Jpeg(300, 300, Qt::green));
  ::utimensat(AT_FDCWD, (Dir_ / "a/folder.jpg").c_str(), nullptr, 0);
  rAnswer again = Ask({folder, "", true});
  ASSERT_TRUE(again.Image);
  EXPECT_EQ(again.Image->Image.size(), QSize(300, 300));
  EXPECT_TRUE(Near(again.Image->Image.pixel(10, 10), Qt::green));
}

TEST_F(CoverImagesTest, ARefusedPictureGivesWayToTheNextPlace) {
  std::filesystem::create_directories(Dir_ / "a");
  test::MakeMp3(Dir_ / "a/01.mp3", 1);
  test::TId3v2Writer tag;
  tag.Picture("image/jpeg", Jpeg(50, 50, Qt::red));
  test::WriteFile(Dir_ / "a/01.mp3", tag.Bytes() + test::ReadFile(Dir_ / "a/01.mp3"));
  test::WriteFile(Dir_ / "a/cover.png", PngHeader(20000, 20000));
  const rAnswer album = Ask({Dir_ / "a/", Dir_ / "a/01.mp3", false});
  ASSERT_TRUE(album.Image);
  EXPECT_TRUE(Near(album.Image->Image.pixel(25, 25), Qt::red));
  // Refused and kept as refused: asked again, the same.
  EXPECT_FALSE(Ask({Dir_ / "a/", "", false}).Image);
  EXPECT_FALSE(Ask({Dir_ / "a/", "", false}).Image);
}

TEST_F(CoverImagesTest, NoAnswerReachesAContextThatIsGone) {
  test::WriteFile(Dir_ / "a/cover.jpg", Jpeg(64, 64, Qt::red));
  bool called = false;
  {
    QObject gone;
    Covers_.Request({Dir_ / "a/", "", true}, &gone, [&called](TCoverImagePtr) { called = true; });
  }
  // Asked after it on the one thread, so answered after it.
  EXPECT_TRUE(Ask({Dir_ / "a/", "", true}).Image);
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace tunorra

// Qt's core and GUI modules and the image libraries its readers decode with (util/TsanSuppressions.h says why).
extern "C" const char* __tsan_default_suppressions() {
  return TUNORRA_TSAN_QT_CORE TUNORRA_TSAN_QT_GUI TUNORRA_TSAN_IMAGE_LIBS;
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
