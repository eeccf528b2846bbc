#pragma once

#include <cstdint>
#include <vector>

#include "shell/KeyInput.h"

namespace tunorra {

inline constexpr int64_t kNeverDue = INT64_MAX;

// A source of handset keys other than the serial receiver: a LIRC daemon, kernel input devices, the window's
// keyboard. The handset thread reads every source once per cycle and waits on their descriptors between
// cycles; what they report goes through the same decoding and dispatch as the receiver's frames.
//
// A source that fails (a daemon gone, a device unplugged) reports nothing and tries again by itself, quietly;
// it never throws and never makes the handset thread wait.
//
// Threads: the handset thread alone.
class TKeySource {
 public:
  virtual ~TKeySource() = default;
  // Whether the source reports the release of a key itself. Without, a hold ends once no input of it came for
  // longer than the receiver's release limit.
  virtual bool ReportsRelease() const noexcept = 0;
  // Takes everything that has arrived, without waiting, and appends its keys in order; (re)connects or
  // (re)opens what is due at `now` (NowMSecs).
  virtual void Read(int64_t now, std::vector<rKeyInput>& keys) noexcept = 0;
  // Appends the descriptors that become readable when Read has something to take.
  virtual void WaitFds(std::vector<int>& fds) const noexcept = 0;
  // Whether Read has timed work at `now` (a connect or a search due); without, it is called only when one of
  // its descriptors is readable.
  virtual bool Due(int64_t now) const noexcept = 0;
  // The first NowMSecs at which Due holds, for the thread's sleep while nothing is pending; kNeverDue when no
  // timed work waits. A source that cannot tell gives `now`, and the thread then looks at it every cycle.
  virtual int64_t DueAt(int64_t now) const noexcept { return now; }
  // Lets go of every device and connection; Read opens them again.
  virtual void Close() noexcept = 0;
};

// The keys another thread posts (the window's keyboard), as a source.
class TInboxKeySource final : public TKeySource {
 public:
  explicit TInboxKeySource(TKeyInbox& inbox) : Inbox_(inbox) {}
  bool ReportsRelease() const noexcept override { return true; }
  void Read(int64_t, std::vector<rKeyInput>& keys) noexcept override {
    for (const rKeyInput& key : Inbox_.Take()) {
      keys.push_back(key);
    }
  }
  void WaitFds(std::vector<int>& fds) const noexcept override {
    if (Inbox_.WaitFd() >= 0) {
      fds.push_back(Inbox_.WaitFd());
    }
  }
  void Close() noexcept override {}
  bool Due(int64_t) const noexcept override { return Inbox_.WaitFd() < 0; }
  int64_t DueAt(int64_t now) const noexcept override { return Inbox_.WaitFd() < 0 ? now : kNeverDue; }

 private:
  TKeyInbox& Inbox_;
};

}  // namespace tunorra
