// A driver for a real receiver: runs the handset thread on a serial port, with the program's other remotes (LIRC,
// input devices, as the settings file sets them up) and a player that only prints what it is told, and prints
// every status text, so that each key of each remote can be tried by hand.
//   tunorra-handset-monitor [COM1..COM4 | /dev/DEVICE] [--settings FILE] [--run-settings HEX]
// COMn resolves as the program does ("COMn Device" in the settings file, else /dev/ttyS(n-1)). Ctrl-C ends it,
// after which the player is told to close and the port is closed, as at the window's close.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "handset/ThreadControl.h"
#include "platform/files/PosixFileSearch.h"
#include "platform/files/XdgPaths.h"
#include "platform/serial/SerialPort.h"
#include "platform/settings/SettingsFile.h"
#include "wiring/KeySources.h"
#include "wiring/LinuxHandset.h"

namespace {

using namespace tunorra;

volatile std::sig_atomic_t Interrupted = 0;

void OnInterrupt(int) {
  Interrupted = 1;
}

std::mutex OutputMutex;

void Say(const char* what, const std::string& detail = "") {
  std::lock_guard<std::mutex> lock(OutputMutex);
  std::printf("%s%s%s\n", what, detail.empty() ? "" : " ", detail.c_str());
  std::fflush(stdout);
}

class TPrintingStatus final : public TStatusSink {
 public:
  void SetStatus(int32_t panel, const std::string& text, int32_t duration) override {
    Say(("panel " + std::to_string(panel) + " (" + std::to_string(duration) + "):").c_str(), text);
  }
};

// Answers as a stopped player that is always there, so that every key reaches its operation.
class TPrintingPlayer final : public TIdlePlayer {
 public:
  void Play() override { Say("player: Play"); }
  void Stop() override { Say("player: Stop"); }
  void FadeStop() override { Say("player: FadeStop"); }
  void Pause() override { Say("player: Pause"); }
  void NextTrack() override { Say("player: NextTrack"); }
  void PreviousTrack() override { Say("player: PreviousTrack"); }
  void WindForward() override { Say("player: WindForward"); }
  void WindBack() override { Say("player: WindBack"); }
  void VolumeUp() override { Say("player: VolumeUp"); }
  void VolumeDown() override { Say("player: VolumeDown"); }
  void ClosePlayer() override { Say("player: ClosePlayer"); }
};

int Usage() {
  std::fprintf(stderr,
               "usage: tunorra-handset-monitor [COM1..COM4 | /dev/DEVICE] [--settings FILE] "
               "[--run-settings HEX]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string port = "COM1";
  std::string settingsFile = DefaultSettingsFile();
  int32_t runSettings = 0x0FFFF7FF;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--settings" && i + 1 < argc) {
      settingsFile = argv[++i];
    } else if (arg == "--run-settings" && i + 1 < argc) {
      runSettings = static_cast<int32_t>(std::strtoul(argv[++i], nullptr, 16));
    } else if (arg.rfind("--", 0) == 0) {
      return Usage();
    } else {
      port = arg;
    }
  }

  TShellState state;
  state.RunSettings = runSettings;
  state.OverrideCode = 52525;
  std::string device;
  if (port.size() == 4 && port.compare(0, 3, "COM") == 0 && port[3] >= '1' && port[3] <= '4') {
    state.ComPort = port[3] - '0';
  } else if (port.rfind("/", 0) == 0) {
    state.ComPort = 1;
    device = port;
  } else {
    return Usage();
  }
  TSerialPort line(
      [&](int32_t n) { return device.empty() ? ComDevicePath(ComDeviceSetting(settingsFile, n), n) : device; });

  TKeySources remotes(LoadSettings(settingsFile, DefaultReferenceFile()).KeySources, nullptr);
  TLists entries;
  TPrintingStatus status;
  TNoVolume mixer;
  TPrintingPlayer player;
  TNoLauncher launcher;
  TPosixFileSearch files(0);
  TThreadControl thread(
      rHandsetContext{.State = state,
                      .EntryList = entries,
                      .Status = status,
                      .Mixer = mixer,
                      .Line = line,
                      .Player = player,
                      .Launcher = launcher,
                      .Clock = SteadyClock(),
                      .PlayClock = SteadyClock(),
                      .BringToFront = {},
                      .PlayReference = [](int32_t reference) { Say("PlayReference", std::to_string(reference)); },
                      .Files = files,
                      .Sources = remotes.Sources(),
                      .PortHint = {}});

  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  state.PortChanged = kFlagTrue;
  thread.Start();
  while (Interrupted == 0 && !IsSet(state.CloseRequested) && !IsSet(state.ShutdownRequested)) {
    SteadyClock().Sleep(100);
  }
  if (IsSet(state.ShutdownRequested)) {
    Say("Power held: the program would now close and shut the system down");
  } else if (IsSet(state.CloseRequested)) {
    Say("Power held: the program would now close");
  }
  thread.Terminate();
  thread.WaitFor();
  Say("device:", line.Device());
  return 0;
}
