#include "platform/serial/SerialPort.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "util/Format.h"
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

// The device's name in /dev, links (a by-id name) followed.
std::string KernelName(const std::string& device) {
  char real[PATH_MAX];
  const std::string path = ::realpath(device.c_str(), real) != nullptr ? std::string(real) : device;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsConsole(const rSerialPortPlaces& places, const std::string& name) {
  std::string word;
  std::ifstream active(places.ConsoleActive);
  while (active >> word) {
    if (word == name) {
      return true;
    }
  }
  std::ifstream consoles(places.Consoles);
  std::string line;
  while (std::getline(consoles, line)) {
    std::istringstream first(line);
    if (first >> word && word == name) {
      return true;
    }
  }
  return false;
}

// The pid a lock file names: ten characters of ASCII, as uucp and minicom write it; 0 when it names none.
pid_t LockHolder(const std::string& file) {
  std::ifstream in(file);
  long pid = 0;
  if (!(in >> pid) || pid <= 0 || pid > INT32_MAX) {
    return 0;
  }
  return static_cast<pid_t>(pid);
}

bool Alive(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

void Release(int fd) {
  (void)::ioctl(fd, TIOCNXCL);
  ::close(fd);
}

}  // namespace

std::string ComDevicePath(const std::string& named, int32_t portNumber) {
  if (!named.empty()) {
    return named;
  }
  return "/dev/ttyS" + std::to_string(int64_t{portNumber} - 1);
}

std::string DeviceGroup(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return "";
  }
  group g{};
  group* found = nullptr;
  char buffer[4096];
  if (::getgrgid_r(st.st_gid, &g, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    return found->gr_name;
  }
  return std::to_string(st.st_gid);
}

TSerialPort::TSerialPort(TComDeviceResolver deviceFor, rSerialPortPlaces places)
    : DeviceFor_(std::move(deviceFor)), Places_(std::move(places)) {}

TStatus TSerialPort::TakeLock(int32_t portNumber, const std::string& name) {
  if (IsConsole(Places_, name)) {
    // Set raw at 9600 baud, the machine's console would be lost to its owner.
    return Fail(FormatText(kSystemConsoleFormat, portNumber, Device_.c_str()));
  }
  if (Places_.LockFolder.empty()) {
    return {};
  }
  const std::string file = Places_.LockFolder + "/LCK.." + name;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      char text[16];
      const int n = std::snprintf(text, sizeof text, "%10d\n", int(::getpid()));
      const bool written = ::write(fd, text, size_t(n)) == n;
      ::close(fd);
      if (written) {
        LockFile_ = file;
      } else {
        ::unlink(file.c_str());
      }
      return {};
    }
    if (errno != EEXIST) {
      return {};  // a lock folder we may not write (no such folder, not root): the other checks still hold
    }
    const pid_t holder = LockHolder(file);
    if (holder > 0 && holder != ::getpid() && Alive(holder)) {
      return Fail(FormatText(kInUseByFormat, portNumber, int(holder)));
    }
    if (holder > 0 && holder == ::getpid()) {
      return {};  // ours from before
    }
    ::unlink(file.c_str());  // its process is gone: stale
  }
  return {};
}

void TSerialPort::DropLock() {
  if (!LockFile_.empty()) {
    if (LockHolder(LockFile_) == ::getpid()) {
      ::unlink(LockFile_.c_str());
    }
    LockFile_.clear();
  }
}

TSerialPort::~TSerialPort() {
  Close();
}

TPortOpen TSerialPort::Open(int32_t portNumber, int32_t baud) noexcept {
  Close();
  Failure_.clear();
  Device_ = DeviceFor_(portNumber);
  if (const TStatus locked = TakeLock(portNumber, KernelName(Device_)); !locked) {
    Failure_ = locked.Error();
    return poCannotOpen;
  }
  TUniqueFd fd(::open(Device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == EACCES || errno == EPERM) {
      const std::string group = DeviceGroup(Device_);
      Failure_ = FormatText(kPermissionFormat, group.empty() ? "dialout" : group.c_str());
    } else if (errno == EBUSY) {
      Failure_ = FormatText(kInUseFormat, portNumber);  // held with TIOCEXCL by another program
    }
    DropLock();
    return poCannotOpen;
  }
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd.Get(), TIOCEXCL) != 0) {
    Failure_ = FormatText(kInUseFormat, portNumber);
    DropLock();
    return poCannotOpen;
  }
  if (!Configure(fd.Get(), baud)) {
    Release(fd.Release());
    DropLock();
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
  DropLock();
}

}  // namespace tunorra
