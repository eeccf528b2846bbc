#include "handset/ThreadControl.h"

#include <algorithm>

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "util/Format.h"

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
                                  [this](int32_t reference) { Defer([this, reference] { Play(reference); }); },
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
                   .Files = C_.Files} {}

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
                 Dispatcher.DigitCount > 0 || IsSet(state.OverrideActive) || IsSet(state.PortChanged);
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

rPlayOutcome TThreadControl::Play(int32_t reference) {
  if (C_.PlayReference) {
    C_.PlayReference(reference);
    return {true, false, {}};
  }
  PlayStatus_.Texts.clear();
  tunorra::PlayReference(PlayContext_, reference);
  return JudgePlay(PlayStatus_.Texts, C_.Player.Refusal());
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
    Defer([this, i, reference] {
      const rPlayOutcome outcome = Play(reference);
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
}

}  // namespace tunorra
