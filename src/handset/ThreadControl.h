#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "handset/KeyDecoder.h"
#include "handset/KeyDispatcher.h"
#include "handset/KeySource.h"
#include "handset/KeyTracker.h"
#include "handset/SerialLine.h"
#include "library/Lists.h"
#include "library/StatusSink.h"
#include "player/PlayByReference.h"
#include "player/PlayerLink.h"
#include "player/Volume.h"
#include "shell/HandsetThread.h"
#include "shell/ShellState.h"
#include "util/Clock.h"

namespace tunorra {

// The wait between two cycles while something is pending (a key held, digits typed, the override window open,
// input that cannot be waited for); a cycle comes sooner when a source has input.
inline constexpr int32_t kCycleSleepMs = 25;
// While nothing is pending the thread sleeps until input comes, State.HandsetWake is signalled or the next timed
// job is due (a port or a source to try again), but never longer than this: a writer of PlayRequests or
// PortChanged that forgot the wake-up is still served within a second.
inline constexpr int32_t kLongestWaitMs = 1000;

// Everything the handset thread works with, filled by its maker. All of it outlives the thread.
struct rHandsetContext {
  TShellState& State;
  TLists& EntryList;
  TStatusSink& Status;
  TVolume& Mixer;
  TSerialLine& Line;
  TPlayerLink& Player;
  TPlayerLauncher& Launcher;
  TMonotonicClock& Clock;
  TMonotonicClock& PlayClock;
  // Brings the program's window to the front at the end of a play; called on the handset thread, so it must
  // hand the work to the window's thread without waiting. Empty where there is no window.
  std::function<void()> BringToFront;
  // Stands in for the player's PlayReference (tests); empty for the real one over the parts above.
  std::function<void(int32_t reference)> PlayReference;
  // Lists an album's folder for a play; used on the handset thread only.
  TFileSearch& Files;
  // The key sources read beside the serial line (LIRC, input devices, the window's keyboard); none for the
  // receiver alone.
  std::vector<TKeySource*> Sources = {};
  // Told the device an open of the chosen port tried when it failed, and "" when the port opened; called on the
  // handset thread, so it must hand the news over without waiting. Empty for nobody.
  std::function<void(const std::string& failedDevice)> PortHint = {};
  // The longest sleep while nothing is pending (kLongestWaitMs); tests lengthen it.
  int32_t LongestWaitMs = kLongestWaitMs;
};

// The wait while part of a frame has come: the rest follows within a few milliseconds at 9600 baud.
inline constexpr int32_t kPartialFrameWaitMs = 2;
inline constexpr int32_t kPortBaud = 9600;
// A port whose line went away (receiver unplugged, hang-up) is tried again this long after, and then as long
// after each failed try, until it opens or another port is asked for.
inline constexpr int64_t kReopenIntervalMs = 1000;
// A chosen port that could not be opened (a USB adapter not plugged in yet) is tried again this often.
inline constexpr int64_t kAbsentRetryMs = 3000;
// How long "Remote Handset On COM%d" stays on panel 0, in 100 ms ticks.
inline constexpr int32_t kPortOpenTicks = 100;
// While idle play is on, the player is looked at this often: for the silence that starts it, and for the end of
// its track, behind which the next one must already wait.
inline constexpr int64_t kIdleCheckMs = 1000;
inline constexpr const char* kIdlePlayText = "Idle Play";
inline constexpr const char* kIdlePlayEndedText = "Idle Play Ended";

inline constexpr const char* kOpeningFormat = "Opening Remote Handset On COM%d";
inline constexpr const char* kFailedFormat = "Failed To Open Remote Handset On COM%d";
inline constexpr const char* kOpenFormat = "Remote Handset On COM%d";
inline constexpr const char* kClosedFormat = "Closed Remote Handset On COM%d";

// The handset thread: owns the serial port and the other key sources for the life of the window and runs, until
// told to stop, cycles of (re)opening the port when PortChanged asks for it; while the port is open reading at
// most one key frame and decoding it; reading every other key source; acting on each key; playing the
// references queued in PlayRequests (port open or not); and a wait on the sources' descriptors, which input ends
// early: up to 25 ms while something is pending, else until the next timed job or State.HandsetWake. On its way out it
// closes the player, then the port and the sources. While it runs, the player's work (the plays and the keys'
// commands) goes in order to a player thread of its own, so that keys are read, named and counted while a play
// waits on a player that is gone or frozen; the handset thread never waits for that work. It sets ControlStarted as it
// starts, reports only through the status sink, and talks to the window only through the shared flags and slots.
//
// Every song a play hands over is recorded in State.Queue against the player's id of it, with who asked: the
// handset's digits, the slot's origin (the grid, a device of the web remote). A device's removal of a song
// (State.TakeRemoveRequests) runs on the player's thread and takes out only a song after the current one that the
// device queued.
//
// Idle play: with State.IdlePlayMinutes above 0, once the player has stood stopped (or absent) with nothing waiting
// behind its current song for that long on the handset's clock, random tracks of the library play one after another
// ("Idle Play" on panel 0): tracks only while "Tracks Only" is set, else also the tracks of prefix albums; never a file
// that is gone, never the same one twice in a row. Each is queued behind the one playing before that ends. The first
// selection stops it and plays in its place; a stop ends it, and the silence is counted afresh.
//
// Keys of every source take one road: the frame decoder or the key tracker gives (handset code, count), which
// DecodeKey names on panel 1 and DispatchKey acts on. The dispatcher runs in every cycle, so its timeouts run
// whether a port is open or not.
//
// A port whose line goes away while open is closed ("Closed Remote Handset On COM%d") and tried again quietly
// every kReopenIntervalMs; a port that could not be opened when asked for ("Failed To Open ...") is tried again
// quietly every kAbsentRetryMs. Once either opens, "Remote Handset On COM%d" shows as after any open. Refused
// line settings are not tried again until PortChanged is set once more.
//
// Threads: Start, Terminate and WaitFor on the window's thread; everything else runs on the handset thread. Tests
// may instead drive Cycle, OpenPort, ServiceRequests and the rest by hand on one thread of their own, never while
// the thread runs; the fields below belong to whichever thread runs the cycles. No failure ends the thread; an
// exception thrown by a part ends the program (there is nobody to report it to).
class TThreadControl final : public THandsetThread {
 public:
  explicit TThreadControl(rHandsetContext context);
  // Asks the thread to stop and waits for it when it still runs.
  ~TThreadControl() override;
  TThreadControl(const TThreadControl&) = delete;
  TThreadControl& operator=(const TThreadControl&) = delete;

  // Starts the thread; any later call does nothing (there is never a second handset thread).
  void Start() override;
  // Asks the thread to stop and wakes it: it notices at the top of its next cycle, and the waits of a play under
  // way end at their next check.
  void Terminate() override;
  // Waits until the thread has ended; returns at once when it never started or was already awaited.
  void WaitFor() override;

  // The run method: raises the thread's priority where the system allows it, sets ControlStarted, runs the
  // cycles until Terminate, then ClosePlayer, ClosePort and the sources' Close.
  void Execute();
  // One cycle without its wait.
  void Cycle();
  // The wait after a cycle: until a source's descriptor is readable, State.HandsetWake is signalled or the time of
  // IdleWaitMs (kCycleSleepMs while something is pending) has passed.
  void WaitForInput();
  // How long the thread may sleep now when no input comes: kCycleSleepMs while a key is held, digits are typed,
  // the override window is open, a request, a removal or a port change waits or a source cannot tell when it is
  // due; else until the next timed job (a port or a source to try again, idle play's next look), at least
  // kCycleSleepMs and at most LongestWaitMs.
  int32_t IdleWaitMs();

  void OpenPort();
  void ClosePort();
  // Plays the references of PlayRequests 0, 1 and 2 in this order, clearing each slot after its play; then the
  // removals waiting.
  void ServiceRequests();
  // Looks at the player for idle play when its time has come (every kIdleCheckMs while it is on).
  void IdleStep();
  // Whether idle play is playing now (player's thread, or by hand).
  bool IdlePlaying() const { return IdleActive_; }
  // Seeds the choice of idle play's tracks (tests).
  void SeedIdlePlay(uint32_t seed) { Random_.seed(seed); }

  bool ReadKeyFrame(uint8_t& keyCode, int32_t& keyCount);
  void DecodeKey(uint8_t& keyCode, int32_t keyCount) { Decoder.DecodeKey(keyCode, keyCount); }
  void DispatchKey(uint8_t command, int32_t count) { Dispatcher.DispatchKey(command, count); }

  const std::atomic<bool>& StopRequested() const { return StopRequested_; }

  bool PortOpen = false;
  int32_t PortNumber = 0;  // ComPort at the last open
  int32_t PortBaud = 0;
  // The key event of the cycle; KeyCount carries over from one cycle to the next.
  uint8_t KeyCode = 0;
  int32_t KeyCount = 0;
  // Set when the open port's line went away or the chosen port could not be opened; the next quiet try is due
  // after ReopenAt.
  bool ReopenPending = false;
  int64_t ReopenAt = 0;
  TKeyTracker Tracker;        // the keys of the sources other than the serial line
  TKeyDecoder Decoder;        // LastCode, RepeatCount, LastFrameTime
  TKeyDispatcher Dispatcher;  // DigitCount, EnteredNumber, LastDigitTime, OverrideStart

 private:
  // Shows `text` on panel 0 and hands it to the views.
  void Show(const std::string& text, int32_t duration);
  // Opens the line of PortNumber and, when that works, shows the open text and sets PortOpen.
  TPortOpen OpenLine();
  void LoseLine();
  rPlayOutcome Play(int32_t reference, const rQueueOrigin& origin);
  // Records the songs the list holds now and `before` did not as `origin`'s, and forgets those it lost.
  void NoteQueued(const std::vector<int32_t>* before, const rQueueOrigin& origin);
  void Remove(const TShellState::rRemoveRequest& request);
  // The idle play's look at the player, on the player's thread, at `now` of the handset's clock.
  void IdleCheck(int64_t now, int32_t minutes);
  // Hands a random track over, behind what plays or into a stopped player; true when one went.
  bool PlayIdleTrack();
  std::string PickIdleTrack();
  // Runs `job` on the player's thread while the thread runs (Execute), else at once.
  void Defer(std::function<void()> job);
  void RunPlayerJobs();
  void RetryLostPort();
  void ReadSources();
  void Act(uint8_t code, int32_t count);

  // Passes a play's texts on to the status line and keeps them, so that whoever asked for the play learns what it
  // came to. Only plays write it, one at a time (on the player's thread while it runs).
  class TPlayStatus final : public TStatusSink {
   public:
    explicit TPlayStatus(TStatusSink& next) : Next_(next) {}
    void SetStatus(int32_t panel, const std::string& text, int32_t duration) override;
    std::string FitToWidth(const std::string& text, int32_t width) const override {
      return Next_.FitToWidth(text, width);
    }
    std::vector<std::string> Texts;  // of panel 0, since the play began

   private:
    TStatusSink& Next_;
  };

  rHandsetContext C_;
  std::atomic<bool> StopRequested_{false};
  TPlayStatus PlayStatus_{C_.Status};
  rPlayContext PlayContext_;
  int64_t ReopenIntervalMs_ = kReopenIntervalMs;
  int32_t PartialBytes_ = 0;  // bytes of a frame waiting after the last cycle, 1 to 4, else 0
  std::vector<rKeyInput> Inputs_;
  std::vector<rTrackedKey> Events_;
  std::vector<int> WaitFds_;
  std::vector<int> ReadyFds_;   // of the last wait
  std::vector<int> SourceFds_;  // scratch
  bool SerialPolled_ = false;   // the last wait watched the serial line, found empty before it
  bool ReadyKnown_ = false;     // ReadyFds_ tells what the last wait found (no cycles by hand since)
  bool Started_ = false;        // window's thread only
  std::thread Thread_;
  // The player's thread: every call on the player while the thread runs, so that a play waiting on a player that
  // does not answer never holds the keys.
  std::thread PlayerThread_;
  std::mutex JobsMutex_;
  std::condition_variable JobsReady_;
  std::deque<std::function<void()>> Jobs_;
  bool JobsEnd_ = false;
  bool Deferring_ = false;  // handset thread only
  std::array<std::atomic<bool>, TShellState::kPlayRequestSlots>
      SlotQueued_{};  // a slot's play waits on the player's thread

  // Idle play. The handset thread's: when the next look is due, and whether one waits on the player's thread.
  int64_t NextIdleCheck_ = 0;
  std::atomic<bool> IdleCheckQueued_{false};
  // The player's thread's (or the hand-driver's).
  bool IdleActive_ = false;
  bool Selected_ = false;     // a selection played since the last look
  int64_t SilentSince_ = -1;  // on the handset's clock; -1: not looked yet
  std::string LastIdleFile_;
  std::mt19937 Random_{std::random_device{}()};
};

}  // namespace tunorra
