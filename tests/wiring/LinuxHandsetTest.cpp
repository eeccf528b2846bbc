#include "wiring/LinuxHandset.h"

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
#include "platform/settings/SettingsFile.h"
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

const std::string kStoreHead = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Zarvik Technology Ltd\\Tunorra]\n";

// The handset as the window makes it on Linux, with nothing stood in for but the window, in a folder of its own:
// the XDG folders below it, a settings file of the program's key, a library and a status sink that records.
class LinuxHandsetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir((Dir / "run").c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", (Dir / "run").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (Dir / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (Dir / "config").c_str(), 1);
    ::unsetenv("MPD_HOST");
    ::unsetenv("MPD_PORT");
    State.RunSettings = 0x0FFFF7FF;
    State.OverrideCode = 52525;
    State.ComPort = 1;
    State.PortChanged = kFlagTrue;
  }
  void TearDown() override {
    Stop();
    ::unsetenv("MPD_HOST");
    ::unsetenv("MPD_PORT");
    ::unsetenv("LIRC_SOCKET_PATH");
  }

  // Writes the settings file with `values` in the program's key, starts the handset and waits until the port's
  // first text, `portText`, has been posted.
  void Start(const std::string& values, const std::string& portText) {
    test::WriteFile(Settings, kStoreHead + values);
    Handset = MakeLinuxHandsetThread(rShellContext{State, Entries, Status, Mixer},
                                     {.SettingsFile = Settings, .BringToFront = {}});
    Handset->Start();
    ASSERT_TRUE(WaitUntil([&] { return Status.Posted(0, portText); }));
  }
  void Stop() {
    if (Handset) {
      Handset->Terminate();
      Handset->WaitFor();
      Handset.reset();
    }
  }

  TTempDir Dir;
  const std::string Settings = Dir / "Tunorra.reg";
  TShellState State;
  TLists Entries;
  TRecordingStatus Status;
  TNoVolume Mixer;
  std::unique_ptr<THandsetThread> Handset;
};

// A pseudo-terminal named as COM1 in the settings file, and Tunorra's own MPD (a null output, as the settings file
// asks), launched by the first play.
TEST_F(LinuxHandsetTest, ATypedReferencePlaysOnTheProgramsOwnMpdAndAHeldPowerKeyEndsIt) {
  TTempDir& dir = Dir;
  const std::string song = dir / "music/Artist - Song.mp3";
  test::WriteFile(song, "");
  test::MakeMp3(song, 5);

  TPtyPair pty;
  State.RunSettings = 0x0FFFF7FF & ~1;  // Power closes the program; no shutdown
  State.MasterVolume = 50;
  Entries.AddEntry("Artist - Song.mp3", dir / "music/", ekTrack)->Reference = 10001;
  Start("\"COM1 Device\"=\"" + pty.SlavePath() + "\"\n\"MPD Output\"=\"null\"\n", "Remote Handset On COM1");

  for (uint8_t digit : {0x82, 0x02, 0x02, 0x02, 0x82}) {
    Press(pty, digit);
  }
  const std::string socket = dir / "run/tunorra/mpd.socket";
  EXPECT_TRUE(test::WaitForMpdElapsed(socket, 1, 15000));
  test::rMpdState mpd = test::QueryMpd(socket);
  EXPECT_EQ(mpd.State, 2);  // playing
  EXPECT_EQ(mpd.Queue, std::vector<std::string>{song});
  EXPECT_TRUE(Status.Posted(0, "Play 10001 - Artist - Song"));

  Press(pty, 0x72);  // Pause
  EXPECT_TRUE(WaitUntil([&] { return test::QueryMpd(socket).State == 3; }));
  Press(pty, 0xB0);  // Play
  EXPECT_TRUE(WaitUntil([&] { return test::QueryMpd(socket).State == 2; }));

  // Power held: the private MPD is ended and the window asked to close.
  const std::string pidText = test::ReadFile(dir / "run/tunorra/mpd.pid");
  const pid_t mpdPid = pidText.empty() ? -1 : static_cast<pid_t>(std::stol(pidText));
  for (int frame = 0; frame < 40 && !IsSet(State.CloseRequested); ++frame) {
    pty.Write(FrameHex(0xF0));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(WaitUntil([&] { return IsSet(State.CloseRequested); }));
  EXPECT_TRUE(WaitUntil([&] { return !test::QueryMpd(socket).Answered; }));
  EXPECT_EQ(State.ShutdownRequested.load(), 0);

  Stop();
  EXPECT_EQ(Status.Posts().back().Text, "Closed Remote Handset On COM1");
  if (mpdPid > 0 && test::ProcessAlive(mpdPid)) {
    ADD_FAILURE() << "MPD still runs";
    ::kill(mpdPid, SIGKILL);
  }
}

// The same road from a LIRC daemon: no receiver on the serial port (its device does not exist), a real lircd
// whose buttons are injected as a receiver's would arrive, and Tunorra's own MPD.
TEST_F(LinuxHandsetTest, LircButtonsTypeAReferenceThatPlaysOnMpdAndAHeldPowerButtonEndsIt) {
  TTempDir& dir = Dir;
  ::unsetenv("LIRC_SOCKET_PATH");
  const std::string song = dir / "music/Artist - Song.mp3";
  test::WriteFile(song, "");
  test::MakeMp3(song, 5);
  test::TLircDaemon lircd(dir / "lirc");
  State.RunSettings = 0x0FFFF7FF & ~1;
  Entries.AddEntry("Artist - Song.mp3", dir / "music/", ekTrack)->Reference = 10001;
  Start("\"COM1 Device\"=\"" + (dir / "no-receiver") + "\"\n\"MPD Output\"=\"null\"\n\"LIRC Socket\"=\"" +
            lircd.Socket() + "\"\n",
        "Failed To Open Remote Handset On COM1");

  // Each button as a quick press gives: one line with repeat 0, and its release by silence.
  auto press = [&](const char* button) {
    ASSERT_TRUE(lircd.Simulate(button, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  };
  // The handset thread connects to lircd at its first cycle; a digit typed before would be lost.
  ASSERT_TRUE(WaitUntil([&] {
    press("KEY_MUTE");
    return Status.Posted(1, "Mute");
  }));
  for (const char* button : {"KEY_1", "KEY_NUMERIC_0", "KEY_0", "KEY_KP0", "KEY_1"}) {
    press(button);
  }
  const std::string socket = dir / "run/tunorra/mpd.socket";
  EXPECT_TRUE(test::WaitForMpdElapsed(socket, 1, 15000));
  EXPECT_EQ(test::QueryMpd(socket).Queue, std::vector<std::string>{song});
  EXPECT_TRUE(Status.Posted(1, "Number 1"));
  press("KEY_PAUSE");
  EXPECT_TRUE(WaitUntil([&] { return test::QueryMpd(socket).State == 3; }));

  // Power held: lircd's repeat count goes up every 108 ms, as an infra-red remote repeats.
  for (int repeat = 0; repeat < 60 && !IsSet(State.CloseRequested); ++repeat) {
    ASSERT_TRUE(lircd.Simulate("KEY_POWER", repeat));
    std::this_thread::sleep_for(std::chrono::milliseconds(108));
  }
  EXPECT_TRUE(WaitUntil([&] { return IsSet(State.CloseRequested); }));
  EXPECT_TRUE(WaitUntil([&] { return !test::QueryMpd(socket).Answered; }));
  Stop();
}

TEST_F(LinuxHandsetTest, TheKeySourcesSettingsAreReadWithTheirDefaults) {
  TTempDir& dir = Dir;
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
    test::WriteFile(dir / "Tunorra.reg", kStoreHead + c.Values);
    TRegistry registry(dir / "Tunorra.reg");
    const rKeySourceSettings s = ReadKeySourceSettings(registry);
    EXPECT_EQ(s.LircSocket, c.Expected.LircSocket);
    EXPECT_EQ(s.InputDevices, c.Expected.InputDevices);
    EXPECT_EQ(s.GrabInput, c.Expected.GrabInput);
    EXPECT_EQ(s.KeyMapFile, dir / "config/tunorra/keymap");
  }
}

// A port's device is read at each open, so that one a user names by hand while the program runs is taken at the
// next open without a restart; a port outside COM1 to COM4 names none.
TEST(ComDeviceSettingTest, ADeviceNamedWhileTheProgramRunsIsTakenAtTheNextOpen) {
  TTempDir dir;
  const std::string file = dir / "Tunorra.reg";
  EXPECT_EQ(ComDeviceSetting(file, 2), "");
  test::WriteFile(file, kStoreHead + "\"COM2 Device\"=\"/dev/ttyUSB1\"\n");
  EXPECT_EQ(ComDeviceSetting(file, 2), "/dev/ttyUSB1");
  test::WriteFile(
      file, kStoreHead + "\"COM2 Device\"=\"/dev/serial/by-id/usb-Receiver\"\n\"COM4 Device\"=\"/dev/ttyACM0\"\n");
  EXPECT_EQ(ComDeviceSetting(file, 2), "/dev/serial/by-id/usb-Receiver");
  EXPECT_EQ(ComDeviceSetting(file, 4), "/dev/ttyACM0");
  for (const int32_t port : {0, 1, 3, 5}) {
    EXPECT_EQ(ComDeviceSetting(file, port), "") << port;
  }
}

// An input device named in the settings file (a named pipe carrying real input_event records) and the user's key
// map reach the handset as the window makes it.
TEST_F(LinuxHandsetTest, AnInputDeviceNamedInTheSettingsAndTheUsersKeyMapReachTheHandset) {
  TTempDir& dir = Dir;
  ::setenv("LIRC_SOCKET_PATH", (dir / "no-lircd").c_str(), 1);
  test::WriteFile(dir / "config/tunorra/keymap", "KEY_OK = Mute\n");
  const std::string device = dir / "keypad";
  ASSERT_EQ(::mkfifo(device.c_str(), 0600), 0);
  const int writer = ::open(device.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  Start("\"COM1 Device\"=\"" + (dir / "no-receiver") + "\"\n\"Input Devices\"=\"" + device + "\"\n",
        "Failed To Open Remote Handset On COM1");
  for (int value : {1, 0}) {
    input_event e[2]{};
    e[0].type = EV_KEY;
    e[0].code = KEY_OK;
    e[0].value = value;
    e[1].type = EV_SYN;
    ASSERT_EQ(::write(writer, e, sizeof e), ssize_t(sizeof e));
  }
  EXPECT_TRUE(WaitUntil([&] { return Status.Posted(1, "Mute"); }));
  Stop();
  ::close(writer);
}

// The same handset with MPD_HOST naming a server reached over TCP: the settings file's "MPD Music Folder" decides
// what that server is sent.
TEST_F(LinuxHandsetTest, OverTcpATypedReferenceGoesAsItsPathBelowTheMusicFolderAndAFileOutsideIsTold) {
  TTempDir& dir = Dir;
  const std::string song = dir / "music/Artist - Song.mp3";
  const std::string stray = dir / "elsewhere/Stray.mp3";
  test::MakeMp3(song, 5);
  test::MakeMp3(stray, 3);
  test::TMpdServer server(dir / "remote", test::rMpdNetworkOptions{dir / "music"});
  ::setenv("MPD_HOST", "127.0.0.1", 1);
  ::setenv("MPD_PORT", std::to_string(server.Port()).c_str(), 1);

  TPtyPair pty;
  Entries.AddEntry("Artist - Song.mp3", dir / "music/", ekTrack)->Reference = 10001;
  Entries.AddEntry("Stray.mp3", dir / "elsewhere/", ekTrack)->Reference = 10002;
  Start("\"COM1 Device\"=\"" + pty.SlavePath() + "\"\n\"MPD Music Folder\"=\"" + dir / "music" + "\"\n",
        "Remote Handset On COM1");

  for (uint8_t digit : {0x82, 0x02, 0x02, 0x02, 0x82}) {
    Press(pty, digit);
  }
  EXPECT_TRUE(server.WaitForElapsed(1, 15000));
  EXPECT_EQ(server.Query().Queue, std::vector<std::string>{"Artist - Song.mp3"});

  for (uint8_t digit : {0x82, 0x02, 0x02, 0x02, 0x42}) {
    Press(pty, digit);
  }
  EXPECT_TRUE(WaitUntil([&] { return Status.Posted(0, "Not In MPD Music Folder - " + stray); }));
  EXPECT_EQ(server.Query().Queue, std::vector<std::string>{"Artist - Song.mp3"});
  Stop();
}

}  // namespace
}  // namespace tunorra
