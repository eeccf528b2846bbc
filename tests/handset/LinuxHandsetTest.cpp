#include "handset/LinuxHandset.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "HandsetDoubles.h"
#include "platform/SettingsStore.h"
#include "support/LircDaemon.h"
#include "support/MpdServer.h"
#include "support/Process.h"
#include "support/PtyPair.h"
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

// The same road from a LIRC daemon: no receiver on the serial port (its device does not exist), a real lircd
// whose buttons are injected as a receiver's would arrive, and Tunorra's own MPD.
TEST(LinuxHandsetTest, LircButtonsTypeAReferenceThatPlaysOnMpdAndAHeldPowerButtonEndsIt) {
  TTempDir dir;
  ::mkdir((dir / "run").c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  ::unsetenv("MPD_HOST");
  ::unsetenv("MPD_PORT");
  ::unsetenv("LIRC_SOCKET_PATH");
  const std::string song = dir / "music/Artist - Song.mp3";
  test::WriteFile(song, "");
  test::MakeMp3(song, 5);
  test::TLircDaemon lircd(dir / "lirc");
  const std::string settings = dir / "Tunorra.reg";
  test::WriteFile(settings,
                  "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Zarvik Technology Ltd\\Tunorra]\n"
                  "\"COM1 Device\"=\"" +
                      (dir / "no-receiver") + "\"\n\"MPD Output\"=\"null\"\n\"LIRC Socket\"=\"" + lircd.Socket() +
                      "\"\n");

  TShellState state;
  state.RunSettings = 0x0FFFF7FF & ~1;
  state.OverrideCode = 52525;
  state.ComPort = 1;
  state.PortChanged = kFlagTrue;
  TLists entries;
  entries.AddEntry("Artist - Song.mp3", dir / "music/", ekTrack)->Reference = 10001;
  TRecordingStatus status;
  TNoVolume mixer;
  std::unique_ptr<THandsetThread> handset = MakeLinuxHandsetThread(rShellContext{state, entries, status, mixer},
                                                                   {.SettingsFile = settings, .BringToFront = {}});
  handset->Start();
  ASSERT_TRUE(WaitUntil([&] { return status.Posted(0, "Failed To Open Remote Handset On COM1"); }));

  // Each button as a quick press gives: one line with repeat 0, and its release by silence.
  auto press = [&](const char* button) {
    ASSERT_TRUE(lircd.Simulate(button, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  };
  // The handset thread connects to lircd at its first cycle; a digit typed before would be lost.
  ASSERT_TRUE(WaitUntil([&] {
    press("KEY_MUTE");
    return status.Posted(1, "Mute");
  }));
  for (const char* button : {"KEY_1", "KEY_NUMERIC_0", "KEY_0", "KEY_KP0", "KEY_1"}) {
    press(button);
  }
  const std::string socket = dir / "run/tunorra/mpd.socket";
  EXPECT_TRUE(test::WaitForMpdElapsed(socket, 1, 15000));
  EXPECT_EQ(test::QueryMpd(socket).Queue, std::vector<std::string>{song});
  EXPECT_TRUE(status.Posted(1, "Number 1"));
  press("KEY_PAUSE");
  EXPECT_TRUE(WaitUntil([&] { return test::QueryMpd(socket).State == 3; }));

  // Power held: lircd's repeat count goes up every 108 ms, as an infra-red remote repeats.
  for (int repeat = 0; repeat < 60 && !IsSet(state.CloseRequested); ++repeat) {
    ASSERT_TRUE(lircd.Simulate("KEY_POWER", repeat));
    std::this_thread::sleep_for(std::chrono::milliseconds(108));
  }
  EXPECT_TRUE(WaitUntil([&] { return IsSet(state.CloseRequested); }));
  EXPECT_TRUE(WaitUntil([&] { return !test::QueryMpd(socket).Answered; }));
  handset->Terminate();
  handset->WaitFor();
}

TEST(LinuxHandsetTest, TheKeySourcesSettingsAreReadWithTheirDefaults) {
  TTempDir dir;
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  const std::string head = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Zarvik Technology Ltd\\Tunorra]\n";
  const struct {
    const char* Title;
    std::string Values;
    rKeySourceSettings Expected;
  } cases[] = {
      {"none", "", {.LircSocket = "", .InputDevices = "auto", .GrabInput = false, .KeyMapFile = ""}},
      {"all set",
       "\"LIRC Socket\"=\"/run/user/1000/lircd\"\n\"Input Devices\"=\"auto /dev/input/by-id/kp\"\n"
       "\"Grab Input\"=dword:00000001\n",
       {.LircSocket = "/run/user/1000/lircd",
        .InputDevices = "auto /dev/input/by-id/kp",
        .GrabInput = true,
        .KeyMapFile = ""}},
      {"wrong types and out of range",
       "\"LIRC Socket\"=dword:00000001\n\"Input Devices\"=\"\"\n\"Grab Input\"=dword:00000002\n",
       {.LircSocket = "", .InputDevices = "auto", .GrabInput = false, .KeyMapFile = ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Title);
    test::WriteFile(dir / "Tunorra.reg", head + c.Values);
    TRegistry registry(dir / "Tunorra.reg");
    const rKeySourceSettings s = ReadKeySourceSettings(registry);
    EXPECT_EQ(s.LircSocket, c.Expected.LircSocket);
    EXPECT_EQ(s.InputDevices, c.Expected.InputDevices);
    EXPECT_EQ(s.GrabInput, c.Expected.GrabInput);
    EXPECT_EQ(s.KeyMapFile, dir / "config/tunorra/keymap");
  }
}

// An input device named in the settings file (a named pipe carrying real input_event records) and the user's key
// map reach the handset as the window makes it.
TEST(LinuxHandsetTest, AnInputDeviceNamedInTheSettingsAndTheUsersKeyMapReachTheHandset) {
  TTempDir dir;
  ::mkdir((dir / "run").c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  ::setenv("LIRC_SOCKET_PATH", (dir / "no-lircd").c_str(), 1);
  test::WriteFile(dir / "config/tunorra/keymap", "KEY_OK = Mute\n");
  const std::string device = dir / "keypad";
  ASSERT_EQ(::mkfifo(device.c_str(), 0600), 0);
  const int writer = ::open(device.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const std::string settings = dir / "Tunorra.reg";
  test::WriteFile(settings,
                  "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Zarvik Technology Ltd\\Tunorra]\n"
                  "\"COM1 Device\"=\"" +
                      (dir / "no-receiver") + "\"\n\"Input Devices\"=\"" + device + "\"\n");
  TShellState state;
  state.RunSettings = 0x0FFFF7FF;
  state.ComPort = 1;
  state.PortChanged = kFlagTrue;
  TLists entries;
  TRecordingStatus status;
  TNoVolume mixer;
  std::unique_ptr<THandsetThread> handset = MakeLinuxHandsetThread(rShellContext{state, entries, status, mixer},
                                                                   {.SettingsFile = settings, .BringToFront = {}});
  handset->Start();
  ASSERT_TRUE(WaitUntil([&] { return status.Posted(0, "Failed To Open Remote Handset On COM1"); }));
  for (int value : {1, 0}) {
    input_event e[2]{};
    e[0].type = EV_KEY;
    e[0].code = KEY_OK;
    e[0].value = value;
    e[1].type = EV_SYN;
    ASSERT_EQ(::write(writer, e, sizeof e), ssize_t(sizeof e));
  }
  EXPECT_TRUE(WaitUntil([&] { return status.Posted(1, "Mute"); }));
  handset->Terminate();
  handset->WaitFor();
  ::close(writer);
  ::unsetenv("LIRC_SOCKET_PATH");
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
