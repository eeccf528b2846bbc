#include "handset/KeyTracker.h"

#include "handset/KeyDecoder.h"  // kReleaseMs

namespace tunorra {

void TKeyTracker::Press(int source, bool reportsRelease, uint8_t code, int64_t now, std::vector<rTrackedKey>& events) {
  Code_ = code;
  Source_ = source;
  ReportsRelease_ = reportsRelease;
  Held_ = true;
  Count_ = 1;
  LastInput_ = now;
  LastStep_ = now;
  events.push_back({code, 1});
}

void TKeyTracker::Input(int source, bool reportsRelease, rKeyInput input, int64_t now,
                        std::vector<rTrackedKey>& events) {
  const uint8_t code = input.Code;
  if (code == 0) {
    return;
  }
  const bool mine = code == Code_ && source == Source_;
  const bool echo = Held_ && code == Code_ && source != Source_;
  if (echo) {
    return;
  }
  switch (input.Action) {
    case kaPress:
      if (mine && Held_) {
        // A new press the source tells apart from the hold before it (LIRC's repeat 0 within the release
        // limit): that hold ends first.
        Held_ = false;
        events.push_back({code, 0});
      }
      Press(source, reportsRelease, code, now, events);
      break;
    case kaRepeat:
      if (!mine) {
        Press(source, reportsRelease, code, now, events);  // its press was never seen
        break;
      }
      Held_ = true;
      LastInput_ = now;
      if (now >= LastStep_ + kRepeatStepMs) {
        // Steps keep to their pace on average; after a long gap the pace starts afresh.
        LastStep_ = now - LastStep_ >= 2 * kRepeatStepMs ? now : LastStep_ + kRepeatStepMs;
        ++Count_;
        events.push_back({code, Count_});
      }
      break;
    case kaRelease:
      if (mine && Held_) {
        Held_ = false;
        Code_ = 0;
        events.push_back({code, 0});
      }
      break;
  }
}

void TKeyTracker::Tick(int64_t now, std::vector<rTrackedKey>& events) {
  if (Held_ && !ReportsRelease_ && now > LastInput_ + kReleaseMs) {
    Held_ = false;  // Code_ stays: a repeat of this press carries on counting
    events.push_back({Code_, 0});
  }
}

}  // namespace tunorra
