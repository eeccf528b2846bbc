#include "handset/KeyDecoder.h"

#include <array>
#include <iterator>

namespace tunorra {
namespace {

constexpr std::array<rHandsetKey, 21> kKeys{{
    {hcPower, kcPower, "Power"},
    {hcVolumeUp, kcVolumeUp, "Volume Up"},
    {hcVolumeDown, kcVolumeDown, "Volume Dwn"},
    {hcPlay, kcPlay, "Play"},
    {hcStop, kcStop, "Stop"},
    {hcPause, kcPause, "Pause"},
    {hcMute, kcPause, "Mute"},
    {hcForward, kcForward, "F-Forward"},
    {hcRewind, kcRewind, "Rewind"},
    {hcCue, kcCue, "Cue"},
    {hcReview, kcReview, "Review"},
    {hcDigit0, kcDigit0 + 0, "Number 0"},
    {hcDigit1, kcDigit0 + 1, "Number 1"},
    {hcDigit2, kcDigit0 + 2, "Number 2"},
    {hcDigit3, kcDigit0 + 3, "Number 3"},
    {hcDigit4, kcDigit0 + 4, "Number 4"},
    {hcDigit5, kcDigit0 + 5, "Number 5"},
    {hcDigit6, kcDigit0 + 6, "Number 6"},
    {hcDigit7, kcDigit0 + 7, "Number 7"},
    {hcDigit8, kcDigit0 + 8, "Number 8"},
    {hcDigit9, kcDigit0 + 9, "Number 9"},
}};

}  // namespace

std::span<const rHandsetKey> HandsetKeys() {
  return kKeys;
}

const rHandsetKey* FindHandsetKey(uint8_t code) {
  for (const rHandsetKey& key : kKeys) {
    if (key.Code == code) {
      return &key;
    }
  }
  return nullptr;
}

uint8_t HandsetDigitCode(int digit) {
  for (const rHandsetKey& key : kKeys) {
    if (digit >= 0 && digit <= 9 && key.Command == kcDigit0 + digit) {
      return key.Code;
    }
  }
  return 0;
}

uint8_t TKeyDecoder::TakeFrame(int32_t waiting, bool& lineUp) {
  // Only bytes counted as waiting are read, so a line that keeps sending cannot hold the cycle, and a byte is read
  // only while it and the frame begun before it can make a whole frame, so the end of a burst leaves a frame that
  // has not fully arrived where it is.
  int32_t left = waiting;
  while (FrameBytes_ + left >= kFrameLength) {
    uint8_t byte = 0;
    const TLineRead r = Line_.ReadByte(byte);
    --left;
    if (r == lrLost) {
      lineUp = false;
    }
    if (r != lrByte) {
      return 0;
    }
    bool fits = false;
    if (FrameBytes_ < int32_t(std::size(kFrameSync))) {
      fits = byte == kFrameSync[FrameBytes_];
    } else if (FrameBytes_ == int32_t(std::size(kFrameSync))) {
      fits = byte != kFrameSync[0];  // a header byte is no key: it begins the next frame
      FrameCode_ = byte;
    } else {
      fits = byte == kFrameEnd;
    }
    if (!fits) {
      // Stray bytes of a frame (a press cut short, noise) must not swallow the frame that follows them: its
      // header byte begins a fresh frame wherever it comes.
      FrameBytes_ = byte == kFrameSync[0] ? 1 : 0;
      continue;
    }
    if (++FrameBytes_ == kFrameLength) {
      FrameBytes_ = 0;
      if (FrameCode_ != 0) {
        return FrameCode_;  // a frame that gives a code ends the search; one of code 00 is noise too
      }
    }
  }
  return 0;
}

bool TKeyDecoder::ReadKeyFrame(uint8_t& keyCode, int32_t& keyCount) {
  keyCode = 0;
  bool lineUp = true;
  const int32_t waiting = Line_.BytesWaiting();
  if (waiting < 0) {
    lineUp = false;
  } else {
    keyCode = TakeFrame(waiting, lineUp);
  }

  const int64_t now = Clock_.NowMSecs();
  if (keyCode != 0) {
    if (keyCode == LastCode) {
      ++RepeatCount;
      LastFrameTime = now;
    } else {
      LastCode = keyCode;
      LastFrameTime = now;
      RepeatCount = 0;
      keyCode = 0;
    }
  }
  // Only a hold can be released: the count left by the last call is above 0 in Held alone.
  if (now > LastFrameTime + kReleaseMs && keyCount > 0) {
    RepeatCount = 0;
    keyCode = LastCode;
    LastCode = 0;
  }
  keyCount = RepeatCount;
  return lineUp;
}

void TKeyDecoder::DecodeKey(uint8_t& keyCode, int32_t keyCount) {
  if (keyCode == 0) {
    return;
  }
  const rHandsetKey* key = FindHandsetKey(keyCode);
  if (key == nullptr) {
    keyCode = 0;
    return;
  }
  keyCode = key->Command;
  if (keyCount != 0) {
    Status_.SetStatus(1, key->Name, kKeyNameTicks);
  }
}

}  // namespace tunorra
