#include "handset/KeyDecoder.h"

#include <array>
#include <iterator>

namespace tunorra {
namespace {

// The digit keys carry 2 in the low four bits and the digit, bit order reversed, in the high four.
constexpr std::array<rHandsetKey, 21> kKeys{{
    {0xF0, kcPower, "Power"},
    {0x60, kcVolumeUp, "Volume Up"},
    {0xE0, kcVolumeDown, "Volume Dwn"},
    {0xB0, kcPlay, "Play"},
    {0x70, kcStop, "Stop"},
    {0x72, kcPause, "Pause"},
    {0xA0, kcPause, "Mute"},
    {0x40, kcForward, "F-Forward"},
    {0xC0, kcRewind, "Rewind"},
    {0xB8, kcCue, "Cue"},
    {0x38, kcReview, "Review"},
    {0x02, kcDigit0 + 0, "Number 0"},
    {0x82, kcDigit0 + 1, "Number 1"},
    {0x42, kcDigit0 + 2, "Number 2"},
    {0xC2, kcDigit0 + 3, "Number 3"},
    {0x22, kcDigit0 + 4, "Number 4"},
    {0xA2, kcDigit0 + 5, "Number 5"},
    {0x62, kcDigit0 + 6, "Number 6"},
    {0xE2, kcDigit0 + 7, "Number 7"},
    {0x12, kcDigit0 + 8, "Number 8"},
    {0x92, kcDigit0 + 9, "Number 9"},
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
