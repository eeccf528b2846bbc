#include "platform/mpd/MpdPlayerLink.h"

#include <mpd/client.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <thread>

#include "platform/XdgPaths.h"

namespace tunorra {
namespace {

// "ping": the cheapest command that proves the server still answers on this connection.
bool Ping(mpd_connection* c) {
  return mpd_send_command(c, "ping", nullptr) && mpd_response_finish(c);
}

bool Set(const char* value) {
  return value != nullptr && *value != '\0';
}

bool IsPlaylistName(const std::string& file) {
  if (file.size() < 4) {
    return false;
  }
  std::string ext = file.substr(file.size() - 4);
  for (char& ch : ext) {
    ch = ch >= 'A' && ch <= 'Z' ? char(ch + ('a' - 'A')) : ch;
  }
  return ext == ".m3u";
}

int32_t ToInt32(uint64_t v) {
  return static_cast<int32_t>(std::min<uint64_t>(v, std::numeric_limits<int32_t>::max()));
}

}  // namespace

rMpdAddress ResolveMpdAddress(const char* mpdHost, const char* mpdPort, const std::string& privateSocket) {
  rMpdAddress a;
  if (!Set(mpdHost) && !Set(mpdPort)) {
    a.Host = privateSocket;
    a.IsPrivate = true;
    return a;
  }
  a.Host = Set(mpdHost) ? mpdHost : "";
  a.Port = Set(mpdPort) ? static_cast<unsigned>(std::strtoul(mpdPort, nullptr, 10)) : 0;
  // "password@host"; a leading '@' names an abstract socket and is no password.
  std::string host = a.Host;
  const size_t at = host.find('@');
  if (at != std::string::npos && at > 0) {
    host = host.substr(at + 1);
  }
  a.IsPrivate = host == privateSocket;
  return a;
}

rMpdAddress MpdAddressFromEnvironment() {
  return ResolveMpdAddress(std::getenv("MPD_HOST"), std::getenv("MPD_PORT"),
                           DefaultMpdInstanceOptions("").Folder + "/mpd.socket");
}

TMpdPlayerLink::TMpdPlayerLink(rMpdAddress address, TMpdInstance* instance, rMpdLinkOptions options)
    : Address_(std::move(address)), Instance_(instance), Options_(options) {}

void TMpdPlayerLink::Fault(std::chrono::steady_clock::time_point since) {
  Conn_.Close();
  const auto now = std::chrono::steady_clock::now();
  if (Options_.HoldOffMs > 0) {
    SilentUntil_ = now + std::chrono::milliseconds(Options_.HoldOffMs);
    LastAsked_ = now;
  }
  if (Address_.IsPrivate && Instance_ != nullptr) {
    Instance_->NoteSilence(since);
    LaunchesAtFault_ = Instance_->Launches();
  }
}

void TMpdPlayerLink::Answered() {
  if (Address_.IsPrivate && Instance_ != nullptr) {
    Instance_->NoteAnswer();
  }
}

bool TMpdPlayerLink::Done(bool ok, std::chrono::steady_clock::time_point since) {
  if (ok) {
    return true;
  }
  mpd_connection* c = Conn_.Get();
  if (c == nullptr) {
    return false;
  }
  switch (FailureOf(c)) {
    case mfNone:
      // Refused (a file MPD cannot read, a seek while stopped, no permission): the connection goes on.
      if (mpd_connection_clear_error(c)) {
        return false;
      }
      Fault(since);
      return false;
    case mfAbsent:
      Conn_.Close();  // the server went; the next call finds out cheaply whether one is back
      return false;
    case mfFaulty:
      Fault(since);
      return false;
  }
  return false;
}

bool TMpdPlayerLink::HeldOff() {
  const auto now = std::chrono::steady_clock::now();
  if (Instance_ != nullptr && Address_.IsPrivate && Instance_->Launches() != LaunchesAtFault_) {
    SilentUntil_ = {};  // a new instance replaced the one that failed
  }
  if (now >= SilentUntil_) {
    return false;
  }
  // A caller that keeps asking (the waiting loops of a play) is answered "absent" to the end of its run of calls,
  // so that one fault costs a play one wait for an answer, not one per hold-off.
  if (now - LastAsked_ <= kRunOfCalls) {
    SilentUntil_ = std::max(SilentUntil_, now + kRunOfCalls);
  }
  LastAsked_ = now;
  return true;
}

bool TMpdPlayerLink::FindPlayer() {
  if (HeldOff()) {
    return false;
  }
  TSigPipeGuard guard;
  if (Conn_) {
    const auto since = std::chrono::steady_clock::now();
    if (Ping(Conn_.Get())) {
      Answered();
      return true;
    }
    // MPD answers every ping: an error answer is as foreign as garbage.
    const TMpdFailure failure = FailureOf(Conn_.Get());
    if (failure != mfAbsent) {
      Fault(since);
      return false;
    }
    Conn_.Close();  // closed or reset (MPD drops idle clients): connect again
  }
  const auto since = std::chrono::steady_clock::now();
  TMpdFailure failure = mfNone;
  if (Conn_.Open(Address_.Host.empty() ? nullptr : Address_.Host.c_str(), Address_.Port,
                 static_cast<unsigned>(std::max(Options_.TimeoutMs, 1)), &failure)) {
    Answered();
    return true;
  }
  if (failure == mfFaulty) {
    Fault(since);
  }
  return false;
}

mpd_connection* TMpdPlayerLink::Connected() {
  return FindPlayer() ? Conn_.Get() : nullptr;
}

std::optional<TMpdPlayerLink::rStatus> TMpdPlayerLink::QueryStatus() {
  mpd_connection* c = Connected();
  if (c == nullptr) {
    return std::nullopt;
  }
  TSigPipeGuard guard;
  const auto since = std::chrono::steady_clock::now();
  mpd_status* s = mpd_run_status(c);
  if (s == nullptr) {
    Done(false, since);
    return std::nullopt;
  }
  rStatus r;
  r.State = mpd_status_get_state(s);
  r.QueueLength = mpd_status_get_queue_length(s);
  r.ElapsedMs = mpd_status_get_elapsed_ms(s);
  r.Volume = mpd_status_get_volume(s);
  r.Repeat = mpd_status_get_repeat(s);
  r.Random = mpd_status_get_random(s);
  mpd_status_free(s);
  return r;
}

template <class TCommand>
void TMpdPlayerLink::Run(TCommand&& command) {
  if (mpd_connection* c = Connected()) {
    TSigPipeGuard guard;
    const auto since = std::chrono::steady_clock::now();
    Done(command(c), since);
  }
}

void TMpdPlayerLink::SetVolume(int percent) {
  const auto volume = static_cast<unsigned>(std::clamp(percent, 0, 100));
  Run([&](mpd_connection* c) { return mpd_run_set_volume(c, volume); });
}

void TMpdPlayerLink::StepVolume(int delta) {
  const std::optional<rStatus> s = QueryStatus();
  if (s && s->Volume >= 0) {
    SetVolume(s->Volume + delta);
  }
}

void TMpdPlayerLink::Play() {
  Run([](mpd_connection* c) { return mpd_run_play(c); });
}
void TMpdPlayerLink::Stop() {
  Run([](mpd_connection* c) { return mpd_run_stop(c); });
}
void TMpdPlayerLink::Pause() {
  Run([](mpd_connection* c) { return mpd_run_toggle_pause(c); });
}
void TMpdPlayerLink::NextTrack() {
  Run([](mpd_connection* c) { return mpd_run_next(c); });
}
void TMpdPlayerLink::PreviousTrack() {
  Run([](mpd_connection* c) { return mpd_run_previous(c); });
}
void TMpdPlayerLink::WindForward() {
  Run([](mpd_connection* c) { return mpd_run_seek_current(c, 5.0f, true); });
}
void TMpdPlayerLink::WindBack() {
  Run([](mpd_connection* c) { return mpd_run_seek_current(c, -5.0f, true); });
}
void TMpdPlayerLink::ClearList() {
  Run([](mpd_connection* c) { return mpd_run_clear(c); });
}

void TMpdPlayerLink::AddFile(const std::string& file) {
  // MPD opens what it is given and waits on it: a FIFO (or a device) would hang it for good. Only regular files
  // (through links too) go to it.
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    ++AddsRefused_;
    LastRefused_ = file;
    return;
  }
  mpd_connection* c = Connected();
  if (c == nullptr) {
    return;
  }
  TSigPipeGuard guard;
  const auto since = std::chrono::steady_clock::now();
  const bool ok = IsPlaylistName(file) ? mpd_run_load(c, file.c_str()) : mpd_run_add(c, file.c_str());
  if (ok) {
    ++AddsAccepted_;
  } else if (mpd_connection_get_error(c) == MPD_ERROR_SERVER && FailureOf(c) == mfNone) {
    ++AddsRefused_;
    LastRefused_ = file;
  }
  Done(ok, since);
}

void TMpdPlayerLink::JumpToTime(int32_t positionMs) {
  const float seconds = static_cast<float>(std::max(positionMs, 0)) / 1000.0f;
  Run([&](mpd_connection* c) { return mpd_run_seek_current(c, seconds, false); });
}

void TMpdPlayerLink::VolumeUp() {
  StepVolume(Options_.VolumeStep);
  StepVolume(Options_.VolumeStep);
}

void TMpdPlayerLink::VolumeDown() {
  StepVolume(-Options_.VolumeStep);
  StepVolume(-Options_.VolumeStep);
}

void TMpdPlayerLink::SetPlayerVolume() {
  SetVolume((kPlayerVolume255 * 100 + 127) / 255);
}

void TMpdPlayerLink::ToggleRepeat() {
  if (const std::optional<rStatus> s = QueryStatus()) {
    if (mpd_connection* c = Conn_.Get()) {
      TSigPipeGuard guard;
      const auto since = std::chrono::steady_clock::now();
      Done(mpd_run_repeat(c, !s->Repeat), since);
    }
  }
}

void TMpdPlayerLink::ToggleShuffle() {
  if (const std::optional<rStatus> s = QueryStatus()) {
    if (mpd_connection* c = Conn_.Get()) {
      TSigPipeGuard guard;
      const auto since = std::chrono::steady_clock::now();
      Done(mpd_run_random(c, !s->Random), since);
    }
  }
}

void TMpdPlayerLink::FadeStop() {
  const std::optional<rStatus> s = QueryStatus();
  if (!s) {
    return;
  }
  const int volume = s->Volume;
  bool faded = false;
  if (s->State == MPD_STATE_PLAY && volume > 0) {
    constexpr int kSteps = 10;
    for (int i = 1; i <= kSteps && Conn_; ++i) {
      SetVolume(volume * (kSteps - i) / kSteps);
      std::this_thread::sleep_for(std::chrono::milliseconds(Options_.FadeMs / kSteps));
    }
    faded = true;
  }
  Stop();
  if (faded) {
    SetVolume(volume);
  }
}

void TMpdPlayerLink::ClosePlayer() {
  // Tunorra's own instance is ended whether or not it answers: one that hangs must not outlive the program. One
  // that went silent gets the short grace of a wedged one.
  const bool silent = std::chrono::steady_clock::now() < SilentUntil_;
  if (Address_.IsPrivate && Instance_ != nullptr &&
      Instance_->End(silent ? TMpdInstance::kWedgedTermWait : std::chrono::milliseconds(5000))) {
    Conn_.Close();
    SilentUntil_ = {};
    return;
  }
  if (FindPlayer()) {
    Stop();
  }
}

int32_t TMpdPlayerLink::PlayState() {
  const std::optional<rStatus> s = QueryStatus();
  if (!s) {
    return kAbsentPlayState;
  }
  switch (s->State) {
    case MPD_STATE_PLAY:
      return PlayStateFromAnswer(1);
    case MPD_STATE_PAUSE:
      return PlayStateFromAnswer(3);
    case MPD_STATE_STOP:
      return PlayStateFromAnswer(0);
    default:
      return kAbsentPlayState;
  }
}

int32_t TMpdPlayerLink::ListLength() {
  const std::optional<rStatus> s = QueryStatus();
  return s ? ToInt32(s->QueueLength) : 0;
}

int32_t TMpdPlayerLink::GetOutputTime() {
  const std::optional<rStatus> s = QueryStatus();
  if (!s || (s->State != MPD_STATE_PLAY && s->State != MPD_STATE_PAUSE)) {
    return 0;
  }
  return ToInt32(s->ElapsedMs);
}

}  // namespace tunorra
