#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

#include "util/UniqueFd.h"

namespace tunorra {

// What a key source reports of one of its keys: pressed, repeated while held, let go.
enum TKeyAction : uint8_t {
  kaPress,
  kaRepeat,
  kaRelease,
};

// One key of a source, already named as a handset key: `Code` is the code the serial receiver sends for that
// key (so every source ends in the same decoding), `Action` what happened to it.
struct rKeyInput {
  uint8_t Code = 0;
  TKeyAction Action = kaPress;
  bool operator==(const rKeyInput&) const = default;
};

// The handset thread's wake-up call: a descriptor (an eventfd) that Signal makes readable and Clear empties again,
// so that a thread waiting in poll() on it wakes at once when another thread hands it work (a play queued, a port
// chosen, a stop asked for). Signals before the waiter looks are kept, never lost; several make one wake-up.
//
// Threads: Signal on any thread, never waiting; Fd and Clear on the waiting thread.
class TWakeUp {
 public:
  TWakeUp();
  TWakeUp(const TWakeUp&) = delete;
  TWakeUp& operator=(const TWakeUp&) = delete;

  void Signal();
  void Clear();
  // -1 when no descriptor could be had: the waiter then must not wait long for a signal.
  int Fd() const { return Fd_.Get(); }

 private:
  TUniqueFd Fd_;
};

// Keys handed to the handset thread by another thread (the window's keyboard): Post never waits for the
// handset thread, and a descriptor becomes readable while keys wait, so the thread's wait ends at once.
//
// Threads: Post on any thread; Take and WaitFd on the handset thread.
class TKeyInbox {
 public:
  TKeyInbox();
  TKeyInbox(const TKeyInbox&) = delete;
  TKeyInbox& operator=(const TKeyInbox&) = delete;

  void Post(rKeyInput key);
  // The keys posted since the last call, oldest first.
  std::deque<rKeyInput> Take();
  // Readable while keys wait; -1 when no descriptor could be had (the thread then finds the keys on its next
  // cycle instead).
  int WaitFd() const { return ReadFd_.Get(); }

 private:
  // Beyond this many unread keys new ones are dropped: nobody is reading.
  static constexpr size_t kMaxWaiting = 256;

  std::mutex Mutex_;
  std::deque<rKeyInput> Keys_;
  TUniqueFd ReadFd_;
  TUniqueFd WriteFd_;
};

}  // namespace tunorra
