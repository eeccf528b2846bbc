#include "shell/TypingState.h"

#include <utility>

namespace tunorra {

void TTypingState::PublishEntry(int32_t digitCount, int32_t enteredNumber, int32_t digits, int64_t digitTime,
                                bool overrideActive) {
  {
    std::lock_guard lock(Mutex_);
    if (State_.DigitCount == digitCount && State_.EnteredNumber == enteredNumber && State_.Digits == digits &&
        State_.OverrideActive == overrideActive && DigitTime_ == digitTime) {
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (digitTime != DigitTime_) {
      DigitTime_ = digitTime;
      State_.LastDigitAt = now;
    }
    if (overrideActive && !State_.OverrideActive) {
      State_.OverrideSince = now;
    }
    State_.DigitCount = digitCount;
    State_.EnteredNumber = enteredNumber;
    State_.Digits = digits;
    State_.OverrideActive = overrideActive;
    ++State_.Version;
  }
  Notify();
}

void TTypingState::PublishCompleted(int32_t number, int32_t digits) {
  {
    std::lock_guard lock(Mutex_);
    State_.DigitCount = 0;
    State_.EnteredNumber = 0;
    State_.Digits = digits;
    State_.LastDigitAt = std::chrono::steady_clock::now();
    State_.CompletedNumber = number;
    State_.CompletedAt = std::chrono::steady_clock::now();
    ++State_.Version;
  }
  Notify();
}

void TTypingState::PublishViewToggle() {
  {
    std::lock_guard lock(Mutex_);
    ++State_.ViewToggles;
    ++State_.Version;
  }
  Notify();
}

void TTypingState::PublishHandset(const std::string& text) {
  {
    std::lock_guard lock(Mutex_);
    State_.HandsetText = text;
    ++State_.Version;
  }
  Notify();
}

void TTypingState::PostNavigation(uint8_t key) {
  {
    std::lock_guard lock(Mutex_);
    if (Navigation_.size() >= kMaxNavigation) {
      return;
    }
    Navigation_.push_back(key);
    ++State_.Version;
  }
  Notify();
}

std::deque<uint8_t> TTypingState::TakeNavigation() {
  std::lock_guard lock(Mutex_);
  return std::exchange(Navigation_, {});
}

rTypingSnapshot TTypingState::Snapshot() const {
  std::lock_guard lock(Mutex_);
  return State_;
}

void TTypingState::Notify() {
  if (Notice_) {
    Notice_();
  }
}

}  // namespace tunorra
