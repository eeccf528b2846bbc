#pragma once

#include <cstdint>
#include <vector>

#include "shell/KeyInput.h"

namespace tunorra {

// A held key steps its repeat count on at most once in this many milliseconds, whatever its source's repeat
// rate: an infra-red repeat (about 110 ms) steps it every time, a keyboard's auto-repeat (about 33 ms) every
// third time or so. So Power (acted on from count 36) takes about four seconds from every source, and Volume
// or Forward run at the pace of a handset.
inline constexpr int64_t kRepeatStepMs = 100;

// One key event as the frame decoder hands it on: a handset code with its repeat count, 0 for the release.
struct rTrackedKey {
  uint8_t Code = 0;
  int32_t Count = 0;
  bool operator==(const rTrackedKey&) const = default;
};

// Turns the presses, repeats and releases of the key sources into the decoder's key events:
//   a press of c gives (c, 1) at once (the source has told a press from noise already, so it counts as the
//   second frame of the receiver); a repeat steps the count on, at most once per kRepeatStepMs; the source's
//   release, or for a source without releases no input for longer than kReleaseMs, gives (c, 0).
// As with the receiver, one key is held at a time: a press of another key ends the hold without a release. The
// same key reported by a second source while the first holds it (a keyboard read both by the window and as an
// input device) is the same press and is ignored. A repeat that continues a hold released by silence (a LIRC
// repeat after a gap) carries on counting and never starts a new press, so a long press never types a digit
// twice.
//
// Threads: the handset thread alone.
class TKeyTracker {
 public:
  // An input of source number `source`; appends the events it gives.
  void Input(int source, bool reportsRelease, rKeyInput input, int64_t now, std::vector<rTrackedKey>& events);
  // The release by silence, for a source without releases of its own.
  void Tick(int64_t now, std::vector<rTrackedKey>& events);

  bool Held() const { return Held_; }

 private:
  void Press(int source, bool reportsRelease, uint8_t code, int64_t now, std::vector<rTrackedKey>& events);

  uint8_t Code_ = 0;  // the key of the current or last press, 0 after a release of its own
  int Source_ = -1;
  bool ReportsRelease_ = true;
  bool Held_ = false;
  int32_t Count_ = 0;
  int64_t LastInput_ = 0;
  int64_t LastStep_ = 0;
};

}  // namespace tunorra
