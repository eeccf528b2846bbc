#include "handset/ThreadControl.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>

#include "library/Albums.h"
#include "library/Scanner.h"
#include "util/Ascii.h"

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "util/Format.h"
#include "util/ReadFile.h"

namespace tunorra {
namespace {

// The highest normal priority: two steps above normal, so that keys are taken promptly while the window is busy,
// but still below anything real-time. On Linux a thread has a nice value of its own; lowering it needs
// CAP_SYS_NICE or a permissive RLIMIT_NICE, and without either the thread simply runs at the normal priority.
void RaiseThreadPriority() {
#if defined(__linux__)
  constexpr int kRaisedSteps = 2;
  const id_t thread = static_cast<id_t>(::gettid());
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, thread);
  if (nice == -1 && errno != 0) {
    return;
  }
  (void)::setpriority(PRIO_PROCESS, thread, nice - kRaisedSteps);
#endif
}

}  // namespace

TThreadControl::TThreadControl(rHandsetContext context)
    : Decoder(context.Line, context.Clock, context.Status),
      Dispatcher(rDispatchContext{context.State, context.Player, context.Status, context.Clock,
                                  [this](int32_t reference) {
                                    Defer([this, reference] { Play(reference, {TQueuedBy::Handset, {}}); });
                                  },
                                  [this](std::function<void()> job) { Defer(std::move(job)); }}),
      C_(std::move(context)),
      PlayContext_{.EntryList = C_.EntryList,
                   .ScanIdle = C_.State.ScanIdle,
                   .StopRequested = StopRequested_,
                   .RunSettings = [this] { return C_.State.RunSettings.load(); },
                   .MasterVolume = [this] { return C_.State.MasterVolume.load(); },
                   .WinampIni = C_.State.WinampIni,
                   .Status = PlayStatus_,
                   .Mixer = C_.Mixer,
                   .Player = C_.Player,
                   .Launcher = C_.Launcher,
                   .Clock = C_.PlayClock,
                   .BringToFront = C_.BringToFront,
                   .Files = C_.Files,
                   .CommandWaiting =
                       [this] {
                         std::lock_guard lock(JobsMutex_);
                         return !Jobs_.empty();
                       }} {}

TThreadControl::~TThreadControl() {
  Terminate();
  WaitFor();
}

void TThreadControl::Start() {
  if (Started_) {
    return;
  }
  Started_ = true;
  Thread_ = std::thread([this] { Execute(); });
}

void TThreadControl::Terminate() {
  StopRequested_.store(true);
  C_.State.HandsetWake.Signal();
}

void TThreadControl::WaitFor() {
  if (Thread_.joinable()) {
    Thread_.join();
  }
}

void TThreadControl::Execute() {
  RaiseThreadPriority();
  // The player's thread first: a started handset thread goes straight on to its first cycle.
  PlayerThread_ = std::thread([this] { RunPlayerJobs(); });
  Deferring_ = true;
  C_.State.ControlStarted = kFlagTrue;
  Dispatcher.LastDigitTime = 0;
  PortOpen = false;
  while (!StopRequested_.load()) {
    Cycle();
    WaitForInput();
  }
  // The stop request ends the waits of a play under way; what is still queued is done, then the player closed.
  {
    std::lock_guard lock(JobsMutex_);
    JobsEnd_ = true;
  }
  JobsReady_.notify_all();
  PlayerThread_.join();
  Deferring_ = false;
  C_.Player.ClosePlayer();
  ClosePort();
  for (TKeySource* source : C_.Sources) {
    source->Close();
  }
}

void TThreadControl::Cycle() {
  if (IsSet(C_.State.PortChanged)) {
    OpenPort();
  } else if (ReopenPending && C_.Clock.NowMSecs() > ReopenAt) {
    RetryLostPort();
  }
  bool lineUp = true;
  if (PortOpen) {
    lineUp = ReadKeyFrame(KeyCode, KeyCount);
    DecodeKey(KeyCode, KeyCount);
  } else {
    KeyCode = 0;
  }
  // Every cycle, port or none: the digit entry and the override window run out on time, and the other sources'
  // keys and the grid's plays need no receiver.
  DispatchKey(KeyCode, KeyCount);
  ReadSources();
  ServiceRequests();
  IdleStep();
  if (!lineUp) {
    LoseLine();
  }
}

void TThreadControl::Act(uint8_t code, int32_t count) {
  DecodeKey(code, count);
  DispatchKey(code, count);
}

void TThreadControl::ReadSources() {
  Events_.clear();
  for (size_t i = 0; i < C_.Sources.size(); ++i) {
    TKeySource& source = *C_.Sources[i];
    SourceFds_.clear();
    source.WaitFds(SourceFds_);
    bool ready = false;
    for (int fd : SourceFds_) {
      ready = ready || std::find(ReadyFds_.begin(), ReadyFds_.end(), fd) != ReadyFds_.end();
    }
    if (ReadyKnown_ && !ready && !source.Due(C_.Clock.NowMSecs())) {
      continue;  // nothing arrived and nothing is due: no call into the system for it
    }
    Inputs_.clear();
    source.Read(C_.Clock.NowMSecs(), Inputs_);
    const int64_t now = C_.Clock.NowMSecs();
    for (const rKeyInput& input : Inputs_) {
      if (IsNavigationKey(input.Code)) {
        if (input.Action != kaRelease) {
          C_.State.Typing.PostNavigation(input.Code);
        }
        continue;
      }
      Tracker.Input(int(i), source.ReportsRelease(), input, now, Events_);
    }
  }
  ReadyKnown_ = false;  // a cycle driven without a wait reads every source
  Tracker.Tick(C_.Clock.NowMSecs(), Events_);
  for (const rTrackedKey& event : Events_) {
    Act(event.Code, event.Count);
  }
}

void TThreadControl::WaitForInput() {
  WaitFds_.clear();
  int32_t timeout = kCycleSleepMs;
  const bool serialQuiet =
      SerialPolled_ && PortOpen && std::find(ReadyFds_.begin(), ReadyFds_.end(), C_.Line.WaitFd()) == ReadyFds_.end();
  SerialPolled_ = false;
  if (serialQuiet) {
    // Nothing came since the last wait found the queue empty: wait on it again without asking.
    WaitFds_.push_back(C_.Line.WaitFd());
    SerialPolled_ = true;
  } else if (PortOpen) {
    const int32_t waiting = C_.Line.BytesWaiting();
    if (waiting >= kFrameLength) {
      timeout = 0;  // the next frame is there already
    } else if (waiting > 0) {
      // Part of a frame: look again shortly while it grows; bytes that stay short of a frame (noise) are looked
      // at once a cycle, as the descriptor stays readable.
      timeout = waiting != PartialBytes_ ? kPartialFrameWaitMs : kCycleSleepMs;
    } else if (C_.Line.WaitFd() >= 0) {
      WaitFds_.push_back(C_.Line.WaitFd());
      SerialPolled_ = true;
    }
    PartialBytes_ = waiting > 0 && waiting < kFrameLength ? waiting : 0;
  }
  for (TKeySource* source : C_.Sources) {
    source->WaitFds(WaitFds_);
  }
  const int wakeFd = C_.State.HandsetWake.Fd();
  if (wakeFd >= 0) {
    WaitFds_.push_back(wakeFd);
  }
  // An open line counts as waited for only when its descriptor is watched with its queue empty: bytes short of a
  // frame keep the descriptor readable, so they are looked at every cycle instead.
  if (!PortOpen || SerialPolled_) {
    timeout = IdleWaitMs();
  }
  C_.Clock.Wait(WaitFds_, timeout, ReadyFds_);
  if (wakeFd >= 0 && std::find(ReadyFds_.begin(), ReadyFds_.end(), wakeFd) != ReadyFds_.end()) {
    // Before the next cycle looks at the flags and slots, so that a signal after this is a wake-up for later.
    C_.State.HandsetWake.Clear();
  }
  ReadyKnown_ = true;
}

int32_t TThreadControl::IdleWaitMs() {
  TShellState& state = C_.State;
  bool pending = state.HandsetWake.Fd() < 0 || (PortOpen && KeyCount > 0) || Tracker.Held() ||
                 Dispatcher.DigitCount > 0 || IsSet(state.OverrideActive) || IsSet(state.PortChanged) ||
                 state.RemoveRequestsWaiting();
  for (const std::atomic<int32_t>& slot : state.PlayRequests) {
    pending = pending || slot.load() != 0;
  }
  if (pending) {
    return kCycleSleepMs;
  }
  const int64_t now = C_.Clock.NowMSecs();
  const int64_t longest = std::max<int64_t>(C_.LongestWaitMs, kCycleSleepMs);
  int64_t due = kNeverDue;
  if (ReopenPending) {
    due = ReopenAt + 1;  // the try comes in the first cycle after ReopenAt
  }
  if (state.IdlePlayMinutes.load() > 0) {
    due = std::min(due, NextIdleCheck_);
  }
  for (const TKeySource* source : C_.Sources) {
    due = std::min(due, source->DueAt(now));
  }
  const int64_t wait = due == kNeverDue ? longest : due - now;
  return int32_t(std::clamp<int64_t>(wait, kCycleSleepMs, longest));
}

void TThreadControl::Show(const std::string& text, int32_t duration) {
  C_.Status.SetStatus(0, text, duration);
  C_.State.Typing.PublishHandset(text);  // the views show how the port stands for as long as it does
}

void TThreadControl::OpenPort() {
  ClosePort();
  ReopenPending = false;
  // PortChanged is cleared before ComPort is read, so a port chosen meanwhile sets it again and is opened on
  // the next cycle rather than lost.
  C_.State.PortChanged = kFlagFalse;
  PortNumber = C_.State.ComPort.load();
  PortBaud = kPortBaud;
  PortOpen = false;
  Show(FormatText(kOpeningFormat, PortNumber), -1);
  if (OpenLine() == poCannotOpen) {
    const std::string why = C_.Line.OpenFailure();
    if (why.empty()) {
      Show(FormatText(kFailedFormat, PortNumber), -1);
    } else {
      C_.Status.SetStatus(0, why, -1);  // a console, another program's port, a group to join
      C_.State.Typing.PublishHandset(why);
    }
    if (C_.PortHint) {
      C_.PortHint(C_.Line.DeviceName());
    }
    // Perhaps not plugged in yet: tried again quietly, as a line that went away is.
    ReopenPending = true;
    ReopenIntervalMs_ = kAbsentRetryMs;
    ReopenAt = C_.Clock.NowMSecs() + ReopenIntervalMs_;
  }
  // Refused line settings leave the "Opening" text standing.
}

TPortOpen TThreadControl::OpenLine() {
  const TPortOpen result = C_.Line.Open(PortNumber, PortBaud);
  if (result == poOpened) {
    Show(FormatText(kOpenFormat, PortNumber), kPortOpenTicks);
    PortOpen = true;
    PartialBytes_ = 0;
    if (C_.PortHint) {
      C_.PortHint("");
    }
  }
  return result;
}

void TThreadControl::ClosePort() {
  if (!PortOpen) {
    return;
  }
  PortOpen = false;
  C_.Line.Close();
  Show(FormatText(kClosedFormat, PortNumber), -1);
}

void TThreadControl::LoseLine() {
  ClosePort();
  ReopenPending = true;
  ReopenIntervalMs_ = kReopenIntervalMs;
  ReopenAt = C_.Clock.NowMSecs() + ReopenIntervalMs_;
}

// A receiver that comes back is picked up without a word until it opens: a failing try every few seconds must
// not push the grid's texts off panel 0.
void TThreadControl::RetryLostPort() {
  if (OpenLine() == poOpened) {
    ReopenPending = false;
  } else {
    ReopenAt = C_.Clock.NowMSecs() + ReopenIntervalMs_;
  }
}

bool TThreadControl::ReadKeyFrame(uint8_t& keyCode, int32_t& keyCount) {
  keyCode = 0;
  if (!PortOpen) {
    return true;
  }
  return Decoder.ReadKeyFrame(keyCode, keyCount);
}

void TThreadControl::TPlayStatus::SetStatus(int32_t panel, const std::string& text, int32_t duration) {
  if (panel == 0) {
    Texts.push_back(text);
  }
  Next_.SetStatus(panel, text, duration);
}

rPlayOutcome TThreadControl::Play(int32_t reference, const rQueueOrigin& origin) {
  Selected_ = true;
  if (IdleActive_) {
    // A selection replaces idle play at once rather than waiting behind its track: stopped, the play starts afresh.
    IdleActive_ = false;
    C_.Player.Stop();
  }
  if (C_.PlayReference) {
    C_.PlayReference(reference);
    return {true, false, {}};
  }
  std::vector<int32_t> before;
  int32_t current = -1;
  const bool known = C_.Player.ListIds(before, current);
  PlayStatus_.Texts.clear();
  tunorra::PlayReference(PlayContext_, reference);
  NoteQueued(known ? &before : nullptr, origin);
  return JudgePlay(PlayStatus_.Texts, C_.Player.Refusal());
}

void TThreadControl::NoteQueued(const std::vector<int32_t>* before, const rQueueOrigin& origin) {
  std::vector<int32_t> after;
  int32_t current = -1;
  if (!C_.Player.ListIds(after, current)) {
    return;
  }
  C_.State.Queue.Record(before != nullptr ? AddedIds(*before, after) : AddedIds({}, after), origin);
  C_.State.Queue.KeepOnly(after);
}

void TThreadControl::Remove(const TShellState::rRemoveRequest& request) {
  using TEnd = TShellState::TRemoveEnd;
  TEnd end = TEnd::PlayerFailed;
  std::vector<int32_t> ids;
  int32_t current = -1;
  if (C_.Player.FindPlayer() && C_.Player.ListIds(ids, current)) {
    const auto at = std::find(ids.begin(), ids.end(), request.Id);
    const std::optional<rQueueOrigin> origin = C_.State.Queue.Find(request.Id);
    if (at == ids.end() || at - ids.begin() <= current) {
      end = TEnd::NotQueued;  // gone, or playing or played already: no longer a selection waiting
    } else if (!origin || origin->By != TQueuedBy::Device || origin->Device != request.Device) {
      end = TEnd::NotYours;
    } else if (C_.Player.DeleteId(request.Id)) {
      C_.State.Queue.Forget(request.Id);
      end = TEnd::Removed;
    }
    C_.State.Queue.KeepOnly(ids);
  }
  if (request.Reply) {
    request.Reply(end);
  }
}

namespace {}  // namespace

std::string TThreadControl::PickIdleTrack() {
  const bool tracksOnly = C_.State.RunSettingOn(rsTracksOnly);
  const std::vector<std::string> types = TScanner::ParseTrackTypes(C_.State.TrackTypes);
  // Each try walks the list once under its lock and copies only the entry it draws (a library of a million
  // entries is not copied whole for one pick); the look at the disk is made without the lock. Entries drawn
  // before whose files are missing are passed over, and the tries are bounded, so that a library of missing files
  // ends the search instead of looping on it: idle play then looks again at its next check.
  constexpr int kMostTries = 32;
  std::vector<int32_t> passed;
  for (int attempt = 0; attempt < kMostTries; ++attempt) {
    std::optional<Block> drawn;
    {
      std::lock_guard lock(C_.EntryList.Mutex());
      if (C_.State.ScanIdle.load() == 0 || !C_.EntryList.GotoFirst()) {
        return {};
      }
      // One uniform draw among the candidates, by reservoir: the n-th candidate replaces the one kept with
      // chance 1/n.
      const Block* kept = nullptr;
      size_t seen = 0;
      do {
        const Block& e = *C_.EntryList.GetCurrent();
        if (e.Kind != ekTrack && (tracksOnly || e.Kind != ekAlbum || IsFolderAlbum(e))) {
          continue;
        }
        if (std::find(passed.begin(), passed.end(), e.Reference) != passed.end()) {
          continue;
        }
        ++seen;
        if (std::uniform_int_distribution<size_t>(1, seen)(Random_) == 1) {
          kept = &e;
        }
      } while (C_.EntryList.GotoNext());
      if (kept == nullptr) {
        return {};
      }
      drawn = kept->Detached();
    }
    passed.push_back(drawn->Reference);
    std::string file;
    if (drawn->Kind == ekAlbum) {
      // A prefix album's tracks are files of its folder, not entries: one of them, as a scan would take it.
      std::vector<std::string> files;
      for (const std::string& f : FindAlbumFiles(C_.Files, *drawn)) {
        if (TScanner::HasTrackType(f, types) && f != LastIdleFile_ && IsRegularFile(f)) {
          files.push_back(f);
        }
      }
      if (!files.empty()) {
        file = files[std::uniform_int_distribution<size_t>(0, files.size() - 1)(Random_)];
      }
    } else {
      file = drawn->Path + drawn->Name;
      if (file == LastIdleFile_ || !IsRegularFile(file)) {
        file.clear();
      }
    }
    if (!file.empty()) {
      return file;
    }
  }
  return {};
}

bool TThreadControl::PlayIdleTrack() {
  const std::string file = PickIdleTrack();
  if (file.empty()) {
    return false;
  }
  std::vector<int32_t> before;
  int32_t current = -1;
  const bool known = C_.Player.ListIds(before, current);
  PlayFiles(PlayContext_, {file}, {});
  NoteQueued(known ? &before : nullptr, {TQueuedBy::Idle, {}});
  LastIdleFile_ = file;
  return true;
}

void TThreadControl::IdleCheck(int64_t now, int32_t minutes) {
  if (StopRequested_.load()) {
    return;  // a look queued before the stop must not start music the close is about to stop
  }
  const bool there = C_.Player.FindPlayer();
  const int32_t state = there ? C_.Player.PlayState() : 0;
  const bool selected = std::exchange(Selected_, false);
  if (IdleActive_) {
    if (state == 0) {
      // Stopped by a key or another client (idle play keeps a track waiting, so its own end is never a stop).
      IdleActive_ = false;
      SilentSince_ = now;
      C_.Status.SetStatus(0, kIdlePlayEndedText, kPlayStatusTicks);
      return;
    }
    std::vector<int32_t> queued;
    int32_t playing = -1;
    if (state == 1 && C_.Player.ListIds(queued, playing) && playing >= 0 && size_t(playing) + 1 >= queued.size()) {
      PlayIdleTrack();
    }
    return;
  }
  // Stopped with selections still waiting behind the current song is a pause someone made, not silence: idle play
  // would clear them. After the list has run out MPD stands stopped without a current song.
  std::vector<int32_t> ids;
  int32_t current = -1;
  const bool waiting =
      state == 0 && C_.Player.ListIds(ids, current) && current >= 0 && size_t(current) + 1 < ids.size();
  if (selected || state != 0 || waiting || SilentSince_ < 0) {
    SilentSince_ = now;
    return;
  }
  if (now - SilentSince_ < int64_t(minutes) * 60'000) {
    return;
  }
  SilentSince_ = now;  // a start that fails is tried again after as much silence once more
  LastIdleFile_.clear();
  if (PlayIdleTrack() && C_.Player.PlayState() == 1) {
    IdleActive_ = true;
    C_.Status.SetStatus(0, kIdlePlayText, -1);
  }
}

void TThreadControl::IdleStep() {
  const int32_t minutes = C_.State.IdlePlayMinutes.load();
  const int64_t now = C_.Clock.NowMSecs();
  if (minutes <= 0 || now < NextIdleCheck_ || IdleCheckQueued_.load()) {
    return;
  }
  NextIdleCheck_ = now + kIdleCheckMs;
  IdleCheckQueued_.store(true);
  Defer([this, now, minutes] {
    IdleCheck(now, minutes);
    IdleCheckQueued_.store(false);
    C_.State.HandsetWake.Signal();
  });
}

void TThreadControl::Defer(std::function<void()> job) {
  if (!Deferring_) {
    job();
    return;
  }
  {
    std::lock_guard lock(JobsMutex_);
    Jobs_.push_back(std::move(job));
  }
  JobsReady_.notify_one();
}

void TThreadControl::RunPlayerJobs() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(JobsMutex_);
      JobsReady_.wait(lock, [this] { return JobsEnd_ || !Jobs_.empty(); });
      if (Jobs_.empty()) {
        return;
      }
      job = std::move(Jobs_.front());
      Jobs_.pop_front();
    }
    job();
  }
}

void TThreadControl::ServiceRequests() {
  for (size_t i = 0; i < size_t(TShellState::kPlayRequestSlots); ++i) {
    const int32_t reference = C_.State.PlayRequests[i].load();
    if (reference == 0 || SlotQueued_[i].load()) {
      continue;
    }
    // The slot stays taken until its play is over, as the window expects of a slot in service.
    SlotQueued_[i].store(true);
    const rQueueOrigin origin = C_.State.PlayRequestOrigin(int(i));
    Defer([this, i, reference, origin] {
      const rPlayOutcome outcome = Play(reference, origin);
      const TShellState::TPlayReply reply = C_.State.EndPlayRequest(int(i));
      SlotQueued_[i].store(false);
      C_.State.HandsetWake.Signal();
      if (reply) {
        using TEnd = TShellState::TPlayEnd;
        reply(outcome.Played         ? TEnd::Played
              : outcome.PlayerFailed ? TEnd::PlayerFailed
                                     : TEnd::NothingToPlay,
              outcome.Text);
      }
    });
  }
  for (TShellState::rRemoveRequest& request : C_.State.TakeRemoveRequests()) {
    Defer([this, request = std::move(request)] { Remove(request); });
  }
}

}  // namespace tunorra
