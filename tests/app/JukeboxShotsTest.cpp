// The full-screen view on a real X server (Xvfb, run by ctest at 1920 × 1080 and 1280 × 720): it covers the
// screen, its texts are tall enough to read across the room, and a screenshot of it is written for people to look
// at (TUNORRA_SHOT_DIR, default the working folder).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>

#include "AppTestSupport.h"
#include "app/JukeboxScreen.h"
#include "covers/TestPictures.h"
#include "support/MpdServer.h"
#include "support/Process.h"

namespace tunorra::test {
namespace {

TEST_F(TAppTest, TheJukeboxScreenCoversARealScreenWithTextsReadableAcrossTheRoom) {
  ::unsetenv("MPD_HOST");
  ::unsetenv("MPD_PORT");
  const std::string music = Music() + "/";
  std::vector<rEntryRecord> entries = {
      {"Ada Lane - Harbour Lights - ", music, ekAlbum, 10100},
      {"Ada Lane - Harbour Lights - 01 - Low Tide.mp3", music, ekTrack, 10101},
      {"Ada Lane - Harbour Lights - 02 - Breakwater.mp3", music, ekTrack, 10102},
      {"Ada Lane - Harbour Lights - 03 - Gulls.mp3", music, ekTrack, 10103},
      {"Ada Lane - Harbour Lights - 04 - Night Ferry.mp3", music, ekTrack, 10104},
      {"Bram Okoro - Dust Roads.mp3", music, ekTrack, 10201},
      {"Bram Okoro - Red Clay.mp3", music, ekTrack, 10202},
      {"Cold Spring Trio - Winter Set - ", music, ekAlbum, 10300},
      {"Cold Spring Trio - Winter Set - 01 - Frost.mp3", music, ekTrack, 10301},
      {"Cold Spring Trio - Winter Set - 02 - Thaw.mp3", music, ekTrack, 10302},
      {"Dance Night.m3u", music, ekPlaylist, 10401},
      {"Dee Marsh - Sunday Morning.mp3", music, ekTrack, 10501},
      {"Echo Park - Neon.mp3", music, ekTrack, 10502},
      {"Finch & Wren - Paper Boats.mp3", music, ekTrack, 10503},
      {"Gala Ruiz - Tangerine.mp3", music, ekTrack, 10504},
      {"Hollow Pines - Embers.mp3", music, ekTrack, 10505},
      {"Iris Vale - Glasshouse.mp3", music, ekTrack, 10506},
      {"June Harper - Lanterns.mp3", music, ekTrack, 10507},
      {"Kite Season - Updraft.mp3", music, ekTrack, 10508},
      {"Lena Moss - Quiet Hours.mp3", music, ekTrack, 10509},
      {"Milo Grant - Copper Sky.mp3", music, ekTrack, 10510},
      {"Nora Quinn - Saltwater.mp3", music, ekTrack, 10511},
      {"Orla Best - Meadow.mp3", music, ekTrack, 10512},
  };
  WriteReferences(ReferenceFile(), entries);
  const std::string playing = music + "Ada Lane - Harbour Lights - 02 - Breakwater.mp3";
  const std::string next = music + "Ada Lane - Harbour Lights - 03 - Gulls.mp3";
  for (const std::string& file : {playing, next}) {
    WriteFile(file, "");
    MakeMp3(file, 200);
  }
  // The album's cover, beside its tracks: a night sky over the sea with a golden moon in the middle.
  QImage cover(800, 800, QImage::Format_RGB32);
  {
    QPainter p(&cover);
    QLinearGradient sky(0, 0, 0, 800);
    sky.setColorAt(0, QColor(20, 30, 80));
    sky.setColorAt(1, QColor(0, 120, 140));
    p.fillRect(cover.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(250, 200, 60));
    p.drawEllipse(QPoint(400, 400), 160, 160);
    p.setPen(Qt::white);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(64);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRect(0, 620, 800, 120), Qt::AlignCenter, QStringLiteral("HARBOUR LIGHTS"));
  }
  ASSERT_TRUE(cover.save(QString::fromStdString(music + "folder.jpg"), "JPEG", 90));
  std::filesystem::create_directories(Dir / "run/tunorra");
  TMpdServer mpd(Dir / "mpd", Dir / "run/tunorra/mpd.socket");
  ASSERT_TRUE(mpd.Command({"add", playing}));
  ASSERT_TRUE(mpd.Command({"add", next}));
  ASSERT_TRUE(mpd.Command({"play"}));

  TZarvikTunorra window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.OpenJukebox();
  TJukeboxScreen& screen = *window.Jukebox();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  // Three digits typed, as the handset thread publishes them, and the play text of the last entry.
  window.State().Typing.PublishEntry(3, 10500, 5, 1, false);
  window.SetStatus(0, "Play 10101 - Ada Lane - Harbour Lights - 01 - Low Tide", 30);
  window.MainTimer();
  for (int i = 0; i < 12; ++i) {
    screen.Navigate(nkDown);
  }
  // The moon of the album's cover in the middle of the picture beside what plays.
  const auto showsMoon = [](QLabel* label) {
    if (label->pixmap().isNull()) {
      return false;
    }
    const QImage shown = label->grab().toImage();
    return Near(shown.pixel(shown.width() / 2, shown.height() / 2), QColor(250, 200, 60));
  };
  ASSERT_TRUE(WaitUntil([&] {
    return screen.Label("JukeboxNowName")->text().startsWith(QStringLiteral("10102")) &&
           screen.Label("JukeboxNowTime")->text().startsWith(QStringLiteral("0:01")) &&
           showsMoon(screen.Label("JukeboxNowCover"));
  }));
  QTest::qWait(200);
  window.SetStatus(1, "Number 5", 15);  // a key's name over the status line, for its moment, in the screenshot
  window.MainTimer();

  const QRect area = window.screen()->geometry();
  EXPECT_EQ(screen.geometry(), area);
  const double h = area.height();
  QLabel* digits = screen.Label("JukeboxDigits");
  EXPECT_EQ(digits->text().toStdString(), "105_ _");
  EXPECT_GE(digits->height(), h / 6);
  EXPECT_GE(QFontMetrics(digits->font()).ascent(), h / 6 * 0.8);
  for (QLabel* label : screen.findChildren<QLabel*>()) {
    if (label != digits && !label->text().isEmpty()) {
      EXPECT_GE(QFontMetrics(label->font()).height(), h / 30) << label->objectName().toStdString();
      EXPECT_TRUE(area.contains(label->geometry().translated(screen.pos()))) << label->objectName().toStdString();
    }
  }
  const char* dir = std::getenv("TUNORRA_SHOT_DIR");
  const std::string file = std::string(dir != nullptr ? dir : ".") + "/jukebox-" + std::to_string(area.width()) + "x" +
                           std::to_string(area.height()) + ".png";
  EXPECT_TRUE(screen.grab().save(QString::fromStdString(file))) << file;
  std::printf("screenshot: %s\n", file.c_str());

  // "101": the album's hundred, with the album's cover beside the preview.
  window.State().Typing.PublishEntry(3, 10100, 5, 1, false);
  window.MainTimer();
  ASSERT_TRUE(WaitUntil([&] { return showsMoon(screen.Label("JukeboxPreviewCover")); }));
  QTest::qWait(200);
  const std::string album = file.substr(0, file.size() - 4) + "-album.png";
  EXPECT_TRUE(screen.grab().save(QString::fromStdString(album))) << album;
  std::printf("screenshot: %s\n", album.c_str());
  window.close();
}

}  // namespace
}  // namespace tunorra::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::setenv("QT_ACCESSIBILITY", "0", 1);
  QApplication app(argc, argv);  // the X server xvfb-run gives
  return RUN_ALL_TESTS();
}
