#include "wiring/LinuxHandset.h"

#include <cstdio>

#include "handset/ThreadControl.h"
#include "platform/files/PosixFileSearch.h"
#include "platform/files/XdgPaths.h"
#include "platform/mpd/MpdInstance.h"
#include "platform/mpd/MpdPlayerLink.h"
#include "platform/serial/SerialPort.h"
#include "platform/settings/SettingsFile.h"
#include "wiring/KeySources.h"

namespace tunorra {

std::string ComDeviceSetting(const std::string& settingsFile, int32_t portNumber) {
  const TComDevices devices = LoadComDevices(settingsFile);
  return portNumber >= 1 && portNumber <= int32_t(devices.size()) ? devices[size_t(portNumber - 1)] : "";
}

namespace {

std::string MpdOutput(const rSettings& settings) {
  if (!settings.MpdOutput) {
    return "";  // not a text: MPD finds an output itself
  }
  const TResult<std::string> output = CheckMpdOutput(*settings.MpdOutput);
  if (!output) {
    std::fprintf(stderr, "tunorra: %s\n", output.Error().c_str());
  }
  return output.ValueOr("");
}

class TLinuxHandset final : public THandsetThread {
 public:
  TLinuxHandset(const rShellContext& shell, rLinuxHandsetOptions options, std::string settingsFile,
                const rSettings& settings, const rMpdAddress& address)
      : Port_([settingsFile](int32_t port) { return ComDevicePath(ComDeviceSetting(settingsFile, port), port); }),
        Instance_(DefaultMpdInstanceOptions(MpdOutput(settings)), address.IsPrivate),
        Link_(address, &Instance_, {.MusicFolder = settings.MpdMusicFolder, .Status = &shell.Status}),
        Keys_(options.KeySettings ? *options.KeySettings : settings.KeySources, shell.Keys, shell.WebKeys),
        Thread_(rHandsetContext{.State = shell.State,
                                .EntryList = shell.EntryList,
                                .Status = shell.Status,
                                .Mixer = shell.Mixer,
                                .Line = Port_,
                                .Player = Link_,
                                .Launcher = Instance_,
                                .Clock = SteadyClock(),
                                .PlayClock = SteadyClock(),
                                .BringToFront = std::move(options.BringToFront),
                                .PlayReference = {},
                                .Files = Files_,
                                .Sources = Keys_.Sources(),
                                .PortHint = shell.PortHint}) {
    // Which MPD the keys work, the user's or Tunorra's own, is said once, before the first play.
    shell.Status.SetStatus(1, PlayerText(address), kPlayStatusTicks);
  }

  void Start() override { Thread_.Start(); }
  void Terminate() override { Thread_.Terminate(); }
  void WaitFor() override { Thread_.WaitFor(); }

 private:
  // Declared before the thread, so that they are destroyed after it has been awaited.
  TSerialPort Port_;
  TMpdInstance Instance_;
  TMpdPlayerLink Link_;
  TKeySources Keys_;
  TPosixFileSearch Files_{0};  // lists each folder at its Find: a play lists one or two
  TThreadControl Thread_;
};

}  // namespace

std::unique_ptr<THandsetThread> MakeLinuxHandsetThread(const rShellContext& shell, rLinuxHandsetOptions options) {
  std::string settingsFile = options.SettingsFile.empty() ? DefaultSettingsFile() : options.SettingsFile;
  const rSettings settings = options.Settings ? *options.Settings : LoadSettings(settingsFile, DefaultReferenceFile());
  return std::make_unique<TLinuxHandset>(shell, std::move(options), std::move(settingsFile), settings,
                                         MpdAddressFromEnvironment());
}

}  // namespace tunorra
