#pragma once

#include <QLockFile>
#include <memory>
#include <string>

namespace tunorra {

// The lock that keeps a second Tunorra from starting: "tunorra.lock" in the runtime folder.
std::string InstanceLockFile();

// Takes the instance lock for the life of the object. A lock left behind by a run that crashed (its process is
// gone) is taken over; a lock held by a running Tunorra is not, however old. When the runtime folder cannot be
// made safe to use (missing and not creatable with mode 0700, or not the user's own), there is no lock to go by
// and the program runs.
//
// Needs no QCoreApplication; call QCoreApplication::setApplicationName first so that the lock names the program.
class TSingleInstance {
 public:
  TSingleInstance();
  // True when another Tunorra holds the lock: this one is to end at once.
  bool AnotherRuns() const { return AnotherRuns_; }

 private:
  std::unique_ptr<QLockFile> Lock_;
  bool AnotherRuns_ = false;
};

}  // namespace tunorra
