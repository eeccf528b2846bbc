#include "wiring/KeySources.h"

#include <cstdio>

#include "handset/WebKeySource.h"
#include "platform/input/InputSource.h"
#include "platform/lirc/LircSource.h"

namespace tunorra {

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
