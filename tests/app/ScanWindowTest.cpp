#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>

#include "AppTestSupport.h"
#include "app/Grid.h"

namespace tunorra::test {
namespace {

class ScanWindowTest : public TAppTest {
 protected:
  void OpenPage(TZarvikTunorra& window) {
    ShowActive(window);
    Find<QTabWidget>(window, "PagesControl")->setCurrentIndex(1);
  }
  QPushButton* Button(TZarvikTunorra& window, const char* name) { return Find<QPushButton>(window, name); }
  void StartScan(TZarvikTunorra& window, const std::string& path) {
    Find<QLineEdit>(window, "EditScanPath")->setText(QString::fromStdString(path));
    QTest::mouseClick(Button(window, "ButtonScan"), Qt::LeftButton);
  }
  bool WaitIdle(TZarvikTunorra& window) { return WaitForScanEnd(window); }
  void Album(const std::string& folder, int files) {
    for (int i = 1; i <= files; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "/Band - Record - %02d.mp3", i);
      WriteFile(folder + name, "");
    }
  }
  THeldSearch* Held = nullptr;
  rWindowOptions HeldOptions() {
    rWindowOptions options;
    options.SearchFactory = [this] {
      auto search = std::make_unique<THeldSearch>();
      Held = search.get();
      return search;
    };
    return options;
  }
};

TEST_F(ScanWindowTest, TheScanButtonScansTheFolderAndFillsTheGrid) {
  Album(Music(), 6);
  TZarvikTunorra window;
  OpenPage(window);
  Ticks(window, 1);
  StartScan(window, Music() + "/");
  EXPECT_EQ(Button(window, "ButtonScan")->text(), "&Stop Scan");
  ASSERT_TRUE(WaitIdle(window));
  EXPECT_EQ(Button(window, "ButtonScan")->text(), "&Start Scan");
  EXPECT_TRUE(Button(window, "ButtonSave")->isEnabled());
  EXPECT_TRUE(Button(window, "ButtonOutput")->isEnabled());
  TGridModel& grid = window.SelectList().Model();
  ASSERT_EQ(grid.GridRowCount(), 8);  // an album and its six tracks
  EXPECT_EQ(grid.Object(1)->Name, "Band - Record - ");
  EXPECT_EQ(grid.Object(1)->Reference, 10100);
  EXPECT_EQ(grid.Object(7)->Reference, 10106);
  Ticks(window, 1);
  EXPECT_EQ(Panel(window, 0), "Scanning Status: Finished Scanning, 7 Entries Were Added");
  Ticks(window, 15);
  EXPECT_EQ(Panel(window, 0), "Total Album & Track Entries = 7");
}

TEST_F(ScanWindowTest, ATypedHomeOrRelativePathIsStoredAbsolute) {
  WriteFile(Dir / "home/Tunes/Song.mp3", "");
  // The fixture's HOME is Dir / "home".
  TZarvikTunorra window;
  OpenPage(window);
  StartScan(window, "~/Tunes");
  ASSERT_TRUE(WaitIdle(window));
  ASSERT_EQ(window.SelectList().Model().GridRowCount(), 2);
  ASSERT_NE(window.SelectList().Model().Object(1), nullptr) << "nothing found at the typed path";
  EXPECT_EQ(window.SelectList().Model().Object(1)->Path, Dir / "home/Tunes/");
  EXPECT_EQ(Find<QLineEdit>(window, "EditScanPath")->text(), "~/Tunes");  // the box keeps what was typed
}

TEST_F(ScanWindowTest, AnEmptyScanPathIsRefusedAndScansNothing) {
  TZarvikTunorra window;
  OpenPage(window);
  StartScan(window, "");
  ASSERT_TRUE(WaitIdle(window));
  Ticks(window, 1);
  EXPECT_EQ(Panel(window, 0), "Scanning Status : File or Directory Path Is Invalid");
  EXPECT_EQ(window.SelectList().Model().Object(1), nullptr);
  EXPECT_EQ(Button(window, "ButtonScan")->text(), "&Start Scan");
}

TEST_F(ScanWindowTest, TrackTypesAndReferenceDigitsComeFromTheSettings) {
  WriteFile(SettingsFile(),
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Zarvik Technology Ltd\\Tunorra]\n"
            "\"Track Types\"=\"flac\"\n\"Reference Digits\"=dword:00000006\n");
  WriteReferences(ReferenceFile(), {{"Old.mp3", Music() + "/old/", ekTrack, 999999}});
  WriteFile(Music() + "/new/Song.flac", "");
  WriteFile(Music() + "/new/Other.mp3", "");
  TZarvikTunorra window;
  EXPECT_EQ(window.State().ReferenceDigits.load(), 6);  // what the handset's dispatcher types
  OpenPage(window);
  StartScan(window, Music() + "/new");
  ASSERT_TRUE(WaitIdle(window));
  TGridModel& grid = window.SelectList().Model();
  ASSERT_EQ(grid.GridRowCount(), 3);
  EXPECT_EQ(grid.Object(2)->Name, "Song.flac");
  EXPECT_EQ(grid.Object(2)->Reference, 1000001);  // a whole hundred is left to albums
  EXPECT_EQ(grid.ReferenceWidth(), 7);
  Ticks(window, 1);
  EXPECT_EQ(Panel(window, 0),
            "Scanning Status: Finished Scanning, 1 Entries Were Added - References Now Need 7 Digits");
}

TEST_F(ScanWindowTest, TheClosingTextOfAScanFollowsTheGridsOwnText) {
  Album(Music(), 6);
  TZarvikTunorra window;
  ShowActive(window);
  StartScan(window, Music());
  ASSERT_TRUE(WaitIdle(window));
  TSelectList& grid = window.SelectList();
  grid.setFocus();
  QTest::keyClick(&grid, Qt::Key_Down);
  QTest::keyClick(&grid, Qt::Key_Down);
  ASSERT_EQ(grid.CurrentRow(), 3);

  WriteFile(Music() + "/Another.mp3", "");
  StartScan(window, Music());
  ASSERT_TRUE(WaitIdle(window));
  EXPECT_EQ(grid.CurrentRow(), 1);  // the refill moved to row 1 and said so first
  Ticks(window, 1);
  EXPECT_EQ(Panel(window, 0), "Scanning Status: Finished Scanning, 1 Entries Were Added");
}

TEST_F(ScanWindowTest, PressedAgainTheButtonStopsTheScanAndReturnsWhenItHasEnded) {
  Album(Music(), 6);
  TZarvikTunorra window(HeldOptions());
  OpenPage(window);
  StartScan(window, Music());
  ASSERT_NE(Held, nullptr);
  Held->StopFlag = window.ScanStopRequested();
  ASSERT_TRUE(WaitUntil([&] { return Held->Entered.load(); }));
  ProcessEvents();  // the scan's window changes, handed over before it began to search
  EXPECT_EQ(window.State().ScanIdle.load(), 0);
  EXPECT_FALSE(Button(window, "ButtonSave")->isEnabled());
  EXPECT_FALSE(Button(window, "ButtonOutput")->isEnabled());
  EXPECT_TRUE(Button(window, "ButtonScan")->isEnabled());

  QTest::mouseClick(Button(window, "ButtonScan"), Qt::LeftButton);
  EXPECT_EQ(window.State().ScanIdle.load(), kFlagTrue);  // ended before the click returned
  ProcessEvents();
  EXPECT_EQ(Button(window, "ButtonScan")->text(), "&Start Scan");
  EXPECT_TRUE(Button(window, "ButtonSave")->isEnabled());
  EXPECT_TRUE(Button(window, "ButtonOutput")->isEnabled());
  EXPECT_EQ(window.EntryList()->Count(), 0);
  Ticks(window, 1);
  EXPECT_EQ(Panel(window, 0), "Scanning Status : File or Directory Path Does Not Exist");
}

TEST_F(ScanWindowTest, TwoQuickPressesStartAndStopAScan) {
  for (int folder = 0; folder < 30; ++folder) {
    Album(Music() + "/f" + std::to_string(folder), 8);
  }
  rWindowOptions options;
  options.SearchFactory = [] { return std::make_unique<TSlowSearch>(); };
  TZarvikTunorra window(options);
  OpenPage(window);
  StartScan(window, Music());
  EXPECT_EQ(window.State().ScanIdle.load(), 0);
  QTest::mouseClick(Button(window, "ButtonScan"), Qt::LeftButton);
  EXPECT_EQ(window.State().ScanIdle.load(), kFlagTrue);
  ProcessEvents();
  EXPECT_EQ(Button(window, "ButtonScan")->text(), "&Start Scan");
  EXPECT_TRUE(Button(window, "ButtonSave")->isEnabled());
}

TEST_F(ScanWindowTest, AFinishedScanDoesNotRelabelTheButtonOfTheNextOne) {
  Album(Music(), 6);
  int searches = 0;
  rWindowOptions options;
  options.SearchFactory = [&]() -> std::unique_ptr<TFileSearch> {
    if (++searches == 1) {
      return std::make_unique<TPosixFileSearch>();
    }
    auto search = std::make_unique<THeldSearch>();
    Held = search.get();
    return search;
  };
  TZarvikTunorra window(options);
  OpenPage(window);
  StartScan(window, Music());
  while (window.State().ScanIdle.load() == 0) {  // without letting its window changes in
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  QTest::mouseClick(Button(window, "ButtonScan"), Qt::LeftButton);  // the next scan, held
  ASSERT_TRUE(WaitUntil([&] { return Held != nullptr && Held->Entered.load(); }));
  ProcessEvents();
  EXPECT_EQ(Button(window, "ButtonScan")->text(), "&Stop Scan");
  EXPECT_FALSE(Button(window, "ButtonSave")->isEnabled());
  EXPECT_EQ(window.SelectList().Model().GridRowCount(), 8);  // the first scan's grid came through
  Held->Release = true;
  ASSERT_TRUE(WaitIdle(window));
  EXPECT_EQ(Button(window, "ButtonScan")->text(), "&Start Scan");
  EXPECT_TRUE(Button(window, "ButtonSave")->isEnabled());
}

// The three threads at once: a scan merges into entries the grid is drawing while the handset thread plays
// references from the same list and the pointer moves over the grid.
TEST_F(ScanWindowTest, AScanRunsWhileTheGridIsDrawnAndReferencesArePlayed) {
  auto folderFile = [&](int folder, const std::string& name) {
    WriteFile(Music() + "/f" + std::to_string(folder) + "/" + name, "");
  };
  for (int folder = 0; folder < 40; ++folder) {
    for (int track = 1; track <= 7; ++track) {
      folderFile(folder, "Band f" + std::to_string(folder) + " - Record - 0" + std::to_string(track) + ".mp3");
    }
    folderFile(folder, "Mix f" + std::to_string(folder) + ".m3u");
  }
  TEventLog log;
  TTestHandset* handset = nullptr;
  rWindowOptions options;
  options.SearchFactory = [] { return std::make_unique<TSlowSearch>(); };
  options.AskToSave = [] { return TSaveAnswer::saDiscard; };
  options.HandsetFactory = [&](const rShellContext& context) {
    auto h = std::make_unique<TTestHandset>(log, context, true);
    handset = h.get();
    return h;
  };
  TZarvikTunorra window(options);
  ShowActive(window);
  Ticks(window, 1);
  ASSERT_NE(handset, nullptr);
  TSelectList& grid = window.SelectList();
  for (int round = 0; round < 2; ++round) {
    Find<QLineEdit>(window, "EditScanPath")->setText(QString::fromStdString(Music()));
    window.ButtonScanClick();
    int move = 0;
    int drawnWhileScanning = 0;
    while (window.State().ScanIdle.load() == 0) {
      ++drawnWhileScanning;
      ProcessEvents();
      grid.grab();
      const int rows = grid.Model().rowCount();
      if (rows > 3) {
        const int32_t row = 1 + (move++ % std::min(rows, 10));
        MovePointer(grid.viewport(), RowCentre(window, row));
        QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, RowCentre(window, row));
      }
      Ticks(window, 1);
    }
    EXPECT_GT(drawnWhileScanning, 10);
    ProcessEvents();
    for (int i = 1; i < 10; ++i) {  // and once more after the scan, so that something is played
      MovePointer(grid.viewport(), RowCentre(window, i));
      QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, RowCentre(window, i));
    }
    grid.grab();
    EXPECT_EQ(window.EntryList()->Count(), 40 * (7 + 1 + 1 + round));  // tracks, playlist, album (+ the extra)
    for (int folder = 0; folder < 40; ++folder) {
      folderFile(folder, "Extra f" + std::to_string(folder) + ".mp3");  // new for the second scan
    }
  }
  ASSERT_TRUE(WaitUntil([&] { return handset->Played.load() > 0; }));
  window.close();
}

TEST_F(ScanWindowTest, ScanSaveCloseAndStartAgainFindsEverythingAsItWasLeft) {
  for (int folder = 0; folder < 4; ++folder) {
    WriteFile(Music() + "/Disc " + std::to_string(folder) + "/Song " + std::to_string(folder) + ".mp3", "");
  }
  Album(Music() + "/Band", 6);
  std::string list;
  {
    TZarvikTunorra window;
    OpenPage(window);
    StartScan(window, Music());
    ASSERT_TRUE(WaitIdle(window));
    QTest::mouseClick(Button(window, "ButtonSave"), Qt::LeftButton);
    QTest::mouseClick(Find<QCheckBox>(window, "CheckShutdown"), Qt::LeftButton);
    Find<QTabWidget>(window, "PagesControl")->setCurrentIndex(0);
    TSelectList& grid = window.SelectList();
    grid.setFocus();
    QTest::keyClick(&grid, Qt::Key_End, Qt::ControlModifier);
    ASSERT_EQ(grid.CurrentRow(), 11);
    window.close();
  }
  TZarvikTunorra again;
  ShowActive(again);
  EXPECT_EQ(again.EntryList()->Count(), 11);
  EXPECT_EQ(again.SelectList().Model().GridRowCount(), 12);
  EXPECT_EQ(again.SelectList().CurrentRow(), 11);
  EXPECT_EQ(Find<QLineEdit>(again, "EditScanPath")->text().toStdString(), Music());
  EXPECT_FALSE(Find<QCheckBox>(again, "CheckShutdown")->isChecked());
  EXPECT_FALSE(again.State().RunSettingOn(rsShutdown));
}

TEST_F(ScanWindowTest, AScanThatRefillsTheGridLeavesRowOneCurrentAndInViewOnEitherPage) {
  for (int page : {0, 1}) {
    SCOPED_TRACE(page == 0 ? "scan ends on the grid's page" : "scan ends on the configuration page");
    TTempDir music;
    for (int i = 0; i < 60; ++i) {
      WriteFile(music / ("Song " + std::to_string(100 + i) + ".mp3"), "");
    }
    TZarvikTunorra window;
    OpenPage(window);
    StartScan(window, music.Path());
    ASSERT_TRUE(WaitIdle(window));
    TSelectList& grid = window.SelectList();
    QTabWidget* pages = Find<QTabWidget>(window, "PagesControl");
    pages->setCurrentIndex(0);
    grid.setFocus();
    QTest::keyClick(&grid, Qt::Key_End, Qt::ControlModifier);
    const int32_t rows = grid.Model().GridRowCount();
    ASSERT_GT(rows, 60);
    ASSERT_EQ(grid.CurrentRow(), rows - 1);
    ASSERT_GT(grid.TopRow(), 40);

    pages->setCurrentIndex(page);
    WriteFile(music / "Another Song.mp3", "");
    StartScan(window, music.Path());
    ASSERT_TRUE(WaitIdle(window));
    ASSERT_EQ(grid.Model().GridRowCount(), rows + 1);
    EXPECT_EQ(grid.CurrentRow(), 1);
    pages->setCurrentIndex(0);
    ProcessEvents();
    EXPECT_EQ(grid.TopRow(), 1);
    const QRect row1 = grid.visualRect(grid.Model().index(0, 0));
    EXPECT_TRUE(row1.top() >= 0 && row1.bottom() < grid.viewport()->height()) << row1.y();
  }
}

}  // namespace
}  // namespace tunorra::test
