#pragma once

namespace tunorra {

// Asks systemd-logind to power the machine off: org.freedesktop.login1.Manager.PowerOff(false) on
// /org/freedesktop/login1 over the system bus ($DBUS_SYSTEM_BUS_ADDRESS when set). Non-interactive, so no
// prompt appears; the request waits for logind's answer (at most a few seconds) so that it has left the process
// before the process ends, and the answer is ignored: a refusal, or no bus at all, changes nothing.
// Window's thread (any thread with a QCoreApplication).
void RequestPowerOff();

}  // namespace tunorra
