#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/HandsetThread.h"

namespace tunorra {

struct rLinuxHandsetOptions {
  // The settings store that names the COM devices ("COM<n> Device") and MPD's audio output ("MPD Output");
  // empty for the default file.
  std::string SettingsFile;
  // Brings the window to the front after a play; called on the handset thread, so it must queue the work on the
  // window's thread without waiting. Empty for none.
  std::function<void()> BringToFront;
};

// The handset thread of the window on Linux: TThreadControl over the termios serial port and the MPD player link
// (the server MPD_HOST/MPD_PORT name, else Tunorra's private instance, launched on the first play and ended by
// ClosePlayer), with the steady clocks. The object owns those parts; the thread is stopped and awaited before
// they go. Reads "MPD Output" and "MPD Music Folder" once, here, on the calling thread (the window's, at its first
// tick).
std::unique_ptr<THandsetThread> MakeLinuxHandsetThread(const rShellContext& shell, rLinuxHandsetOptions options = {});

}  // namespace tunorra
