#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <filesystem>

#include <poll.h>

#include "AppTestSupport.h"
#include "app/Grid.h"
#include "library/ReferencesFile.h"
#include "library/Report.h"

namespace tunorra::test {
namespace {

class ConfigPageTest : public TAppTest {
 protected:
  void OpenPage(TZarvikTunorra& window) {
    ShowActive(window);
    Find<QTabWidget>(window, "PagesControl")->setCurrentIndex(1);
  }
  void Scan(TZarvikTunorra& window, const std::string& path) {
    Find<QLineEdit>(window, "EditScanPath")->setText(QString::fromStdString(path));
    QTest::mouseClick(Find<QPushButton>(window, "ButtonScan"), Qt::LeftButton);
    ASSERT_TRUE(WaitForScanEnd(window));
  }
  void SomeMusic() {
    for (const char* name : {"Alpha.mp3", "Beta.mp3", "Gamma.m3u", "The Delta.mp3"}) {
      WriteFile(Music() + "/" + name, "");
    }
  }
};

TEST_F(ConfigPageTest, EachCheckBoxOwnsExactlyItsBit) {
  WriteFile(SettingsFile(), kStoreHead + "\"Run Settings\"=dword:a5a5a555\n");
  TZarvikTunorra window;
  OpenPage(window);
  const char* const boxes[] = {"CheckShutdown", "CheckPower",  "CheckPlay",    "CheckStop",
                               "CheckCue",      "CheckReview", "CheckForward", "CheckRewind",
                               "CheckNumbers",  "CheckPause",  "CheckVolume",  "CheckTracks"};
  for (int bit = 0; bit < 12; ++bit) {
    auto* box = Find<QCheckBox>(window, boxes[bit]);
    ASSERT_NE(box, nullptr);
    const uint32_t before = uint32_t(window.State().RunSettings.load());
    EXPECT_EQ(box->isChecked(), ((before >> bit) & 1u) != 0) << boxes[bit];
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_EQ(uint32_t(window.State().RunSettings.load()), before ^ (1u << bit)) << boxes[bit];
    EXPECT_EQ(window.State().RunSettingOn(uint8_t(bit)), box->isChecked()) << boxes[bit];
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_EQ(uint32_t(window.State().RunSettings.load()), before) << boxes[bit];
  }
}

TEST_F(ConfigPageTest, ThePortBoxSetsThePortAndAsksForItToBeReopened) {
  TZarvikTunorra window;
  OpenPage(window);
  auto* combo = Find<QComboBox>(window, "ComboPort");
  TShellState& state = window.State();

  struct rStep {
    const char* Label;
    std::function<void()> Do;
    int32_t Port;
  };
  const rStep steps[] = {
      {"arrow down", [&] { QTest::keyClick(combo, Qt::Key_Down); }, 2},
      {"typed COM 3",
       [&] {
         combo->lineEdit()->selectAll();
         QTest::keyClicks(combo->lineEdit(), "COM 3");
       },
       3},
      {"typed a port that is no item",
       [&] {
         combo->lineEdit()->selectAll();
         QTest::keyClicks(combo->lineEdit(), "COM 9");
       },
       0},
      {"chosen from the list",
       [&] {
         combo->showPopup();
         QAbstractItemView* list = combo->view();
         QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(3, 0)).center());
       },
       4},
  };
  combo->setFocus();
  const auto wakesTheHandset = [&] {
    pollfd p{.fd = state.HandsetWake.Fd(), .events = POLLIN, .revents = 0};
    return ::poll(&p, 1, 0) == 1;
  };
  for (const rStep& step : steps) {
    state.PortChanged = kFlagFalse;  // the handset thread took the last change
    state.HandsetWake.Clear();
    step.Do();
    EXPECT_EQ(state.ComPort.load(), step.Port) << step.Label;
    EXPECT_EQ(state.PortChanged.load(), kFlagTrue) << step.Label;
    EXPECT_TRUE(wakesTheHandset()) << step.Label;  // which may be asleep
  }
}

TEST_F(ConfigPageTest, MasterVolumeRemembersTheMixersVolumeAndShowsIt) {
  TEventLog log;
  rWindowOptions options;
  options.VolumeFactory = [&](TVolumeChangeHandler onChange) {
    return std::make_unique<TTestMixer>(log, 65, 1, std::move(onChange));
  };
  TZarvikTunorra window(options);
  OpenPage(window);
  auto* button = Find<QPushButton>(window, "ButtonVolume");
  EXPECT_EQ(button->toolTip(), "Remember Current Master Volume Setting (Current Memory Setting 50%)");
  Ticks(window, 1);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(window.State().MasterVolume.load(), 65);
  EXPECT_EQ(button->toolTip(), "Remember Current Master Volume Setting (Current Memory Setting 65%)");
  Ticks(window, 15);
  EXPECT_EQ(Panel(window, 1), "Volume 65%");
  Ticks(window, 1);
  EXPECT_EQ(Panel(window, 1), "Ready");
}

TEST_F(ConfigPageTest, WithoutAMixerMasterVolumeShowsTheRememberedValue) {
  WriteFile(SettingsFile(), kStoreHead + "\"Master Volume\"=dword:0000002a\n");
  TZarvikTunorra window;
  OpenPage(window);
  Ticks(window, 1);
  QTest::mouseClick(Find<QPushButton>(window, "ButtonVolume"), Qt::LeftButton);
  EXPECT_EQ(window.State().MasterVolume.load(), 42);
  Ticks(window, 1);
  EXPECT_EQ(Panel(window, 1), "Volume 42%");
}

TEST_F(ConfigPageTest, SaveTrackListWritesTheListThatTheNextStartLoads) {
  SomeMusic();
  std::string expected;
  {
    TZarvikTunorra window;
    OpenPage(window);
    Scan(window, Music());
    ASSERT_EQ(window.EntryList()->Count(), 4);
    EXPECT_FALSE(std::filesystem::exists(ReferenceFile()));
    QTest::mouseClick(Find<QPushButton>(window, "ButtonSave"), Qt::LeftButton);
    expected = EncodeReferences(*window.EntryList());
    EXPECT_EQ(ReadFile(ReferenceFile()), expected);  // its folder made on the way
    EXPECT_TRUE(Find<QPushButton>(window, "ButtonScan")->isEnabled());
    EXPECT_TRUE(Find<QPushButton>(window, "ButtonOutput")->isEnabled());
    window.close();
  }
  TZarvikTunorra again;
  EXPECT_EQ(again.EntryList()->Count(), 4);
  EXPECT_EQ(EncodeReferences(*again.EntryList()), expected);
  EXPECT_EQ(again.SelectList().Model().GridRowCount(), 5);
}

TEST_F(ConfigPageTest, SaveTrackListWritesNothingWhileAScanRuns) {
  SomeMusic();
  THeldSearch* search = nullptr;
  rWindowOptions options;
  options.SearchFactory = [&] {
    auto s = std::make_unique<THeldSearch>();
    search = s.get();
    return s;
  };
  TZarvikTunorra window(options);
  OpenPage(window);
  Find<QLineEdit>(window, "EditScanPath")->setText(QString::fromStdString(Music()));
  QTest::mouseClick(Find<QPushButton>(window, "ButtonScan"), Qt::LeftButton);
  QTest::mouseClick(Find<QPushButton>(window, "ButtonSave"), Qt::LeftButton);  // before the scan disables it
  EXPECT_FALSE(std::filesystem::exists(ReferenceFile()));
  ASSERT_TRUE(WaitUntil([&] { return search->Entered.load(); }));
  ProcessEvents();
  EXPECT_FALSE(Find<QPushButton>(window, "ButtonSave")->isEnabled());
  EXPECT_FALSE(Find<QPushButton>(window, "ButtonOutput")->isEnabled());
  search->Release = true;
  ASSERT_TRUE(WaitForScanEnd(window));
  EXPECT_TRUE(Find<QPushButton>(window, "ButtonSave")->isEnabled());
  QTest::mouseClick(Find<QPushButton>(window, "ButtonSave"), Qt::LeftButton);
  EXPECT_TRUE(std::filesystem::exists(ReferenceFile()));
}

TEST_F(ConfigPageTest, SpoolTrackListWritesTheReportOnTheDesktopAnewEachTime) {
  SomeMusic();
  TZarvikTunorra window;
  OpenPage(window);
  auto* spool = Find<QPushButton>(window, "ButtonOutput");
  QTest::mouseClick(spool, Qt::LeftButton);
  EXPECT_EQ(ReadFile(ReportFile()), "Type\tReference\tName\tReal Name\tPath\r");  // the 35 bytes of an empty list
  Scan(window, Music());
  QTest::mouseClick(spool, Qt::LeftButton);
  const std::string report = ReadFile(ReportFile());
  EXPECT_EQ(report, FormatReport(*window.EntryList()));
  EXPECT_NE(report.find("Playlist\t10004\tGamma (Play List)\tGamma.m3u\t" + Music() + "/\r"), std::string::npos)
      << report;
  EXPECT_NE(report.find("\tDelta\tThe Delta.mp3\t"), std::string::npos) << report;
  EXPECT_TRUE(Find<QPushButton>(window, "ButtonScan")->isEnabled());
  EXPECT_TRUE(Find<QPushButton>(window, "ButtonSave")->isEnabled());
}

TEST_F(ConfigPageTest, TheReportFollowsTheUsersDesktopFolderMakesAMissingOneAndShowsAFailure) {
  WriteFile(Dir / "config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  TZarvikTunorra window;
  OpenPage(window);
  QTest::mouseClick(Find<QPushButton>(window, "ButtonOutput"), Qt::LeftButton);
  EXPECT_EQ(ReadFile(Dir / "home/Schreibtisch/Albums & Tracks.txt").size(), 35u);
  EXPECT_FALSE(std::filesystem::exists(ReportFile()));
  EXPECT_TRUE(Find<QPushButton>(window, "ButtonSave")->isEnabled());
  EXPECT_TRUE(Find<QPushButton>(window, "ButtonScan")->isEnabled());

  // A desktop that cannot take the report says so, with the report's path, and leaves the buttons usable.
  WriteFile(Dir / "config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/NotAFolder\"\n");
  WriteFile(Dir / "home/NotAFolder", "a file where the folder should be");
  Ticks(window, 1);
  QTest::mouseClick(Find<QPushButton>(window, "ButtonOutput"), Qt::LeftButton);
  Ticks(window, 1);
  EXPECT_EQ(Panel(window, 0).rfind("Track-List Not Spooled : ", 0), 0u) << Panel(window, 0);
  EXPECT_NE(Panel(window, 0).find("NotAFolder/Albums & Tracks.txt"), std::string::npos) << Panel(window, 0);
  EXPECT_TRUE(Find<QPushButton>(window, "ButtonSave")->isEnabled());
}

TEST_F(ConfigPageTest, EnterInTheScanPathPressesTheScanButton) {
  SomeMusic();
  TZarvikTunorra window;
  OpenPage(window);
  auto* edit = Find<QLineEdit>(window, "EditScanPath");
  edit->setFocus();
  QTest::keyClicks(edit, QString::fromStdString(Music()));
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(Find<QPushButton>(window, "ButtonScan")->text(), "&Stop Scan");
  ASSERT_TRUE(WaitForScanEnd(window));
  EXPECT_EQ(window.EntryList()->Count(), 4);
}

}  // namespace
}  // namespace tunorra::test
