#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "library/Scanner.h"  // kFlagTrue
#include "shell/KeyInput.h"   // TWakeUp
#include "shell/QueueOrigins.h"
#include "shell/TypingState.h"

namespace tunorra {

// Flags are 32-bit words shared between threads: 0 false, all ones (kFlagTrue) true, tested for non-zero.
constexpr int32_t kFlagFalse = 0;

// The main window's state that the handset thread, the scanner and the player read and write. Plain fields of
// the window in spirit; every field another thread touches is a whole 32-bit atomic word, so no lock is taken
// around any of them and no thread ever sees a torn value.
//
// Who writes what (W = window's thread, H = handset thread, S = scanner thread):
//   OverrideActive      H                      read by H
//   CloseRequested      set by H, cleared by W read by W
//   ShutdownRequested   set by H               read by W (FormDestroy)
//   PortChanged         set by W, cleared by H read by H (W signals HandsetWake after setting it)
//   ControlStarted      set by H               read by W
//   ScanIdle            cleared by W, set by S read by W and H
//   PlayRequests[i]     filled by W (a free slot only), cleared by H after serving it
//   MasterVolume        W (LoadSettings, "Master Volume")   read by W and H (player)
//   RunSettings         W (LoadSettings, check boxes)       read by W and H
//   ComPort             W (LoadSettings, port box)          read by H after it has seen PortChanged
//   OverrideCode        W (LoadSettings)                    read by H
//   ReferenceDigits     W (LoadSettings)                    read by H
//   LastSelection       W                                   read by W
//   StartupVolume       W                                   read by W
//   IdlePlayMinutes     W (LoadSettings)                    read by H
//   Queue               H (plays, removals)                 read by any thread (its own lock)
//   removal requests    queued by any thread, taken by H    (the lock of the replies)
// The strings are written by the window's thread while it loads the settings, before any other thread
// exists, and only read from then on; the creation of a thread orders those writes before its reads.
struct TShellState {
  TShellState();

  std::atomic<int32_t> OverrideActive{kFlagFalse};
  std::atomic<int32_t> CloseRequested{kFlagFalse};
  std::atomic<int32_t> ShutdownRequested{kFlagFalse};
  std::atomic<int32_t> PortChanged{kFlagFalse};
  std::atomic<int32_t> ControlStarted{kFlagFalse};
  std::atomic<int32_t> ScanIdle{kFlagTrue};

  // References waiting to be played; 0 marks a free slot.
  static constexpr int kPlayRequestSlots = 3;
  std::atomic<int32_t> PlayRequests[kPlayRequestSlots];

  std::atomic<int32_t> MasterVolume{0};  // percent
  std::atomic<int32_t> OverrideCode{0};
  std::atomic<int32_t> ReferenceDigits{5};  // digits typed on the handset per reference, 5 to 7
  std::atomic<int32_t> RunSettings{0};      // bit set; see RunSettingOn
  std::atomic<int32_t> LastSelection{0};
  std::atomic<int32_t> ComPort{0};        // 1 to 4; 0 when the port box has no item selected
  std::atomic<int32_t> StartupVolume{0};  // percent, found at start-up and restored at close
  // Minutes of silence after which random tracks play until a selection is made; 0: never.
  std::atomic<int32_t> IdlePlayMinutes{0};
  // Who queued the songs of the player's list.
  TQueueOrigins Queue;

  std::string ReferenceFile;
  std::string WinampIni;
  std::string TrackTypes = kDefaultTrackTypes;  // "Track Types", handed to each scan

  // Wakes the handset thread, which sleeps between its cycles while nothing is pending: signalled by
  // QueuePlayRequest, by whoever sets PortChanged once the thread may run (the port box), and by the thread's
  // Terminate. Any thread.
  TWakeUp HandsetWake;
  // The handset thread's digit entry and navigation keys, as the views read them.
  TTypingState Typing;

  // Set, clear and test one bit of RunSettings. Only the low five bits of `bit` count (the position mod 32).
  // Set and Clear are meant for the window's thread; RunSettingOn may be called on any thread.
  void SetRunSetting(uint8_t bit);
  void ClearRunSetting(uint8_t bit);
  bool RunSettingOn(uint8_t bit) const;

  // Puts `reference` into the first free PlayRequests slot (0, 1, 2 in this order). False, changing nothing,
  // when all three hold references. Any thread; a slot is claimed with one compare-and-swap, so two callers
  // never take the same slot and a slot freed meanwhile by the handset thread is simply used (the claim holds the
  // lock of the replies, which the handset thread takes only to free a slot). Wakes the handset thread.
  bool QueuePlayRequest(int32_t reference);
  // What became of a play, for whoever asked for it: its files were handed over to a player that plays them, or
  // there was nothing to play (an invalid reference, a missing file, a scan running), or the player failed; with
  // the status text that says so ("Play ...", the invalid-reference text, "Player Not Answering", "Player Error :
  // ...").
  enum class TPlayEnd : uint8_t { Played, NothingToPlay, PlayerFailed };
  using TPlayReply = std::function<void(TPlayEnd end, const std::string& text)>;
  // QueuePlayRequest, with `reply` called once the play is over, on the thread that played it (it must hand the
  // answer on without waiting). A play never served (the program ends first) never calls it.
  bool QueuePlayRequest(int32_t reference, TPlayReply reply);
  // The same, for a play whose songs are recorded in Queue as `origin`'s (QueuePlayRequest without one: the grid).
  bool QueuePlayRequest(int32_t reference, TPlayReply reply, rQueueOrigin origin);
  // Who asked for the play waiting in slot `slot`; the handset thread, before EndPlayRequest.
  rQueueOrigin PlayRequestOrigin(int slot);
  // For the handset thread, once the play of slot `slot` is over: frees the slot and gives the reply queued with
  // it (empty when none), so that a request queued into the freed slot keeps its own.
  TPlayReply EndPlayRequest(int slot);

  // What became of a device's removal of a song from the player's list: taken out; no such song in the list; the
  // song is not one the device queued; the player did not answer.
  enum class TRemoveEnd : uint8_t { Removed, NotQueued, NotYours, PlayerFailed };
  using TRemoveReply = std::function<void(TRemoveEnd end)>;
  struct rRemoveRequest {
    int32_t Id = -1;     // the player's id of the song
    std::string Device;  // the asking device's token hash
    TRemoveReply Reply;  // called once on the thread that owns the player; must hand the answer on without waiting
  };
  static constexpr size_t kMostRemoveRequests = 64;
  // Queues a removal for the handset thread and wakes it; false, changing nothing, while kMostRemoveRequests wait
  // already. Any thread.
  bool QueueRemoveRequest(rRemoveRequest request);
  // The removals waiting, in the order they came, for the handset thread; empties the queue.
  std::vector<rRemoveRequest> TakeRemoveRequests();
  bool RemoveRequestsWaiting() const { return RemovesWaiting_.load() != 0; }

  // The flags and slots as a start finds them: nothing requested or served yet, the port to be opened, no scan
  // running. Called by the window's and the headless mode's start, before any other thread runs.
  void ResetForStart();

 private:
  std::mutex RepliesMutex_;  // over the claiming and freeing of a slot with a reply, and Replies_
  TPlayReply Replies_[kPlayRequestSlots];
  rQueueOrigin Origins_[kPlayRequestSlots];
  std::vector<rRemoveRequest> Removes_;  // under RepliesMutex_
  std::atomic<int32_t> RemovesWaiting_{0};
};

// The bits of RunSettings that the configuration page's check boxes own.
enum TRunSettingBit : uint8_t {
  rsShutdown = 0,
  rsPower = 1,
  rsPlay = 2,
  rsStop = 3,
  rsCue = 4,
  rsReview = 5,
  rsForward = 6,
  rsRewind = 7,
  rsNumbers = 8,
  rsPause = 9,
  rsVolume = 10,
  rsTracksOnly = 11,
};

inline bool IsSet(const std::atomic<int32_t>& flag) {
  return flag.load() != 0;
}

}  // namespace tunorra
