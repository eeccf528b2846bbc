// Closing the window while the library holds scan results not saved: the close box asks, the held Power key and
// the signals do not.
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <optional>

#include "AppTestSupport.h"
#include "app/Grid.h"
#include "library/ReferencesFile.h"

namespace tunorra::test {
namespace {

class CloseQuestionTest : public TAppTest {
 protected:
  CloseQuestionTest() {
    WriteFile(Music() + "/Ashes.mp3", "");
    WriteFile(Music() + "/Breeze.mp3", "");
  }
  // A window whose question is answered by `answers` in turn (each one noted), shown and active.
  std::unique_ptr<TZarvikTunorra> MakeWindow(std::vector<TSaveAnswer> answers) {
    rWindowOptions options;
    options.ErrorBox = [](const QString& message) { ADD_FAILURE() << "error box: " << message.toStdString(); };
    options.AskToSave = [this, answers] {
      const size_t asked = Asked++;
      if (asked >= answers.size()) {
        ADD_FAILURE() << "asked " << asked + 1 << " times";
        return TSaveAnswer::saCancel;
      }
      return answers[asked];
    };
    auto window = std::make_unique<TZarvikTunorra>(std::move(options));
    ShowActive(*window);
    Ticks(*window, 1);
    return window;
  }
  void Scan(TZarvikTunorra& window) {
    Find<QLineEdit>(window, "EditScanPath")->setText(QString::fromStdString(Music()));
    window.ButtonScanClick();
    ASSERT_TRUE(WaitForScanEnd(window));
    ASSERT_EQ(window.EntryList()->Count(), 2);
  }
  // How often standard error says so (the offscreen platform writes its own notes there too).
  static size_t NotSavedLines(const std::string& err) {
    size_t n = 0;
    for (size_t at = err.find(kLine); at != std::string::npos; at = err.find(kLine, at + 1)) {
      n += at == 0 || err[at - 1] == '\n' ? 1 : 0;
    }
    return n;
  }
  static constexpr const char* kLine = "tunorra: scan results not saved\n";
  static bool IsOpen(const TZarvikTunorra& window) { return window.isVisible() && window.EntryList() != nullptr; }
  std::optional<int32_t> StoredCount() const {
    TLists list;
    if (LoadReferences(list, ReferenceFile()).Status != TLoadStatus::lsLoaded) {
      return std::nullopt;
    }
    return list.Count();
  }

  size_t Asked = 0;
};

TEST_F(CloseQuestionTest, EachAnswerOfTheCloseBoxsQuestion) {
  struct rCase {
    const char* Label;
    std::vector<TSaveAnswer> Answers;  // for the first close, then (when still open) a second
    bool BlockSave;                    // a folder in the references file's place: the save fails
    bool OpenAfterFirst;
    std::optional<int32_t> Stored;  // the references file's entries after the first close
  };
  using enum TSaveAnswer;
  const rCase cases[] = {
      {"Save", {saSave}, false, false, 2},
      {"Discard", {saDiscard}, false, false, std::nullopt},
      {"Cancel, then Save", {saCancel, saSave}, false, true, std::nullopt},
      {"Save that fails, then Discard", {saSave, saDiscard}, true, true, std::nullopt},
  };
  for (const rCase& c : cases) {
    SCOPED_TRACE(c.Label);
    std::filesystem::remove_all(ReferenceFile());
    Asked = 0;
    auto window = MakeWindow(c.Answers);
    Scan(*window);
    if (c.BlockSave) {
      std::filesystem::create_directories(ReferenceFile());
    }

    window->close();
    ASSERT_EQ(IsOpen(*window), c.OpenAfterFirst);
    EXPECT_EQ(StoredCount(), c.Stored);
    if (c.BlockSave) {
      Ticks(*window, 1);
      EXPECT_EQ(Panel(*window, 0).rfind("Track-List Not Saved : ", 0), 0u) << Panel(*window, 0);
    }
    if (c.OpenAfterFirst) {
      // Still the window it was: the list and the grid as scanned, and the close asks again.
      EXPECT_EQ(window->EntryList()->Count(), 2);
      EXPECT_EQ(window->SelectList().Model().GridRowCount(), 3);
      window->close();
      EXPECT_FALSE(IsOpen(*window));
      EXPECT_EQ(StoredCount(), c.Answers.back() == saSave ? std::optional<int32_t>(2) : std::nullopt);
    }
    EXPECT_EQ(Asked, c.Answers.size());
    window.reset();
    std::filesystem::remove_all(ReferenceFile());
  }
}

TEST_F(CloseQuestionTest, NothingUnsavedClosesWithoutAsking) {
  for (bool scanned : {false, true}) {
    SCOPED_TRACE(scanned ? "scanned and saved" : "nothing scanned");
    Asked = 0;
    auto window = MakeWindow({});
    if (scanned) {
      Scan(*window);
      window->ButtonSaveClick();
      ASSERT_EQ(StoredCount(), 2);
    }
    testing::internal::CaptureStderr();
    window->close();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(NotSavedLines(err), 0u) << err;
    EXPECT_FALSE(IsOpen(*window));
    EXPECT_EQ(Asked, 0u);
  }
}

// The held Power key and SIGTERM (CloseWithoutAsking) close at once, with a line on standard error for what is
// lost; the question would block a close that nobody at the screen may answer.
TEST_F(CloseQuestionTest, APowerOrSignalCloseAsksNothingAndNamesUnsavedResultsOnStandardError) {
  struct rCase {
    const char* Label;
    bool Unsaved;
    std::function<void(TZarvikTunorra&)> Close;
  };
  auto power = [](TZarvikTunorra& window) {
    window.State().CloseRequested = kFlagTrue;  // set by the handset thread
    Ticks(window, 1);
  };
  auto signal = [](TZarvikTunorra& window) { window.CloseWithoutAsking(); };
  const rCase cases[] = {
      {"Power held, unsaved", true, power},
      {"SIGTERM, unsaved", true, signal},
      {"Power held, saved", false, power},
  };
  for (const rCase& c : cases) {
    SCOPED_TRACE(c.Label);
    std::filesystem::remove_all(ReferenceFile());
    Asked = 0;
    auto window = MakeWindow({});  // any question fails the test and keeps the window open
    Scan(*window);
    if (!c.Unsaved) {
      window->ButtonSaveClick();
    }
    testing::internal::CaptureStderr();
    c.Close(*window);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(IsOpen(*window));
    EXPECT_EQ(Asked, 0u);
    EXPECT_EQ(NotSavedLines(err), c.Unsaved ? 1u : 0u) << err;
    EXPECT_EQ(StoredCount(), c.Unsaved ? std::nullopt : std::optional<int32_t>(2));
    window.reset();
  }
}

// The platform's own box: its text and buttons; Discard closes; a Power close while it is up takes it down and
// closes without saving.
TEST_F(CloseQuestionTest, ThePlatformsQuestionBox) {
  for (bool powerWhileAsked : {false, true}) {
    SCOPED_TRACE(powerWhileAsked ? "Power held while the box is up" : "Discard clicked");
    auto window = std::make_unique<TZarvikTunorra>();
    ShowActive(*window);
    Ticks(*window, 1);
    Scan(*window);
    QString text;
    QMessageBox::StandardButtons buttons;
    bool seen = false;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) {
        return;  // no box: the close goes on, and the test fails below
      }
      seen = true;
      text = box->text();
      buttons = box->standardButtons();
      if (powerWhileAsked) {
        window->State().CloseRequested = kFlagTrue;
        Ticks(*window, 1);
        if (box->isVisible()) {
          ADD_FAILURE() << "the box stayed up";
          box->button(QMessageBox::Cancel)->click();
        }
      } else {
        box->button(QMessageBox::Discard)->click();
      }
    });
    testing::internal::CaptureStderr();
    window->close();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(seen);
    EXPECT_EQ(text.toStdString(), "Save the scanned library?");
    EXPECT_EQ(buttons, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(IsOpen(*window));
    EXPECT_FALSE(std::filesystem::exists(ReferenceFile()));
    EXPECT_EQ(NotSavedLines(err), powerWhileAsked ? 1u : 0u) << err;
    window.reset();
  }
}

}  // namespace
}  // namespace tunorra::test
