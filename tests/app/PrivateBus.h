#pragma once

#include <sys/types.h>

#include <string>

namespace tunorra::test {

// A dbus-daemon of the test's own in a temporary folder, with a stand-in for logind on it, and
// DBUS_SYSTEM_BUS_ADDRESS (and DBUS_SESSION_BUS_ADDRESS) pointing at it for this process and every child it
// starts: a power-off request from a test reaches the stand-in and nothing else. Both processes are ended by
// their ids when the object goes. Start() aborts the test program when the bus cannot be set up, so that no
// test ever runs against the machine's own bus.
class TPrivateBus {
 public:
  TPrivateBus() = default;
  ~TPrivateBus();
  TPrivateBus(const TPrivateBus&) = delete;
  TPrivateBus& operator=(const TPrivateBus&) = delete;

  void Start(const std::string& standInBinary);
  const std::string& Address() const { return Address_; }
  // The bus's temporary folder (mode 0700).
  const std::string& Dir() const { return Dir_; }
  // Where the stand-in notes each PowerOff call, one line per call.
  const std::string& PowerOffLog() const { return Log_; }

 private:
  std::string Dir_;
  std::string Address_;
  std::string Log_;
  pid_t Daemon_ = -1;
  pid_t StandIn_ = -1;
};

// The bus of this test program (started by its main).
TPrivateBus& ThePrivateBus();

}  // namespace tunorra::test
