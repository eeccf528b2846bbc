#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "handset/SerialLine.h"
#include "util/Result.h"

namespace tunorra {

// The device of COM`portNumber`: `named` (the port's "COM<n> Device" setting) when it is not empty, else
// /dev/ttyS<n-1>.
std::string ComDevicePath(const std::string& named, int32_t portNumber);

// Gives the device path for a port number.
using TComDeviceResolver = std::function<std::string(int32_t portNumber)>;

// Where the system tells which ports are not the handset's to take.
struct rSerialPortPlaces {
  // The kernel's consoles: blank-separated names (tty0 ttyS0), and one console a line, its name first.
  std::string ConsoleActive = "/sys/class/tty/console/active";
  std::string Consoles = "/proc/consoles";
  // The lock files serial programs share (LCK..ttyS0, the holder's pid in ten characters); "" for none.
  std::string LockFolder = "/run/lock";
};

// Texts of a port that is not opened.
inline constexpr const char* kSystemConsoleFormat = "COM%d Is The System Console - %s";
inline constexpr const char* kInUseByFormat = "COM%d In Use By PID %d";
inline constexpr const char* kInUseFormat = "COM%d In Use By Another Program";
inline constexpr const char* kPermissionFormat = "Permission Denied - Join Group %s";

// The group that may open `path` (its owning group's name, or its number when it has none); "" when it cannot be
// read.
std::string DeviceGroup(const std::string& path);

// The handset's serial line over termios.
//
// Ports that are another's are left alone: a device that is (or links to) one of the kernel's consoles is never
// opened; a lock file of a live process in LockFolder, or a device another program holds with TIOCEXCL (EBUSY) or
// flock, is left to it; a stale lock file (its process gone) is removed. While the port is held its lock file
// names this process, and goes with Close. OpenFailure then says why on panel 0.
//
// Open resolves the port's device and opens it O_RDWR | O_NOCTTY | O_NONBLOCK; takes it exclusively with
// flock(LOCK_EX | LOCK_NB) and TIOCEXCL (flock excludes every other open that asks for it, root's included;
// TIOCEXCL keeps out opens of other users' programs that do not); sets it raw (cfmakeraw) at the baud given with
// 8N1, the receiver and CLOCAL on, and no hardware or software flow control; raises DTR and RTS (TIOCMBIS; a
// pseudo-terminal has no modem lines and refuses with ENOTTY, which is let pass); and flushes both directions.
// A device that cannot be opened, locked or made exclusive gives poCannotOpen; refused line settings or modem
// lines give poSettingsRefused. Either way the device is released again.
//
// BytesWaiting is FIONREAD; ReadByte is a one-byte read that never waits. A hung-up line (a receiver unplugged,
// the far side of a pseudo-terminal closed) makes FIONREAD fail and a read give end of file or EIO: both report
// the line lost. Close clears TIOCEXCL and closes the descriptor, which also releases the lock.
//
// Threads: one thread at a time. Never throws; errors are the results above.
class TSerialPort final : public TSerialLine {
 public:
  explicit TSerialPort(TComDeviceResolver deviceFor, rSerialPortPlaces places = {});
  ~TSerialPort() override;
  TSerialPort(const TSerialPort&) = delete;
  TSerialPort& operator=(const TSerialPort&) = delete;

  TPortOpen Open(int32_t portNumber, int32_t baud) noexcept override;
  int32_t BytesWaiting() noexcept override;
  TLineRead ReadByte(uint8_t& byte) noexcept override;
  void Close() noexcept override;
  std::string DeviceName() const noexcept override { return Device_; }
  std::string OpenFailure() const noexcept override { return Failure_; }
  int WaitFd() const noexcept override { return Fd_; }

  bool IsOpen() const { return Fd_ >= 0; }
  // The device of the last Open, for messages of a driver program.
  const std::string& Device() const { return Device_; }

 private:
  // The panel text when the device is a console or another's lock file names it; else takes the lock.
  TStatus TakeLock(int32_t portNumber, const std::string& name);
  void DropLock();

  TComDeviceResolver DeviceFor_;
  rSerialPortPlaces Places_;
  std::string Device_;
  std::string Failure_;
  std::string LockFile_;  // ours while the port is held
  int Fd_ = -1;
};

}  // namespace tunorra
