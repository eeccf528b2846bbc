#include "app/SingleInstance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/XdgPaths.h"

namespace tunorra {
namespace {

// The runtime folder exists, is a folder of this user's and no one else may write to it.
bool UsableRuntimeDir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return false;
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    return false;
  }
  return (st.st_mode & 0022) == 0;
}

}  // namespace

std::string InstanceLockFile() {
  return RuntimeDir() + "/tunorra.lock";
}

TSingleInstance::TSingleInstance() {
  if (!UsableRuntimeDir(RuntimeDir())) {
    return;
  }
  Lock_ = std::make_unique<QLockFile>(QString::fromStdString(InstanceLockFile()));
  Lock_->setStaleLockTime(0);  // only a lock whose process is gone is stale, never one merely old
  if (!Lock_->tryLock(0)) {
    AnotherRuns_ = Lock_->error() == QLockFile::LockFailedError;
  }
}

}  // namespace tunorra
