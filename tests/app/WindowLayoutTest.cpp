#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include "AppTestSupport.h"
#include "app/Grid.h"
#include "app/StatusBar.h"

namespace tunorra::test {
namespace {

class WindowLayoutTest : public TAppTest {};

// The caption a control shows (with its access key marks), whatever its kind.
QString CaptionOf(const QWidget* w) {
  if (auto* b = qobject_cast<const QAbstractButton*>(w)) {
    return b->text();
  }
  if (auto* g = qobject_cast<const QGroupBox*>(w)) {
    return g->title();
  }
  if (auto* l = qobject_cast<const QLabel*>(w)) {
    return l->text();
  }
  if (auto* e = qobject_cast<const QLineEdit*>(w)) {
    return e->text();
  }
  return QString();
}

TEST_F(WindowLayoutTest, EveryControlHasItsKindParentPlaceCaptionAndHint) {
  TZarvikTunorra window;
  struct rControl {
    const char* Name;
    const char* Kind;
    const char* Parent;
    QRect Geometry;
    const char* Caption;
    const char* Hint;
  };
  const rControl controls[] = {
      {"PagesControl", "QTabWidget", "ZarvikTunorra", {2, 2, 488, 249}, "", ""},
      {"SelectList", "tunorra::TSelectList", "SheetAlbumsTracks", {0, 0, 480, 220}, "", ""},
      {"HandsetKeys", "QGroupBox", "SheetConfiguration", {6, 5, 336, 66}, "Enable Remote Handset Keys", ""},
      {"CheckPlay", "QCheckBox", "HandsetKeys", {16, 18, 61, 17}, "Play", "Remote Handset Play Key"},
      {"CheckPause", "QCheckBox", "HandsetKeys", {72, 18, 61, 17}, "Pause", "Remote Handset Pause Key"},
      {"CheckCue", "QCheckBox", "HandsetKeys", {136, 18, 61, 17}, "Cue", "Remote Handset Cue Key"},
      {"CheckForward", "QCheckBox", "HandsetKeys", {200, 18, 61, 17}, "Forward", "Remote Handset Fast Forward Key"},
      {"CheckPower", "QCheckBox", "HandsetKeys", {264, 18, 61, 17}, "Power", "Remote Handset Power Key"},
      {"CheckStop", "QCheckBox", "HandsetKeys", {16, 40, 61, 17}, "Stop", "Remote Handset Stop Key"},
      {"CheckVolume", "QCheckBox", "HandsetKeys", {72, 40, 61, 17}, "Volume", "Remote Handset Volume Keys"},
      {"CheckReview", "QCheckBox", "HandsetKeys", {136, 40, 61, 17}, "Review", "Remote Handset Review Key"},
      {"CheckRewind", "QCheckBox", "HandsetKeys", {200, 40, 61, 17}, "Rewind", "Remote Handset Rewind Key"},
      {"CheckNumbers", "QCheckBox", "HandsetKeys", {264, 40, 61, 17}, "Numbers", "Remote Handset Number Keys"},
      {"SystemSettings", "QGroupBox", "SheetConfiguration", {6, 79, 336, 44}, "System Settings", ""},
      {"CheckShutdown",
       "QCheckBox",
       "SystemSettings",
       {16, 18, 73, 17},
       "Shutdown",
       "On Remote Handset Power Off, Power Off The Computer"},
      {"CheckTracks",
       "QCheckBox",
       "SystemSettings",
       {110, 18, 81, 17},
       "Tracks Only",
       "Only Allow Tracks, Ignor Albums & Playlists"},
      {"Label1",
       "QLabel",
       "SystemSettings",
       {208, 19, 54, 13},
       "Remote On",
       "COM Port The Remote Handset Is Connected To"},
      {"ComboPort",
       "QComboBox",
       "SystemSettings",
       {268, 15, 58, 21},
       "",
       "COM Port The Remote Handset Is Connected To"},
      {"Scanning", "QGroupBox", "SheetConfiguration", {6, 132, 336, 48}, "&Scan For Albums && Tracks", ""},
      {"EditScanPath",
       "QLineEdit",
       "Scanning",
       {8, 18, 217, 21},
       "",
       "Enter Path Of Music Directory Or A Specific Track"},
      {"ButtonScan", "QPushButton", "Scanning", {236, 15, 89, 25}, "&Start Scan", "Scan For Albums & Tracks"},
      {"ButtonSave",
       "QPushButton",
       "SheetConfiguration",
       {6, 190, 104, 25},
       "Save Track-List",
       "Save Updates To Albums & Tracks List"},
      {"ButtonOutput",
       "QPushButton",
       "SheetConfiguration",
       {122, 190, 104, 25},
       "Spool Track-List",
       "Spool Albums & Tracks List To 'Albums & Tracks.txt'  On The Desktop"},
      {"ButtonVolume",
       "QPushButton",
       "SheetConfiguration",
       {238, 190, 104, 25},
       "Master Volume",
       "Remember Current Master Volume Setting (Current Memory Setting 50%)"},
      {"Image1", "QLabel", "SheetConfiguration", {348, 56, 130, 105}, "", nullptr},
      {"ButtonPair",
       "QPushButton",
       "SheetConfiguration",
       {361, 190, 104, 25},
       "Pair A Phone",
       "Open Web Remote Pairing And Show Its Code On The Status Line"},
      {"StatusBar", "tunorra::TStatusBar", "ZarvikTunorra", {0, 252, 492, 19}, "", ""},
  };
  for (const rControl& c : controls) {
    auto* w = window.findChild<QWidget*>(QString::fromUtf8(c.Name));
    ASSERT_NE(w, nullptr) << c.Name;
    EXPECT_TRUE(w->inherits(c.Kind)) << c.Name << " is a " << w->metaObject()->className();
    ASSERT_NE(w->parentWidget(), nullptr) << c.Name;
    EXPECT_EQ(w->parentWidget()->objectName().toStdString(), c.Parent) << c.Name;
    EXPECT_EQ(w->geometry(), c.Geometry) << c.Name;
    EXPECT_EQ(CaptionOf(w).toStdString(), c.Caption) << c.Name;
    if (c.Hint != nullptr) {
      EXPECT_EQ(w->toolTip().toStdString(), c.Hint) << c.Name;
    }
  }
}

TEST_F(WindowLayoutTest, TheWindowIsOneFixedWindowWithTwoPagesAStatusBarAndAStoppedTimer) {
  TZarvikTunorra window;
  EXPECT_EQ(window.objectName(), "ZarvikTunorra");
  EXPECT_EQ(window.windowTitle(), " Tunorra");
  EXPECT_EQ(window.size(), QSize(492, 271));
  EXPECT_EQ(window.minimumSize(), QSize(492, 271));
  EXPECT_EQ(window.maximumSize(), QSize(492, 271));
  EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(window.windowFlags() & Qt::WindowSystemMenuHint);

  auto* pages = Find<QTabWidget>(window, "PagesControl");
  ASSERT_NE(pages, nullptr);
  ASSERT_EQ(pages->count(), 2);
  EXPECT_EQ(pages->widget(0)->objectName(), "SheetAlbumsTracks");
  EXPECT_EQ(pages->tabText(0), " &Albums && Tracks ");
  EXPECT_EQ(pages->widget(1)->objectName(), "SheetConfiguration");
  EXPECT_EQ(pages->tabText(1), " &Configuration ");
  EXPECT_EQ(pages->currentIndex(), 0);
  EXPECT_EQ(pages->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(pages->tabBar()->focusPolicy(), Qt::NoFocus);
  EXPECT_TRUE(pages->toolTip().isEmpty());

  auto* timer = Find<QTimer>(window, "Main");
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->interval(), 100);
  EXPECT_FALSE(timer->isActive());  // until the window is shown

  auto* bar = Find<TStatusBar>(window, "StatusBar");
  ASSERT_NE(bar, nullptr);
  window.show();
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(bar->Panel(0)->geometry(), QRect(0, 0, 420, 19));
  EXPECT_EQ(bar->Panel(1)->geometry(), QRect(420, 0, 72, 19));
  EXPECT_TRUE(bar->Panel(0)->alignment() & Qt::AlignLeft);
  EXPECT_TRUE(bar->Panel(1)->alignment() & Qt::AlignHCenter);
  window.hide();

  auto* combo = Find<QComboBox>(window, "ComboPort");
  ASSERT_NE(combo, nullptr);
  EXPECT_TRUE(combo->isEditable());
  ASSERT_EQ(combo->count(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(combo->itemText(i), QStringLiteral("COM %1").arg(i + 1));
  }
  EXPECT_TRUE(Find<QPushButton>(window, "ButtonScan")->isDefault());

  auto* image = Find<QLabel>(window, "Image1");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->pixmap().size(), QSize(120, 100));
  EXPECT_TRUE(image->alignment() & Qt::AlignHCenter);
  EXPECT_TRUE(image->toolTip().contains("Zarvik Technology Ltd")) << image->toolTip().toStdString();

  TSelectList& grid = window.SelectList();
  EXPECT_EQ(grid.model()->columnCount(), 1);
  EXPECT_EQ(grid.horizontalHeader()->sectionSize(0), 476 + 1);  // a 476-pixel cell and its grid line
  EXPECT_EQ(grid.verticalHeader()->defaultSectionSize(), 17 + 1);
  EXPECT_FALSE(grid.verticalHeader()->isVisible());
  EXPECT_EQ(grid.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(grid.viewport()->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_TRUE(grid.showGrid());
  EXPECT_EQ(grid.editTriggers(), QAbstractItemView::NoEditTriggers);

  window.show();
  EXPECT_EQ(grid.horizontalHeader()->height(), 17 + 1);
}

TEST_F(WindowLayoutTest, TabWalksTheConfigurationPageInItsOrder) {
  TZarvikTunorra window;
  ShowActive(window);
  Find<QTabWidget>(window, "PagesControl")->setCurrentIndex(1);
  auto* first = Find<QLineEdit>(window, "EditScanPath");
  first->setFocus();
  ASSERT_TRUE(WaitUntil([&] { return first->hasFocus(); }));
  const std::vector<std::string> expected = {
      "EditScanPath", "ButtonScan",    "ButtonSave",  "ButtonOutput", "ButtonVolume", "CheckPlay",   "CheckStop",
      "CheckPause",   "CheckVolume",   "CheckCue",    "CheckReview",  "CheckForward", "CheckRewind", "CheckPower",
      "CheckNumbers", "CheckShutdown", "CheckTracks", "ComboPort",    "EditScanPath"};
  std::vector<std::string> seen;
  for (size_t i = 0; i < expected.size(); ++i) {
    QWidget* focus = QApplication::focusWidget();
    // The port box's text field has the focus on its behalf.
    while (focus != nullptr && focus->objectName().isEmpty()) {
      focus = focus->parentWidget();
    }
    seen.push_back(focus == nullptr ? "<none>" : focus->objectName().toStdString());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  EXPECT_EQ(seen, expected);
}

TEST_F(WindowLayoutTest, AccessKeysSwitchThePages) {
  TZarvikTunorra window;
  ShowActive(window);
  auto* pages = Find<QTabWidget>(window, "PagesControl");
  QTest::keyClick(&window, Qt::Key_C, Qt::AltModifier);
  EXPECT_EQ(pages->currentIndex(), 1);
  QTest::keyClick(&window, Qt::Key_A, Qt::AltModifier);
  EXPECT_EQ(pages->currentIndex(), 0);
}

}  // namespace
}  // namespace tunorra::test
