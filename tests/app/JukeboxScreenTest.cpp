// The full-screen view over a real window, offscreen: the digits as the handset thread publishes them (through the
// real Linux handset thread, from the view's own keyboard), the preview and the timeout, now playing from a real
// private MPD, the catalogue page moved by keys, and the ways in and out.
#include "app/JukeboxScreen.h"

#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "AppTestSupport.h"
#include "covers/TestPictures.h"
#include "platform/tags/Id3v2Writer.h"
#include "support/MpdServer.h"
#include "support/Process.h"
#include "wiring/LinuxHandset.h"

namespace tunorra::test {
namespace {

std::string Text(const TJukeboxScreen& screen, const char* name) {
  QLabel* label = screen.Label(name);
  return label == nullptr ? "<none>" : label->text().toStdString();
}

class JukeboxScreenTest : public TAppTest {
 protected:
  JukeboxScreenTest() {
    for (const char* name : {"MPD_HOST", "MPD_PORT"}) {
      if (const char* value = std::getenv(name)) {
        SavedEnv_.emplace_back(name, std::string(value));
      } else {
        SavedEnv_.emplace_back(name, std::nullopt);
      }
      ::unsetenv(name);  // the view's watcher looks for the private MPD of this test's runtime folder
    }
  }
  ~JukeboxScreenTest() override {
    for (const auto& [name, value] : SavedEnv_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  // An album of two tracks, a track of its own and a playlist, in grid order.
  void WriteLibrary(int32_t extraTracks = 0) {
    std::vector<rEntryRecord> entries = {
        {"Artist - Record - ", Music() + "/", ekAlbum, 10100},
        {"Artist - Record - 01 - Intro.mp3", Music() + "/", ekTrack, 10101},
        {"Artist - Record - 02 - Outro.mp3", Music() + "/", ekTrack, 10102},
        {"Solo.mp3", Music() + "/", ekTrack, 10201},
        {"Tunes.m3u", Music() + "/", ekPlaylist, 10301},
    };
    for (int32_t i = 0; i < extraTracks; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "Zz %03d.mp3", int(i));
      entries.push_back({name, Music() + "/", ekTrack, 20000 + i});
    }
    WriteReferences(ReferenceFile(), entries);
  }

  // The window with the real handset thread (no receiver: COM1 names nothing) and the settings given.
  std::unique_ptr<TZarvikTunorra> StartWindow(const std::string& settings) {
    WriteFile(SettingsFile(), kStoreHead + "\"COM1 Device\"=\"" + (Dir / "no-receiver") +
                                  "\"\n\"COM Port Number\"=dword:00000001\n" + settings);
    rWindowOptions options;
    options.HandsetFactory = [](const rShellContext& shell) { return MakeLinuxHandsetThread(shell); };
    options.ErrorBox = [](const QString& message) { ADD_FAILURE() << "error box: " << message.toStdString(); };
    auto window = std::make_unique<TZarvikTunorra>(std::move(options));
    ShowActive(*window);
    if (auto* timer = Find<QTimer>(*window, "Main")) {
      timer->start();  // the handset thread starts at its first tick
    }
    EXPECT_TRUE(WaitUntil([&] { return IsSet(window->State().ControlStarted); }));
    return window;
  }

  // Opened, then given the size of a television: the offscreen screen is smaller than any.
  TJukeboxScreen& Open(TZarvikTunorra& window) {
    window.OpenJukebox();
    EXPECT_NE(window.Jukebox(), nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.Jukebox()));
    window.Jukebox()->showNormal();
    window.Jukebox()->setGeometry(0, 0, 1920, 1080);
    return *window.Jukebox();
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> SavedEnv_;
};

TEST_F(JukeboxScreenTest, EachDigitShowsAsItArrivesWithWhatItCanStillBecomeAndTheEntryLapsesVisibly) {
  WriteLibrary();
  // Every key but Numbers: the entry completes and nothing is played, so no player is needed.
  auto window = StartWindow("\"Run Settings\"=dword:" + std::string("0ffff6ff") + "\n");
  TJukeboxScreen& screen = Open(*window);
  EXPECT_EQ(Text(screen, "JukeboxDigits"), "_ _ _ _ _");

  struct rStep {
    Qt::Key Key;
    const char* Digits;
    const char* Reference;  // the preview's first line
    const char* Name;       // its second
  };
  const rStep steps[] = {
      {Qt::Key_1, "1_ _ _ _", "5 entries from 10100 to 10301", ""},
      {Qt::Key_0, "10_ _ _", "5 entries from 10100 to 10301", ""},
      {Qt::Key_2, "102_ _", "10201  ·  Track", "Solo"},  // one entry left: named before the last digits
      {Qt::Key_0, "1020_", "10201  ·  Track", "Solo"},
      {Qt::Key_1, "10201", "10201  ·  Track", "Solo"},  // the whole number, while its play runs
  };
  for (const rStep& step : steps) {
    QTest::keyClick(&screen, step.Key);  // through the handset thread, as from the window's keyboard
    EXPECT_TRUE(WaitUntil([&] { return Text(screen, "JukeboxDigits") == step.Digits; }))
        << Text(screen, "JukeboxDigits") << " for " << step.Digits;
    EXPECT_EQ(Text(screen, "JukeboxPreviewReference"), step.Reference);
    EXPECT_EQ(Text(screen, "JukeboxPreviewName"), step.Name);
  }

  // A partial entry: the countdown bar stands, shrinks, and the entry goes once the timeout is over.
  QTest::keyClick(&screen, Qt::Key_1);
  QTest::keyClick(&screen, Qt::Key_0);
  ASSERT_TRUE(WaitUntil([&] { return Text(screen, "JukeboxDigits") == "10_ _ _"; }));
  EXPECT_EQ(Text(screen, "JukeboxPreviewReference"), "5 entries from 10100 to 10301");
  QWidget* bar = screen.findChild<QWidget*>(QStringLiteral("JukeboxCountdown"));
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return bar->isVisible() && bar->width() > 0; }));
  const int full = bar->width();
  QTest::qWait(500);
  EXPECT_LT(bar->width(), full);
  EXPECT_TRUE(WaitUntil([&] { return Text(screen, "JukeboxDigits") == "_ _ _ _ _"; }));
  EXPECT_FALSE(bar->isVisible());

  // Digits within an album's hundred name the album.
  for (Qt::Key key : {Qt::Key_1, Qt::Key_0, Qt::Key_1}) {
    QTest::keyClick(&screen, key);
  }
  EXPECT_TRUE(WaitUntil([&] { return Text(screen, "JukeboxDigits") == "101_ _"; }));
  EXPECT_EQ(Text(screen, "JukeboxPreviewReference"), "3 entries from 10100 to 10102");
  EXPECT_EQ(Text(screen, "JukeboxPreviewName"), "Album Artist - Record");
  EXPECT_TRUE(WaitUntil([&] { return Text(screen, "JukeboxDigits") == "_ _ _ _ _"; }));

  // The grid refilled (a scan, a reload): the preview looks at the new rows.
  {
    std::lock_guard lock(window->EntryList()->Mutex());
    window->EntryList()->AddEntry("Solo Again.mp3", Music() + "/", ekTrack)->Reference = 10202;
  }
  window->FillGrid();
  for (Qt::Key key : {Qt::Key_1, Qt::Key_0, Qt::Key_2}) {
    QTest::keyClick(&screen, key);
  }
  EXPECT_TRUE(WaitUntil([&] { return Text(screen, "JukeboxDigits") == "102_ _"; }));
  EXPECT_EQ(Text(screen, "JukeboxPreviewReference"), "2 entries from 10201 to 10202");
  EXPECT_TRUE(WaitUntil([&] { return Text(screen, "JukeboxDigits") == "_ _ _ _ _"; }));

  // A reference nobody bears, typed whole.
  for (Qt::Key key : {Qt::Key_1, Qt::Key_0, Qt::Key_9, Qt::Key_9}) {
    QTest::keyClick(&screen, key);
  }
  EXPECT_TRUE(WaitUntil([&] { return Text(screen, "JukeboxDigits") == "1099_"; }));
  EXPECT_EQ(Text(screen, "JukeboxPreviewReference"), "No entry");
}

TEST_F(JukeboxScreenTest, ThePlayTextsKeyNamesAndVolumeShowAndTheOverlayGoes) {
  WriteLibrary();
  auto window = StartWindow("");
  TJukeboxScreen& screen = Open(*window);
  window->SetStatus(0, "Invalid Track Reference - 10999", 30);
  window->SetStatus(1, "Volume 40%", 15);
  EXPECT_TRUE(WaitUntil([&] { return Text(screen, "JukeboxMessage") == "Invalid Track Reference - 10999"; }));
  EXPECT_TRUE(WaitUntil([&] { return screen.Label("JukeboxOverlay")->isVisible(); }));
  EXPECT_EQ(Text(screen, "JukeboxOverlay"), "Volume 40%");
  EXPECT_TRUE(WaitUntil([&] { return !screen.Label("JukeboxOverlay")->isVisible(); }));
  // The handset thread's own report of its port.
  EXPECT_TRUE(WaitUntil([&] {
    return Text(screen, "JukeboxStatus").find("Failed To Open Remote Handset On COM1") == 0;
  })) << Text(screen, "JukeboxStatus");
}

TEST_F(JukeboxScreenTest, NowPlayingNamesTheLibrarysEntryAndItsAlbumRunsByTheSecondAndListsWhatComesNext) {
  WriteLibrary();
  const std::string solo = Music() + "/Solo.mp3";
  const std::string bonus = Music() + "/Artist - Record - 03 - Bonus.mp3";  // of the album, not in the library
  const std::string other = Music() + "/Elsewhere.mp3";
  for (const std::string& file : {solo, bonus, other}) {
    WriteFile(file, "");
    MakeMp3(file, file == solo ? 30 : 3);
  }
  std::filesystem::create_directories(Dir / "run/tunorra");
  TMpdServer mpd(Dir / "mpd", Dir / "run/tunorra/mpd.socket");  // where the private instance listens
  auto window = StartWindow("");
  TJukeboxScreen& screen = Open(*window);
  EXPECT_TRUE(WaitUntil([&] { return Text(screen, "JukeboxNowHeading") == "Nothing playing"; }))
      << Text(screen, "JukeboxNowHeading");

  for (const std::string& file : {solo, bonus, other}) {
    ASSERT_TRUE(mpd.Command({"add", file}));
  }
  ASSERT_TRUE(mpd.Command({"play"}));
  // The song before the play is MPD's current one too (shown as stopped): wait for the play and the whole queue.
  EXPECT_TRUE(WaitUntil([&] {
    return Text(screen, "JukeboxNowHeading") == "Now Playing" && !Text(screen, "JukeboxNext1").empty();
  })) << Text(screen, "JukeboxNowHeading");
  EXPECT_EQ(Text(screen, "JukeboxNowName"), "10201  Solo");
  EXPECT_TRUE(Text(screen, "JukeboxNext0").starts_with("Next: 10100  Artist - Record  ·  Artist - Record - 03"))
      << Text(screen, "JukeboxNext0");
  EXPECT_EQ(Text(screen, "JukeboxNext1"), "Next: Elsewhere.mp3");
  // The elapsed time moves on without any change on the server.
  EXPECT_TRUE(WaitUntil([&] { return Text(screen, "JukeboxNowTime").starts_with("0:02 / 0:30"); }))
      << Text(screen, "JukeboxNowTime");

  // A change on the server shows at once: MPD's idle event, not a poll.
  ASSERT_TRUE(mpd.Command({"next"}));
  EXPECT_TRUE(WaitUntil([&] { return Text(screen, "JukeboxNowName").starts_with("10100  Artist - Record"); }))
      << Text(screen, "JukeboxNowName");
  ASSERT_TRUE(mpd.Command({"pause", "1"}));
  EXPECT_TRUE(WaitUntil([&] { return Text(screen, "JukeboxNowHeading") == "Paused"; }));
  // The player's volume, as the handset's volume keys move it.
  ASSERT_TRUE(mpd.Command({"setvol", "37"}));
  EXPECT_TRUE(WaitUntil([&] { return Text(screen, "JukeboxOverlay") == "Player Volume 37%"; }))
      << Text(screen, "JukeboxOverlay");

  mpd.Stop();
  EXPECT_TRUE(WaitUntil([&] { return Text(screen, "JukeboxNowHeading") == "No player"; }));
}

TEST_F(JukeboxScreenTest, TheNextFiveSelectionsShowWithTheirReferencesAndNames) {
  WriteLibrary(7);
  const std::string solo = Music() + "/Solo.mp3";
  MakeMp3(solo, 30);
  std::filesystem::create_directories(Dir / "run/tunorra");
  TMpdServer mpd(Dir / "mpd", Dir / "run/tunorra/mpd.socket");
  ASSERT_TRUE(mpd.Command({"add", solo}));
  for (int i = 0; i < 7; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/Zz %03d.mp3", i);
    MakeMp3(Music() + name, 3);
    ASSERT_TRUE(mpd.Command({"add", Music() + name}));
  }
  ASSERT_TRUE(mpd.Command({"play"}));
  auto window = StartWindow("");
  TJukeboxScreen& screen = Open(*window);
  EXPECT_TRUE(WaitUntil([&] { return !Text(screen, "JukeboxNext4").empty(); })) << Text(screen, "JukeboxNext0");
  EXPECT_EQ(Text(screen, "JukeboxNowName"), "10201  Solo");
  for (int i = 0; i < kNextShown; ++i) {
    char expected[48];
    std::snprintf(expected, sizeof expected, "Next: %d  Zz %03d", 20000 + i, i);
    EXPECT_EQ(Text(screen, ("JukeboxNext" + std::to_string(i)).c_str()), expected);
    EXPECT_TRUE(screen.Label(("JukeboxNext" + std::to_string(i)).c_str())->isVisible());
  }
  EXPECT_EQ(kNextShown, 5);
  EXPECT_EQ(Text(screen, "JukeboxNext5"), "<none>");  // the sixth and seventh wait unseen
}

TEST_F(JukeboxScreenTest, TheCataloguePageMovesByKeysOfTheKeyboardAndTheRemotesAndEnterPlaysTheSelection) {
  WriteLibrary(/*extraTracks=*/60);
  auto window = StartWindow("");
  TJukeboxScreen& screen = Open(*window);
  const int32_t page = screen.PageRows();
  ASSERT_GT(page, 5);
  ASSERT_LT(page, 60);
  EXPECT_EQ(screen.Selection(), 1);
  EXPECT_EQ(Text(screen, "JukeboxRow0"), "10100  Artist - Record");
  EXPECT_EQ(Text(screen, "JukeboxRow1"), "      10101  Artist - Record - 01 - Intro");  // the album's tracks under it
  EXPECT_EQ(Text(screen, "JukeboxRow3"), "10201  Solo");
  EXPECT_TRUE(screen.Label("JukeboxRow0")->font().bold());

  QTest::keyClick(&screen, Qt::Key_PageDown);
  EXPECT_EQ(screen.Selection(), 1 + page);
  EXPECT_EQ(Text(screen, "JukeboxRow0").substr(0, 5), std::to_string(20000 + page - 5));
  QTest::keyClick(&screen, Qt::Key_Up);
  EXPECT_EQ(screen.Selection(), page);
  // The row left behind reads light on the dark view again, the selected one dark on its bar.
  QLabel* left = screen.Label(("JukeboxRow" + std::to_string(page % page)).c_str());
  QLabel* selected = screen.Label(("JukeboxRow" + std::to_string(page - 1)).c_str());
  EXPECT_GT(left->palette().color(QPalette::WindowText).lightness(), 200);
  EXPECT_LT(selected->palette().color(QPalette::WindowText).lightness(), 60);
  EXPECT_TRUE(selected->autoFillBackground());

  // The remotes' navigation keys come from the handset thread.
  window->State().Typing.PostNavigation(nkChannelDown);
  EXPECT_TRUE(WaitUntil([&] { return screen.Selection() == 2 * page; }));
  window->State().Typing.PostNavigation(nkPageUp);
  window->State().Typing.PostNavigation(nkPageUp);
  window->State().Typing.PostNavigation(nkPageUp);
  EXPECT_TRUE(WaitUntil([&] { return screen.Selection() == 1; }));  // held at the first entry
  window->State().Typing.PostNavigation(nkDown);
  window->State().Typing.PostNavigation(nkDown);
  window->State().Typing.PostNavigation(nkDown);
  EXPECT_TRUE(WaitUntil([&] { return screen.Selection() == 4; }));

  // Enter plays as the grid's double-click does: through the play requests the handset thread serves. The
  // thread serves them at once, so the request is seen through what it played: no player, no file.
  QTest::keyClick(&screen, Qt::Key_Return);
  EXPECT_TRUE(WaitUntil([&] { return Panel(*window, 0).find("10201") != std::string::npos; })) << Panel(*window, 0);
}

// The highlighted row of the page and its text; "" when no row (or more than one) is highlighted.
std::string Highlighted(const TJukeboxScreen& screen) {
  std::string text;
  int highlighted = 0;
  for (int32_t i = 0; i < screen.PageRows(); ++i) {
    QLabel* row = screen.Label(("JukeboxRow" + std::to_string(i)).c_str());
    if (row != nullptr && row->autoFillBackground()) {
      text = row->text().toStdString();
      ++highlighted;
    }
  }
  return highlighted == 1 ? text : "";
}

// While digits are typed the page shows and highlights the lowest entry they can still become; an entry that
// lapses gives the page back to the user's selection, one typed to its end becomes the selection.
TEST_F(JukeboxScreenTest, TheCataloguePageFollowsTheTypedDigits) {
  WriteLibrary(/*extraTracks=*/60);  // 20000 to 20059 on rows 6 to 65
  // Every key but Numbers: an entry completes and nothing is played.
  auto window = StartWindow("\"Run Settings\"=dword:0ffff6ff\n");
  TJukeboxScreen& screen = Open(*window);
  ASSERT_LT(screen.PageRows(), 40);
  QTest::keyClick(&screen, Qt::Key_Down);
  QTest::keyClick(&screen, Qt::Key_Down);
  ASSERT_EQ(screen.Selection(), 3);
  EXPECT_EQ(Highlighted(screen), "      10102  Artist - Record - 02 - Outro");

  struct rStep {
    std::vector<Qt::Key> Keys;
    const char* Digits;
    const char* Shown;  // the highlighted row's reference
    int32_t Focus;
  };
  const rStep steps[] = {
      {{Qt::Key_2}, "2_ _ _ _", "20000", 6},                          // sixty can: the lowest
      {{Qt::Key_0, Qt::Key_0, Qt::Key_4}, "2004_", "20040", 6 + 40},  // ten can, on a later page
  };
  for (const rStep& step : steps) {
    for (Qt::Key key : step.Keys) {
      QTest::keyClick(&screen, key);
    }
    ASSERT_TRUE(WaitUntil([&] { return Text(screen, "JukeboxDigits") == step.Digits; })) << step.Digits;
    EXPECT_EQ(screen.PageFocus(), step.Focus) << step.Digits;
    EXPECT_EQ(Highlighted(screen).substr(0, 5), step.Shown) << step.Digits;
    EXPECT_EQ(screen.Selection(), 3) << step.Digits;
  }
  ASSERT_TRUE(WaitUntil([&] { return Text(screen, "JukeboxDigits") == "_ _ _ _ _"; }));
  EXPECT_EQ(screen.PageFocus(), 3);
  EXPECT_EQ(Highlighted(screen), "      10102  Artist - Record - 02 - Outro");

  // Typed whole: the entry stays highlighted, and the arrows go on from it.
  for (Qt::Key key : {Qt::Key_2, Qt::Key_0, Qt::Key_0, Qt::Key_4, Qt::Key_7}) {
    QTest::keyClick(&screen, key);
  }
  ASSERT_TRUE(WaitUntil([&] { return Text(screen, "JukeboxDigits") == "20047"; }));
  EXPECT_EQ(screen.Selection(), 6 + 47);
  ASSERT_TRUE(WaitUntil([&] { return Text(screen, "JukeboxDigits") == "_ _ _ _ _"; }));
  EXPECT_EQ(Highlighted(screen).substr(0, 5), "20047");
  QTest::keyClick(&screen, Qt::Key_Down);
  EXPECT_EQ(Highlighted(screen).substr(0, 5), "20048");
}

// The overlay of a key's name or a volume covers the status line only: the digits, the preview, what plays and
// the catalogue stay in sight for its moment, at the sizes of two televisions.
TEST_F(JukeboxScreenTest, TheOverlayCoversNeitherWhatPlaysNorThePreview) {
  WriteLibrary();
  auto window = StartWindow("");
  TJukeboxScreen& screen = Open(*window);
  window->SetStatus(1, "Number 5", 15);
  ASSERT_TRUE(WaitUntil([&] { return screen.Label("JukeboxOverlay")->isVisible(); }));
  for (QSize size : {QSize(1920, 1080), QSize(1280, 720)}) {
    SCOPED_TRACE(size.height());
    screen.setGeometry(QRect(QPoint(0, 0), size));
    ASSERT_EQ(screen.height(), size.height());
    QLabel* overlay = screen.Label("JukeboxOverlay");
    EXPECT_EQ(overlay->text().toStdString(), "Number 5");
    EXPECT_GE(overlay->width(), overlay->fontMetrics().horizontalAdvance(overlay->text()));
    for (QWidget* part : screen.findChildren<QWidget*>()) {
      if (part == overlay || part->objectName() == QStringLiteral("JukeboxStatus")) {
        continue;
      }
      EXPECT_FALSE(overlay->geometry().intersects(part->geometry())) << part->objectName().toStdString();
    }
  }
}

// Folder albums show by their folders' names; on the page (in the grid's order of names) their tracks stand under
// them while they follow them, and elsewhere bear the album's name, as they do in what plays and comes next. A
// played album queues its tracks in track order, whatever order their files were written in.
TEST_F(JukeboxScreenTest, FolderAlbumsShowByTheirFoldersNamesAndPlayInTrackOrder) {
  const std::string nova = Music() + "/Nova/Echo/";
  const std::string harbour = Music() + "/Lane/Tide/";
  const struct {
    std::string Folder;
    const char* Name;
    int32_t Reference;
    int Year;
  } tracks[] = {
      {nova, "01 - Intro.mp3", 10101, 2012}, {nova, "02 - Neon.mp3", 10102, 2003},
      {nova, "03 - Drift.mp3", 10103, 2007}, {harbour, "1. Dawn.mp3", 10201, 2001},
      {harbour, "2. Dusk.mp3", 10202, 2000},
  };
  std::vector<rEntryRecord> entries = {
      {"", nova, ekAlbum, 10100}, {"", harbour, ekAlbum, 10200}, {"Solo.mp3", Music() + "/", ekTrack, 10001}};
  for (const auto& t : tracks) {
    MakeMp3(t.Folder + t.Name, 30);
    SetFileTime(t.Folder + t.Name, LocalTime(t.Year));
    entries.push_back({t.Name, t.Folder, ekTrack, t.Reference});
  }
  WriteFile(nova + "cover.jpg", "jpg");
  WriteReferences(ReferenceFile(), entries);
  std::filesystem::create_directories(Dir / "run/tunorra");
  TMpdServer mpd(Dir / "mpd", Dir / "run/tunorra/mpd.socket");  // where the private instance listens
  auto window = StartWindow("");
  TJukeboxScreen& screen = Open(*window);
  ASSERT_GE(screen.PageRows(), 8);  // short names: a row's text is cut at its width

  // The grid's rows: each folder album with its tracks right under it.
  const std::vector<std::string> page = {
      "10200  Lane - Tide",      "      10201  1. Dawn",   "      10202  2. Dusk",    "10100  Nova - Echo",
      "      10101  01 - Intro", "      10102  02 - Neon", "      10103  03 - Drift", "10001  Solo",
  };
  for (size_t i = 0; i < page.size(); ++i) {
    EXPECT_EQ(Text(screen, ("JukeboxRow" + std::to_string(i)).c_str()), page[i]) << i;
  }
  // Digits within a folder album's hundred name it.
  for (Qt::Key key : {Qt::Key_1, Qt::Key_0, Qt::Key_1}) {
    QTest::keyClick(&screen, key);
  }
  EXPECT_TRUE(WaitUntil([&] { return Text(screen, "JukeboxDigits") == "101_ _"; }));
  EXPECT_EQ(Text(screen, "JukeboxPreviewName"), "Album Nova - Echo");
  EXPECT_TRUE(WaitUntil([&] { return Text(screen, "JukeboxDigits") == "_ _ _ _ _"; }));

  for (int i = 0; i < 3; ++i) {
    QTest::keyClick(&screen, Qt::Key_Down);  // the fourth row: the Nova Lights album
  }
  ASSERT_EQ(screen.Selection(), 4);
  QTest::keyClick(&screen, Qt::Key_Return);
  EXPECT_TRUE(WaitUntil([&] { return Panel(*window, 0) == "Play 10100 - Nova - Echo"; })) << Panel(*window, 0);
  EXPECT_TRUE(WaitUntil([&] {
    return Text(screen, "JukeboxNowHeading") == "Now Playing" && !Text(screen, "JukeboxNext1").empty();
  })) << Text(screen, "JukeboxNowHeading");
  EXPECT_EQ(mpd.Query().Queue,
            (std::vector<std::string>{nova + "01 - Intro.mp3", nova + "02 - Neon.mp3", nova + "03 - Drift.mp3"}));
  EXPECT_EQ(Text(screen, "JukeboxNowName"), "10101  Nova - Echo - 01 - Intro");
  EXPECT_EQ(Text(screen, "JukeboxNext0"), "Next: 10102  Nova - Echo - 02 - Neon");
  EXPECT_EQ(Text(screen, "JukeboxNext1"), "Next: 10103  Nova - Echo - 03 - Drift");

  // A file of a folder album that the library does not hold shows with its album.
  const std::string unscanned = harbour + "3. Noon.mp3";
  MakeMp3(unscanned, 3);
  ASSERT_TRUE(mpd.Command({"add", unscanned}));
  EXPECT_TRUE(WaitUntil([&] { return !Text(screen, "JukeboxNext2").empty(); }));
  EXPECT_EQ(Text(screen, "JukeboxNext2"), "Next: 10200  Lane - Tide  ·  3. Noon.mp3");
}

TEST_F(JukeboxScreenTest, EscapeAndF11ReturnToTheWindowF11AndAHeldPauseOpenItAndTheSettingStartsInIt) {
  WriteLibrary();
  {
    auto window = StartWindow("");
    EXPECT_EQ(window->Jukebox(), nullptr);
    QTest::keyClick(window.get(), Qt::Key_F11);
    ASSERT_NE(window->Jukebox(), nullptr);
    TJukeboxScreen& screen = *window->Jukebox();
    EXPECT_TRUE(screen.isVisible());
    EXPECT_TRUE(screen.isFullScreen());
    EXPECT_EQ(screen.geometry(), window->screen()->geometry());
    QTest::keyClick(&screen, Qt::Key_Escape);
    EXPECT_FALSE(screen.isVisible());
    EXPECT_TRUE(window->isVisible());
    window->OpenJukebox();
    QTest::keyClick(&screen, Qt::Key_F11);
    EXPECT_FALSE(screen.isVisible());

    // Pause held on the handset: both ways.
    window->State().Typing.PublishViewToggle();
    EXPECT_TRUE(WaitUntil([&] { return screen.isVisible(); }));
    window->State().Typing.PublishViewToggle();
    EXPECT_TRUE(WaitUntil([&] { return !screen.isVisible(); }));

    // The pointer hides once it has rested.
    window->OpenJukebox();
    MovePointer(&screen, QPoint(10, 10));
    EXPECT_NE(screen.cursor().shape(), Qt::BlankCursor);
    EXPECT_TRUE(WaitUntil([&] { return screen.cursor().shape() == Qt::BlankCursor; }));
    MovePointer(&screen, QPoint(20, 20));
    EXPECT_NE(screen.cursor().shape(), Qt::BlankCursor);
    window->close();
    EXPECT_FALSE(screen.isVisible());
  }
  {
    auto window = StartWindow("\"Jukebox Screen\"=dword:00000001\n");
    EXPECT_TRUE(WaitUntil([&] { return window->Jukebox() != nullptr && window->Jukebox()->isVisible(); }));
  }
}

TEST(JukeboxTextTest, TypedDigitsAndTheirRange) {
  EXPECT_EQ(TypedDigitsText(10000, 3, 5), "100_ _");
  EXPECT_EQ(TypedDigitsText(0, 0, 5), "_ _ _ _ _");
  EXPECT_EQ(TypedDigitsText(1000, 2, 6), "00_ _ _ _");
  EXPECT_EQ(TypedDigitsText(12345, 5, 5), "12345");
  EXPECT_EQ(TypedRange(10000, 3, 5), std::make_pair(10000, 10099));
  EXPECT_EQ(TypedRange(9000000, 1, 7), std::make_pair(9000000, 9999999));
  EXPECT_EQ(TypedRange(12345, 5, 5), std::make_pair(12345, 12345));
}

// Legible across the room: the digits at least a sixth of the screen's height, every other text a thirtieth.
// Whether `label` shows a picture of `colour` at its middle.
bool ShowsColour(QLabel* label, QColor colour) {
  if (label == nullptr || label->pixmap().isNull()) {
    return false;
  }
  const QImage shown = label->grab().toImage();
  return Near(shown.pixel(shown.width() / 2, shown.height() / 2), colour);
}

TEST_F(JukeboxScreenTest, TheCoverOfWhatPlaysAndOfWhatTheDigitsWillPlayShowBesideThemAndNoneLeavesThePlaceEmpty) {
  const std::string blue = Music() + "/Blue/";
  const std::string red = Music() + "/Red/";
  WriteReferences(ReferenceFile(), {{"Blue.mp3", blue, ekTrack, 10001},
                                    {"Bare.mp3", Music() + "/", ekTrack, 10002},
                                    {"", red, ekAlbum, 10100},
                                    {"01 - One.mp3", red, ekTrack, 10101}});
  WriteFile(blue + "cover.jpg", Jpeg(800, 800, Qt::blue));
  WriteFile(red + "folder.jpg", Jpeg(400, 400, Qt::red));
  MakeMp3(blue + "Blue.mp3", 30);
  MakeMp3(Music() + "/Bare.mp3", 30);
  std::filesystem::create_directories(Dir / "run/tunorra");
  TMpdServer mpd(Dir / "mpd", Dir / "run/tunorra/mpd.socket");
  // Every key but Numbers: typed digits play nothing.
  auto window = StartWindow("\"Run Settings\"=dword:" + std::string("0ffff6ff") + "\n");
  TJukeboxScreen& screen = Open(*window);
  QLabel* now = screen.Label("JukeboxNowCover");
  QLabel* preview = screen.Label("JukeboxPreviewCover");
  ASSERT_NE(now, nullptr);
  ASSERT_NE(preview, nullptr);
  EXPECT_TRUE(now->pixmap().isNull());

  ASSERT_TRUE(mpd.Command({"add", blue + "Blue.mp3"}));
  ASSERT_TRUE(mpd.Command({"add", Music() + "/Bare.mp3"}));
  ASSERT_TRUE(mpd.Command({"play"}));
  EXPECT_TRUE(WaitUntil([&] { return ShowsColour(now, Qt::blue); }));
  // Large, as high as the lines of what plays beside it (the five songs to come need the rest of the column).
  EXPECT_GE(now->height(), screen.height() * 2 / 15);
  EXPECT_EQ(now->width(), now->height());
  EXPECT_LT(now->geometry().right(), screen.Label("JukeboxNowName")->geometry().left());

  // "101": an album's hundred, shown with the album's picture beside the preview.
  for (Qt::Key key : {Qt::Key_1, Qt::Key_0, Qt::Key_1}) {
    QTest::keyClick(&screen, key);
  }
  EXPECT_TRUE(WaitUntil([&] { return ShowsColour(preview, Qt::red); }));
  EXPECT_FALSE(preview->geometry().intersects(screen.Label("JukeboxPreviewName")->geometry()));
  // The entry lapses: the place is empty again.
  EXPECT_TRUE(WaitUntil([&] { return preview->pixmap().isNull(); }));

  // A song without a picture anywhere: the place is left empty.
  ASSERT_TRUE(mpd.Command({"next"}));
  EXPECT_TRUE(WaitUntil([&] { return Text(screen, "JukeboxNowName") == "10002  Bare"; }))
      << Text(screen, "JukeboxNowName");
  EXPECT_TRUE(WaitUntil([&] { return now->pixmap().isNull(); }));
}

TEST_F(JukeboxScreenTest, AScannedTracksOwnPictureShowsBeforeItsFolders) {
  const std::string song = Music() + "/Red/Song.mp3";
  std::filesystem::create_directories(Music() + "/Red");
  MakeMp3(song, 30);
  TId3v2Writer tag;
  tag.Text("TIT2", "Song").Picture("image/jpeg", Jpeg(300, 300, Qt::red));
  WriteFile(song, tag.Bytes() + ReadFile(song));
  WriteFile(Music() + "/Red/folder.jpg", Jpeg(300, 300, Qt::blue));
  // The scan reads the tags (a picture among them) into the cache beside the library, which the window takes.
  const rRunResult scan = RunProcess({TUNORRA_LIBRARY_BINARY, "scan", Music()}, EnvironmentWith({}));
  ASSERT_EQ(scan.Status, 0) << scan.Out << scan.Err;
  std::filesystem::create_directories(Dir / "run/tunorra");
  TMpdServer mpd(Dir / "mpd", Dir / "run/tunorra/mpd.socket");
  auto window = StartWindow("");
  TJukeboxScreen& screen = Open(*window);
  ASSERT_TRUE(mpd.Command({"add", song}));
  ASSERT_TRUE(mpd.Command({"play"}));
  EXPECT_TRUE(WaitUntil([&] { return ShowsColour(screen.Label("JukeboxNowCover"), Qt::red); }));
}

TEST_F(JukeboxScreenTest, TextsAreTallEnoughAtTheSizesOfATelevision) {
  WriteLibrary();
  auto window = StartWindow("");
  TJukeboxScreen& screen = Open(*window);
  for (QSize size : {QSize(1920, 1080), QSize(1280, 720)}) {
    SCOPED_TRACE(size.height());
    screen.showNormal();
    screen.setGeometry(QRect(QPoint(0, 0), size));
    ASSERT_EQ(screen.height(), size.height());
    const double h = size.height();
    QLabel* digits = screen.Label("JukeboxDigits");
    EXPECT_GE(digits->height(), h / 6);
    EXPECT_GE(QFontMetrics(digits->font()).ascent(), h / 6 * 0.8);  // the glyphs, not only their box
    for (QLabel* label : screen.findChildren<QLabel*>()) {
      if (label == digits) {
        continue;
      }
      EXPECT_GE(QFontMetrics(label->font()).height(), h / 30) << label->objectName().toStdString();
      EXPECT_GE(label->font().pixelSize(), int(h / 30)) << label->objectName().toStdString();
      EXPECT_TRUE(screen.rect().contains(label->geometry())) << label->objectName().toStdString();
    }
  }
}

}  // namespace
}  // namespace tunorra::test
