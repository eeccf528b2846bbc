#pragma once

#include <cstdint>
#include <span>

#include "handset/SerialLine.h"
#include "library/StatusSink.h"
#include "util/Clock.h"

namespace tunorra {

// The program's command codes, as DecodeKey hands them on.
enum TKeyCommand : uint8_t {
  kcPower = 4,
  kcVolumeUp = 8,
  kcVolumeDown = 9,
  kcPlay = 16,
  kcStop = 17,
  kcPause = 18,
  kcForward = 20,
  kcRewind = 21,
  kcCue = 22,
  kcReview = 23,
  kcDigit0 = 32,  // kcDigit0 + digit, up to kcDigit9
  kcDigit9 = 41,
};

// The codes the receiver sends for the handset's keys: the one place they are written. The digit keys carry 2 in
// the low four bits and the digit, bit order reversed, in the high four.
enum THandsetCode : uint8_t {
  hcPower = 0xF0,
  hcVolumeUp = 0x60,
  hcVolumeDown = 0xE0,
  hcPlay = 0xB0,
  hcStop = 0x70,
  hcPause = 0x72,
  hcMute = 0xA0,
  hcForward = 0x40,
  hcRewind = 0xC0,
  hcCue = 0xB8,
  hcReview = 0x38,
  hcDigit0 = 0x02,
  hcDigit1 = 0x82,
  hcDigit2 = 0x42,
  hcDigit3 = 0xC2,
  hcDigit4 = 0x22,
  hcDigit5 = 0xA2,
  hcDigit6 = 0x62,
  hcDigit7 = 0xE2,
  hcDigit8 = 0x12,
  hcDigit9 = 0x92,
};

// One key of the handset: the code the receiver sends, the command it stands for, the name shown on panel 1.
struct rHandsetKey {
  uint8_t Code;
  uint8_t Command;
  const char* Name;
};

// The whole key table. Any other code, 00 included, is no key.
std::span<const rHandsetKey> HandsetKeys();
// The key of `code`, or null.
const rHandsetKey* FindHandsetKey(uint8_t code);
// The code of the digit key `digit` (0 to 9); 0 for any other number.
uint8_t HandsetDigitCode(int digit);

// A frame on the wire: three sync bytes, the key code, the end byte.
inline constexpr uint8_t kFrameSync[3] = {0xD5, 0xAA, 0xEE};
inline constexpr uint8_t kFrameEnd = 0xAD;
inline constexpr int32_t kFrameLength = 5;
// A held key has been let go when no frame of it came for longer than this.
inline constexpr int64_t kReleaseMs = 150;
// How long a key's name stays on panel 1, in 100 ms ticks.
inline constexpr int32_t kKeyNameTicks = 15;

// The frame reader and its repeat tracking, the state machine over (LastCode, RepeatCount):
//   Idle (0, 0) --frame c--> Armed(c) (c, 0), nothing handed on;
//   Armed(c) --frame c--> Held(c, 1) handing on (c, 1); Held(c, n) --frame c--> Held(c, n + 1), (c, n + 1);
//   any state --frame d of another key--> Armed(d), nothing handed on (a hold of c ends without a release);
//   Held(c, n) --no frame, more than kReleaseMs after the last frame--> Idle, handing on the release (c, 0).
// Armed has no time limit: the first frame of a later press of the same key is handed on at once, count 1.
//
// Threads: the handset thread alone. The line, the clock and the sink outlive the decoder.
class TKeyDecoder {
 public:
  TKeyDecoder(TSerialLine& line, TMonotonicClock& clock, TStatusSink& status)
      : Line_(line), Clock_(clock), Status_(status) {}

  // Reads at most one frame, and only while the bytes waiting can complete a frame, so it never waits for a byte.
  // Noise goes in one call however long it is: bytes that cannot begin a frame are skipped, and so are frames that
  // fail a test or carry code 00, until a frame gives a code or too few bytes wait. A header byte (D5) that fails
  // its test inside a frame begins a fresh frame, so stray bytes cost no key; the bytes of a frame begun are kept
  // from one call to the next. Then runs the
  // tracking on NowMSecs. On return
  // `keyCode` is a handset code to act on or 0, and `keyCount` the repeat count (0 with a code: the release).
  // `keyCount` must hold the value this call gave last time. Returns false when the line turned out to be gone;
  // the tracking has run all the same, on no frame.
  bool ReadKeyFrame(uint8_t& keyCode, int32_t& keyCount);

  // Turns a handset code into its command (0 for a code that is no key) and, unless `keyCount` is 0 (a release),
  // shows the key's name on panel 1.
  void DecodeKey(uint8_t& keyCode, int32_t keyCount);

  uint8_t LastCode = 0;       // the key being tracked, 0 for none
  int32_t RepeatCount = 0;    // frames of LastCode after its first
  int64_t LastFrameTime = 0;  // NowMSecs at the last valid frame

 private:
  // The first frame that gives a code among the `waiting` bytes and the frame begun before them, or 0 for none.
  uint8_t TakeFrame(int32_t waiting, bool& lineUp);

  TSerialLine& Line_;
  TMonotonicClock& Clock_;
  TStatusSink& Status_;
  int32_t FrameBytes_ = 0;  // bytes of the frame begun that passed their tests
  uint8_t FrameCode_ = 0;
};

}  // namespace tunorra
