#include "util/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "util/AtomicFile.h"

namespace tunorra {

TFileLock::~TFileLock() {
  Unlock();
}

std::string TFileLock::LockPathOf(const std::string& file) {
  return ResolveSaveTarget(file).ValueOr(file) + ".lock";
}

TStatus TFileLock::Lock(const std::string& file, int32_t waitMs) {
  Unlock();
  const std::string lockPath = LockPathOf(file);
  auto fail = [&](const std::string& reason) {
    Unlock();
    return Fail("cannot lock " + file + ": " + reason);
  };
  // Read-only is enough for flock, so users who share a library folder share the lock file one of them made.
  // O_NONBLOCK and the type check: whatever stands at the lock's name must not hang us in the open.
  Fd_ = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666);
  if (Fd_ < 0) {
    return fail(std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(Fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail(lockPath + " is not a regular file");
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (::flock(Fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) {
      continue;
    }
    if (errno != EWOULDBLOCK) {
      return fail(std::strerror(errno));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      char waited[32];
      std::snprintf(waited, sizeof waited, "%.1f", waitMs / 1000.0);
      return fail(lockPath + " is held by another program (waited " + waited + " s)");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

void TFileLock::Unlock() {
  if (Fd_ >= 0) {
    ::close(Fd_);  // closing the only descriptor of the open file releases its flock
    Fd_ = -1;
  }
}

}  // namespace tunorra
