#include "handset/LinuxHandset.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "HandsetDoubles.h"
#include "PtyPair.h"
#include "support/MpdServer.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace tunorra {
namespace {

using test::FrameHex;
using test::TPtyPair;
using test::TRecordingStatus;
using test::TTempDir;

template <class TDone>
bool WaitUntil(TDone done, int seconds = 15) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// One press as a receiver sends it: two frames of the key, then a pause over the release limit.
void Press(TPtyPair& pty, uint8_t code) {
  pty.Write(FrameHex(code));
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  pty.Write(FrameHex(code));
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
}

// The handset as the window makes it on Linux, with nothing stood in for but the window: a pseudo-terminal named
// as COM1 in the settings file, and Tunorra's own MPD (a null output, as the settings file asks), launched by the
// first play.
TEST(LinuxHandsetTest, ATypedReferencePlaysOnTheProgramsOwnMpdAndAHeldPowerKeyEndsIt) {
  TTempDir dir;
  ::mkdir((dir / "run").c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  ::unsetenv("MPD_HOST");
  ::unsetenv("MPD_PORT");
  const std::string song = dir / "music/Artist - Song.mp3";
  test::WriteFile(song, "");
  test::MakeMp3(song, 5);

  TPtyPair pty;
  const std::string settings = dir / "Tunorra.reg";
  test::WriteFile(settings,
                  "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Zarvik Technology Ltd\\Tunorra]\n"
                  "\"COM1 Device\"=\"" +
                      pty.SlavePath() + "\"\n\"MPD Output\"=\"null\"\n");

  TShellState state;
  state.RunSettings = 0x0FFFF7FF & ~1;  // Power closes the program; no shutdown
  state.OverrideCode = 52525;
  state.ComPort = 1;
  state.MasterVolume = 50;
  state.PortChanged = kFlagTrue;
  TLists entries;
  entries.AddEntry("Artist - Song.mp3", dir / "music/", ekTrack)->Reference = 10001;
  TRecordingStatus status;
  TNoVolume mixer;
  std::unique_ptr<THandsetThread> handset = MakeLinuxHandsetThread(rShellContext{state, entries, status, mixer},
                                                                   {.SettingsFile = settings, .BringToFront = {}});
  handset->Start();
  ASSERT_TRUE(WaitUntil([&] { return status.Posted(0, "Remote Handset On COM1"); }));

  for (uint8_t digit : {0x82, 0x02, 0x02, 0x02, 0x82}) {
    Press(pty, digit);
  }
  const std::string socket = dir / "run/tunorra/mpd.socket";
  EXPECT_TRUE(test::WaitForMpdElapsed(socket, 1, 15000));
  test::rMpdState mpd = test::QueryMpd(socket);
  EXPECT_EQ(mpd.State, 2);  // playing
  EXPECT_EQ(mpd.Queue, std::vector<std::string>{song});
  EXPECT_TRUE(status.Posted(0, "Play 10001 - Artist - Song"));

  Press(pty, 0x72);  // Pause
  EXPECT_TRUE(WaitUntil([&] { return test::QueryMpd(socket).State == 3; }));
  Press(pty, 0xB0);  // Play
  EXPECT_TRUE(WaitUntil([&] { return test::QueryMpd(socket).State == 2; }));

  // Power held: the private MPD is ended and the window asked to close.
  const std::string pidText = test::ReadFile(dir / "run/tunorra/mpd.pid");
  const pid_t mpdPid = pidText.empty() ? -1 : static_cast<pid_t>(std::stol(pidText));
  for (int frame = 0; frame < 40 && !IsSet(state.CloseRequested); ++frame) {
    pty.Write(FrameHex(0xF0));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(WaitUntil([&] { return IsSet(state.CloseRequested); }));
  EXPECT_TRUE(WaitUntil([&] { return !test::QueryMpd(socket).Answered; }));
  EXPECT_EQ(state.ShutdownRequested.load(), 0);

  handset->Terminate();
  handset->WaitFor();
  EXPECT_EQ(status.Posts().back().Text, "Closed Remote Handset On COM1");
  if (mpdPid > 0 && test::ProcessAlive(mpdPid)) {
    ADD_FAILURE() << "MPD still runs";
    ::kill(mpdPid, SIGKILL);
  }
}

// The same handset with MPD_HOST naming a server reached over TCP: the settings file's "MPD Music Folder" decides
// what that server is sent.
TEST(LinuxHandsetTest, OverTcpATypedReferenceGoesAsItsPathBelowTheMusicFolderAndAFileOutsideIsTold) {
  TTempDir dir;
  ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
  const std::string song = dir / "music/Artist - Song.mp3";
  const std::string stray = dir / "elsewhere/Stray.mp3";
  test::MakeMp3(song, 5);
  test::MakeMp3(stray, 3);
  test::TMpdServer server(dir / "remote", test::rMpdNetworkOptions{dir / "music"});
  ::setenv("MPD_HOST", "127.0.0.1", 1);
  ::setenv("MPD_PORT", std::to_string(server.Port()).c_str(), 1);

  TPtyPair pty;
  const std::string settings = dir / "Tunorra.reg";
  test::WriteFile(settings,
                  "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Zarvik Technology Ltd\\Tunorra]\n"
                  "\"COM1 Device\"=\"" +
                      pty.SlavePath() + "\"\n\"MPD Music Folder\"=\"" + dir / "music" + "\"\n");
  TShellState state;
  state.RunSettings = 0x0FFFF7FF;
  state.OverrideCode = 52525;
  state.ComPort = 1;
  state.PortChanged = kFlagTrue;
  TLists entries;
  entries.AddEntry("Artist - Song.mp3", dir / "music/", ekTrack)->Reference = 10001;
  entries.AddEntry("Stray.mp3", dir / "elsewhere/", ekTrack)->Reference = 10002;
  TRecordingStatus status;
  TNoVolume mixer;
  std::unique_ptr<THandsetThread> handset = MakeLinuxHandsetThread(rShellContext{state, entries, status, mixer},
                                                                   {.SettingsFile = settings, .BringToFront = {}});
  handset->Start();
  ASSERT_TRUE(WaitUntil([&] { return status.Posted(0, "Remote Handset On COM1"); }));

  for (uint8_t digit : {0x82, 0x02, 0x02, 0x02, 0x82}) {
    Press(pty, digit);
  }
  EXPECT_TRUE(server.WaitForElapsed(1, 15000));
  EXPECT_EQ(server.Query().Queue, std::vector<std::string>{"Artist - Song.mp3"});

  for (uint8_t digit : {0x82, 0x02, 0x02, 0x02, 0x42}) {
    Press(pty, digit);
  }
  EXPECT_TRUE(WaitUntil([&] { return status.Posted(0, "Not In MPD Music Folder - " + stray); }));
  EXPECT_EQ(server.Query().Queue, std::vector<std::string>{"Artist - Song.mp3"});

  handset->Terminate();
  handset->WaitFor();
  ::unsetenv("MPD_HOST");
  ::unsetenv("MPD_PORT");
}

}  // namespace
}  // namespace tunorra
