#include "shell/KeyInput.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace tunorra {

TWakeUp::TWakeUp() : Fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TWakeUp::~TWakeUp() {
  if (Fd_ >= 0) {
    ::close(Fd_);
  }
}

void TWakeUp::Signal() {
  if (Fd_ >= 0) {
    const uint64_t one = 1;
    (void)!::write(Fd_, &one, sizeof one);  // fails only when the counter is full, which wakes the waiter as well
  }
}

void TWakeUp::Clear() {
  if (Fd_ >= 0) {
    uint64_t count = 0;
    (void)!::read(Fd_, &count, sizeof count);  // EAGAIN when there was no signal
  }
}

TKeyInbox::TKeyInbox() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    ReadFd_ = fds[0];
    WriteFd_ = fds[1];
  }
}

TKeyInbox::~TKeyInbox() {
  if (ReadFd_ >= 0) {
    ::close(ReadFd_);
    ::close(WriteFd_);
  }
}

void TKeyInbox::Post(rKeyInput key) {
  std::lock_guard lock(Mutex_);
  if (Keys_.size() >= kMaxWaiting) {
    return;
  }
  const bool wasEmpty = Keys_.empty();
  Keys_.push_back(key);
  if (wasEmpty && WriteFd_ >= 0) {
    const char wake = 1;
    (void)!::write(WriteFd_, &wake, 1);  // a full pipe already wakes the reader
  }
}

std::deque<rKeyInput> TKeyInbox::Take() {
  std::lock_guard lock(Mutex_);
  if (Keys_.empty()) {
    return {};
  }
  if (ReadFd_ >= 0) {
    char drain[64];
    while (::read(ReadFd_, drain, sizeof drain) > 0) {
    }
  }
  return std::exchange(Keys_, {});
}

}  // namespace tunorra
