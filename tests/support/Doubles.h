#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "library/Scanner.h"
#include "library/StatusSink.h"
#include "player/PlayerLink.h"
#include "util/Clock.h"

// The test doubles several suites share: the clock, the ordered event log, the recording player, the status sinks.
namespace tunorra::test {

// Time that moves only when the code under test sleeps (a wait is a sleep) or the test moves it on. Every sleep is
// recorded in Pauses, and OnPause, when set, runs after it with the number of sleeps so far. Starts well after
// kNowMSecsBase. One thread at a time.
class TManualClock final : public TMonotonicClock {
 public:
  int64_t NowMSecs() override { return Now; }
  void Sleep(int32_t ms) override {
    Pauses.push_back(ms);
    Now += ms;
    if (OnPause) {
      OnPause(static_cast<int>(Pauses.size()));
    }
  }
  void Advance(int64_t ms) { Now += ms; }
  // The sleeps of `ms`.
  int Count(int32_t ms) const { return static_cast<int>(std::count(Pauses.begin(), Pauses.end(), ms)); }
  // The time slept in all.
  int64_t Total() const {
    int64_t t = 0;
    for (int32_t p : Pauses) {
      t += p;
    }
    return t;
  }

  int64_t Now = kNowMSecsBase + 3'600'000;
  std::vector<int32_t> Pauses;
  std::function<void(int pauses)> OnPause;
};

// One ordered record of what the stand-ins were asked to do, shared between them so that the order of player
// operations and line calls can be checked together. Any thread.
class TEventLog {
 public:
  void Add(std::string event);
  std::vector<std::string> Events() const;
  // The events since the last Take, and forgets them.
  std::vector<std::string> Take();
  size_t Size() const;
  bool Has(const std::string& event) const;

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

// Records every text posted. A width to fit to keeps the whole text unless KeepChars is set: then "..." and the
// text's last KeepChars characters, as a window's status bar would shorten it. Any thread.
class TRecordingStatus final : public TStatusSink {
 public:
  void SetStatus(int32_t panel, const std::string& text, int32_t duration) override;
  std::string FitToWidth(const std::string& text, int32_t width) const override;
  std::vector<rStatusPost> Posts() const;
  std::vector<std::string> Texts() const;
  // The posts since the last Take, and forgets them.
  std::vector<rStatusPost> Take();
  // Whether `text` has been posted on `panel` (ever).
  bool Posted(int32_t panel, std::string_view text) const;
  // The widths FitToWidth was asked for, in order.
  std::vector<int32_t> Widths() const;
  void Clear();

  int KeepChars = 0;

 private:
  mutable std::mutex Mutex_;
  std::vector<rStatusPost> Posts_;
  size_t Taken_ = 0;
  mutable std::vector<int32_t> Widths_;
};

// A sink that shows nothing, for benchmarks and tests that do not look at the texts.
class TQuietStatus final : public TStatusSink {
 public:
  void SetStatus(int32_t, const std::string&, int32_t) override {}
};

// A scan's window that takes no notice of what the scan hands over, for scans whose list alone is looked at.
class TNoScanWindow final : public TScanHandOver {
 public:
  void SetSaveAndOutputEnabled(bool) override {}
  void SetScanCaption(const std::string&) override {}
  void FillGrid() override {}
};

// Notes the steady-clock time of every Play and Pause, for timing a key's way to the player; answers as a stopped
// player that is there. Any thread.
class TStampingPlayer final : public TIdlePlayer {
 public:
  using TClock = std::chrono::steady_clock;

  void Play() override { Stamp(); }
  void Pause() override { Stamp(); }

  // Waits up to `limit` for operation number `n` (from 1) and gives its time.
  bool WaitFor(size_t n, TClock::time_point& at, std::chrono::milliseconds limit = std::chrono::seconds(1)) {
    std::unique_lock<std::mutex> lock(Mutex_);
    if (!Changed_.wait_for(lock, limit, [&] { return Stamps_.size() >= n; })) {
      return false;
    }
    at = Stamps_[n - 1];
    return true;
  }

  size_t Count() {
    std::lock_guard<std::mutex> lock(Mutex_);
    return Stamps_.size();
  }

 private:
  void Stamp() {
    const TClock::time_point now = TClock::now();
    std::lock_guard<std::mutex> lock(Mutex_);
    Stamps_.push_back(now);
    Changed_.notify_all();
  }

  std::mutex Mutex_;
  std::condition_variable Changed_;
  std::vector<TClock::time_point> Stamps_;
};

}  // namespace tunorra::test
