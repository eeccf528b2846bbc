// The handset's frame reader, key decoder and dispatcher on arbitrary line traffic. The input sets the run
// settings, the player and the override code, then drives the handset cycle: raw bytes and whole frames onto
// the line, the clock moved on, one cycle (ReadKeyFrame, DecodeKey, DispatchKey) at a time. Checks that a cycle
// reads no further than the first frame with a code and leaves no noise behind, that a key is handed on only for
// a frame that has just been read whole, that repeat counts and releases follow the
// frames, and that every player operation and every played reference is one the key table allows.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "FuzzTarget.h"
#include "handset/KeyDecoder.h"
#include "handset/KeyDispatcher.h"

using namespace tunorra;

namespace {

enum TCall : uint8_t {
  cFind,
  cPlay,
  cStop,
  cFadeStop,
  cPause,
  cNext,
  cPrevious,
  cWindForward,
  cWindBack,
  cUp,
  cDown,
  cClose,
  cOther,
  cState
};

[[noreturn]] void Fail() {
  __builtin_trap();
}

// A line over a queue of bytes, remembering every byte read.
class TFuzzLine final : public TSerialLine {
 public:
  TPortOpen Open(int32_t, int32_t) noexcept override { return poOpened; }
  int32_t BytesWaiting() noexcept override { return static_cast<int32_t>(Bytes.size()) + Phantom; }
  TLineRead ReadByte(uint8_t& byte) noexcept override {
    if (Bytes.empty()) {
      return lrNothing;
    }
    byte = Bytes.front();
    Bytes.pop_front();
    Read.push_back(byte);
    return lrByte;
  }
  void Close() noexcept override {}

  std::deque<uint8_t> Bytes;
  std::vector<uint8_t> Read;
  int32_t Phantom = 0;
};

class TFuzzClock final : public TMonotonicClock {
 public:
  int64_t NowMSecs() override { return Now; }
  void Sleep(int32_t ms) override { Now += ms; }
  int64_t Now = kNowMSecsBase + 3'600'000;
};

class TFuzzStatus final : public TStatusSink {
 public:
  void SetStatus(int32_t panel, const std::string& text, int32_t) override {
    Panel = panel;
    Text = text;
    ++Posts;
  }
  int32_t Panel = -1;
  std::string Text;
  int Posts = 0;
};

class TFuzzPlayer final : public TPlayerLink {
 public:
  bool FindPlayer() override { return Add(cFind), Present; }
  void Play() override { Add(cPlay); }
  void Stop() override { Add(cStop); }
  void FadeStop() override { Add(cFadeStop); }
  void Pause() override { Add(cPause); }
  void NextTrack() override { Add(cNext); }
  void PreviousTrack() override { Add(cPrevious); }
  void WindForward() override { Add(cWindForward); }
  void WindBack() override { Add(cWindBack); }
  void VolumeUp() override { Add(cUp); }
  void VolumeDown() override { Add(cDown); }
  void ClosePlayer() override {
    Add(cClose);
    Present = false;
  }
  void ToggleRepeat() override { Add(cOther); }
  void ToggleShuffle() override { Add(cOther); }
  void ClearList() override { Add(cOther); }
  void AddFile(const std::string&) override { Add(cOther); }
  int32_t PlayState() override { return Add(cState), State; }
  int32_t ListLength() override { return Add(cOther), 0; }
  int32_t GetOutputTime() override { return Add(cOther), 0; }
  void JumpToTime(int32_t) override { Add(cOther); }
  void SetPlayerVolume() override { Add(cOther); }

  void Add(TCall call) { Calls.push_back(call); }
  std::vector<TCall> Calls;
  bool Present = true;
  int32_t State = 0;
};

// The calls the key table allows for `command` at `count`, given whether its key is enabled now and the player
// as it was before the call.
std::vector<TCall> Allowed(uint8_t command, int32_t count, bool enabled, bool present, int32_t state) {
  struct rRepeating {
    uint8_t Command;
    TCall Call;
    bool EveryFifth;
  };
  static constexpr rRepeating kRepeating[] = {{kcVolumeUp, cUp, false},     {kcVolumeDown, cDown, false},
                                              {kcForward, cNext, true},     {kcRewind, cPrevious, true},
                                              {kcCue, cWindForward, false}, {kcReview, cWindBack, false}};
  if (!enabled) {
    return {};
  }
  switch (command) {
    case kcPower:
      return count > kPowerCount ? std::vector<TCall>{cClose} : std::vector<TCall>{};
    case kcStop:
      if (!present) {
        return {cFind};
      }
      if (state == 0 && count == 1) {
        return {cFind, cState, cClose};
      }
      if (count == 0) {
        return {cFind, cState, cFadeStop};
      }
      if (count == 2) {
        return {cFind, cState, cStop};
      }
      return {cFind, cState};
    case kcPlay:
      if (count != 1) {
        return {};
      }
      if (!present) {
        return {cFind};
      }
      return state != 1 ? std::vector<TCall>{cFind, cState, cPlay} : std::vector<TCall>{cFind, cState};
    case kcPause:
      if (count != 1) {
        return {};
      }
      return present ? std::vector<TCall>{cFind, cPause} : std::vector<TCall>{cFind};
    default:
      break;
  }
  for (const rRepeating& key : kRepeating) {
    if (key.Command == command) {
      if (count <= 0) {
        return {};
      }
      if (!present) {
        return {cFind};
      }
      if (key.EveryFifth && count % 5 != 1) {
        return {cFind};
      }
      return {cFind, key.Call};
    }
  }
  return {};  // digits and anything else reach no player
}

uint8_t BitOf(uint8_t command) {
  switch (command) {
    case kcPower:
      return rsPower;
    case kcStop:
      return rsStop;
    case kcPlay:
      return rsPlay;
    case kcPause:
      return rsPause;
    case kcVolumeUp:
    case kcVolumeDown:
      return rsVolume;
    case kcForward:
      return rsForward;
    case kcRewind:
      return rsRewind;
    case kcCue:
      return rsCue;
    case kcReview:
      return rsReview;
    default:
      return rsNumbers;
  }
}

// The bytes read, parsed as the frame rules say, carrying a frame begun from one cycle into the next: a byte that
// cannot begin a frame is skipped; from a first sync byte on, bytes are taken until one fails its test, and a
// failing byte that is a first sync byte (D5, which is no key code either) begins a fresh frame. Gives the code of
// the first frame with a code among `n` bytes, 0 for none; `ended` tells whether that frame was the last of them.
struct rFrameModel {
  int32_t Matched = 0;  // bytes of the frame begun
  uint8_t Code = 0;

  uint8_t Among(const uint8_t* bytes, size_t n, bool& ended) {
    for (size_t i = 0; i < n; ++i) {
      const uint8_t b = bytes[i];
      bool fits = false;
      if (Matched < 3) {
        fits = b == kFrameSync[Matched];
      } else if (Matched == 3) {
        fits = b != kFrameSync[0];
        Code = b;
      } else {
        fits = b == kFrameEnd;
      }
      if (!fits) {
        Matched = b == kFrameSync[0] ? 1 : 0;
        continue;
      }
      if (++Matched == kFrameLength) {
        Matched = 0;
        if (Code != 0) {
          ended = i + 1 == n;
          return Code;
        }
      }
    }
    return 0;
  }
};

struct rDigit {
  int32_t Digit;
  int64_t Time;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) {
    return 0;
  }
  TShellState state;
  state.RunSettings = (data[0] | data[1] << 8) & 0x7FF;
  state.OverrideCode = (data[3] << 8 | data[4]) * 2 % 100000;
  TFuzzLine line;
  TFuzzClock clock;
  TFuzzStatus status;
  TFuzzPlayer player;
  player.Present = (data[2] & 1) != 0;
  player.State = (data[2] >> 1) & 3;
  std::vector<int32_t> played;
  TKeyDecoder decoder(line, clock, status);
  TKeyDispatcher dispatcher({state, player, status, clock, [&](int32_t reference) { played.push_back(reference); }});

  uint8_t keyCode = 0;
  int32_t keyCount = 0;
  rFrameModel model;
  uint8_t heldCode = 0;       // the code whose hold was last handed on, until its release
  uint8_t lastFrameCode = 0;  // the code of the last frame read whole
  int64_t lastFrameTime = 0;
  std::deque<rDigit> digits;  // the digits handed on with count 1, latest last

  auto cycle = [&]() {
    const size_t readBefore = line.Read.size();
    const size_t waitingBefore = line.Bytes.size();
    const bool phantom = line.Phantom != 0;
    const int32_t countBefore = keyCount;
    decoder.ReadKeyFrame(keyCode, keyCount);
    const size_t taken = line.Read.size() - readBefore;
    bool ended = false;
    const uint8_t frame = model.Among(line.Read.data() + readBefore, taken, ended);
    // Bytes are read only while they can complete a frame, and reading stops after the first frame with a code;
    // without one, everything goes but the last few bytes, which may begin a frame still arriving.
    if (frame != 0 && !ended) {
      Fail();  // bytes read past the frame handed on
    }
    if (!phantom && frame == 0 && waitingBefore >= static_cast<size_t>(kFrameLength) &&
        line.Bytes.size() >= static_cast<size_t>(kFrameLength)) {
      Fail();  // noise left for a later cycle
    }
    if (keyCode != 0 && keyCount > 0) {
      // A press or a repeat: its frame has just been read, and its count follows the frames before it.
      if (frame != keyCode) {
        Fail();
      }
      if (keyCount == 1 ? lastFrameCode != keyCode : (heldCode != keyCode || keyCount != countBefore + 1)) {
        Fail();
      }
      heldCode = keyCode;
    } else if (keyCode != 0) {
      // A release: of the hold handed on, with no frame of it for longer than the release time.
      if (frame != 0 || heldCode != keyCode || countBefore <= 0 || clock.Now <= lastFrameTime + kReleaseMs) {
        Fail();
      }
      heldCode = 0;
    } else if (frame != 0 && (frame == lastFrameCode || keyCount != 0)) {
      Fail();  // a repeat not handed on, or the first frame of another key doing more than arming it
    }
    if (frame != 0) {
      if (frame != heldCode) {
        heldCode = 0;
      }
      lastFrameCode = frame;
      lastFrameTime = clock.Now;
    } else if (keyCode != 0 && keyCount == 0) {
      lastFrameCode = 0;
    }

    const uint8_t code = keyCode;
    const int postsBefore = status.Posts;
    decoder.DecodeKey(keyCode, keyCount);
    const rHandsetKey* key = code == 0 ? nullptr : FindHandsetKey(code);
    if (keyCode != (key == nullptr ? 0 : key->Command)) {
      Fail();
    }
    const bool shown = key != nullptr && keyCount != 0;
    if (status.Posts != postsBefore + (shown ? 1 : 0) || (shown && (status.Panel != 1 || status.Text != key->Name))) {
      Fail();
    }

    const bool present = player.Present;
    const int32_t playState = player.State;
    const bool closeBefore = IsSet(state.CloseRequested);
    const bool shutdownBefore = IsSet(state.ShutdownRequested);
    const size_t playedBefore = played.size();
    player.Calls.clear();
    dispatcher.DispatchKey(keyCode, keyCount);
    const bool enabled = state.RunSettingOn(BitOf(keyCode)) || IsSet(state.OverrideActive);
    if (player.Calls != Allowed(keyCode, keyCount, enabled, present, playState)) {
      Fail();
    }
    const bool powerActs = keyCode == kcPower && keyCount > kPowerCount && enabled;
    const bool shutdownBit = state.RunSettingOn(rsShutdown);
    if (IsSet(state.CloseRequested) != (closeBefore || (powerActs && !shutdownBit)) ||
        IsSet(state.ShutdownRequested) != (shutdownBefore || (powerActs && shutdownBit))) {
      Fail();
    }
    const bool digit = keyCode >= kcDigit0 && keyCode <= kcDigit9 && keyCount == 1;
    if (digit) {
      digits.push_back({keyCode - kcDigit0, clock.Now});
      if (digits.size() > kReferenceDigits) {
        digits.pop_front();
      }
    }
    if (played.size() != playedBefore) {
      // Five digits just typed, none more than the digit time after the one before, spelling the reference.
      if (played.size() != playedBefore + 1 || !digit || digits.size() != kReferenceDigits ||
          (!state.RunSettingOn(rsNumbers) && !IsSet(state.OverrideActive))) {
        Fail();
      }
      int32_t number = 0;
      for (size_t i = 0; i < digits.size(); ++i) {
        number = number * 10 + digits[i].Digit;
        if (i > 0 && digits[i].Time > digits[i - 1].Time + kDigitTimeoutMs) {
          Fail();
        }
      }
      if (played.back() != number || number == state.OverrideCode.load()) {
        Fail();
      }
    }
  };

  size_t i = 5;
  while (i < size) {
    const uint8_t op = data[i++];
    if (op < 0x40) {  // raw bytes
      for (size_t n = 0; n <= op && i < size; ++n) {
        line.Bytes.push_back(data[i++]);
      }
    } else if (op < 0x50) {  // a whole frame of the next byte, repeated
      if (i < size) {
        const uint8_t code = data[i++];
        for (int n = 0; n <= op - 0x40; ++n) {
          line.Bytes.insert(line.Bytes.end(), {kFrameSync[0], kFrameSync[1], kFrameSync[2], code, kFrameEnd});
        }
      }
    } else if (op == 0x50) {  // the line reports more bytes than it has
      line.Phantom = line.Phantom == 0 ? kFrameLength : 0;
    } else if (op < 0x60) {  // a frame of the n-th key of the table
      const auto keys = HandsetKeys();
      const uint8_t code = keys[(op - 0x51) % keys.size()].Code;
      line.Bytes.insert(line.Bytes.end(), {kFrameSync[0], kFrameSync[1], kFrameSync[2], code, kFrameEnd});
    } else {  // move the clock on and run cycles
      const int64_t step = (op & 0x1F) * 20;
      const int cycles = op < 0x80 ? 1 : (op - 0x80) / 32 * 8 + 1;
      for (int n = 0; n < cycles; ++n) {
        clock.Now += step;
        cycle();
      }
    }
  }
  // Let every whole frame's worth queued drain (each such cycle reads at least one byte), and every hold be let go.
  line.Phantom = 0;
  while (line.Bytes.size() >= static_cast<size_t>(kFrameLength)) {
    clock.Now += 10;
    cycle();
  }
  line.Bytes.clear();
  for (int n = 0; n < 3; ++n) {
    clock.Now += 200;
    cycle();
  }
  if (heldCode != 0 || (decoder.LastCode != 0 && decoder.RepeatCount != 0)) {
    Fail();
  }
  return 0;
}
