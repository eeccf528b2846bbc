#pragma once

#include <cstdint>
#include <string>

#include "util/Result.h"

namespace tunorra {

// An exclusive advisory lock (flock) that writers of one file take on `NAME.lock` beside it, so that two programs
// that each load, merge and save the file do so one after the other. Readers need none: the file is only ever
// replaced whole (WriteFileAtomically). When the file is a symbolic link the lock lies beside the file it leads
// to, so every name of one file shares one lock. The lock file stays behind; removing it would let a third
// writer lock a new file while the second still waits on the old one.
//
// One object serves one thread; the lock is released when the object is destroyed.
class TFileLock {
 public:
  TFileLock() = default;
  ~TFileLock();
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

  // Takes the lock of `file`, waiting up to `waitMs` milliseconds while another holds it. A one-line reason naming
  // `file` when the lock file cannot be made or the wait ran out.
  TStatus Lock(const std::string& file, int32_t waitMs);
  void Unlock();
  bool Held() const { return Fd_ >= 0; }

  // The lock file of `file`.
  static std::string LockPathOf(const std::string& file);

 private:
  int Fd_ = -1;
};

}  // namespace tunorra
