#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "handset/SerialLine.h"
#include "support/Doubles.h"
#include "support/PtyPair.h"
#include "util/Clock.h"

namespace tunorra::test {

// A clock that moves only when told to: Sleep and Advance move it on. Starts well after kNowMSecsBase.
class TManualClock final : public TMonotonicClock {
 public:
  int64_t NowMSecs() override { return Now; }
  void Sleep(int32_t ms) override { Now += ms; }
  void Advance(int64_t ms) { Now += ms; }
  int64_t Now = kNowMSecsBase + 3'600'000;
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
