#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "handset/SerialLine.h"
#include "handset/ThreadControl.h"
#include "library/Lists.h"
#include "platform/files/PosixFileSearch.h"
#include "player/Volume.h"
#include "shell/ShellState.h"
#include "support/Doubles.h"
#include "support/PtyPair.h"
#include "util/Clock.h"

namespace tunorra::test {

// What a handset thread driven cycle by cycle works with: the shared state (the defaults of a first start: all
// keys on, override 52525, COM1 to be opened), a library, the recording status, player and event log, and two
// manual clocks. A rig of a test makes its serial line, then the thread with Make; it resets Thread in its own
// destructor, before the line goes.
class THandsetRig {
 public:
  THandsetRig() {
    State.RunSettings = 0x0FFFF7FF;
    State.OverrideCode = 52525;
    State.ComPort = 1;
    State.PortChanged = kFlagTrue;
    Player.SetState(0);
  }
  // `clock` null: the rig's Clock. `play` empty: a play by reference on the real player link (Player).
  void Make(TSerialLine& line, TMonotonicClock* clock, std::function<void(int32_t)> play,
            std::vector<TKeySource*> sources = {}, int32_t longestWaitMs = kLongestWaitMs,
            std::function<void(const std::string&)> portHint = {}) {
    Thread = std::make_unique<TThreadControl>(rHandsetContext{.State = State,
                                                              .EntryList = Entries,
                                                              .Status = Status,
                                                              .Mixer = Mixer,
                                                              .Line = line,
                                                              .Player = Player,
                                                              .Launcher = Launcher,
                                                              .Clock = clock != nullptr ? *clock : Clock,
                                                              .PlayClock = PlayClock,
                                                              .BringToFront = {},
                                                              .PlayReference = std::move(play),
                                                              .Files = Files,
                                                              .Sources = std::move(sources),
                                                              .PortHint = std::move(portHint),
                                                              .LongestWaitMs = longestWaitMs});
  }
  // `n` cycles, each followed by the 25 ms the thread sleeps.
  void Cycles(int n = 1) {
    for (int i = 0; i < n; ++i) {
      Thread->Cycle();
      Clock.Advance(kCycleSleepMs);
    }
  }

  TShellState State;
  TLists Entries;
  TPosixFileSearch Files{0};
  TRecordingStatus Status;
  TNoVolume Mixer;
  TEventLog Log;
  TRecordingPlayer Player{Log};
  TNoLauncher Launcher;
  TManualClock Clock;
  TManualClock PlayClock;
  std::unique_ptr<TThreadControl> Thread;
};

// A serial line over a queue of bytes. Open gives OpenResult (recording "Open COM<n> <baud>" and, when it opens,
// dropping what is queued, as the purge does); Close records "Close" when open. Lost makes BytesWaiting say the
// line has gone; LoseAfterReads loses it in the middle of a frame. Any thread.
class TQueueLine final : public TSerialLine {
 public:
  explicit TQueueLine(TEventLog* log = nullptr) : Log_(log) {}

  // Appends bytes written as hexadecimal pairs, blanks allowed: "D5 AA EE 70 AD".
  void Push(std::string_view hex);
  size_t Queued() const;
  bool IsOpen() const;

  void SetOpenResult(TPortOpen result);
  void SetLost(bool lost);
  // The line goes after this many more successful byte reads.
  void LoseAfterReads(int reads);
  // BytesWaiting reports this many bytes more than are there, for reads that find none.
  void SetPhantomBytes(int32_t count);
  // The descriptor WaitFd gives (-1 by default: the line cannot be waited for). Pushed bytes do not make it
  // readable.
  void SetWaitFd(int fd) { WaitFd_ = fd; }

  TPortOpen Open(int32_t portNumber, int32_t baud) noexcept override;
  int32_t BytesWaiting() noexcept override;
  TLineRead ReadByte(uint8_t& byte) noexcept override;
  void Close() noexcept override;
  // "COM<n> device" after an Open of port n.
  std::string DeviceName() const noexcept override;
  int WaitFd() const noexcept override { return WaitFd_; }

 private:
  void Record(std::string event);

  TEventLog* Log_;
  mutable std::mutex Mutex_;
  std::deque<uint8_t> Bytes_;
  TPortOpen OpenResult_ = poOpened;
  bool Open_ = false;
  bool Lost_ = false;
  int ReadsBeforeLoss_ = -1;
  int32_t Phantom_ = 0;
  std::string Device_;
  int WaitFd_ = -1;
};

}  // namespace tunorra::test
