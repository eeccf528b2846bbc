#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/Grid.h"
#include "platform/settings/SettingsFile.h"
#include "platform/settings/SettingsStore.h"
#include "shell/Settings.h"

namespace tunorra::test {
namespace {

// A library whose references file is large enough to be read behind the shown window.
class LoadBehindTest : public TAppTest {
 protected:
  static constexpr int32_t kEntries = 20000;
  static constexpr int32_t kFirstReference = 10001;

  void Library() {
    std::vector<rEntryRecord> entries;
    for (int32_t i = 0; i < kEntries; ++i) {
      char name[96];
      std::snprintf(name, sizeof name, "Artist %05d - A Song With A Name Long Enough For A Library.mp3", i);
      entries.push_back({name, Music() + "/Artist " + std::to_string(i / 12) + "/", ekTrack, kFirstReference + i});
    }
    WriteReferences(ReferenceFile(), entries);
    ASSERT_GT(int64_t(std::filesystem::file_size(ReferenceFile())), kLoadBehindBytes);
  }
  void Settings(int32_t topRow, int32_t currentRow) {
    char value[16];
    std::snprintf(value, sizeof value, "%08x", uint32_t(EncodePair(topRow, currentRow)));
    WriteFile(SettingsFile(), kStoreHead + "\"Last Selection\"=dword:" + value + "\n");
  }
  static int32_t Entries(TZarvikTunorra& window) {
    std::lock_guard lock(window.EntryList()->Mutex());
    return window.EntryList()->Count();
  }
  // The texts painted in grid row `row`.
  static std::vector<std::string> RowTexts(TZarvikTunorra& window, int32_t row) {
    TRecordingDevice device;
    QPainter painter(&device);
    window.SelectListDrawCell(painter, 0, row, QRect(0, 0, TSelectList::kCellWidth, TSelectList::kCellHeight), false,
                              false);
    painter.end();
    std::vector<std::string> texts;
    for (const rPaintOp& op : device.Ops()) {
      if (op.Kind == rPaintOp::kText) {
        texts.push_back(op.Text.toStdString());
      }
    }
    return texts;
  }
};

TEST_F(LoadBehindTest, TheWindowShowsWhileTheLibraryIsReadAndPlaysItsEntriesOnceTheyAreIn) {
  Library();
  Settings(/*topRow=*/40, /*currentRow=*/45);
  const std::string bytes = ReadFile(ReferenceFile());
  TEventLog log;
  rWindowOptions options;
  options.HandsetFactory = [&log](const rShellContext& shell) {
    return std::make_unique<TTestHandset>(log, shell, /*serve=*/true);
  };
  TZarvikTunorra window(options);
  // The entries come in only on the window's thread, from its event loop: until then the window is up with the
  // grid saying it loads, and the list the other threads read is empty.
  window.show();
  const QPixmap shown = window.grab();
  ASSERT_TRUE(window.Loading());
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(shown.isNull());
  EXPECT_EQ(Entries(window), 0);
  EXPECT_EQ(window.SelectList().Model().Object(1), nullptr);
  EXPECT_EQ(RowTexts(window, 1), std::vector<std::string>{kGridLoadingText});
  // Nothing of the file is saved over while it is read, nor scanned into the empty list.
  auto* save = Find<QPushButton>(window, "ButtonSave");
  auto* scan = Find<QPushButton>(window, "ButtonScan");
  ASSERT_NE(save, nullptr);
  ASSERT_NE(scan, nullptr);
  EXPECT_FALSE(save->isEnabled());
  EXPECT_FALSE(scan->isEnabled());
  window.ButtonSaveClick();
  window.ButtonScanClick();
  EXPECT_EQ(window.ScanStopRequested(), nullptr);
  EXPECT_EQ(ReadFile(ReferenceFile()), bytes);

  ASSERT_TRUE(WaitUntil([&] { return !window.Loading(); }));
  EXPECT_EQ(Entries(window), kEntries);
  EXPECT_EQ(window.SelectList().Model().GridRowCount(), kEntries + 1);
  EXPECT_TRUE(save->isEnabled());
  EXPECT_TRUE(scan->isEnabled());
  EXPECT_EQ(window.SelectList().CurrentRow(), 45);  // where the last run left it
  EXPECT_EQ(window.SelectList().TopRow(), 40);

  // A double-click on a row as soon as it shows plays its entry, found in the list the handset thread reads.
  ShowActive(window);
  window.SelectList().SetTopRow(1);
  QWidget* cells = window.SelectList().viewport();
  MovePointer(cells, RowCentre(window, 3));
  QTest::mouseDClick(cells, Qt::LeftButton, {}, RowCentre(window, 3));
  EXPECT_EQ(window.State().PlayRequests[0].load(), kFirstReference + 2);
  Ticks(window, 1);  // the timer's first step starts the handset thread
  ASSERT_TRUE(WaitUntil([&] {
    Ticks(window, 1);
    return Panel(window, 0).rfind("Play " + std::to_string(kFirstReference + 2) + " - ", 0) == 0;
  })) << Panel(window, 0);
  EXPECT_NE(Panel(window, 0).find("Artist 00002 - "), std::string::npos) << Panel(window, 0);
}

TEST_F(LoadBehindTest, ClosingWhileTheLibraryIsReadKeepsTheFileAndTheLastSelection) {
  Library();
  Settings(/*topRow=*/40, /*currentRow=*/45);
  const std::string bytes = ReadFile(ReferenceFile());
  {
    TZarvikTunorra window;
    ASSERT_TRUE(window.Loading());
    window.CloseWithoutAsking();
    EXPECT_FALSE(window.Loading());
    EXPECT_EQ(window.EntryList(), nullptr);
    ProcessEvents();  // the reader's queued hand-over finds nothing left to do
  }
  EXPECT_EQ(ReadFile(ReferenceFile()), bytes);
  TRegistry registry(SettingsFile());
  EXPECT_EQ(ReadSettings(registry, ReferenceFile()).LastSelection, EncodePair(40, 45));
}

TEST_F(LoadBehindTest, AFileCutShortIsNamedOnceTheReadEndsAndKeepsTheEntriesBeforeTheCut) {
  Library();
  const std::string bytes = ReadFile(ReferenceFile());
  WriteFile(ReferenceFile(), bytes.substr(0, bytes.size() * 3 / 4));
  ASSERT_GT(int64_t(std::filesystem::file_size(ReferenceFile())), kLoadBehindBytes);
  std::vector<std::string> boxes;
  rWindowOptions options;
  options.ErrorBox = [&](const QString& message) { boxes.push_back(message.toStdString()); };
  TZarvikTunorra window(options);
  ASSERT_TRUE(window.Loading());
  EXPECT_TRUE(boxes.empty());
  window.FinishLoading();
  EXPECT_FALSE(window.Loading());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind(ReferenceFile() + ": ", 0), 0u) << boxes[0];
  EXPECT_GT(Entries(window), kEntries / 2);
  EXPECT_LT(Entries(window), kEntries);
  EXPECT_EQ(RowTexts(window, 1), std::vector<std::string>{kGridEmptyText});
}

}  // namespace
}  // namespace tunorra::test
