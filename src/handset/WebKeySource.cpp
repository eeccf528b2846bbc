#include "handset/WebKeySource.h"

#include <algorithm>

namespace tunorra {

void TWebKeySource::Press(uint8_t code, int64_t now, std::vector<rKeyInput>& keys) {
  // A press of another key while one is held ends that hold without a release, as the handset's receiver does;
  // the tracker takes the new press for the end of the old one.
  keys.push_back({code, kaPress});
  Held_ = true;
  Code_ = code;
  LastSeen_ = now;
  NextRepeat_ = now + kWebRepeatMs;
}

void TWebKeySource::Read(int64_t now, std::vector<rKeyInput>& keys) noexcept {
  for (const rKeyInput& input : Inbox_.Take()) {
    switch (input.Action) {
      case kaPress:
        Press(input.Code, now, keys);
        break;
      case kaRepeat:
        if (Held_ && Code_ == input.Code) {
          LastSeen_ = now;
        } else {
          Press(input.Code, now, keys);  // the press went missing: the keep-alive holds the key from now on
        }
        break;
      case kaRelease:
        if (Held_ && Code_ == input.Code) {
          keys.push_back({Code_, kaRelease});
          Held_ = false;
        }
        break;
    }
  }
  if (!Held_) {
    return;
  }
  if (now > LastSeen_ + kWebHoldLapseMs) {
    keys.push_back({Code_, kaRelease});
    Held_ = false;
  } else if (now >= NextRepeat_) {
    keys.push_back({Code_, kaRepeat});
    // Late cycles do not bunch repeats up: the next one comes a whole step after this one at the earliest.
    NextRepeat_ = std::max(NextRepeat_ + kWebRepeatMs, now + kWebRepeatMs / 2);
  }
}

void TWebKeySource::WaitFds(std::vector<int>& fds) const noexcept {
  if (Inbox_.WaitFd() >= 0) {
    fds.push_back(Inbox_.WaitFd());
  }
}

bool TWebKeySource::Due(int64_t now) const noexcept {
  return Inbox_.WaitFd() < 0 || (Held_ && (now >= NextRepeat_ || now > LastSeen_ + kWebHoldLapseMs));
}

int64_t TWebKeySource::DueAt(int64_t now) const noexcept {
  if (Inbox_.WaitFd() < 0) {
    return now;
  }
  return Held_ ? std::min(NextRepeat_, LastSeen_ + kWebHoldLapseMs + 1) : kNeverDue;
}

void TWebKeySource::Close() noexcept {
  Held_ = false;
}

}  // namespace tunorra
