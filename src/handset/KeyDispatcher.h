#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "library/StatusSink.h"
#include "player/PlayerLink.h"
#include "shell/ShellState.h"
#include "util/Clock.h"

namespace tunorra {

// What the dispatcher works with; all of it outlives the dispatcher.
struct rDispatchContext {
  // RunSettings and OverrideCode are read; OverrideActive, CloseRequested and ShutdownRequested are set.
  TShellState& State;
  TPlayerLink& Player;
  TStatusSink& Status;
  TMonotonicClock& Clock;
  // Plays a typed reference; holds the calling thread until the play has been handed over, or hands it to the
  // player's thread.
  std::function<void(int32_t reference)> PlayReference;
  // Runs a job with the player on the player's thread, in order, without waiting for it; empty runs it at once.
  std::function<void(std::function<void()> job)> Defer = {};
};

// A digit entry is dropped when no digit came for longer than this.
inline constexpr int64_t kDigitTimeoutMs = 1500;
// How long the override window stays open after the override code has been typed.
inline constexpr int64_t kOverrideMs = 20000;
// Power acts on the frames whose count is above this (from the 37th frame of a hold on).
inline constexpr int32_t kPowerCount = 35;
// Digits per reference: TShellState::ReferenceDigits, from kReferenceDigits to kMostReferenceDigits; a value out
// of that range counts as kReferenceDigits.
inline constexpr int32_t kReferenceDigits = 5;
inline constexpr int32_t kMostReferenceDigits = 7;
// How long "Override" stays on panel 1, in 100 ms ticks.
inline constexpr int32_t kOverrideTicks = 15;
inline constexpr const char* kOverrideText = "Override";
// Pause (or Mute) held to this count (about two seconds) asks to switch between the window and the full-screen
// view; the key's own work, done at count 1, stays as it is.
inline constexpr int32_t kViewToggleCount = 18;

// Turns the key events of the decoder into player operations, typed references and the override window.
//
// A key is enabled when its RunSettings bit is set or the override window is open. Power (bit 1) acts on every
// count above kPowerCount: ClosePlayer, then ShutdownRequested when bit 0 is set (the override does not stand in
// for it), else CloseRequested. Stop (bit 3), with a player, restarts the digit entry on every count and then:
// count 1 while stopped, ClosePlayer; the release, FadeStop; count 2, Stop. Play (bit 2) and Pause (bit 9) act on
// count 1; Volume Up and Down (bit 10), Cue (4) and Review (5) on every count from 1; Forward (6) and Rewind (7)
// on the counts 1, 6, 11 ...; each of them needs a player and restarts the digit entry whenever it passes its
// tests. Digits act on count 1 with or without a player: five (or the ReferenceDigits of the state) make a
// reference, typed with leading zeros, played when bit 8 is enabled, or opening the override window when its value
// is OverrideCode.
//
// With Defer, the player's work of a key (its look for the player included) goes to the player's thread, so
// that a player that does not answer never holds the keys; the digit entry then restarts on what the last such
// job found (a player there or not).
//
// Threads: the handset thread alone, so its fields need no lock; the shared flags are whole atomic words.
class TKeyDispatcher {
 public:
  explicit TKeyDispatcher(rDispatchContext context) : C_(std::move(context)) {}

  // Called in every cycle while the port is open, with or without a key (command 0). Runs the digit-entry and
  // override timeouts, then acts on the key.
  void DispatchKey(uint8_t command, int32_t count);

  int32_t DigitCount = 0;     // digits of the current entry, 0 to ReferenceDigits − 1 between calls
  int32_t EnteredNumber = 0;  // the value of those digits
  int64_t LastDigitTime = 0;  // NowMSecs at the last digit taken
  int64_t OverrideStart = 0;  // NowMSecs when the override window last opened

 private:
  void Dispatch(uint8_t command, int32_t count);
  bool Enabled(uint8_t bit) const;
  int32_t ReferenceDigits() const;
  void TakeDigit(int32_t digit);
  // Runs `act` (which gives whether a player answered) through Defer or at once; gives what is known of the
  // player: the result at once, else the last deferred job's.
  bool WithPlayer(std::function<bool(TPlayerLink&)> act);

  rDispatchContext C_;
  std::shared_ptr<std::atomic<bool>> PlayerThere_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace tunorra
