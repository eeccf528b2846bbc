#pragma once

#include <memory>
#include <string>
#include <vector>

#include "handset/KeyNames.h"
#include "handset/KeySource.h"
#include "shell/Settings.h"

namespace tunorra {

// The key sources of the program, built in one place for the window, its handset and the tests: the user's key
// map (bad lines reported on standard error), the LIRC client, the kernel input devices and, when given, the
// window's keyboard and the web remote's keys. They live as long as this object.
class TKeySources {
 public:
  TKeySources(const rKeySourceSettings& settings, TKeyInbox* windowKeys, TKeyInbox* webKeys = nullptr);
  TKeySources(const TKeySources&) = delete;
  TKeySources& operator=(const TKeySources&) = delete;

  const TKeyMap& KeyMap() const { return Keys_; }
  // For the handset thread's context.
  std::vector<TKeySource*> Sources() const;

 private:
  TKeyMap Keys_;
  std::vector<std::unique_ptr<TKeySource>> Owned_;
};

}  // namespace tunorra
