#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace tunorra {

// Keys that move a view over the library rather than act on the player. The key names of the remotes map to
// these codes beside the handset's; the handset thread hands them to the views and never to the dispatcher.
// None of them is a code the serial receiver sends.
enum TNavigationKey : uint8_t {
  nkUp = 0x04,
  nkDown = 0x05,
  nkPageUp = 0x06,
  nkPageDown = 0x07,
  nkChannelUp = 0x08,
  nkChannelDown = 0x09,
  nkOk = 0x0A,
};

inline bool IsNavigationKey(uint8_t code) {
  return code >= nkUp && code <= nkOk;
}

// The references a digit entry of `typed` digits (value `number`, the later digits zeros) of `digits` can still
// become.
std::pair<int32_t, int32_t> TypedRange(int32_t number, int32_t typed, int32_t digits);
// The digits typed so far followed by a blank for each digit still to come: "100_ _".
std::string TypedDigitsText(int32_t number, int32_t typed, int32_t digits);

// What the handset thread's digit entry looks like right now, for a view to draw.
struct rTypingSnapshot {
  uint64_t Version = 0;       // one more with every change published
  int32_t DigitCount = 0;     // digits typed in the entry under way
  int32_t EnteredNumber = 0;  // their value, the later digits counted as zeros
  int32_t Digits = 5;         // digits per reference
  // When the last digit was taken (this process's steady clock); the entry lapses a timeout after it.
  std::chrono::steady_clock::time_point LastDigitAt{};
  // The last entry completed (all digits typed), and when; -1 before the first.
  int32_t CompletedNumber = -1;
  std::chrono::steady_clock::time_point CompletedAt{};
  bool OverrideActive = false;
  std::chrono::steady_clock::time_point OverrideSince{};
  // Requests to switch between the window and the full-screen view made on the handset, counted.
  uint64_t ViewToggles = 0;
  // The handset thread's last word on its port ("Remote Handset On COM1", "Failed To Open ..."); "" before.
  std::string HandsetText;
};

// The digit entry as the handset thread publishes it, and the navigation keys it hands over, for views on other
// threads (the full-screen view, a remote page). Publishing never waits for a reader: the mutex guards a copy of
// a few words only, and the notice runs on the handset thread, so it must queue its work and return.
//
// Threads: the Publish and Post calls on the handset thread; Snapshot and TakeNavigation on any thread;
// SetNotice before the handset thread starts.
class TTypingState {
 public:
  // Called after each change is published, on the publishing thread.
  void SetNotice(std::function<void()> notice) { Notice_ = std::move(notice); }

  // The entry under way (DigitCount 0: none). `digitTime` is the dispatcher's time of its last digit: when it
  // changed, a digit was taken, and LastDigitAt is stamped.
  void PublishEntry(int32_t digitCount, int32_t enteredNumber, int32_t digits, int64_t digitTime, bool overrideActive);
  // An entry of all its digits, published before it is played, so that it shows while the play runs.
  void PublishCompleted(int32_t number, int32_t digits);
  void PublishViewToggle();
  void PublishHandset(const std::string& text);

  void PostNavigation(uint8_t key);
  std::deque<uint8_t> TakeNavigation();

  rTypingSnapshot Snapshot() const;

 private:
  static constexpr size_t kMaxNavigation = 64;  // beyond this, nobody is reading: drop new keys

  void Notify();

  mutable std::mutex Mutex_;
  rTypingSnapshot State_;
  std::deque<uint8_t> Navigation_;
  std::function<void()> Notice_;
  int64_t DigitTime_ = 0;
};

}  // namespace tunorra
