#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "player/PlayByReference.h"
#include "player/PlayerLink.h"
#include "player/Volume.h"
#include "support/Doubles.h"

namespace tunorra::test {

// A player that records every message it is sent (in Sent, not in an event log), with a small model of a player's list,
// state and position so that the waits of a play end as they would. Nothing is recorded while it is not running: an
// absent player is sent nothing.
class TModelPlayer final : public TPlayerLink {
 public:
  explicit TModelPlayer(TManualClock& clock) : Clock_(clock) {}

  bool FindPlayer() override {
    ++FindCalls;
    return Up();
  }
  void Play() override {
    if (Send("Play") && !List.empty() && Answer != 1) {
      Answer = 1;
      StartedAt_ = Clock_.Now - Position;
    }
  }
  void Stop() override {
    if (Send("Stop")) {
      Answer = 0;
    }
  }
  void FadeStop() override { Send("FadeStop"); }
  void Pause() override { Send("Pause"); }
  void NextTrack() override { Send("NextTrack"); }
  void PreviousTrack() override { Send("PreviousTrack"); }
  void WindForward() override { Send("WindForward"); }
  void WindBack() override { Send("WindBack"); }
  void VolumeUp() override { Send("VolumeUp"); }
  void VolumeDown() override { Send("VolumeDown"); }
  void ClosePlayer() override { Send("ClosePlayer"); }
  void ToggleRepeat() override { Send("ToggleRepeat"); }
  void ToggleShuffle() override { Send("ToggleShuffle"); }
  void ClearList() override {
    if (Send("ClearList")) {
      List.clear();
      Answer = 0;
    }
  }
  void AddFile(const std::string& file) override {
    if (Send("AddFile " + file) && !AddsNothing) {
      List.push_back(file);
    }
  }
  int32_t PlayState() override { return Send("PlayState") ? PlayStateFromAnswer(Answer) : kAbsentPlayState; }
  int32_t ListLength() override { return Send("ListLength") ? static_cast<int32_t>(List.size()) : 0; }
  int32_t GetOutputTime() override {
    if (!Send("GetOutputTime")) {
      return 0;
    }
    return Answer == 1 ? static_cast<int32_t>(Clock_.Now - StartedAt_) : Position;
  }
  void JumpToTime(int32_t positionMs) override { Send("JumpToTime " + std::to_string(positionMs)); }
  bool TakesBatches() const override { return Batches; }
  int32_t AddFilesAndPlay(const std::vector<std::string>& files, bool stopped,
                          const std::function<void()>& sending) override {
    if (!Send("AddFilesAndPlay")) {
      return 0;
    }
    if (stopped) {
      List.clear();
    }
    for (const std::string& file : files) {
      if (sending) {
        sending();
      }
      List.push_back(file);
    }
    if (stopped) {
      PlayingAt(0);
    }
    return static_cast<int32_t>(files.size());
  }
  // Playing, a player that has not yet shown whether it sounds while its output is opening.
  std::string WhyNotPlaying(bool& settled) override {
    settled = !(Answer == 1 && Opening);
    return "";
  }
  void SetPlayerVolume() override { Send("SetPlayerVolume"); }

  // No player runs, and none is about to come up.
  void GoAway() {
    Running = false;
    UpAt_ = -1;
  }
  // The player comes up `afterMs` from now (a launch).
  void ComeUpAfter(int64_t afterMs) { UpAt_ = Clock_.Now + afterMs; }
  // Playing (answer 1) at `elapsedMs` into its track.
  void PlayingAt(int32_t elapsedMs) {
    Answer = 1;
    StartedAt_ = Clock_.Now - elapsedMs;
  }
  int Count(const std::string& message) const {
    return static_cast<int>(std::count(Sent.begin(), Sent.end(), message));
  }
  // The files of the AddFile messages, in order.
  std::vector<std::string> AddedFiles() const {
    std::vector<std::string> files;
    for (const std::string& s : Sent) {
      if (s.rfind("AddFile ", 0) == 0) {
        files.push_back(s.substr(8));
      }
    }
    return files;
  }

  bool Running = true;
  int32_t Answer = 0;  // the raw play-state answer: 0 stopped, 1 playing, 3 paused ...
  bool AddsNothing = false;
  std::vector<std::string> List;
  std::vector<std::string> Sent;
  int FindCalls = 0;
  int32_t Position = 0;  // the position while not playing
  bool Batches = false;  // takes a play's files in one exchange (AddFilesAndPlay)
  bool Opening = false;  // plays without ever showing whether it sounds (WhyNotPlaying unsettled)

 private:
  bool Up() {
    if (!Running && UpAt_ >= 0 && Clock_.Now >= UpAt_) {
      Running = true;
    }
    return Running;
  }
  bool Send(const std::string& message) {
    if (!Up()) {
      return false;
    }
    Sent.push_back(message);
    return true;
  }

  TManualClock& Clock_;
  int64_t UpAt_ = -1;
  int64_t StartedAt_ = 0;
};

class TFakeLauncher final : public TPlayerLauncher {
 public:
  explicit TFakeLauncher(TModelPlayer& player) : Player_(player) {}
  TStatus Launch() override {
    ++Launches;
    if (Succeeds && UpAfterMs >= 0) {
      Player_.ComeUpAfter(UpAfterMs);
    }
    return Succeeds ? TStatus() : TStatus(Fail("the stand-in does not start"));
  }
  bool Succeeds = false;
  int64_t UpAfterMs = -1;  // -1: the launched player never comes up
  int Launches = 0;

 private:
  TModelPlayer& Player_;
};

class TRecordingVolume final : public TVolume {
 public:
  bool Available() const override { return true; }
  bool OwnsControl(int32_t) const override { return false; }
  int32_t GetVolume() override { return 0; }
  void SetVolume(int32_t percent) override { Sets.push_back(percent); }
  std::vector<int32_t> Sets;
};

}  // namespace tunorra::test
