// The whole program at once: the window as main() builds it, with the real Linux handset on a pseudo-terminal
// named as COM1, a real MPD of the test's own (MPD_HOST names its socket) and a library scanned from real MP3
// files. Left out are the mixer (no PulseAudio here) and logind, which the main of these tests replaces with
// its stand-in.
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "PrivateBus.h"
#include "app/Grid.h"
#include "library/ReferencesFile.h"
#include "library/Scanner.h"
#include "support/Doubles.h"
#include "support/LircDaemon.h"
#include "support/MpdServer.h"
#include "support/Process.h"
#include "support/PtyPair.h"
#include "wiring/LinuxHandset.h"

namespace tunorra::test {
namespace {

// A scan's texts, of which only the last is wanted.
class TLastText final : public TStatusSink {
 public:
  void SetStatus(int32_t, const std::string& text, int32_t) override { Last = text; }
  std::string Last;
};

// The three tracks of the library. The first is the one typed on the handset; it plays long enough that it is
// still playing, however slow the build, when the double-click adds the second behind it.
struct rTrack {
  const char* Name;
  int Seconds;
};
constexpr rTrack kTracks[] = {{"Ashes.mp3", 30}, {"Breeze.mp3", 3}, {"Cinder.mp3", 3}};

class EndToEndTest : public TAppTest {
 protected:
  EndToEndTest() : Mpd(Dir / "mpd") {
    for (const char* name : {"MPD_HOST", "MPD_PORT"}) {
      if (const char* value = std::getenv(name)) {
        SavedEnv_[name] = value;
      } else {
        SavedEnv_[name] = std::nullopt;
      }
    }
    ::setenv("MPD_HOST", Mpd.Socket().c_str(), 1);
    ::unsetenv("MPD_PORT");
  }

  ~EndToEndTest() override {
    for (const auto& [name, value] : SavedEnv_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  // Makes the MP3 files, scans their folder as `tunorra-library scan` does and saves the result as the window's
  // references file; then reads that file back for the references the scan gave.
  void ScanLibrary() {
    for (const rTrack& track : kTracks) {
      MakeMp3(Music() + "/" + track.Name, track.Seconds);
    }
    {
      TLists list;
      TPosixFileSearch search;
      TLastText status;
      test::TNoScanWindow window;
      std::atomic<bool> stop{false};
      std::atomic<int32_t> scanIdle{0};
      TScanner scanner({list, search, status, window, stop, scanIdle});
      scanner.Execute(Music());
      ASSERT_EQ(status.Last, "Scanning Status: Finished Scanning, 3 Entries Were Added");
      std::filesystem::create_directories(std::filesystem::path(ReferenceFile()).parent_path());
      const TStatus saved = tunorra::SaveReferences(list, ReferenceFile());
      ASSERT_TRUE(saved) << saved.Error();
    }
    TLists stored;
    ASSERT_TRUE(tunorra::LoadReferences(stored, ReferenceFile()));
    for (bool more = stored.GotoFirst(); more; more = stored.GotoNext()) {
      const Block& e = *stored.GetCurrent();
      ASSERT_EQ(e.Kind, ekTrack) << e.Name;
      Reference[e.Name] = e.Reference;
    }
    ASSERT_EQ(Reference.size(), 3u);
  }

  // The settings store: COM1 is the pseudo-terminal and the chosen port; every handset key is enabled, Shutdown
  // as asked.
  void WriteSettings(bool shutdown, const std::string& more = "") {
    const uint32_t runSettings = shutdown ? 0x0FFFF7FFu : 0x0FFFF7FEu;
    char dword[16];
    std::snprintf(dword, sizeof dword, "%08x", runSettings);
    WriteFile(SettingsFile(), kStoreHead + "\"COM1 Device\"=\"" + Pty.SlavePath() + "\"\n" +
                                  "\"COM Port Number\"=dword:00000001\n" + "\"Run Settings\"=dword:" + dword + "\n" +
                                  more);
  }

  // The window as main() makes it, with the default settings file (in this test's folders) and the Linux
  // handset; shown, made the active window, and left to its own timer. Returns once the handset thread has the
  // port open.
  std::unique_ptr<TZarvikTunorra> StartWindow() {
    rWindowOptions options;
    options.HandsetFactory = [this](const rShellContext& shell) {
      rLinuxHandsetOptions handset;
      // As main() does: the call is queued by the slot's name, so that nothing of ours travels through Qt's event
      // queue (ThreadSanitizer cannot see that queue's locking in the uninstrumented Qt).
      handset.BringToFront = [this] {
        ++BroughtToFront;
        if (QPointer<TZarvikTunorra> w = Shown_) {
          QMetaObject::invokeMethod(w.data(), "BringToFront", Qt::QueuedConnection);
        }
      };
      return MakeLinuxHandsetThread(shell, std::move(handset));
    };
    options.ErrorBox = [](const QString& message) { ADD_FAILURE() << "error box: " << message.toStdString(); };
    auto window = std::make_unique<TZarvikTunorra>(std::move(options));
    Shown_ = window.get();
    ShowActive(*window);  // the pointer's selection in the grid needs the active window
    if (auto* timer = Find<QTimer>(*window, "Main")) {
      timer->start();  // ShowActive stopped it; here the window runs as the program does
    }
    EXPECT_TRUE(WaitUntil([&] { return Panel(*window, 0) == "Remote Handset On COM1"; }))
        << "panel 0: " << Panel(*window, 0);
    return window;
  }

  void Press(uint8_t code) { Pty.Press(code); }
  void Type(int32_t reference) { Pty.Type(reference); }

  // Holds Power down, a frame every 30 ms as a receiver repeats a held key, until the window has closed (or
  // after 400 frames). Returns the frames written by the time the window was seen closed, or -1 when it never
  // closed.
  int HoldPowerUntilClosed(TZarvikTunorra& window) {
    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    std::thread holder([&] {
      while (!stop.load() && frames.load() < 400) {
        Pty.Write(FrameHex(kPowerCode));
        ++frames;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
      }
    });
    const bool closed = WaitUntil([&] { return !window.isVisible(); });
    const int written = frames.load();
    stop = true;
    holder.join();
    return closed ? written : -1;
  }

  // The grid row showing the entry named `name`, 0 for none.
  static int32_t RowOf(TZarvikTunorra& window, const std::string& name) {
    TGridModel& model = window.SelectList().Model();
    std::lock_guard lock(window.EntryList()->Mutex());
    for (int32_t row = 1; row < model.GridRowCount(); ++row) {
      const Block* e = model.Object(row);
      if (e != nullptr && e->Name == name) {
        return row;
      }
    }
    return 0;
  }

  std::string Track(int i) const { return Music() + "/" + kTracks[i].Name; }

  bool WaitForMpd(const std::function<bool(const rMpdState&)>& done, rMpdState& last) {
    return WaitUntil([&] {
      last = Mpd.Query();
      return last.Answered && done(last);
    });
  }

  TPtyPair Pty;
  TMpdServer Mpd;
  std::map<std::string, int32_t> Reference;  // by file name, as the scan gave them
  std::atomic<int> BroughtToFront{0};        // calls of the handset's BringToFront

 private:
  std::map<std::string, std::optional<std::string>> SavedEnv_;
  QPointer<TZarvikTunorra> Shown_;
};

TEST_F(EndToEndTest, AReferenceTypedOnTheHandsetPlaysADoubleClickQueuesAnotherAndAHeldPowerKeyClosesTheWindow) {
  ScanLibrary();
  WriteSettings(/*shutdown=*/false);
  const std::string powerOffsBefore = ReadFile(ThePrivateBus().PowerOffLog());
  std::unique_ptr<TZarvikTunorra> window = StartWindow();
  ASSERT_FALSE(HasFailure());

  // The typed reference: MPD was stopped with an empty queue, so the file is the whole queue and plays.
  const int32_t typed = Reference.at(kTracks[0].Name);
  Type(typed);
  rMpdState mpd;
  EXPECT_TRUE(WaitForMpd([](const rMpdState& s) { return s.State == kMpdPlaying && s.ElapsedMs > 0; }, mpd))
      << "state " << mpd.State << ", " << mpd.Queue.size() << " queued";
  EXPECT_EQ(mpd.Queue, std::vector<std::string>{Track(0)});
  EXPECT_EQ(mpd.SongPos, 0);
  EXPECT_TRUE(WaitUntil([&] { return Panel(*window, 0) == "Play " + std::to_string(typed) + " - Ashes"; }))
      << "panel 0: " << Panel(*window, 0);
  EXPECT_TRUE(WaitUntil([&] { return BroughtToFront.load() == 1; })) << BroughtToFront.load();

  // A double-click on another track's row, as a user makes it: the pointer moves over the row, then clicks twice.
  // With MPD playing, the file goes behind the one playing.
  const int32_t row = RowOf(*window, kTracks[1].Name);
  ASSERT_GT(row, 0);
  ASSERT_TRUE(window->isActiveWindow());
  QWidget* cells = window->SelectList().viewport();
  MovePointer(cells, RowCentre(*window, row));
  QTest::mouseDClick(cells, Qt::LeftButton, {}, RowCentre(*window, row));
  EXPECT_TRUE(WaitForMpd([](const rMpdState& s) { return s.Queue.size() >= 2; }, mpd));
  EXPECT_EQ(mpd.Queue, (std::vector<std::string>{Track(0), Track(1)}));
  EXPECT_EQ(mpd.State, kMpdPlaying);
  EXPECT_EQ(mpd.SongPos, 0);
  const int32_t clicked = Reference.at(kTracks[1].Name);
  EXPECT_TRUE(WaitUntil([&] { return Panel(*window, 0) == "Play " + std::to_string(clicked) + " - Breeze"; }))
      << "panel 0: " << Panel(*window, 0);
  EXPECT_TRUE(WaitUntil([&] { return BroughtToFront.load() == 2; })) << BroughtToFront.load();

  // Power held: acted on from its 37th frame on, it stops MPD (not the program's own instance, so it is only
  // stopped) and closes the window; the handset thread has ended and closed the port by then.
  const int frames = HoldPowerUntilClosed(*window);
  ASSERT_NE(frames, -1) << "the window did not close";
  EXPECT_GE(frames, 37);
  EXPECT_EQ(window->EntryList(), nullptr);  // FormClose ran
  EXPECT_EQ(window->State().ShutdownRequested.load(), 0);
  EXPECT_EQ(window->StatusLine().Slot(0).Text, "Closed Remote Handset On COM1");
  mpd = Mpd.Query();
  EXPECT_TRUE(mpd.Answered);
  EXPECT_EQ(mpd.State, kMpdStopped);
  window.reset();
  EXPECT_EQ(ReadFile(ThePrivateBus().PowerOffLog()), powerOffsBefore);
}

TEST_F(EndToEndTest, WithShutdownOnAHeldPowerKeyPowersOffThroughLogindOnceTheWindowIsGone) {
  ScanLibrary();
  WriteSettings(/*shutdown=*/true);
  const std::string powerOffsBefore = ReadFile(ThePrivateBus().PowerOffLog());
  std::unique_ptr<TZarvikTunorra> window = StartWindow();
  ASSERT_FALSE(HasFailure());

  const int frames = HoldPowerUntilClosed(*window);
  ASSERT_NE(frames, -1) << "the window did not close";
  EXPECT_GE(frames, 37);
  EXPECT_EQ(window->State().ShutdownRequested.load(), kFlagTrue);
  EXPECT_EQ(ReadFile(ThePrivateBus().PowerOffLog()), powerOffsBefore);  // not while the window exists
  window.reset();
  EXPECT_EQ(ReadFile(ThePrivateBus().PowerOffLog()), powerOffsBefore + "PowerOff false\n");
}

// The remotes people own, through the window: a LIRC daemon's buttons and the window's own keyboard type
// references that play on MPD, digits typed into the scan box stay text, and a Power button held on the LIRC
// remote closes the window.
TEST_F(EndToEndTest, LircButtonsAndTheWindowsKeyboardTypeReferencesThatPlayAndAHeldLircPowerButtonClosesTheWindow) {
  ScanLibrary();
  TLircDaemon lircd(Dir / "lirc");
  ::unsetenv("LIRC_SOCKET_PATH");
  WriteSettings(/*shutdown=*/false, "\"LIRC Socket\"=\"" + lircd.Socket() + "\"\n");
  std::unique_ptr<TZarvikTunorra> window = StartWindow();
  ASSERT_FALSE(HasFailure());

  auto button = [&](const std::string& name, int repeat = 0) {
    ASSERT_TRUE(lircd.Simulate(name, repeat));
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
    while (std::chrono::steady_clock::now() < until) {
      ProcessEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  // The handset thread's LIRC client connects in its first cycles; Mute shows once it does.
  ASSERT_TRUE(WaitUntil([&] {
    button("KEY_MUTE");
    return window->StatusLine().Slot(1).Text == "Mute";
  }));
  rMpdState mpd;
  ASSERT_TRUE(WaitForMpd([](const rMpdState& s) { return s.State == kMpdStopped || s.State == 3; }, mpd));
  const int32_t typed = Reference.at(kTracks[0].Name);
  for (char digit : std::to_string(typed)) {
    button(std::string("KEY_NUMERIC_") + digit);
  }
  EXPECT_TRUE(WaitForMpd([](const rMpdState& s) { return s.State == kMpdPlaying && s.ElapsedMs > 0; }, mpd))
      << "state " << mpd.State << ", " << mpd.Queue.size() << " queued";
  EXPECT_EQ(mpd.Queue, std::vector<std::string>{Track(0)});

  // The keyboard: digits on the grid are handset digits; the second track goes behind the one playing.
  ASSERT_TRUE(window->isActiveWindow());
  window->SelectList().setFocus();
  const int32_t keyed = Reference.at(kTracks[1].Name);
  for (char digit : std::to_string(keyed)) {
    QTest::keyClick(&window->SelectList(), Qt::Key(Qt::Key_0 + (digit - '0')),
                    digit == '1' ? Qt::KeypadModifier : Qt::NoModifier);
    ProcessEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  EXPECT_TRUE(WaitForMpd([](const rMpdState& s) { return s.Queue.size() >= 2; }, mpd));
  EXPECT_EQ(mpd.Queue, (std::vector<std::string>{Track(0), Track(1)}));

  // In the scan box digits are text, and reach no handset.
  auto* path = Find<QLineEdit>(*window, "EditScanPath");
  ASSERT_NE(path, nullptr);
  path->clear();
  path->setFocus();
  QTest::keyClicks(path, "12345");
  EXPECT_EQ(path->text().toStdString(), "12345");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ProcessEvents();
  EXPECT_EQ(Mpd.Query().Queue.size(), 2u);

  // Power held on the LIRC remote: its repeats every 108 ms, until the window has closed.
  for (int repeat = 0; repeat < 80 && window->isVisible(); ++repeat) {
    ASSERT_TRUE(lircd.Simulate("KEY_POWER", repeat));
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(108);
    while (std::chrono::steady_clock::now() < until) {
      ProcessEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  EXPECT_TRUE(WaitUntil([&] { return !window->isVisible(); }));
  EXPECT_EQ(window->EntryList(), nullptr);
  EXPECT_EQ(Mpd.Query().State, kMpdStopped);
}

// A receiver that is not there: the port box's hint names the device that was tried.
TEST_F(EndToEndTest, APortThatCannotBeOpenedIsNamedWithItsDeviceInThePortBoxsHint) {
  const std::string device = Dir / "no-such-receiver";
  WriteFile(SettingsFile(), kStoreHead + "\"COM1 Device\"=\"" + device + "\"\n\"COM Port Number\"=dword:00000001\n");
  rWindowOptions options;
  options.HandsetFactory = [](const rShellContext& shell) { return MakeLinuxHandsetThread(shell); };
  TZarvikTunorra window(std::move(options));
  ShowActive(window);
  auto* box = Find<QComboBox>(window, "ComboPort");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->toolTip().toStdString(), "COM Port The Remote Handset Is Connected To");
  EXPECT_TRUE(WaitUntil([&] {
    Ticks(window, 1);
    return box->toolTip().toStdString() ==
           "COM Port The Remote Handset Is Connected To (Failed To Open " + device + ")";
  })) << box->toolTip().toStdString();
  EXPECT_EQ(Panel(window, 0), "Failed To Open Remote Handset On COM1");
}

}  // namespace
}  // namespace tunorra::test
