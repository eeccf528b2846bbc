#include "handset/LinuxHandset.h"

#include <cstdio>

#include "handset/KeySources.h"
#include "handset/ThreadControl.h"
#include "platform/mpd/MpdInstance.h"
#include "platform/mpd/MpdPlayerLink.h"
#include "platform/serial/SerialPort.h"
#include "platform/settings/SettingsStore.h"
#include "shell/Settings.h"

namespace tunorra {
namespace {

rKeySourceSettings KeySourceSettings(const std::string& settingsFile) {
  TRegistry registry(settingsFile);
  return ReadKeySourceSettings(registry);
}

std::string MpdOutput(const std::string& settingsFile) {
  TRegistry registry(settingsFile);
  const std::optional<std::string> setting = ReadSettingString(registry, kProgramKey, kMpdOutputSetting);
  if (!setting) {
    return "";  // not a text: MPD finds an output itself
  }
  std::string error;
  std::string output = CheckMpdOutput(*setting, error);
  if (!error.empty()) {
    std::fprintf(stderr, "tunorra: %s\n", error.c_str());
  }
  return output;
}

std::string MpdMusicFolder(const std::string& settingsFile) {
  TRegistry registry(settingsFile);
  return ReadSettingString(registry, kProgramKey, kMpdMusicFolderSetting).value_or("");  // not a text: not set
}

class TLinuxHandset final : public THandsetThread {
 public:
  TLinuxHandset(const rShellContext& shell, rLinuxHandsetOptions options, std::string settingsFile,
                const rMpdAddress& address)
      : Port_([settingsFile](int32_t port) { return ComDevicePath(settingsFile, kProgramKey, port); }),
        Instance_(DefaultMpdInstanceOptions(MpdOutput(settingsFile)), address.IsPrivate),
        Link_(address, &Instance_, {.MusicFolder = MpdMusicFolder(settingsFile), .Status = &shell.Status}),
        Keys_(options.KeySettings ? *options.KeySettings : KeySourceSettings(settingsFile), shell.Keys, shell.WebKeys),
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
  TThreadControl Thread_;
};

}  // namespace

std::unique_ptr<THandsetThread> MakeLinuxHandsetThread(const rShellContext& shell, rLinuxHandsetOptions options) {
  std::string settingsFile = options.SettingsFile.empty() ? DefaultSettingsFile() : options.SettingsFile;
  return std::make_unique<TLinuxHandset>(shell, std::move(options), std::move(settingsFile),
                                         MpdAddressFromEnvironment());
}

}  // namespace tunorra
