#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "handset/KeySources.h"
#include "shell/HandsetThread.h"

namespace tunorra {

struct rLinuxHandsetOptions {
  // The settings store that names the COM devices ("COM<n> Device") and MPD's audio output ("MPD Output");
  // empty for the default file.
  std::string SettingsFile;
  // Brings the window to the front after a play; called on the handset thread, so it must queue the work on the
  // window's thread without waiting. Empty for none.
  std::function<void()> BringToFront;
  // The key sources' settings; empty to read them from the settings store.
  std::optional<rKeySourceSettings> KeySettings = std::nullopt;
};

// The handset thread of the window on Linux, the program's composition root for its keys and its player:
// TThreadControl over the termios serial port, the key sources (LIRC, kernel input devices, the window's
// keyboard when the shell context has one, all with the user's key map) and the MPD player link (the server
// MPD_HOST/MPD_PORT name, else a user's MPD at its usual place, else Tunorra's private instance, launched on the
// first play and ended by ClosePlayer; PlayerText says on panel 1 which),
// with the steady clocks. The object owns those parts; the thread is stopped and awaited before they go. Reads
// "MPD Output", "MPD Music Folder" and the key sources' settings once, here, on the calling thread (the window's, at
// its first tick).
std::unique_ptr<THandsetThread> MakeLinuxHandsetThread(const rShellContext& shell, rLinuxHandsetOptions options = {});

}  // namespace tunorra
