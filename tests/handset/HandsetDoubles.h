#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "handset/SerialLine.h"
#include "library/StatusSink.h"
#include "player/PlayByReference.h"
#include "player/PlayerLink.h"
#include "util/Clock.h"

namespace tunorra::test {

// One ordered record of what the stand-ins were asked to do, shared between them so that the order of player
// operations and line calls can be checked together. Any thread.
class TEventLog {
 public:
  void Add(std::string event);
  std::vector<std::string> Events() const;
  // The events since the last Take, and forgets them.
  std::vector<std::string> Take();
  size_t Size() const;

 private:
  mutable std::mutex Mutex_;
  std::vector<std::string> Events_;
  size_t Taken_ = 0;
};

// A player that records each operation by its name ("AddFile <path>", "JumpToTime <ms>"). It answers as a player
// that is there (Present) in the play state given (State); ClosePlayer makes it go away. ListLength counts the
// files added since the last ClearList, and GetOutputTime is 1 once Play has been called, so that a play
// finishes its waits at once. Any thread.
class TRecordingPlayer final : public TPlayerLink {
 public:
  explicit TRecordingPlayer(TEventLog& log) : Log_(log) {}

  void SetPresent(bool present);
  void SetState(int32_t state);
  // A deaf player takes files and Play without listing or starting anything, so every wait of a play on it
  // runs its full length.
  void SetDeaf(bool deaf);

  bool FindPlayer() override;
  void Play() override;
  void Stop() override { Record("Stop"); }
  void FadeStop() override { Record("FadeStop"); }
  void Pause() override { Record("Pause"); }
  void NextTrack() override { Record("NextTrack"); }
  void PreviousTrack() override { Record("PreviousTrack"); }
  void WindForward() override { Record("WindForward"); }
  void WindBack() override { Record("WindBack"); }
  void VolumeUp() override { Record("VolumeUp"); }
  void VolumeDown() override { Record("VolumeDown"); }
  void ClosePlayer() override;
  void ToggleRepeat() override { Record("ToggleRepeat"); }
  void ToggleShuffle() override { Record("ToggleShuffle"); }
  void ClearList() override;
  void AddFile(const std::string& file) override;
  int32_t PlayState() override;
  int32_t ListLength() override;
  int32_t GetOutputTime() override;
  void JumpToTime(int32_t positionMs) override { Record("JumpToTime " + std::to_string(positionMs)); }
  void SetPlayerVolume() override { Record("SetPlayerVolume"); }

 private:
  void Record(std::string event) { Log_.Add(std::move(event)); }

  TEventLog& Log_;
  mutable std::mutex Mutex_;
  bool Present_ = true;
  int32_t State_ = 0;
  int32_t Listed_ = 0;
  bool Started_ = false;
  bool Deaf_ = false;
};

struct rStatusPost {
  int32_t Panel;
  std::string Text;
  int32_t Duration;
  bool operator==(const rStatusPost&) const = default;
};

// Records every text posted. Any thread.
class TRecordingStatus final : public TStatusSink {
 public:
  void SetStatus(int32_t panel, const std::string& text, int32_t duration) override;
  std::vector<rStatusPost> Posts() const;
  // The posts since the last Take, and forgets them.
  std::vector<rStatusPost> Take();
  // Whether `text` has been posted on `panel` (ever).
  bool Posted(int32_t panel, std::string_view text) const;

 private:
  mutable std::mutex Mutex_;
  std::vector<rStatusPost> Posts_;
  size_t Taken_ = 0;
};

// A clock that moves only when told to: Sleep and Advance move it on. Starts well after kNowMSecsBase.
class TManualClock final : public TMonotonicClock {
 public:
  int64_t NowMSecs() override { return Now; }
  void Sleep(int32_t ms) override { Now += ms; }
  void Advance(int64_t ms) { Now += ms; }
  int64_t Now = kNowMSecsBase + 3'600'000;
};

// Pauses of a play only move a counted time on.
class TManualPlayClock final : public TMonotonicClock {
 public:
  int64_t NowMSecs() override { return Now; }
  void Sleep(int32_t ms) override { Now += ms; }
  int64_t Now = 0;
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

// The five bytes of a frame carrying `code` (and `end` as its last byte), as hexadecimal for Push.
std::string FrameHex(uint8_t code, uint8_t end = 0xAD);

}  // namespace tunorra::test
