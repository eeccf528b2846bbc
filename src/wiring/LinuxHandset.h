#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/HandsetThread.h"
#include "wiring/KeySources.h"

namespace tunorra {

struct rLinuxHandsetOptions {
  // The settings file: "COM<n> Device" is read from it at each open of a port, and the settings value below when
  // none is given. Empty for the default file.
  std::string SettingsFile;
  // Brings the window to the front after a play; called on the handset thread, so it must queue the work on the
  // window's thread without waiting. Empty for none.
  std::function<void()> BringToFront;
  // The key sources' settings; empty to take those of the settings value.
  std::optional<rKeySourceSettings> KeySettings = std::nullopt;
  // The settings value the program read at start (the key sources', "MPD Output", "MPD Music Folder"); empty to
  // read it from SettingsFile, once, here.
  std::optional<rSettings> Settings = std::nullopt;
};

// The "COM<n> Device" setting of `settingsFile` for port `portNumber`, read now, so that a device named by hand
// while the program runs is taken at the next open; "" when there is none. Any thread.
std::string ComDeviceSetting(const std::string& settingsFile, int32_t portNumber);

// The handset thread of the window on Linux, the program's composition root for its keys and its player:
// TThreadControl over the termios serial port, the key sources (LIRC, kernel input devices, the window's
// keyboard when the shell context has one, all with the user's key map) and the MPD player link (the server
// MPD_HOST/MPD_PORT name, else a user's MPD at its usual place, else Tunorra's private instance, launched on the
// first play and ended by ClosePlayer; PlayerText says on panel 1 which),
// with the steady clocks. The object owns those parts; the thread is stopped and awaited before they go. Takes
// "MPD Output", "MPD Music Folder" and the key sources' settings from the settings value, on the calling thread
// (the window's, at its first tick).
std::unique_ptr<THandsetThread> MakeLinuxHandsetThread(const rShellContext& shell, rLinuxHandsetOptions options = {});

}  // namespace tunorra
