#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "util/Clock.h"
#include "util/Result.h"

namespace tunorra {

// The outside player, one small operation per command or query the program uses.
//
// FindPlayer tells whether a player answers now (and, in a backend that holds a connection, keeps it current).
// Every other operation looks for the player first and, when none answers, sends nothing and gives its absent
// value: 0 from ListLength and GetOutputTime, 2 from PlayState, nothing from the rest. A backend never throws and
// never waits without a bound; a player that does not answer in time counts as absent.
//
// Threads: one thread at a time (the handset thread in the window, the main thread in the command-line tool).
class TPlayerLink {
 public:
  virtual ~TPlayerLink() = default;

  virtual bool FindPlayer() = 0;

  virtual void Play() = 0;
  virtual void Stop() = 0;
  // Lowers the volume to nothing, stops, and gives the volume back.
  virtual void FadeStop() = 0;
  // Toggles between playing and paused.
  virtual void Pause() = 0;
  virtual void NextTrack() = 0;
  virtual void PreviousTrack() = 0;
  virtual void WindForward() = 0;
  virtual void WindBack() = 0;
  // Each call raises (lowers) the player's own volume by two steps.
  virtual void VolumeUp() = 0;
  virtual void VolumeDown() = 0;
  // Ends a player the program launched; a player it did not launch is only stopped.
  virtual void ClosePlayer() = 0;
  virtual void ToggleRepeat() = 0;
  virtual void ToggleShuffle() = 0;
  // Empties the player's list. Callers wait for ListLength to reach 0 and do not count on it being at once.
  virtual void ClearList() = 0;
  // Appends a track (any file) or, for a name ending in ".m3u" in any letter case, the entries of that playlist.
  // `file` is an absolute path.
  virtual void AddFile(const std::string& file) = 0;
  // 0 stopped, 1 playing, anything else neither (2 when paused or when no player answers).
  virtual int32_t PlayState() = 0;
  virtual int32_t ListLength() = 0;
  // The playback position in milliseconds; below 1 until playback has begun.
  virtual int32_t GetOutputTime() = 0;
  virtual void JumpToTime(int32_t positionMs) = 0;
  // Sets the player's own volume to 229 of 255.
  virtual void SetPlayerVolume() = 0;

  // How long a play pauses after each AddFile before it looks at the list: a player that takes files by message
  // needs a moment to read one; a player whose add answers once the file is in its list needs none.
  virtual int32_t PauseAfterAddMs() const { return 10; }
  // Whether playback has begun after Play: by default once the position has moved. A player whose Play answers
  // only once it plays may say so as soon as it reports playing.
  virtual bool PlaybackBegun() { return GetOutputTime() >= 1; }
  // One pause of a play's waiting loops: `ms` on `clock`, or less when the player tells of a change of its list
  // or its state meanwhile (the loop then looks again at once).
  virtual void AwaitChange(TMonotonicClock& clock, int32_t ms) { clock.Sleep(ms); }
  // Why a player that was handed files into a stopped list and told to play does not sound: its own error text,
  // or a few words of the state it stands in; "" when it plays or cannot tell. `settled` false: it has not shown
  // yet whether it sounds (asked again after a pause of AwaitChange, until the wait runs out and the text stands).
  virtual std::string WhyNotPlaying(bool& settled) {
    settled = true;
    return "";
  }
  // Why the player takes nothing at all (it wants a password), for panel 0; "" when nothing is known against it.
  virtual std::string Refusal() const { return ""; }
  // Whether AddFilesAndPlay works; a play asks before it shows or sends anything.
  virtual bool TakesBatches() const { return false; }
  // Hands over, in one exchange, what PlayFile would for each of `files` in turn into a player in the given
  // state: for a stopped player a clear, the first file, the start of playback and the other files; else the
  // files alone. Calls `sending` (may be empty) once for each file it puts into the exchange, before it goes.
  // Gives how many of the files the player took; a file the player refused or the link would not put into such
  // an exchange, and every file after it, are left to PlayFile, which offers them one by one.
  virtual int32_t AddFilesAndPlay(const std::vector<std::string>& files, bool stopped,
                                  const std::function<void()>& sending) {
    (void)files;
    (void)stopped;
    (void)sending;
    return 0;
  }
  // The player's list as the player's own ids of its songs, in their order, and the place of the current song in
  // it (-1 for none): who queued a song is known by its id, which stays while songs before it come and go. False,
  // with both left alone, where the player has no such ids or does not answer.
  virtual bool ListIds(std::vector<int32_t>& ids, int32_t& current) {
    (void)ids;
    (void)current;
    return false;
  }
  // Takes the song of `id` out of the list; false when it is not there or the player does not answer.
  virtual bool DeleteId(int32_t id) {
    (void)id;
    return false;
  }
};

// The play-state answer as callers read it: -2 and -4 mean stopped (0), 3 (paused) reads as 2; any other answer
// stands.
constexpr int32_t PlayStateFromAnswer(int32_t answer) {
  if (answer == -2 || answer == -4) {
    return 0;
  }
  return answer == 3 ? 2 : answer;
}

constexpr int32_t kAbsentPlayState = 2;
// The player volume SetPlayerVolume sets, out of 255.
constexpr int32_t kPlayerVolume255 = 229;

// A player that answers, stands stopped and ignores every command: the base of stand-ins that care about a few
// operations only.
class TIdlePlayer : public TPlayerLink {
 public:
  bool FindPlayer() override { return true; }
  void Play() override {}
  void Stop() override {}
  void FadeStop() override {}
  void Pause() override {}
  void NextTrack() override {}
  void PreviousTrack() override {}
  void WindForward() override {}
  void WindBack() override {}
  void VolumeUp() override {}
  void VolumeDown() override {}
  void ClosePlayer() override {}
  void ToggleRepeat() override {}
  void ToggleShuffle() override {}
  void ClearList() override {}
  void AddFile(const std::string&) override {}
  int32_t PlayState() override { return 0; }
  int32_t ListLength() override { return 0; }
  int32_t GetOutputTime() override { return 0; }
  void JumpToTime(int32_t) override {}
  void SetPlayerVolume() override {}
};

// A link with no player behind it: every operation gives its absent value.
class TNoPlayer final : public TIdlePlayer {
 public:
  bool FindPlayer() override { return false; }
  int32_t PlayState() override { return kAbsentPlayState; }
};

// Starts the outside player when none answers. Launch returns once the player's process has been started or could
// not be (with the reason); it does not wait for the player to answer, though it may wait a few seconds for
// another launch under way or to replace a player that hangs. Same thread as the link.
class TPlayerLauncher {
 public:
  virtual ~TPlayerLauncher() = default;
  virtual TStatus Launch() = 0;
};

class TNoLauncher final : public TPlayerLauncher {
 public:
  TStatus Launch() override { return Fail("no player is started from here"); }
};

}  // namespace tunorra
