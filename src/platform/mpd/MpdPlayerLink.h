#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "library/StatusSink.h"
#include "platform/mpd/MpdConnection.h"
#include "platform/mpd/MpdInstance.h"
#include "player/PlayerLink.h"

namespace tunorra {

// Which MPD the link talks to.
struct rMpdAddress {
  // Handed to libmpdclient: a host name, a socket path, "password@host"; empty for its default.
  std::string Host;
  unsigned Port = 0;
  // The socket of Tunorra's private instance: only then does a launch help, and only then may ClosePlayer end
  // the process.
  bool IsPrivate = false;
  // Found answering at one of the places a user's MPD usually listens (not named by MPD_HOST or MPD_PORT).
  bool Found = false;
};

// A place a user's MPD usually listens: a socket path, or a host with a port.
struct rMpdPlace {
  std::string Host;
  unsigned Port = 0;
};

// Where mpc and MPD's own service files put a user's MPD, in the order they are tried: `runtimeDir`/mpd/socket
// (when `runtimeDir` is an absolute folder), /run/mpd/socket, localhost:6600.
std::vector<rMpdPlace> UsualMpdPlaces(const char* runtimeDir);

// The server as mpc finds it: MPD_HOST and MPD_PORT when either is set and not empty (each null when unset),
// else Tunorra's private instance at `privateSocket`.
rMpdAddress ResolveMpdAddress(const char* mpdHost, const char* mpdPort, const std::string& privateSocket);
// ResolveMpdAddress, except that with MPD_HOST and MPD_PORT unset the first of `usual` whose server greets as MPD
// within `timeoutMs` (a password-protected one too) is used, as the user's; Tunorra's private instance only when
// none does. Blocks for at most about `timeoutMs` for each place that takes a connection and stays silent; a place
// nobody listens on costs nothing.
rMpdAddress FindMpdAddress(const char* mpdHost, const char* mpdPort, const std::vector<rMpdPlace>& usual,
                           const std::string& privateSocket, unsigned timeoutMs = 1000);
// FindMpdAddress over this process's environment, the usual places and the default private socket.
rMpdAddress MpdAddressFromEnvironment();

// Which player an address names, for the status line: "Player : Tunorra's Own MPD", or "Player : MPD At HOST"
// (without a password; ":PORT" when one was given).
std::string PlayerText(const rMpdAddress& address);
inline constexpr const char* kOwnPlayerText = "Player : Tunorra's Own MPD";
inline constexpr const char* kPlayerAtFormat = "Player : MPD At %s";

// The setting naming the folder an MPD reached over the network plays from, as this machine sees it.
inline constexpr const char* kMpdMusicFolderSetting = "MPD Music Folder";

// The path of `file` below `musicFolder`, as an MPD whose music directory that folder is takes it: both absolute,
// taken as written ("." and empty components dropped, ".." taking back the component before it), compared whole
// component by whole component. False, with `uri` untouched, when the file does not lie below the folder.
bool MpdRelativeUri(const std::string& musicFolder, const std::string& file, std::string& uri);

// Status texts of a file the link does not hand to MPD.
inline constexpr const char* kOutsideMusicFolderFormat = "Not In MPD Music Folder - %s";
inline constexpr const char* kNoMusicFolderFormat = "Set \"MPD Music Folder\" To The Music Folder Of The MPD At %s";
inline constexpr const char* kMusicFolderNotAbsoluteFormat = "\"MPD Music Folder\" Is Not An Absolute Folder - %s";
inline constexpr const char* kLineBreakInNameFormat = "Line Break In File Name - %s";
inline constexpr const char* kMpdPasswordText = "MPD Needs A Password (MPD_HOST=password@host)";

struct rMpdLinkOptions {
  // The longest wait for a connection and for each answer, in whole seconds (rounded up).
  int32_t TimeoutMs = 2000;
  // After a call timed out, or got an answer that is not MPD's, the player counts as absent, without being asked,
  // for this long, and to the end of a run of calls that began within it: a silent or foreign server then costs
  // a play one timeout, not one per command. 0: no hold-off.
  int32_t HoldOffMs = 5000;
  // How long FadeStop takes to bring the volume down.
  int32_t FadeMs = 1000;
  // VolumeUp and VolumeDown move MPD's volume by two steps of this many percent.
  int32_t VolumeStep = 2;
  // The folder that a server reached over the network (not over a unix socket) sees as its music directory, as
  // this machine sees it (a network share, say). Such a server takes only paths relative to its music directory:
  // each file goes to it as its path below this folder, and a file elsewhere is not sent. Empty: not set.
  std::string MusicFolder = {};
  // Where the link says why it did not hand a file over (panel 0); null for nowhere.
  TStatusSink* Status = nullptr;
};

// The player link on MPD, through libmpdclient.
//
// FindPlayer holds a connection without asking the server anything: a held connection counts as long as its
// socket shows no end (MPD drops idle clients, or went away), else it connects again; a command on a held
// connection that finds it closed all the same is made once more on a new one. A command MPD refuses (a file it
// cannot read, a seek while stopped) leaves the connection usable and does nothing; a connection that breaks is
// dropped and the call gives its absent value. A server that is silent past the timeout, or answers what MPD would
// not (garbage, an error in place of the greeting, "unknown command"), is a fault: the connection is dropped and
// the hold-off begins. Nobody listening is no fault: asking again costs nothing, and a launch waits for its player
// that way.
//
// AddFile hands MPD regular files only (a FIFO would hang it), never a name with a line break (MPD's protocol
// cannot carry one: the rest of the name would be read as further commands), and counts what MPD took and what
// was refused. Over a unix socket it sends the absolute path; to a server reached over the network, the path
// below MusicFolder, and a file outside that folder (or any file while MusicFolder is empty) is refused here
// with a status text, once per run of offers of it.
//
// Mapping: Pause toggles; WindForward/WindBack seek 5 s relative; ToggleRepeat/ToggleShuffle invert repeat and
// random; VolumeUp/VolumeDown and SetPlayerVolume work on MPD's own volume (229 of 255 is 90 %); FadeStop lowers
// that volume over FadeMs, stops and restores it; PlayState reads play 1, pause 3, stop 0 through
// PlayStateFromAnswer; GetOutputTime is the elapsed time in ms, JumpToTime seeks there; AddFile adds a track, or
// loads a ".m3u" playlist (MPD takes absolute paths only over its unix socket, from the same user).
// ClosePlayer ends Tunorra's private instance (through `instance`), answering or not, and only stops any other MPD.
// On the private socket the link tells `instance` what it saw, so that a wedged instance can be replaced, and stops
// holding off once the instance launched a new one.
//
// Threads: one thread at a time. Calls block for at most about TimeoutMs each (FadeStop for FadeMs more).
class TMpdPlayerLink final : public TPlayerLink {
 public:
  // `instance` (may be null) is the private instance ClosePlayer may end; it must outlive the link.
  explicit TMpdPlayerLink(rMpdAddress address, TMpdInstance* instance = nullptr, rMpdLinkOptions options = {});

  bool FindPlayer() override;
  void Play() override;
  void Stop() override;
  void FadeStop() override;
  void Pause() override;
  void NextTrack() override;
  void PreviousTrack() override;
  void WindForward() override;
  void WindBack() override;
  void VolumeUp() override;
  void VolumeDown() override;
  void ClosePlayer() override;
  void ToggleRepeat() override;
  void ToggleShuffle() override;
  void ClearList() override;
  void AddFile(const std::string& file) override;
  int32_t PlayState() override;
  int32_t ListLength() override;
  int32_t GetOutputTime() override;
  void JumpToTime(int32_t positionMs) override;
  void SetPlayerVolume() override;
  // MPD's add answers once the song is queued, and its play once it plays.
  int32_t PauseAfterAddMs() const override { return 0; }
  bool PlaybackBegun() override;
  // Waits on MPD's idle events for its queue and its player, on the connection held; pauses on `clock` without one.
  void AwaitChange(TMonotonicClock& clock, int32_t ms) override;
  bool TakesBatches() const override { return true; }
  // MPD's error (an output it could not open leaves it paused with one), or "MPD Stays Paused"/"MPD Stays
  // Stopped"; "" while it plays or does not answer. Playing counts once the position has moved: MPD reports
  // "play" before its output has been opened, and pauses when that fails; stopped without an error is not
  // settled either (another client's play may have cleared the queue and not started yet).
  std::string WhyNotPlaying(bool& settled) override;
  // kMpdPasswordText once MPD refused the password given, or refused a command for want of one (no password, or
  // one with too few permissions); cleared by a connection that takes the password and by files taken.
  std::string Refusal() const override;
  // One command list. `sending` (may be empty) is called once for each file put into it, before it goes.
  int32_t AddFilesAndPlay(const std::vector<std::string>& files, bool stopped,
                          const std::function<void()>& sending) override;

  bool ListIds(std::vector<int32_t>& ids, int32_t& current) override;
  bool DeleteId(int32_t id) override;

  const rMpdAddress& Address() const { return Address_; }
  // Files MPD took, and files refused (by MPD, or here for not being regular files), since the link was made.
  int32_t AddsAccepted() const { return AddsAccepted_; }
  int32_t AddsRefused() const { return AddsRefused_; }
  const std::string& LastRefused() const { return LastRefused_; }
  // Why the last refused file was refused, as a sentence naming it, for standard error; empty when it was not a
  // regular file, or when an MPD on its unix socket refused it.
  const std::string& LastRefusalReason() const { return LastRefusalReason_; }
  // Whether the held connection reaches the server over the network.
  bool OverNetwork() const { return OverNetwork_; }

 private:
  struct rStatus {
    int State = 0;  // enum mpd_state
    uint32_t QueueLength = 0;
    uint32_t ElapsedMs = 0;
    int Volume = -1;  // -1: no mixer
    bool Repeat = false;
    bool Random = false;
    std::string Error;  // MPD's error text, "" for none
    int SongPos = -1;   // the current song's place in the queue, -1 for none
  };

  // The held connection after FindPlayer, or null.
  mpd_connection* Connected();
  std::optional<rStatus> QueryStatus();
  // Sets the mode `mode` of the status to its opposite with `set` (mpd_run_repeat, mpd_run_random).
  void ToggleMode(bool rStatus::*mode, bool (*set)(mpd_connection*, bool));
  // Takes the result of a command sent at `since`: true when it succeeded; a refusal is cleared, a broken
  // connection dropped, a fault held off.
  bool Done(bool ok, std::chrono::steady_clock::time_point since);
  // Drops the connection after a fault on a call begun at `since` and begins the hold-off.
  void Fault(std::chrono::steady_clock::time_point since);
  void Answered();
  // Whether the player is held off now; extends the hold-off over a run of calls.
  bool HeldOff();
  // Makes one exchange (a callable taking the connection and giving libmpdclient's result) when a player answers,
  // once more on a new connection when a connection held from before turns out to be closed; true when it
  // succeeded.
  template <class TCommand>
  bool Exchange(TCommand&& command);
  template <class TCommand>
  void Run(TCommand&& command);
  void NoteRefusal(const std::string& file, const std::string& uri, const char* message);
  // The URI a file goes as in a command list of plain adds; false for a file AddFile must handle (a playlist,
  // not a regular file, a line break, outside what this server takes).
  bool PlainUri(const std::string& file, std::string& uri) const;
  void SetVolume(int percent);
  void StepVolume(int delta);
  // The URI to send for `file`: the file itself over a unix socket, its path below MusicFolder over the network.
  // False when it cannot go to this server; the refusal is counted and told.
  bool UriFor(const std::string& file, std::string& uri);
  void Refuse(const std::string& file, const std::string& statusText, std::string reason);
  // The server as a user names it: the host without a password, and the port when one was given.
  std::string ServerText() const;

  rMpdAddress Address_;
  TMpdInstance* Instance_;
  rMpdLinkOptions Options_;
  TMpdConnection Conn_;
  std::chrono::steady_clock::time_point SilentUntil_{};
  std::chrono::steady_clock::time_point LastAsked_{};
  uint32_t LaunchesAtFault_ = 0;
  int32_t AddsAccepted_ = 0;
  int32_t AddsRefused_ = 0;
  std::string LastRefused_;
  std::string LastRefusalReason_;
  bool OverNetwork_ = false;
  bool NeedsPassword_ = false;
  bool Fresh_ = false;  // the connection was opened by this call, so a failure on it is not a stale connection's
  // When a command list that ended with a play was answered, if no exchange came after it: MPD answers a play
  // once it plays, so a play's wait for playback to begin need not ask.
  std::optional<std::chrono::steady_clock::time_point> StartedByList_;
  // The file whose refusal was told last, and when it was last offered: a play offers a refused file again and
  // again, and is told once.
  std::string ToldFile_;
  std::chrono::steady_clock::time_point ToldAt_{};

  // Calls this close to each other form one run (a play's loops pause 100 ms between calls).
  static constexpr std::chrono::milliseconds kRunOfCalls{250};
};

}  // namespace tunorra
