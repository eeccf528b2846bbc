#pragma once

#include <unistd.h>

#include <utility>

namespace tunorra {

// Owns one file descriptor, so that every early return of an error path closes it.
class TUniqueFd {
 public:
  TUniqueFd() noexcept = default;
  explicit TUniqueFd(int fd) noexcept : Fd_(fd) {}
  ~TUniqueFd() { Reset(); }
  TUniqueFd(TUniqueFd&& other) noexcept : Fd_(other.Release()) {}
  TUniqueFd& operator=(TUniqueFd&& other) noexcept {
    if (this != &other) {
      Reset(other.Release());
    }
    return *this;
  }
  TUniqueFd(const TUniqueFd&) = delete;
  TUniqueFd& operator=(const TUniqueFd&) = delete;

  int Get() const noexcept { return Fd_; }
  bool Valid() const noexcept { return Fd_ >= 0; }
  explicit operator bool() const noexcept { return Valid(); }

  // Hands the descriptor to the caller, who closes it from now on.
  int Release() noexcept { return std::exchange(Fd_, -1); }

  void Reset(int fd = -1) noexcept {
    const int old = std::exchange(Fd_, fd);
    if (old >= 0) {
      ::close(old);
    }
  }

 private:
  int Fd_ = -1;
};

}  // namespace tunorra
