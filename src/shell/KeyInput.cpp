#include "shell/KeyInput.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace tunorra {

TWakeUp::TWakeUp() : Fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void TWakeUp::Signal() {
  if (Fd_) {
    const uint64_t one = 1;
    (void)!::write(Fd_.Get(), &one, sizeof one);  // fails only when the counter is full, which wakes the waiter as well
  }
}

void TWakeUp::Clear() {
  if (Fd_) {
    uint64_t count = 0;
    (void)!::read(Fd_.Get(), &count, sizeof count);  // EAGAIN when there was no signal
  }
}

TKeyInbox::TKeyInbox() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    ReadFd_.Reset(fds[0]);
    WriteFd_.Reset(fds[1]);
  }
}

void TKeyInbox::Post(rKeyInput key) {
  std::lock_guard lock(Mutex_);
  if (Keys_.size() >= kMaxWaiting) {
    return;
  }
  const bool wasEmpty = Keys_.empty();
  Keys_.push_back(key);
  if (wasEmpty && WriteFd_) {
    const char wake = 1;
    (void)!::write(WriteFd_.Get(), &wake, 1);  // a full pipe already wakes the reader
  }
}

std::deque<rKeyInput> TKeyInbox::Take() {
  std::lock_guard lock(Mutex_);
  if (Keys_.empty()) {
    return {};
  }
  if (ReadFd_) {
    char drain[64];
    while (::read(ReadFd_.Get(), drain, sizeof drain) > 0) {
    }
  }
  return std::exchange(Keys_, {});
}

}  // namespace tunorra
