#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <functional>

#include "AppTestSupport.h"
#include "app/Grid.h"
#include "library/ReferencesFile.h"
#include "platform/settings/SettingsFile.h"

namespace tunorra::test {
namespace {

const char* const kBoxes[] = {"CheckShutdown", "CheckPower",  "CheckPlay",    "CheckStop",
                              "CheckCue",      "CheckReview", "CheckForward", "CheckRewind",
                              "CheckNumbers",  "CheckPause",  "CheckVolume",  "CheckTracks"};  // by bit

class SettingsWindowTest : public TAppTest {
 protected:
  int32_t StoredInteger(const char* name) {
    TRegistry registry(SettingsFile());
    EXPECT_TRUE(registry.OpenKeyReadOnly(kProgramKey));
    try {
      return registry.ReadInteger(name);
    } catch (const ERegistryException&) {
      ADD_FAILURE() << "no " << name;
      return -12345;
    }
  }
  std::string StoredString(const char* name) {
    TRegistry registry(SettingsFile());
    EXPECT_TRUE(registry.OpenKeyReadOnly(kProgramKey));
    return registry.ReadString(name);
  }
  std::vector<rEntryRecord> Entries(int n) {
    std::vector<rEntryRecord> entries;
    for (int i = 1; i <= n; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "Track %03d.mp3", i);
      entries.push_back({name, Music() + "/", ekTrack, 10000 + i});
    }
    return entries;
  }
  uint32_t Boxes(TZarvikTunorra& window) {
    uint32_t bits = 0;
    for (int bit = 0; bit < 12; ++bit) {
      if (Find<QCheckBox>(window, kBoxes[bit])->isChecked()) {
        bits |= 1u << bit;
      }
    }
    return bits;
  }
};

TEST_F(SettingsWindowTest, AFirstStartShowsTheDefaultsAndTheFirstCloseWritesAllEightValues) {
  {
    TZarvikTunorra window;
    EXPECT_EQ(window.pos(), QPoint(100, 100));
    EXPECT_EQ(Boxes(window), 0x7FFu);  // every key, Shutdown on, Tracks Only off
    auto* combo = Find<QComboBox>(window, "ComboPort");
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(combo->currentText(), "COM 1");
    EXPECT_EQ(Find<QLineEdit>(window, "EditScanPath")->text(), "");
    EXPECT_EQ(window.State().ReferenceFile, ReferenceFile());
    EXPECT_EQ(window.State().OverrideCode.load(), 52525);
    EXPECT_EQ(window.State().MasterVolume.load(), 50);
    EXPECT_EQ(window.State().ComPort.load(), 1);
    EXPECT_EQ(window.SelectList().CurrentRow(), 1);
    EXPECT_EQ(window.SelectList().TopRow(), 1);
    window.show();
    window.close();
  }
  EXPECT_EQ(StoredInteger("Window Position"), 1000100);
  EXPECT_EQ(StoredInteger("Master Volume"), 50);
  EXPECT_EQ(StoredInteger("Override Code"), 52525);
  EXPECT_EQ(StoredInteger("COM Port Number"), 1);
  EXPECT_EQ(StoredInteger("Run Settings"), 0x0FFFF7FF);
  EXPECT_EQ(StoredString("New Scan Path"), "");
  EXPECT_EQ(StoredString("Reference File"), ReferenceFile());
  EXPECT_EQ(StoredInteger("Last Selection"), 10001);
  EXPECT_NE(ReadFile(SettingsFile()).find("\"New Scan Path\"=\"\""), std::string::npos);
}

TEST_F(SettingsWindowTest, WhatAUserSetsComesBackAtTheNextStart) {
  WriteReferences(ReferenceFile(), Entries(40));
  rWindowOptions options;
  TEventLog log;
  options.VolumeFactory = [&](TVolumeChangeHandler onChange) {
    return std::make_unique<TTestMixer>(log, 65, 1, std::move(onChange));
  };
  {
    TZarvikTunorra window(options);
    window.move(250, 120);
    ShowActive(window);
    Find<QTabWidget>(window, "PagesControl")->setCurrentIndex(1);
    QTest::mouseClick(Find<QCheckBox>(window, "CheckPlay"), Qt::LeftButton);
    QTest::mouseClick(Find<QCheckBox>(window, "CheckTracks"), Qt::LeftButton);
    auto* combo = Find<QComboBox>(window, "ComboPort");
    combo->lineEdit()->selectAll();
    QTest::keyClicks(combo->lineEdit(), "COM 3");
    QTest::keyClicks(Find<QLineEdit>(window, "EditScanPath"), "/music/here");
    QTest::mouseClick(Find<QPushButton>(window, "ButtonVolume"), Qt::LeftButton);
    Find<QTabWidget>(window, "PagesControl")->setCurrentIndex(0);
    TSelectList& grid = window.SelectList();
    grid.setFocus();
    for (int i = 0; i < 4; ++i) {
      QTest::keyClick(&grid, Qt::Key_Down);
    }
    grid.verticalScrollBar()->setValue(9);  // the user drags the thumb
    EXPECT_EQ(grid.CurrentRow(), 5);
    EXPECT_EQ(grid.TopRow(), 10);
    window.close();
  }
  EXPECT_EQ(StoredInteger("Window Position"), 2500120);
  EXPECT_EQ(StoredInteger("Master Volume"), 65);
  EXPECT_EQ(StoredInteger("COM Port Number"), 3);
  EXPECT_EQ(uint32_t(StoredInteger("Run Settings")), (0x0FFFF7FFu & ~0x4u) | 0x800u);
  EXPECT_EQ(StoredString("New Scan Path"), "/music/here");
  EXPECT_EQ(StoredInteger("Last Selection"), 100005);

  TZarvikTunorra again;
  EXPECT_EQ(again.pos(), QPoint(250, 120));
  EXPECT_EQ(again.State().MasterVolume.load(), 65);
  EXPECT_EQ(Find<QComboBox>(again, "ComboPort")->currentText(), "COM 3");
  EXPECT_EQ(again.State().ComPort.load(), 3);
  EXPECT_FALSE(Find<QCheckBox>(again, "CheckPlay")->isChecked());
  EXPECT_TRUE(Find<QCheckBox>(again, "CheckTracks")->isChecked());
  EXPECT_EQ(Find<QLineEdit>(again, "EditScanPath")->text(), "/music/here");
  ShowActive(again);
  EXPECT_EQ(again.SelectList().CurrentRow(), 5);
  EXPECT_EQ(again.SelectList().TopRow(), 10);
}

TEST_F(SettingsWindowTest, APortOutsideOneToFourShowsComOneAndIsWrittenBackAsOne) {
  for (const char* stored : {"00000000", "00000005", "fffffffd"}) {
    WriteFile(SettingsFile(), kStoreHead + "\"COM Port Number\"=dword:" + stored + "\n");
    {
      TZarvikTunorra window;
      EXPECT_EQ(Find<QComboBox>(window, "ComboPort")->currentText(), "COM 1") << stored;
      EXPECT_EQ(window.State().ComPort.load(), 1);
      window.close();
    }
    EXPECT_EQ(StoredInteger("COM Port Number"), 1) << stored;
  }
}

TEST_F(SettingsWindowTest, TheBoxesShowTheStoredBitsAndBitsWithoutABoxSurvive) {
  WriteFile(SettingsFile(), kStoreHead + "\"Run Settings\"=dword:f00a5004\n");
  {
    TZarvikTunorra window;
    EXPECT_EQ(Boxes(window), 0x004u);
    EXPECT_EQ(uint32_t(window.State().RunSettings.load()), 0xF00A5004u);
    window.close();
  }
  EXPECT_EQ(uint32_t(StoredInteger("Run Settings")), 0xF00A5004u);
}

TEST_F(SettingsWindowTest, TheStoredGridPositionIsTakenOnlyWhereItNamesAnEntryRow) {
  WriteReferences(ReferenceFile(), Entries(50));
  struct rCase {
    const char* Stored;
    int32_t Row;
    int32_t TopRow;
  };
  const rCase cases[] = {
      {"00004e20", 1, 2},   // 20000: its row is 0
      {"00002753", 1, 1},   // 10067: row 67 of 51 rows
      {"00002742", 50, 1},  // 10050: the last entry
      {"00002733", 35, 1},  // 10035
      {"000c3503", 3, 1},   // 800003: top row 80 of 51
  };
  for (const rCase& c : cases) {
    WriteFile(SettingsFile(), kStoreHead + "\"Last Selection\"=dword:" + c.Stored + "\n");
    TZarvikTunorra window;
    ShowActive(window);
    EXPECT_EQ(window.SelectList().CurrentRow(), c.Row) << c.Stored;
    EXPECT_EQ(window.SelectList().TopRow(), c.TopRow) << c.Stored;
  }
  // A stored row equal to the row count names an entry that is no longer there.
  WriteFile(SettingsFile(), kStoreHead + "\"Last Selection\"=dword:00002743\n");  // 10051
  TZarvikTunorra window;
  EXPECT_EQ(window.SelectList().CurrentRow(), 1);
}

class TCutFileTest : public SettingsWindowTest {
 protected:
  void SetUp() override {
    WriteFile(SettingsFile(), kStoreHead +
                                  "\"COM Port Number\"=dword:00000003\n"
                                  "\"Run Settings\"=dword:00000104\n"
                                  "\"Master Volume\"=dword:00000021\n"
                                  "\"Last Selection\"=dword:00002713\n");
    WriteReferences(ReferenceFile(), {{"A.mp3", Music() + "/", ekTrack, 10001},
                                      {"B.mp3", Music() + "/", ekTrack, 10002},
                                      {"C with a long name.mp3", Music() + "/", ekTrack, 10003}});
    std::string bytes = ReadFile(ReferenceFile());
    WriteFile(ReferenceFile(), bytes.substr(0, bytes.size() - 12));  // into the third record
  }
};

TEST_F(TCutFileTest, AReferencesFileCutShortShowsOneErrorBoxAndTheWindowComesUpAllTheSame) {
  std::vector<QString> boxes;
  rWindowOptions options;
  options.ErrorBox = [&](const QString& message) { boxes.push_back(message); };
  options.AskToSave = [] { return TSaveAnswer::saDiscard; };
  TZarvikTunorra window(options);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].toStdString(), ReferenceFile() + ": Stream read error");

  // The settings read before the failure hold; what follows the references file was not done.
  EXPECT_EQ(window.State().ComPort.load(), 3);
  EXPECT_EQ(window.State().RunSettings.load(), 0x104);
  EXPECT_EQ(window.State().PortChanged.load(), kFlagTrue);
  EXPECT_EQ(Boxes(window), 0u);
  auto* combo = Find<QComboBox>(window, "ComboPort");
  EXPECT_EQ(combo->currentIndex(), -1);
  EXPECT_EQ(combo->currentText(), "");
  EXPECT_EQ(Find<QPushButton>(window, "ButtonVolume")->toolTip(), "Remember Current Master Volume Setting");
  EXPECT_EQ(window.SelectList().CurrentRow(), 1);

  // The records before the cut are in the list, but the grid was not filled.
  EXPECT_EQ(window.EntryList()->Count(), 2);
  EXPECT_EQ(window.SelectList().Model().Object(1), nullptr);

  ShowActive(window);
  Ticks(window, 1);
  EXPECT_EQ(Panel(window, 0), "Total Album & Track Entries = 2");
  EXPECT_EQ(Panel(window, 1), "Ready");

  // And it goes on working: a scan fills the grid.
  WriteFile(Music() + "/D.mp3", "");
  Find<QLineEdit>(window, "EditScanPath")->setText(QString::fromStdString(Music()));
  window.ButtonScanClick();
  ASSERT_TRUE(WaitForScanEnd(window));
  EXPECT_EQ(window.SelectList().Model().GridRowCount(), 4);
  window.close();
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_EQ(StoredInteger("Run Settings"), 0x104);
  EXPECT_EQ(StoredInteger("Master Volume"), 33);
}

TEST_F(TCutFileTest, ThePlatformsErrorBoxCarriesTheMessage) {
  QString shown;
  int boxes = 0;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box != nullptr) {
      ++boxes;
      shown = box->text();
      box->accept();
    }
  });
  TZarvikTunorra window;
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(shown.toStdString(), ReferenceFile() + ": Stream read error");
}

TEST_F(SettingsWindowTest, SettingsThatCannotBeSavedAreNamedOnStandardErrorAtClose) {
  struct rCase {
    const char* Label;
    std::function<void()> Prepare;
    std::string Named;  // what the one line names
  };
  const std::string huge = kStoreHead + "\"Master Volume\"=dword:00000041\n; " + std::string(5 << 20, 'x') + "\n";
  const rCase cases[] = {
      {"the settings folder is a file", [&] { WriteFile(Dir / "config/tunorra", "not a folder"); },
       Dir / "config/tunorra"},
      {"a settings file over 4 MB", [&] { WriteFile(SettingsFile(), huge); }, SettingsFile()},
  };
  for (const rCase& c : cases) {
    SCOPED_TRACE(c.Label);
    std::filesystem::remove_all(Dir / "config");
    c.Prepare();
    testing::internal::CaptureStderr();
    {
      TZarvikTunorra window;
      if (std::string(c.Label) == "a settings file over 4 MB") {
        EXPECT_EQ(window.State().MasterVolume.load(), 65);  // read all the same
      }
      window.show();
      window.close();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("tunorra: settings not saved: "), std::string::npos) << err;
    EXPECT_NE(err.find(c.Named), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  EXPECT_EQ(ReadFile(SettingsFile()), huge);  // never rewritten
}

TEST_F(SettingsWindowTest, AWindowPositionOffEveryScreenIsMovedOntoTheNearestWhenShown) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_GT(screen.width(), 492);
  QSize frame;  // the window with whatever frame the platform puts around it
  {
    TZarvikTunorra window;
    window.show();
    frame = window.frameGeometry().size();
    window.close();
  }
  struct rCase {
    const char* Label;
    int32_t Stored;
    QPoint Shown;
  };
  const rCase cases[] = {
      {"right of the screen", EncodePair(screen.right() + 1000, 100),
       QPoint(screen.right() + 1 - frame.width(), screen.top() + 100)},
      {"left -10, read back as (-9, -9900)", EncodePair(-10, 100), screen.topLeft()},
      {"below the screen", EncodePair(120, screen.bottom() + 50),
       QPoint(screen.left() + 120, screen.bottom() + 1 - frame.height())},
      {"on the screen", EncodePair(100, 100), QPoint(100, 100)},
      {"partly off the right edge", EncodePair(screen.right() - 100, 100), QPoint(screen.right() - 100, 100)},
  };
  for (const rCase& c : cases) {
    SCOPED_TRACE(c.Label);
    WriteFile(SettingsFile(),
              kStoreHead + "\"Window Position\"=dword:" +
                  QString::number(uint32_t(c.Stored), 16).rightJustified(8, QLatin1Char('0')).toStdString() + "\n");
    {
      TZarvikTunorra window;
      window.show();
      EXPECT_EQ(window.pos(), c.Shown);
      window.close();
    }
    EXPECT_EQ(StoredInteger("Window Position"), EncodePair(c.Shown.x(), c.Shown.y()));
  }
}

}  // namespace
}  // namespace tunorra::test
