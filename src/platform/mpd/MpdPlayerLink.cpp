#include "platform/mpd/MpdPlayerLink.h"

#include <mpd/client.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/files/XdgPaths.h"
#include "player/PlayByReference.h"
#include "util/Ascii.h"
#include "util/Format.h"
#include "util/ReadFile.h"

namespace tunorra {
namespace {

// Whether a held connection may still be used, told by the socket alone (no question to the server): MPD sends
// nothing unasked outside idle, so anything to read on it is the end of the connection (MPD closed it, dropped an
// idle client, or went away) or something MPD would not send.
bool StillOpen(mpd_connection* c) {
  pollfd p{mpd_connection_get_fd(c), POLLIN | POLLRDHUP, 0};
  int r = 0;
  do {
    r = ::poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  return r == 0;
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
    ch = AsciiLower(ch);
  }
  return ext == ".m3u";
}

// The components of an absolute path as written: "." and empty ones dropped, ".." taking back the one before it
// (at the root it stays there, as the kernel does). False for a path that is not absolute.
bool LexicalComponents(std::string_view path, std::vector<std::string_view>& parts) {
  parts.clear();
  if (path.empty() || path.front() != '/') {
    return false;
  }
  size_t begin = 1;
  while (begin <= path.size()) {
    size_t end = path.find('/', begin);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    const std::string_view part = path.substr(begin, end - begin);
    if (part == "..") {
      if (!parts.empty()) {
        parts.pop_back();
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    begin = end + 1;
  }
  return true;
}

// Whether the connection runs over the network rather than over a local (unix) socket.
bool ConnectedOverNetwork(mpd_connection* c) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  return ::getsockname(mpd_connection_get_fd(c), reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
         address.ss_family != AF_UNIX;
}

// A file name as a status text or a message shows it: control characters as '?'.
std::string Printable(std::string text) {
  for (char& ch : text) {
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) {
      ch = '?';
    }
  }
  return text;
}

constexpr unsigned kMostQueuePositions = 1u << 22;

int32_t ToInt32(uint64_t v) {
  return static_cast<int32_t>(std::min<uint64_t>(v, std::numeric_limits<int32_t>::max()));
}

}  // namespace

bool MpdRelativeUri(const std::string& musicFolder, const std::string& file, std::string& uri) {
  std::vector<std::string_view> folder;
  std::vector<std::string_view> path;
  if (!LexicalComponents(musicFolder, folder) || !LexicalComponents(file, path) || path.size() <= folder.size() ||
      !std::equal(folder.begin(), folder.end(), path.begin())) {
    return false;
  }
  std::string relative;
  for (size_t i = folder.size(); i < path.size(); ++i) {
    if (!relative.empty()) {
      relative += '/';
    }
    relative += path[i];
  }
  uri = std::move(relative);
  return true;
}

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

std::vector<rMpdPlace> UsualMpdPlaces(const char* runtimeDir) {
  std::vector<rMpdPlace> places;
  if (runtimeDir != nullptr && runtimeDir[0] == '/') {
    places.push_back({std::string(runtimeDir) + "/mpd/socket", 0});
  }
  places.push_back({"/run/mpd/socket", 0});
  places.push_back({"localhost", 6600});
  return places;
}

rMpdAddress FindMpdAddress(const char* mpdHost, const char* mpdPort, const std::vector<rMpdPlace>& usual,
                           const std::string& privateSocket, unsigned timeoutMs) {
  rMpdAddress a = ResolveMpdAddress(mpdHost, mpdPort, privateSocket);
  if (!a.IsPrivate || Set(mpdHost) || Set(mpdPort)) {
    return a;
  }
  for (const rMpdPlace& place : usual) {
    if (place.Port == 0 && place.Host.front() == '/') {
      struct stat st {};
      if (::stat(place.Host.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
        continue;  // nothing there: libmpdclient would take the path for a host name and look it up
      }
    }
    TMpdConnection probe;
    if (probe.Open(place.Host.c_str(), place.Port, timeoutMs)) {
      rMpdAddress found;
      found.Host = place.Host;
      found.Port = place.Port;
      found.Found = true;
      return found;
    }
  }
  return a;
}

rMpdAddress MpdAddressFromEnvironment() {
  return FindMpdAddress(std::getenv("MPD_HOST"), std::getenv("MPD_PORT"),
                        UsualMpdPlaces(std::getenv("XDG_RUNTIME_DIR")),
                        DefaultMpdInstanceOptions("").Folder + "/mpd.socket");
}

std::string PlayerText(const rMpdAddress& address) {
  if (address.IsPrivate) {
    return kOwnPlayerText;
  }
  std::string host = address.Host;
  const size_t at = host.find('@');
  if (at != std::string::npos && at > 0) {
    host = host.substr(at + 1);
  }
  if (host.empty()) {
    host = "localhost";
  }
  if (address.Port != 0) {
    host += ":" + std::to_string(address.Port);
  }
  return FormatText(kPlayerAtFormat, Printable(host).c_str());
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
    Answered();
    return true;
  }
  mpd_connection* c = Conn_.Get();
  if (c == nullptr) {
    return false;
  }
  switch (FailureOf(c)) {
    case mfNone:
      if (mpd_connection_get_error(c) == MPD_ERROR_SERVER &&
          mpd_connection_get_server_error(c) == MPD_SERVER_ERROR_PERMISSION) {
        NeedsPassword_ = true;  // what a client without the password may do, here, is not enough to play
      }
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
    case mfPassword:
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
    if (StillOpen(Conn_.Get())) {
      return true;
    }
    Conn_.Close();  // closed or reset (MPD drops idle clients): connect again
  }
  const auto since = std::chrono::steady_clock::now();
  TMpdFailure failure = mfNone;
  if (Conn_.Open(Address_.Host.empty() ? nullptr : Address_.Host.c_str(), Address_.Port,
                 static_cast<unsigned>(std::max(Options_.TimeoutMs, 1)), &failure)) {
    // Asked of the socket, not of the name: libmpdclient may fall back from a socket path to a host.
    OverNetwork_ = !Address_.IsPrivate && ConnectedOverNetwork(Conn_.Get());
    Fresh_ = true;
    NeedsPassword_ = false;
    Answered();
    return true;
  }
  NeedsPassword_ = failure == mfPassword;
  if (failure == mfFaulty) {
    Fault(since);
  }
  return false;
}

mpd_connection* TMpdPlayerLink::Connected() {
  return FindPlayer() ? Conn_.Get() : nullptr;
}

template <class TCommand>
bool TMpdPlayerLink::Exchange(TCommand&& command) {
  StartedByList_.reset();
  mpd_connection* c = Connected();
  if (c == nullptr) {
    return false;
  }
  TSigPipeGuard guard;
  // A connection held from an earlier call may have been closed by the server since (an MPD restarted, a client
  // dropped for idling) before the socket showed it: such a call is made once more on a new connection.
  const bool reused = !Fresh_;
  Fresh_ = false;
  auto since = std::chrono::steady_clock::now();
  bool ok = command(c);
  if (!ok && reused && Conn_ && FailureOf(c) == mfAbsent) {
    Conn_.Close();
    c = Connected();
    if (c == nullptr) {
      return false;
    }
    Fresh_ = false;
    since = std::chrono::steady_clock::now();
    ok = command(c);
  }
  return Done(ok, since);
}

std::optional<TMpdPlayerLink::rStatus> TMpdPlayerLink::QueryStatus() {
  mpd_status* s = nullptr;
  if (!Exchange([&](mpd_connection* c) { return (s = mpd_run_status(c)) != nullptr; })) {
    return std::nullopt;
  }
  rStatus r;
  r.State = mpd_status_get_state(s);
  r.QueueLength = mpd_status_get_queue_length(s);
  r.ElapsedMs = mpd_status_get_elapsed_ms(s);
  r.Volume = mpd_status_get_volume(s);
  r.Repeat = mpd_status_get_repeat(s);
  r.Random = mpd_status_get_random(s);
  r.SongPos = mpd_status_get_song_pos(s);
  if (const char* error = mpd_status_get_error(s)) {
    r.Error = error;
  }
  mpd_status_free(s);
  return r;
}

template <class TCommand>
void TMpdPlayerLink::Run(TCommand&& command) {
  Exchange(std::forward<TCommand>(command));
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

std::string TMpdPlayerLink::ServerText() const {
  std::string host = Address_.Host;
  const size_t at = host.find('@');
  if (at != std::string::npos && at > 0) {
    host = host.substr(at + 1);
  }
  if (host.empty()) {
    host = "localhost";
  }
  return Printable(Address_.Port != 0 ? host + ":" + std::to_string(Address_.Port) : host);
}

void TMpdPlayerLink::Refuse(const std::string& file, const std::string& statusText, std::string reason) {
  ++AddsRefused_;
  LastRefused_ = file;
  LastRefusalReason_ = std::move(reason);
  const auto now = std::chrono::steady_clock::now();
  const bool told = file == ToldFile_ && now - ToldAt_ <= kRunOfCalls;
  ToldFile_ = file;
  ToldAt_ = now;
  if (!told && Options_.Status != nullptr) {
    Options_.Status->SetStatus(0, statusText, kPlayStatusTicks);
  }
}

bool TMpdPlayerLink::UriFor(const std::string& file, std::string& uri) {
  if (!OverNetwork_) {
    uri = file;
    return true;
  }
  const std::string shown =
      Options_.Status != nullptr ? Options_.Status->FitToWidth(Printable(file), kShownNameWidth) : Printable(file);
  const std::string& folder = Options_.MusicFolder;
  if (folder.empty()) {
    Refuse(file, FormatText(kNoMusicFolderFormat, ServerText().c_str()),
           Printable(file) + ": the MPD at " + ServerText() +
               " is reached over the network and takes only files of its music folder: set \"" +
               kMpdMusicFolderSetting + "\" to that folder as this machine sees it");
    return false;
  }
  if (folder.front() != '/') {
    Refuse(file, FormatText(kMusicFolderNotAbsoluteFormat, Printable(folder).c_str()),
           Printable(file) + ": the setting \"" + kMpdMusicFolderSetting + "\" (" + Printable(folder) +
               ") is not an absolute folder");
    return false;
  }
  if (!MpdRelativeUri(folder, file, uri)) {
    Refuse(file, FormatText(kOutsideMusicFolderFormat, shown.c_str()),
           Printable(file) + ": not in \"" + kMpdMusicFolderSetting + "\" (" + Printable(folder) +
               "), the music folder of the MPD at " + ServerText() + "; that server can play only files below it");
    return false;
  }
  return true;
}

void TMpdPlayerLink::AddFile(const std::string& file) {
  // MPD reads a command per line and has no escape for a line break: the rest of such a name would run as
  // commands of its own ("clear", "kill"). Other control characters travel inside libmpdclient's quotes.
  if (file.find('\n') != std::string::npos) {
    Refuse(file, FormatText(kLineBreakInNameFormat, Printable(file).c_str()),
           Printable(file) + ": a file name with a line break cannot be sent to MPD");
    return;
  }
  // MPD opens what it is given and waits on it: a FIFO (or a device) would hang it for good. Only regular files
  // (through links too) go to it.
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    ++AddsRefused_;
    LastRefused_ = file;
    LastRefusalReason_.clear();
    return;
  }
  if (Connected() == nullptr) {
    return;
  }
  std::string uri;
  if (!UriFor(file, uri)) {
    return;
  }
  const bool playlist = IsPlaylistName(file);
  if (Exchange([&](mpd_connection* c) {
        const bool ok = playlist ? mpd_run_load(c, uri.c_str()) : mpd_run_add(c, uri.c_str());
        if (!ok && mpd_connection_get_error(c) == MPD_ERROR_SERVER && FailureOf(c) == mfNone) {
          NoteRefusal(file, uri, mpd_connection_get_error_message(c));
        }
        return ok;
      })) {
    ++AddsAccepted_;
    NeedsPassword_ = false;
  }
}

void TMpdPlayerLink::NoteRefusal(const std::string& file, const std::string& uri, const char* message) {
  ++AddsRefused_;
  LastRefused_ = file;
  LastRefusalReason_.clear();
  if (OverNetwork_) {
    // Such a server finds a file through its database: a new file is unknown to it until it updates that.
    LastRefusalReason_ = Printable(file) + ": the MPD at " + ServerText() + " refused \"" + Printable(uri) + "\" (" +
                         Printable(message != nullptr ? message : "") +
                         "); it plays only files its database holds: update that (mpc update)";
  }
}

bool TMpdPlayerLink::PlainUri(const std::string& file, std::string& uri) const {
  if (file.find('\n') != std::string::npos || IsPlaylistName(file) || !IsRegularFile(file)) {
    return false;
  }
  if (!OverNetwork_) {
    uri = file;
    return true;
  }
  return !Options_.MusicFolder.empty() && Options_.MusicFolder.front() == '/' &&
         MpdRelativeUri(Options_.MusicFolder, file, uri);
}

int32_t TMpdPlayerLink::AddFilesAndPlay(const std::vector<std::string>& files, bool stopped,
                                        const std::function<void()>& sending) {
  if (Connected() == nullptr) {
    return 0;
  }
  // The leading files that go as plain adds; a playlist, a file that is not regular or that this server cannot
  // be given, and everything after it, are left to AddFile, which tells why and offers them again.
  std::vector<std::string> uris;
  for (const std::string& file : files) {
    std::string uri;
    if (!PlainUri(file, uri)) {
      break;
    }
    uris.push_back(std::move(uri));
  }
  if (uris.empty()) {
    return 0;
  }
  for (size_t i = 0; i < uris.size() && sending; ++i) {
    sending();
  }
  // MPD's add answers once the song is in the queue, and its play once it plays: the clear, the adds and the start
  // go in one command list. The start comes last, at the first file: MPD playing meanwhile would make every add
  // behind the current song slower (it readies the next song), and by its place the first file plays first as
  // PlayFile would start it, shuffle or not.
  int32_t taken = 0;
  const bool ok = Exchange([&](mpd_connection* c) {
    bool sent = mpd_command_list_begin(c, false);
    if (sent && stopped) {
      sent = mpd_send_clear(c);
    }
    for (size_t i = 0; sent && i < uris.size(); ++i) {
      sent = mpd_send_add(c, uris[i].c_str());
    }
    if (sent && stopped) {
      sent = mpd_send_play_pos(c, 0);
    }
    if (sent && mpd_command_list_end(c) && mpd_response_finish(c)) {
      taken = static_cast<int32_t>(uris.size());
      return true;
    }
    taken = 0;
    if (mpd_connection_get_error(c) == MPD_ERROR_SERVER && FailureOf(c) == mfNone) {
      // The list ends at the command MPD refused; those before it were carried out. A refused clear or start
      // leaves everything to the file-by-file road, which begins again with a stopped player.
      const size_t at = mpd_connection_get_server_error_location(c);
      const size_t first = stopped ? 1 : 0;  // the place of the first add
      if (at >= first && at < first + uris.size()) {
        taken = static_cast<int32_t>(at - first);
      }
    }
    return false;
  });
  if (ok && stopped) {
    StartedByList_ = std::chrono::steady_clock::now();
  }
  if (ok) {
    NeedsPassword_ = false;
  }
  AddsAccepted_ += taken;
  return taken;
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

void TMpdPlayerLink::ToggleMode(bool rStatus::*mode, bool (*set)(mpd_connection*, bool)) {
  if (const std::optional<rStatus> s = QueryStatus()) {
    if (mpd_connection* c = Conn_.Get()) {
      TSigPipeGuard guard;
      const auto since = std::chrono::steady_clock::now();
      Done(set(c, !((*s).*mode)), since);
    }
  }
}

void TMpdPlayerLink::ToggleRepeat() {
  ToggleMode(&rStatus::Repeat, mpd_run_repeat);
}

void TMpdPlayerLink::ToggleShuffle() {
  ToggleMode(&rStatus::Random, mpd_run_random);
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

std::string TMpdPlayerLink::WhyNotPlaying(bool& settled) {
  settled = true;
  const std::optional<rStatus> s = QueryStatus();
  if (!s) {
    return "";
  }
  if (s->State == MPD_STATE_PLAY) {
    settled = s->ElapsedMs > 0;
    return "";  // an error left from an earlier song does not count while this one plays
  }
  if (!s->Error.empty()) {
    return Printable(s->Error);
  }
  if (s->State == MPD_STATE_PAUSE) {
    return "MPD Stays Paused";
  }
  // Stopped without an error: another client's play may have cleared the queue for its own start.
  settled = false;
  return "MPD Stays Stopped";
}

std::string TMpdPlayerLink::Refusal() const {
  return NeedsPassword_ ? kMpdPasswordText : "";
}

bool TMpdPlayerLink::PlaybackBegun() {
  if (const auto started = std::exchange(StartedByList_, std::nullopt);
      started && std::chrono::steady_clock::now() - *started < kRunOfCalls) {
    return true;  // the play of the list just answered: playback has begun
  }
  const std::optional<rStatus> s = QueryStatus();
  return s && s->State == MPD_STATE_PLAY;
}

void TMpdPlayerLink::AwaitChange(TMonotonicClock& clock, int32_t ms) {
  // Only on a connection held already: a wait never connects, and with no player there is nothing to hear.
  mpd_connection* c = Conn_ && !HeldOff() && StillOpen(Conn_.Get()) ? Conn_.Get() : nullptr;
  if (c == nullptr || ms <= 0) {
    clock.Sleep(ms);
    return;
  }
  TSigPipeGuard guard;
  const auto since = std::chrono::steady_clock::now();
  if (!mpd_send_idle_mask(c, static_cast<mpd_idle>(MPD_IDLE_QUEUE | MPD_IDLE_PLAYER))) {
    Done(false, since);
    return;
  }
  pollfd p{mpd_connection_get_fd(c), POLLIN, 0};
  const auto until = since + std::chrono::milliseconds(ms);
  int r = 0;
  do {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    r = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
  } while (r < 0 && errno == EINTR);
  // After the time without a change, noidle ends the wait; MPD answers an idle that ended meanwhile as it would
  // have, so either way one answer is read.
  const bool ok =
      r > 0 ? (mpd_recv_idle(c, false), mpd_response_finish(c)) : (mpd_run_noidle(c), mpd_response_finish(c));
  Done(ok, since);
}

bool TMpdPlayerLink::ListIds(std::vector<int32_t>& ids, int32_t& current) {
  const std::optional<rStatus> s = QueryStatus();
  if (!s) {
    return false;
  }
  std::vector<int32_t> found;
  found.reserve(s->QueueLength);
  // Positions and ids only ("plchangesposid" since the first version): the tags of a long queue would cost more
  // than the rest of the exchange.
  const bool ok = Exchange([&](mpd_connection* c) {
    found.clear();
    if (!mpd_send_queue_changes_brief(c, 0)) {
      return false;
    }
    unsigned pos = 0;
    unsigned id = 0;
    while (mpd_recv_queue_change_brief(c, &pos, &id)) {
      if (pos > kMostQueuePositions) {
        continue;  // no queue is that long: a place that would take all memory to hold is not kept
      }
      if (pos >= found.size()) {
        found.resize(pos + 1, -1);
      }
      found[pos] = static_cast<int32_t>(std::min<unsigned>(id, std::numeric_limits<int32_t>::max()));
    }
    return mpd_response_finish(c);
  });
  if (!ok) {
    return false;
  }
  ids = std::move(found);
  current = s->SongPos >= 0 && size_t(s->SongPos) < ids.size() ? s->SongPos : -1;
  return true;
}

bool TMpdPlayerLink::DeleteId(int32_t id) {
  if (id < 0) {
    return false;
  }
  return Exchange([&](mpd_connection* c) { return mpd_run_delete_id(c, static_cast<unsigned>(id)); });
}

int32_t TMpdPlayerLink::GetOutputTime() {
  const std::optional<rStatus> s = QueryStatus();
  if (!s || (s->State != MPD_STATE_PLAY && s->State != MPD_STATE_PAUSE)) {
    return 0;
  }
  return ToInt32(s->ElapsedMs);
}

}  // namespace tunorra
