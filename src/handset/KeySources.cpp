#include "handset/KeySources.h"

#include <cstdio>

#include "handset/WebKeySource.h"
#include "platform/files/XdgPaths.h"
#include "platform/input/InputSource.h"
#include "platform/lirc/LircSource.h"
#include "shell/Settings.h"

namespace tunorra {

rKeySourceSettings ReadKeySourceSettings(TRegistry& registry) {
  rKeySourceSettings s;
  s.KeyMapFile = ConfigHome() + "/tunorra/keymap";
  s.LircSocket = ReadSettingString(registry, kProgramKey, "LIRC Socket").value_or(s.LircSocket);
  const std::string devices = ReadSettingString(registry, kProgramKey, "Input Devices").value_or("");
  if (!devices.empty()) {
    s.InputDevices = devices;
  }
  // Missing or not a dword: no grab.
  s.GrabInput = ReadSettingInteger(registry, kProgramKey, "Grab Input") == 1;
  return s;
}

TKeySources::TKeySources(const rKeySourceSettings& settings, TKeyInbox* windowKeys, TKeyInbox* webKeys) {
  std::vector<std::string> errors;
  if (!settings.KeyMapFile.empty()) {
    Keys_ = LoadKeyMap(settings.KeyMapFile, errors);
  }
  for (const std::string& e : errors) {
    std::fprintf(stderr, "tunorra: %s\n", e.c_str());
  }
  Owned_.push_back(std::make_unique<TLircSource>(LircSocketPath(settings.LircSocket), Keys_));
  Owned_.push_back(std::make_unique<TInputSource>(
      rInputOptions{.Devices = settings.InputDevices, .Grab = settings.GrabInput}, Keys_));
  if (windowKeys != nullptr) {
    Owned_.push_back(std::make_unique<TInboxKeySource>(*windowKeys));
  }
  if (webKeys != nullptr) {
    Owned_.push_back(std::make_unique<TWebKeySource>(*webKeys));
  }
}

std::vector<TKeySource*> TKeySources::Sources() const {
  std::vector<TKeySource*> sources;
  for (const auto& s : Owned_) {
    sources.push_back(s.get());
  }
  return sources;
}

}  // namespace tunorra
