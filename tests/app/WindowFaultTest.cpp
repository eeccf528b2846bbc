// The window against faults from outside and closes at awkward moments: PulseAudio going away while it runs, and
// the window closed before its first tick, during a scan and during a play, over and over. Nothing may hang or
// crash, and the sanitizer builds see every thread and every allocation of those loops end.
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

#include "AppTestSupport.h"
#include "platform/pulse/PulseVolume.h"
#include "support/MpdServer.h"
#include "support/Process.h"
#include "support/PtyPair.h"
#include "support/PulseServer.h"
#include "wiring/LinuxHandset.h"

namespace tunorra::test {
namespace {

// Fewer rounds where the sanitizers make each one many times dearer; the cheap rounds stay in the hundreds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kCheapRounds = 200;
constexpr int kServerRounds = 6;
#else
constexpr int kCheapRounds = 1000;
constexpr int kServerRounds = 20;
#endif

bool SettingsSaved(const std::string& file) {
  return std::filesystem::exists(file) && ReadFile(file).find("Last Selection") != std::string::npos;
}

class WindowFaultTest : public TAppTest {};

TEST_F(WindowFaultTest, PulseAudioGoingAwayLeavesTheWindowResponsiveAndTheVolumeAtZero) {
  TPulseServer pulse(Dir / "pulse");
  rWindowOptions options;
  options.VolumeFactory = [&](TVolumeChangeHandler onChange) {
    rPulseVolumeOptions o;
    o.Server = pulse.Server();
    return CreatePulseVolume(std::move(onChange), o);
  };
  auto window = std::make_unique<TZarvikTunorra>(std::move(options));
  ShowActive(*window);
  Ticks(*window, 2);
  ASSERT_NE(window->Mixer(), nullptr);
  ASSERT_TRUE(window->Mixer()->Available()) << pulse.Log();
  // Half volume from outside reaches the window's status line: the mixer is live.
  ASSERT_TRUE(pulse.SetSinkVolume({32768, 32768}));
  EXPECT_TRUE(WaitUntil([&] {
    Ticks(*window, 1);
    return Panel(*window, 1) == "Volume 50%";
  })) << Panel(*window, 1);

  pulse.Stop();
  EXPECT_TRUE(WaitUntil([&] { return window->Mixer()->GetVolume() == 0; }));
  EXPECT_TRUE(window->Mixer()->Available());

  // Still responsive: the event loop runs, ticks go on, and "remember the volume" takes the 0 it now reads.
  bool fired = false;
  QTimer::singleShot(0, window.get(), [&] { fired = true; });
  EXPECT_TRUE(WaitUntil([&] { return fired; }));
  Find<QTabWidget>(*window, "PagesControl")->setCurrentIndex(1);
  QTest::mouseClick(Find<QPushButton>(*window, "ButtonVolume"), Qt::LeftButton);
  Ticks(*window, 2);
  EXPECT_EQ(window->State().MasterVolume.load(), 0);
  EXPECT_EQ(Panel(*window, 1), "Volume 0%");
  window->Mixer()->SetVolume(80);  // does nothing, and does not wait
  EXPECT_EQ(window->Mixer()->GetVolume(), 0);

  window->close();
  EXPECT_TRUE(SettingsSaved(SettingsFile()));
  window.reset();
}

TEST_F(WindowFaultTest, ClosedBeforeTheFirstTickOverAndOver) {
  for (int round = 0; round < kCheapRounds; ++round) {
    WriteFile(SettingsFile(), kStoreHead);  // saved again by every close
    int handsets = 0;
    rWindowOptions options;
    options.HandsetFactory = [&](const rShellContext&) {
      ++handsets;
      return std::make_unique<TNullHandsetThread>();
    };
    {
      TZarvikTunorra window(std::move(options));
      if (round % 2 == 0) {
        window.show();
      }
      if (auto* timer = window.findChild<QTimer*>(QStringLiteral("Main"))) {
        timer->stop();
      }
      if (round % 4 < 2) {
        window.close();
      }  // else the destructor closes it
    }
    ASSERT_EQ(handsets, 0) << "round " << round;
    ASSERT_TRUE(SettingsSaved(SettingsFile())) << "round " << round;
  }
}

TEST_F(WindowFaultTest, ClosedDuringAScanOverAndOver) {
  for (int folder = 0; folder < 4; ++folder) {
    for (int file = 0; file < 8; ++file) {
      WriteFile(Music() + "/f" + std::to_string(folder) + "/Song " + std::to_string(file) + ".mp3", "");
    }
  }
  for (int round = 0; round < kCheapRounds; ++round) {
    THeldSearch* held = nullptr;
    rWindowOptions options;
    // One round in three holds the scan in its first search, so that the close finds it surely running; the
    // others close the real scan wherever it has got to.
    options.SearchFactory = [&, round]() -> std::unique_ptr<TFileSearch> {
      if (round % 3 == 0) {
        auto search = std::make_unique<THeldSearch>();
        held = search.get();
        return search;
      }
      return std::make_unique<TPosixFileSearch>();
    };
    options.AskToSave = [] { return TSaveAnswer::saDiscard; };
    auto window = std::make_unique<TZarvikTunorra>(std::move(options));
    window->show();
    if (auto* timer = window->findChild<QTimer*>(QStringLiteral("Main"))) {
      timer->stop();
    }
    Ticks(*window, 1);
    Find<QLineEdit>(*window, "EditScanPath")->setText(QString::fromStdString(Music()));
    Find<QPushButton>(*window, "ButtonScan")->click();
    if (held != nullptr) {
      held->StopFlag = window->ScanStopRequested();
      ASSERT_TRUE(WaitUntil([&] { return held->Entered.load(); })) << "round " << round;
      ASSERT_FALSE(IsSet(window->State().ScanIdle));
    } else if (round % 3 == 1) {
      ProcessEvents();
    }
    window->close();
    ASSERT_EQ(window->EntryList(), nullptr) << "round " << round;
    window.reset();
  }
  // A scan's entries are never written at close.
  EXPECT_FALSE(std::filesystem::exists(ReferenceFile()));
}

// The real handset thread on a pseudo-terminal, playing into an MPD of the test's own; each round needs the port
// opened and a play begun, so there are tens of rounds, not hundreds.
class WindowPlayFaultTest : public TAppTest {
 protected:
  WindowPlayFaultTest() : Mpd(Dir / "mpd") {
    for (const char* name : {"MPD_HOST", "MPD_PORT"}) {
      const char* value = std::getenv(name);
      SavedEnv_[name] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    }
    ::setenv("MPD_HOST", Mpd.Socket().c_str(), 1);
    ::unsetenv("MPD_PORT");
  }
  ~WindowPlayFaultTest() override {
    for (const auto& [name, value] : SavedEnv_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  TMpdServer Mpd;
  TPtyPair Pty;

 private:
  std::map<std::string, std::optional<std::string>> SavedEnv_;
};

TEST_F(WindowPlayFaultTest, ClosedDuringAPlayOverAndOver) {
  MakeMp3(Music() + "/Long.mp3", 30);
  WriteReferences(ReferenceFile(), {{"Long.mp3", Music() + "/", ekTrack, 10001}});
  for (int round = 0; round < kServerRounds; ++round) {
    WriteFile(SettingsFile(),
              kStoreHead + "\"COM1 Device\"=\"" + Pty.SlavePath() + "\"\n" + "\"COM Port Number\"=dword:00000001\n");
    ASSERT_TRUE(Mpd.Command({"clear"}));
    rWindowOptions options;
    options.HandsetFactory = [](const rShellContext& shell) { return MakeLinuxHandsetThread(shell); };
    options.ErrorBox = [](const QString& message) { ADD_FAILURE() << "error box: " << message.toStdString(); };
    auto window = std::make_unique<TZarvikTunorra>(std::move(options));
    window->show();
    if (auto* timer = window->findChild<QTimer*>(QStringLiteral("Main"))) {
      timer->stop();
    }
    ASSERT_TRUE(WaitUntil([&] {
      Ticks(*window, 1);
      return Panel(*window, 0) == "Remote Handset On COM1";
    })) << "round "
        << round << ", panel 0: " << Panel(*window, 0);
    ASSERT_TRUE(window->State().QueuePlayRequest(10001));
    // Close at once, once the handset thread has taken the request, or once the file is in MPD's queue.
    if (round % 3 == 1) {
      ASSERT_TRUE(WaitUntil([&] { return window->State().PlayRequests[0].load() == 0; })) << "round " << round;
    } else if (round % 3 == 2) {
      ASSERT_TRUE(WaitUntil([&] { return Mpd.Query().QueueLength > 0; })) << "round " << round;
    }
    window->close();
    window.reset();
    ASSERT_TRUE(Mpd.Query().Answered) << "round " << round;
  }
}

}  // namespace
}  // namespace tunorra::test
