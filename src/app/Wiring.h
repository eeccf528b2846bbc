#pragma once

#include <memory>
#include <string>

#include "shell/Settings.h"
#include "web/WebRemote.h"

namespace tunorra {

// The web remote of the window and of the headless mode, made in one place from the settings value: on the
// address, port and host names of `settings`, its paired devices and its control socket beside `settingsFile`,
// showing what the MPD of the environment plays. Null when "Web Remote" is off. Not started: the caller starts it
// and says in its own way when the port cannot be had. The thread of the caller's event loop.
std::unique_ptr<TWebRemote> MakeWebRemote(const rWebSettings& settings, const std::string& settingsFile,
                                          rWebRemoteContext context);

}  // namespace tunorra
