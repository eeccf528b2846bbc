#include "shell/TypingState.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace tunorra {

std::pair<int32_t, int32_t> TypedRange(int32_t number, int32_t typed, int32_t digits) {
  int64_t span = 1;
  for (int32_t i = typed; i < digits; ++i) {
    span *= 10;
  }
  return {number, int32_t(std::min<int64_t>(int64_t(number) + span - 1, INT32_MAX))};
}

std::string TypedDigitsText(int32_t number, int32_t typed, int32_t digits) {
  char all[16];
  std::snprintf(all, sizeof all, "%0*d", int(digits), int(number));
  std::string text(all, size_t(std::clamp(typed, 0, digits)));
  for (int32_t i = typed; i < digits; ++i) {
    if (i > typed) {
      text += ' ';
    }
    text += '_';
  }
  return text;
}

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
