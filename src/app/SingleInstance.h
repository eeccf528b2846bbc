#pragma once

#include <QLockFile>
#include <QObject>
#include <memory>
#include <string>

class QLocalServer;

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
  // True when this one holds the lock (and so may listen for a second start beside it).
  bool HoldsLock() const { return Lock_ != nullptr && Lock_->isLocked(); }

 private:
  std::unique_ptr<QLockFile> Lock_;
  bool AnotherRuns_ = false;
};

// The socket beside the lock on which the running Tunorra hears a second start: "tunorra.socket".
std::string InstanceSocketFile();

// What a second start says on that socket.
inline constexpr const char* kRaiseRequest = "raise\n";

// The running Tunorra's ear for a second start: a local socket beside the lock, open to this user only, on which
// a "raise" line emits RaiseRequested. Anything else a peer sends is ignored and its connection closed; a peer
// that says nothing is dropped after a second. Listen only while holding the instance lock (a socket left by a
// crashed run is then removed safely). Window's thread only.
class TInstanceServer : public QObject {
  Q_OBJECT
 public:
  explicit TInstanceServer(QObject* parent = nullptr);
  ~TInstanceServer() override;
  // False when the socket could not be made (the message is on standard error); the program runs without it.
  bool Listen(const std::string& socketFile = InstanceSocketFile());

 signals:
  void RaiseRequested();

 private:
  void Accept();
  QLocalServer* Server_;
};

// Asks the Tunorra listening on `socketFile` to raise its window; waits at most `timeoutMs`. False when none
// answered. Needs a QCoreApplication.
bool AskRunningToRaise(const std::string& socketFile = InstanceSocketFile(), int timeoutMs = 1000);

}  // namespace tunorra
