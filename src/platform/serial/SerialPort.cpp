#include "platform/serial/SerialPort.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/settings/SettingsStore.h"
#include "util/UniqueFd.h"

namespace tunorra {
namespace {

bool SpeedFor(int32_t baud, speed_t& speed) {
  struct rSpeed {
    int32_t Baud;
    speed_t Speed;
  };
  static constexpr rSpeed kSpeeds[] = {{1200, B1200},   {2400, B2400},   {4800, B4800},   {9600, B9600},
                                       {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};
  for (const rSpeed& s : kSpeeds) {
    if (s.Baud == baud) {
      speed = s.Speed;
      return true;
    }
  }
  return false;
}

bool Configure(int fd, int32_t baud) {
  speed_t speed = B0;
  termios t{};
  if (!SpeedFor(baud, speed) || ::tcgetattr(fd, &t) != 0) {
    return false;
  }
  ::cfmakeraw(&t);
  t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  // One byte at least, no timer: a read of an empty line then says EAGAIN (the descriptor does not block), so
  // that a read giving 0 bytes can only mean end of file, a hung-up line.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0 || ::tcsetattr(fd, TCSANOW, &t) != 0) {
    return false;
  }
  int lines = TIOCM_DTR | TIOCM_RTS;
  return ::ioctl(fd, TIOCMBIS, &lines) == 0 || errno == ENOTTY;
}

void Release(int fd) {
  (void)::ioctl(fd, TIOCNXCL);
  ::close(fd);
}

}  // namespace

std::string ComDevicePath(const std::string& settingsFile, const std::string& programKey, int32_t portNumber) {
  const std::string number = std::to_string(portNumber);
  TRegistry registry(settingsFile);
  // A value of another type names no device.
  const std::optional<std::string> device = ReadSettingString(registry, programKey, "COM" + number + " Device");
  if (device && !device->empty()) {
    return *device;
  }
  return "/dev/ttyS" + std::to_string(int64_t{portNumber} - 1);
}

TSerialPort::TSerialPort(TComDeviceResolver deviceFor) : DeviceFor_(std::move(deviceFor)) {}

TSerialPort::~TSerialPort() {
  Close();
}

TPortOpen TSerialPort::Open(int32_t portNumber, int32_t baud) noexcept {
  Close();
  Device_ = DeviceFor_(portNumber);
  TUniqueFd fd(::open(Device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    return poCannotOpen;
  }
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd.Get(), TIOCEXCL) != 0) {
    return poCannotOpen;
  }
  if (!Configure(fd.Get(), baud)) {
    Release(fd.Release());
    return poSettingsRefused;
  }
  (void)::tcflush(fd.Get(), TCIOFLUSH);
  Fd_ = fd.Release();
  return poOpened;
}

int32_t TSerialPort::BytesWaiting() noexcept {
  if (Fd_ < 0) {
    return -1;
  }
  int waiting = 0;
  if (::ioctl(Fd_, FIONREAD, &waiting) != 0) {
    return -1;
  }
  return waiting;
}

TLineRead TSerialPort::ReadByte(uint8_t& byte) noexcept {
  if (Fd_ < 0) {
    return lrLost;
  }
  const ssize_t n = ::read(Fd_, &byte, 1);
  if (n == 1) {
    return lrByte;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    return lrNothing;
  }
  return lrLost;
}

void TSerialPort::Close() noexcept {
  if (Fd_ >= 0) {
    Release(Fd_);
    Fd_ = -1;
  }
}

}  // namespace tunorra
