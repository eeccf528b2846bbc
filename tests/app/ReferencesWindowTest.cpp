#include <unistd.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <thread>

#include "AppTestSupport.h"
#include "app/Grid.h"
#include "library/ReferencesFile.h"
#include "util/FileLock.h"

namespace tunorra::test {
namespace {

class ReferencesWindowTest : public TAppTest {
 protected:
  void Scan(TZarvikTunorra& window, const std::string& path) {
    Find<QLineEdit>(window, "EditScanPath")->setText(QString::fromStdString(path));
    window.ButtonScanClick();
    ASSERT_TRUE(WaitForScanEnd(window));
  }
  // The names of the grid's rows, in order.
  static std::vector<std::string> Rows(TZarvikTunorra& window) {
    std::vector<std::string> names;
    const auto& model = window.SelectList().Model();
    for (int32_t row = 1; row < model.GridRowCount(); ++row) {
      if (const Block* e = model.Object(row)) {
        names.push_back(e->Name);
      }
    }
    return names;
  }
  static std::vector<std::string> Stored(const std::string& file) {
    TLists list;
    EXPECT_EQ(LoadReferences(list, file).Status, TLoadStatus::lsLoaded);
    std::vector<std::string> names;
    if (list.GotoFirst()) {
      do {
        names.push_back(list.GetCurrent()->Name + "=" + std::to_string(list.GetCurrent()->Reference));
      } while (list.GotoNext());
    }
    return names;
  }
  std::string Status(TZarvikTunorra& window) {
    Ticks(window, 1);
    return Panel(window, 0);
  }
};

TEST_F(ReferencesWindowTest, AFileNotOursIsNamedInTheBoxAndNeverReplaced) {
  WriteFile(Music() + "/Song.mp3", "");
  std::string header = ReferencesHeader;
  header[5] = 'X';
  const struct {
    const char* What;
    std::string Bytes;
  } cases[] = {
      {"another header", header + std::string("\1\0\0\0", 4) + "rest"},
      {"a count of 0 with bytes after it", ReferencesHeader + std::string(4, '\0') + "more"},
      {"a text file", "just some notes\n"},
  };
  for (const auto& c : cases) {
    WriteFile(ReferenceFile(), c.Bytes);
    std::vector<std::string> boxes;
    rWindowOptions options;
    options.ErrorBox = [&](const QString& message) { boxes.push_back(message.toStdString()); };
    TZarvikTunorra window(options);
    ShowActive(window);
    ASSERT_EQ(boxes.size(), 1u) << c.What;
    EXPECT_EQ(boxes[0], ReferenceFile() + ": not a Tunorra references file") << c.What;
    EXPECT_EQ(window.SelectList().Model().Object(1), nullptr) << c.What;
    Scan(window, Music());
    ASSERT_EQ(window.EntryList()->Count(), 1) << c.What;

    window.ButtonSaveClick();
    EXPECT_EQ(ReadFile(ReferenceFile()), c.Bytes) << c.What;
    const std::string status = Status(window);
    EXPECT_EQ(status.rfind("Track-List Not Saved : ", 0), 0u) << status;
    EXPECT_NE(status.find("Tunorra.trf: not a Tunorra references file"), std::string::npos) << status;
    EXPECT_TRUE(Find<QPushButton>(window, "ButtonScan")->isEnabled());

    // Once the user removed it, the library is saved there.
    std::filesystem::remove(ReferenceFile());
    window.ButtonSaveClick();
    EXPECT_EQ(Stored(ReferenceFile()), std::vector<std::string>{"Song.mp3=10001"}) << c.What;
    window.close();
  }
}

TEST_F(ReferencesWindowTest, AChangeOnDiskRefillsTheGridAndKeepsTheSelection) {
  const std::string m = Music() + "/";
  WriteReferences(ReferenceFile(), {{"B.mp3", m, ekTrack, 10002}, {"C.mp3", m, ekTrack, 10003}});
  TZarvikTunorra window;
  ShowActive(window);
  window.SelectList().SetCurrentRow(2);  // C.mp3
  ASSERT_EQ(Rows(window), (std::vector<std::string>{"B.mp3", "C.mp3"}));

  // Another program saves by rename, as tunorra-library does.
  WriteReferences(ReferenceFile(),
                  {{"A.mp3", m, ekTrack, 10001}, {"B.mp3", m, ekTrack, 10002}, {"C.mp3", m, ekTrack, 10003}});
  ASSERT_TRUE(WaitUntil([&] { return Rows(window).size() == 3; })) << "the grid was not refilled";
  EXPECT_EQ(Rows(window), (std::vector<std::string>{"A.mp3", "B.mp3", "C.mp3"}));
  EXPECT_EQ(window.SelectList().CurrentRow(), 3);
  EXPECT_EQ(window.EntryList()->Count(), 3);

  // An entry the other program removed goes from the grid, and the selection falls back to the first row.
  WriteReferences(ReferenceFile(), {{"A.mp3", m, ekTrack, 10001}});
  ASSERT_TRUE(WaitUntil([&] { return Rows(window).size() == 1; }));
  EXPECT_EQ(window.SelectList().CurrentRow(), 1);
}

TEST_F(ReferencesWindowTest, UnsavedScanResultsAreMergedWithWhatOthersSavedMeanwhile) {
  const std::string m = Music() + "/";
  WriteFile(m + "Window.mp3", "");
  WriteReferences(ReferenceFile(), {{"Old.mp3", m, ekTrack, 10001}});
  TZarvikTunorra window;
  ShowActive(window);
  Scan(window, m + "Window.mp3");
  ASSERT_EQ(Rows(window), (std::vector<std::string>{"Old.mp3", "Window.mp3"}));

  // tunorra-library adds an entry of its own while the window's scan result is unsaved.
  WriteReferences(ReferenceFile(), {{"Old.mp3", m, ekTrack, 10001}, {"Cli.mp3", m, ekTrack, 10500}});
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (std::chrono::steady_clock::now() < until) {
    ProcessEvents();
  }
  EXPECT_EQ(Rows(window), (std::vector<std::string>{"Old.mp3", "Window.mp3"})) << "unsaved results were dropped";

  window.ButtonSaveClick();
  EXPECT_EQ(Stored(ReferenceFile()), (std::vector<std::string>{"Cli.mp3=10500", "Old.mp3=10001", "Window.mp3=10002"}));
  EXPECT_EQ(Rows(window), (std::vector<std::string>{"Cli.mp3", "Old.mp3", "Window.mp3"}));
}

// A references file the settings name, in folders not made yet: the first save makes them, as for the default.
TEST_F(ReferencesWindowTest, TheFirstSaveMakesTheNamedFilesFolder) {
  WriteFile(Music() + "/Song.mp3", "");
  const std::string named = Dir / "elsewhere/library/lib.trf";
  WriteFile(SettingsFile(), kStoreHead + "\"Reference File\"=\"" + named + "\"\n");
  TZarvikTunorra window;
  ShowActive(window);
  Scan(window, Music());
  Ticks(window, 100);
  window.ButtonSaveClick();
  EXPECT_EQ(Stored(named), std::vector<std::string>{"Song.mp3=10001"}) << Status(window);
}

TEST_F(ReferencesWindowTest, AFailedSaveNamesItsTargetOnTheStatusLine) {
  WriteFile(Music() + "/Song.mp3", "");
  WriteFile(SettingsFile(),
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Zarvik Technology Ltd\\Tunorra]\n\"Reference File\"=\"" +
                Dir / "lib/link.trf" + "\"\n");
  std::filesystem::create_directories(Dir / "lib");
  std::filesystem::create_symlink(Dir / "lib/nowhere.trf", Dir / "lib/link.trf");
  TZarvikTunorra window;
  ShowActive(window);
  Scan(window, Music());
  Ticks(window, 100);

  window.ButtonSaveClick();
  std::string status = Status(window);
  EXPECT_EQ(status.rfind("Track-List Not Saved : ", 0), 0u) << status;
  EXPECT_NE(status.find("link.trf: the symbolic link points at nothing"), std::string::npos) << status;
  EXPECT_TRUE(std::filesystem::is_symlink(Dir / "lib/link.trf"));
  EXPECT_FALSE(std::filesystem::exists(Dir / "lib/nowhere.trf"));

  // Another writer holding the file's lock past the wait: the save gives up and says why.
  WriteFile(Dir / "lib/nowhere.trf", ReferencesHeader + std::string(4, '\0'));
  TFileLock held;
  ASSERT_TRUE(held.Lock(Dir / "lib/link.trf", 0));
  Ticks(window, 100);
  window.ButtonSaveClick();
  status = Status(window);
  EXPECT_NE(status.find("held by another program"), std::string::npos) << status;
  EXPECT_EQ(ReadFile(Dir / "lib/nowhere.trf").size(), 105u);
  held.Unlock();
  window.ButtonSaveClick();
  EXPECT_EQ(Stored(Dir / "lib/link.trf"), std::vector<std::string>{"Song.mp3=10001"});
  EXPECT_TRUE(std::filesystem::is_symlink(Dir / "lib/link.trf"));
}

}  // namespace
}  // namespace tunorra::test
