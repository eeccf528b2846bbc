#pragma once

#include <string>

namespace tunorra {

// Asks systemd-logind to power the machine off: org.freedesktop.login1.Manager.PowerOff(false) on
// /org/freedesktop/login1 over the system bus ($DBUS_SYSTEM_BUS_ADDRESS when set). Non-interactive, so no
// prompt appears; the request waits for logind's answer (at most a few seconds) so that it has left the process
// before the process ends. Gives "" when logind took the request, else why not (no system bus, logind's refusal in
// its words), for "Power Off Failed : REASON".
// Window's thread (any thread with a QCoreApplication).
std::string RequestPowerOff();

inline constexpr const char* kPowerOffFailedFormat = "Power Off Failed : %s";

}  // namespace tunorra
