// The jukebox without a window, end to end: the real `tunorra --headless` with no display at all, a
// pseudo-terminal as COM1, a real MPD of the test's own (MPD_HOST names its socket) and libraries scanned by the
// real `tunorra-library`.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QTimer>

#include "AppTestSupport.h"
#include "PrivateBus.h"
#include "app/Headless.h"
#include "library/ReferencesFile.h"
#include "support/MpdServer.h"
#include "support/Process.h"
#include "support/PtyPair.h"
#include "util/FileStamp.h"

namespace tunorra::test {
namespace {

// Polls without the event loop (nothing of this process's Qt takes part) for up to half a minute.
bool PollUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class HeadlessTest : public TAppTest {
 protected:
  HeadlessTest() : Mpd(Dir / "mpd") {}
  ~HeadlessTest() override {
    if (Pid > 0 && !ProcessEnded(Pid)) {
      StopProcess(Pid, 100);
    }
  }

  // No display of any kind: a program that reached for one would fail to start ("xcb" without DISPLAY).
  std::vector<std::string> Environment() const {
    return EnvironmentWith({{"MPD_HOST", Mpd.Socket()},
                            {"MPD_PORT", std::nullopt},
                            {"DISPLAY", std::nullopt},
                            {"WAYLAND_DISPLAY", std::nullopt},
                            {"QT_QPA_PLATFORM", "xcb"}});
  }
  void WriteSettings(bool shutdown) {
    WriteFile(SettingsFile(), kStoreHead + "\"COM1 Device\"=\"" + Pty.SlavePath() + "\"\n" +
                                  "\"COM Port Number\"=dword:00000001\n\"Master Volume\"=dword:0000002a\n" +
                                  "\"Run Settings\"=dword:" + (shutdown ? "0ffff7ff" : "0ffff7fe") + "\n");
  }
  // `tunorra-library scan` of the music folder into the references file the settings name (the default).
  void Scan() {
    const rRunResult r = RunProcess({TUNORRA_LIBRARY_BINARY, "scan", Music()}, Environment());
    ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
  }
  int32_t ReferenceOf(const std::string& name) {
    TLists list;
    tunorra::LoadReferences(list, ReferenceFile());
    for (bool more = list.GotoFirst(); more; more = list.GotoNext()) {
      if (list.GetCurrent()->Name == name) {
        return list.GetCurrent()->Reference;
      }
    }
    ADD_FAILURE() << "no " << name;
    return 0;
  }
  void Start() {
    Pid = SpawnProcess({TUNORRA_BINARY, "--headless"}, Environment(), LogFile());
    ASSERT_GT(Pid, 0);
  }
  std::string LogFile() const { return Dir / "headless.log"; }
  std::string Log() const { return ReadFile(LogFile()); }
  bool WaitForLog(const std::string& line) {
    return PollUntil([&] { return Log().find(line + "\n") != std::string::npos || ProcessEnded(Pid); }) &&
           Log().find(line + "\n") != std::string::npos;
  }
  // The exit status once the process has ended (within half a minute), else -1.
  int ExitStatus() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(Pid, &status, WNOHANG) == Pid) {
        Pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }
  void Press(uint8_t code) { Pty.Press(code); }
  void Type(int32_t reference) { Pty.Type(reference); }
  bool WaitForMpd(const std::function<bool(const rMpdState&)>& done, rMpdState& last) {
    return PollUntil([&] {
      last = Mpd.Query();
      return last.Answered && done(last);
    });
  }

  TPtyPair Pty;
  TMpdServer Mpd;
  pid_t Pid = -1;
};

TEST_F(HeadlessTest, ATypedReferencePlaysARescannedLibraryIsTakenUpAndAHeldPowerKeyEndsItAndPowersOff) {
  MakeMp3(Music() + "/Ashes.mp3", 30);
  MakeMp3(Music() + "/Breeze.mp3", 3);
  Scan();
  WriteSettings(/*shutdown=*/true);
  const std::string powerOffsBefore = ReadFile(ThePrivateBus().PowerOffLog());
  Start();
  ASSERT_TRUE(WaitForLog("[0] Remote Handset On COM1")) << Log();

  const int32_t ashes = ReferenceOf("Ashes.mp3");
  Type(ashes);
  rMpdState mpd;
  EXPECT_TRUE(WaitForMpd([](const rMpdState& s) { return s.State == kMpdPlaying; }, mpd)) << Log();
  EXPECT_EQ(mpd.Queue, std::vector<std::string>{Music() + "/Ashes.mp3"});
  EXPECT_TRUE(WaitForLog("[0] Play " + std::to_string(ashes) + " - Ashes")) << Log();

  // A scan from the command line while it runs: the new track's reference plays, behind the one playing.
  MakeMp3(Music() + "/Cinder.mp3", 3);
  Scan();
  const int32_t cinder = ReferenceOf("Cinder.mp3");
  ASSERT_TRUE(WaitForLog("tunorra: " + ReferenceFile() + " loaded again, 3 entries")) << Log();
  Type(cinder);
  EXPECT_TRUE(WaitForMpd([](const rMpdState& s) { return s.Queue.size() == 2; }, mpd)) << Log();
  EXPECT_EQ(mpd.Queue, (std::vector<std::string>{Music() + "/Ashes.mp3", Music() + "/Cinder.mp3"}));
  EXPECT_TRUE(WaitForLog("[0] Play " + std::to_string(cinder) + " - Cinder")) << Log();

  // Power held, a frame every 30 ms as a receiver repeats a held key, until the process ends.
  std::atomic<bool> ended{false};
  std::thread holder([&] {
    for (int i = 0; i < 400 && !ended.load(); ++i) {
      Pty.Write(FrameHex(kPowerCode));
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  });
  const int status = ExitStatus();
  ended = true;
  holder.join();
  EXPECT_EQ(status, 0) << Log();
  EXPECT_EQ(Mpd.Query().State, kMpdStopped);  // not our MPD: stopped, not ended
  EXPECT_EQ(ReadFile(ThePrivateBus().PowerOffLog()), powerOffsBefore + "PowerOff false\n");
  const std::string settings = ReadFile(SettingsFile());
  EXPECT_NE(settings.find("\"Override Code\"=dword:0000cd2d"), std::string::npos) << settings;
  EXPECT_NE(settings.find("\"Master Volume\"=dword:0000002a"), std::string::npos) << settings;
  const std::string log = Log();
  EXPECT_NE(log.find("[0] Closed Remote Handset On COM1\n"), std::string::npos) << log;
  // Each text once, and nothing of the idle texts.
  EXPECT_EQ(log.find("Total Album & Track Entries"), std::string::npos) << log;
  EXPECT_EQ(log.find("Ready"), std::string::npos) << log;
  EXPECT_EQ(log.find("[0] Play " + std::to_string(ashes) + " - Ashes\n"),
            log.rfind("[0] Play " + std::to_string(ashes) + " - Ashes\n"));
}

// "Reference Digits" counts without the window as with it: six digits make a reference.
TEST_F(HeadlessTest, ASixDigitReferenceOfTheSettingsDigitsPlays) {
  MakeMp3(Music() + "/Ashes.mp3", 30);
  Scan();
  WriteSettings(/*shutdown=*/false);
  WriteFile(SettingsFile(), ReadFile(SettingsFile()) + "\"Reference Digits\"=dword:00000006\n");
  Start();
  ASSERT_TRUE(WaitForLog("[0] Remote Handset On COM1")) << Log();
  const int32_t ashes = ReferenceOf("Ashes.mp3");
  Press(kDigitCodes[0]);
  Type(ashes);
  rMpdState mpd;
  EXPECT_TRUE(WaitForMpd([](const rMpdState& s) { return s.State == kMpdPlaying; }, mpd)) << Log();
  EXPECT_EQ(mpd.Queue, std::vector<std::string>{Music() + "/Ashes.mp3"});
  EXPECT_TRUE(WaitForLog("[0] Play " + std::to_string(ashes) + " - Ashes")) << Log();
}

TEST_F(HeadlessTest, ACutShortLibraryIsLoggedTheLockHoldsAHangUpReloadsAndTermEndsItWithTheSettingsSaved) {
  WriteFile(ReferenceFile(), ReferencesHeader + std::string("\x05\x00\x00\x00", 4));  // five entries announced
  WriteSettings(/*shutdown=*/false);
  Start();
  ASSERT_TRUE(WaitForLog("tunorra: " + ReferenceFile() + ": Stream read error")) << Log();
  ASSERT_TRUE(WaitForLog("[0] Remote Handset On COM1")) << Log();

  // The same lock as the window: a second jukebox says so and ends; a window ends at once.
  const rRunResult second = RunProcess({TUNORRA_BINARY, "--headless"}, Environment());
  EXPECT_EQ(second.Status, 0);
  EXPECT_NE((second.Out + second.Err).find("another Tunorra is running"), std::string::npos) << second.Err;
  const rRunResult window = RunProcess({TUNORRA_BINARY}, EnvironmentWith({{"QT_QPA_PLATFORM", "offscreen"}}));
  EXPECT_EQ(window.Status, 0);

  // A good library put in place is taken up by the watch; SIGHUP loads it again whatever.
  MakeMp3(Music() + "/Ashes.mp3", 1);
  std::filesystem::remove(ReferenceFile());  // the command line leaves a damaged file alone
  Scan();
  EXPECT_TRUE(WaitForLog("tunorra: " + ReferenceFile() + " loaded again, 1 entries")) << Log();
  ::kill(Pid, SIGHUP);
  EXPECT_TRUE(PollUntil([&] {
    const std::string log = Log();
    const std::string line = "loaded again, 1 entries\n";
    return log.find(line) != log.rfind(line);
  })) << Log();

  ::kill(Pid, SIGTERM);
  EXPECT_EQ(ExitStatus(), 0) << Log();
  const std::string settings = ReadFile(SettingsFile());
  EXPECT_NE(settings.find("\"Last Selection\"=dword:00002711"), std::string::npos) << settings;
  EXPECT_NE(settings.find("\"COM1 Device\"=\"" + Pty.SlavePath() + "\""), std::string::npos) << settings;
  EXPECT_NE(Log().find("[0] Closed Remote Handset On COM1\n"), std::string::npos) << Log();
}

// The jukebox in this process, over a handset that does nothing, to watch its tick.
class HeadlessTickTest : public TAppTest {
 protected:
  HeadlessTickTest() {
    rHeadlessOptions options;
    options.SettingsFile = SettingsFile();
    options.HandsetFactory = [this](const rShellContext& shell) {
      HandsetStatus = &shell.Status;
      return std::make_unique<TNullHandsetThread>();
    };
    options.Log = [this](const std::string& line) { Lines.push_back(line); };
    Jukebox = std::make_unique<THeadless>(std::move(options));
  }

  int Interval() const {
    const QTimer* timer = Find<QTimer>(*Jukebox, "Main");
    return timer != nullptr && timer->isActive() ? timer->interval() : -1;
  }
  size_t Logged(const std::string& line) const { return size_t(std::count(Lines.begin(), Lines.end(), line)); }

  std::vector<std::string> Lines;
  TStatusSink* HandsetStatus = nullptr;
  std::unique_ptr<THeadless> Jukebox;
};

TEST_F(HeadlessTickTest, AtRestTheTickSlowsAndATextPostedFromAnotherThreadBringsTheQuickTickBackAtOnce) {
  Jukebox->Start();
  ASSERT_EQ(Interval(), THeadless::kTickMs);
  ASSERT_TRUE(WaitUntil([&] { return Interval() == THeadless::kRestingTickMs; }));  // the idle texts are up
  ASSERT_NE(HandsetStatus, nullptr);
  EXPECT_TRUE(Lines.empty());

  std::thread([&] { HandsetStatus->SetStatus(1, "Override", 15); }).join();
  ProcessEvents();  // the hand-over, without waiting for a tick
  EXPECT_EQ(Interval(), THeadless::kTickMs);
  ASSERT_TRUE(WaitUntil([&] { return Logged("[1] Override") == 1; }));
  // Fifteen quick ticks, then the idle text and rest again; the text was written once.
  ASSERT_TRUE(WaitUntil([&] { return Interval() == THeadless::kRestingTickMs; }));
  EXPECT_EQ(Jukebox->StatusLine().Slot(1).Remaining, -1);
  EXPECT_EQ(Lines, (std::vector<std::string>{"[1] Override"}));

  // A text without a time (a port's state) lets the tick rest once it is up; the next one quickens it again.
  std::thread([&] { HandsetStatus->SetStatus(0, "Failed To Open Remote Handset On COM1", -1); }).join();
  ProcessEvents();
  EXPECT_EQ(Interval(), THeadless::kTickMs);
  ASSERT_TRUE(WaitUntil([&] { return Interval() == THeadless::kRestingTickMs; }));
  EXPECT_EQ(Logged("[0] Failed To Open Remote Handset On COM1"), 1u);
  Jukebox->Status().SetStatus(0, "Play 10001 - Ashes", 30);
  ProcessEvents();
  EXPECT_EQ(Interval(), THeadless::kTickMs);
  ASSERT_TRUE(WaitUntil([&] { return Logged("[0] Play 10001 - Ashes") == 1; }));
  Jukebox->Close();
  EXPECT_EQ(Interval(), -1);
}

// The window shows the newest text of a slot; the log keeps every one, also those replaced within one tick.
TEST_F(HeadlessTickTest, TextsPostedWithinOneTickAreAllLoggedInTheirOrder) {
  Jukebox->Start();
  ASSERT_TRUE(WaitUntil([&] { return Interval() == THeadless::kRestingTickMs; }));
  ASSERT_NE(HandsetStatus, nullptr);
  std::thread([&] {
    HandsetStatus->SetStatus(0, "Web Remote Pairing Code 123456", 30);
    HandsetStatus->SetStatus(0, "Failed To Open Remote Handset On COM1", -1);
    HandsetStatus->SetStatus(0, "Failed To Open Remote Handset On COM1", -1);
  }).join();
  ASSERT_TRUE(WaitUntil([&] { return Logged("[0] Failed To Open Remote Handset On COM1") == 1; }));
  EXPECT_EQ(Lines, (std::vector<std::string>{"[0] Web Remote Pairing Code 123456",
                                             "[0] Failed To Open Remote Handset On COM1"}));
  Jukebox->Close();
}

// A file name's control characters reach neither the terminal nor the journal: shown as '?', as `list` does.
TEST_F(HeadlessTickTest, ControlCharactersOfATextAreLoggedAsQuestionMarks) {
  Jukebox->Start();
  ASSERT_TRUE(WaitUntil([&] { return Interval() == THeadless::kRestingTickMs; }));
  Jukebox->Status().SetStatus(0, "Play 10001 - Evil\x1b]2;owned\x07\x1b[2J\rX", 30);
  ASSERT_TRUE(WaitUntil([&] { return !Lines.empty(); }));
  EXPECT_EQ(Lines, (std::vector<std::string>{"[0] Play 10001 - Evil?]2;owned??[2J X"}));
  Jukebox->Close();
}

// A references file replaced by another of exactly its size, as a save does (by rename) and as a writer that
// rewrites it in place does, also one that puts the old modification time back (`touch -r`, `rsync --inplace -t`):
// the library is loaded again, and a play by reference finds the new entry.
class HeadlessReloadTest : public TAppTest {
 protected:
  size_t Logged(const std::string& line) const { return size_t(std::count(Lines.begin(), Lines.end(), line)); }

  std::vector<std::string> Lines;
};

TEST_F(HeadlessReloadTest, AReplacementOfTheSameSizeIsLoadedAgain) {
  auto inPlace = [](const std::string& file, const std::string& bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    ::close(fd);
  };
  struct rCase {
    const char* Label;
    std::function<void(const std::string& file, const std::string& bytes)> Replace;
  };
  const rCase cases[] = {
      {"by rename",
       [](const std::string& file, const std::string& bytes) {
         WriteFile(file + ".tmp-1", bytes);
         ASSERT_EQ(::rename((file + ".tmp-1").c_str(), file.c_str()), 0);
       }},
      {"in place", inPlace},
      {"in place, the modification time put back",
       [&](const std::string& file, const std::string& bytes) {
         struct stat before {};
         ASSERT_EQ(::stat(file.c_str(), &before), 0);
         inPlace(file, bytes);
         const struct timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
       }},
  };
  const std::string newFile = Dir / "new.trf";
  WriteReferences(newFile, {{"Ashes.mp3", "/m/", ekTrack, 10001}, {"Cells.mp3", "/m/", ekTrack, 10003}});
  const std::string replacement = ReadFile(newFile);
  for (const rCase& c : cases) {
    SCOPED_TRACE(c.Label);
    Lines.clear();
    WriteReferences(ReferenceFile(), {{"Ashes.mp3", "/m/", ekTrack, 10001}, {"Bells.mp3", "/m/", ekTrack, 10002}});
    ASSERT_EQ(ReadFile(ReferenceFile()).size(), replacement.size());
    TEventLog events;
    rHeadlessOptions options;
    options.SettingsFile = SettingsFile();
    options.HandsetFactory = [&](const rShellContext& shell) {
      return std::make_unique<TTestHandset>(events, shell, true);  // plays as the real one looks entries up
    };
    options.Log = [this](const std::string& line) { Lines.push_back(line); };
    THeadless jukebox(std::move(options));
    jukebox.Start();
    ASSERT_TRUE(jukebox.State().QueuePlayRequest(10002));
    ASSERT_TRUE(WaitUntil([&] { return Logged("[0] Play 10002 - /m/Bells.mp3") == 1; }));

    // A change within the clock's step of the file's own last change could not be told from the file it was; the
    // replacement comes once the clock has moved on.
    const rFileStamp loaded = StampOf(ReferenceFile());
    ASSERT_TRUE(WaitUntil([&] {
      WriteFile(Dir / "clock", "");
      return StampOf(Dir / "clock").ChangedNs > loaded.ChangedNs;
    }));
    c.Replace(ReferenceFile(), replacement);
    ASSERT_EQ(ReadFile(ReferenceFile()), replacement);
    ASSERT_TRUE(WaitUntil([&] { return Logged("tunorra: " + ReferenceFile() + " loaded again, 2 entries") == 1; }));
    ASSERT_TRUE(jukebox.State().QueuePlayRequest(10003));
    EXPECT_TRUE(WaitUntil([&] { return Logged("[0] Play 10003 - /m/Cells.mp3") == 1; }));
    jukebox.Close();
  }
}

}  // namespace
}  // namespace tunorra::test
