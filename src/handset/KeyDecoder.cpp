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
    {0x40, kcForward, "F-Fprward"},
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
  // only while a whole frame's worth waits, so the end of a burst never swallows the first byte of a frame that
  // has not fully arrived.
  int32_t left = waiting;
  uint8_t byte = 0;
  bool readable = true;
  auto next = [&]() {
    const TLineRead r = Line_.ReadByte(byte);
    --left;
    if (r == lrLost) {
      lineUp = false;
    }
    readable = r == lrByte;
    return readable;
  };
  auto rest = [&]() -> uint8_t {
    for (size_t i = 1; i < std::size(kFrameSync); ++i) {
      if (!next() || byte != kFrameSync[i]) {
        return 0;
      }
    }
    if (!next()) {
      return 0;
    }
    const uint8_t code = byte;
    if (!next() || byte != kFrameEnd) {
      return 0;
    }
    return code;
  };
  while (left >= kFrameLength) {
    if (!next()) {
      return 0;
    }
    if (byte != kFrameSync[0]) {
      continue;  // cannot begin a frame
    }
    // From the first sync byte on, the frame is read as always: a byte that fails its test is consumed with the
    // ones before it. A frame that yields nothing is noise too, and the search goes on in the same cycle; a frame
    // that yields a code ends it.
    const uint8_t code = rest();
    if (!readable) {
      return 0;
    }
    if (code != 0) {
      return code;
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
