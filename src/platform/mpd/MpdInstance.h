#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "player/PlayerLink.h"
#include "util/Result.h"

namespace tunorra {

// Where and how Tunorra's private MPD runs.
struct rMpdInstanceOptions {
  // Holds the socket, the configuration the launch writes, MPD's pid file and its log. Created with mode 0700;
  // it and the folder above it must belong to the user and be closed to others.
  std::string Folder;
  // MPD's state file (queue, volume, repeat and random between runs); its folder is created at launch.
  std::string StateFile;
  // The type of the one audio output ("null", "pulse", "alsa", "pipewire" ...); empty lets MPD find one.
  std::string OutputType;
  // The program started; found on PATH when it has no slash.
  std::string Binary = "mpd";
};

// Folder $XDG_RUNTIME_DIR/tunorra, state file $XDG_DATA_HOME/tunorra/mpd.state, and the given output type; with
// none given, "pulse" when a PulseAudio server (PipeWire's too) answers on PulseSocket, else "" (MPD's choice).
rMpdInstanceOptions DefaultMpdInstanceOptions(const std::string& outputType);

// The unix socket of the PulseAudio server libpulse would use: PULSE_SERVER's ("unix:PATH" or a path), else
// `runtimeDir`/pulse/native; "" for a server named otherwise or no runtime folder.
std::string PulseSocket(const char* pulseServer, const char* runtimeDir);
// "pulse" when a server listens on `pulseSocket`, else "".
std::string AutomaticOutput(const std::string& pulseSocket);

// The name of the setting (a text under the program's key in the settings store) that gives the output type.
inline constexpr const char* kMpdOutputSetting = "MPD Output";

// The setting's value, checked: MPD's configuration holds one setting per line, so a type with a line break (or
// another control character) would leave MPD unable to start. Such a value gives "" (MPD finds an output
// itself): the result is then a one-line reason for the user. A usable value comes back as it is.
TResult<std::string> CheckMpdOutput(const std::string& value);

// Tunorra's own MPD: `mpd --no-daemon` over a configuration this class writes, listening on a unix socket in the
// options' folder, with a software mixer so that the volume commands work whatever the output.
//
// Launch starts the process in a session of its own, so that it outlives a terminal the command-line tool ran
// in; it is ended only by End (the window's ClosePlayer) or by a later Launch that finds it wedged, never by the
// destructor. An instance counts as Tunorra's when this object started it or when the pid file in the folder
// names a live `mpd --no-daemon` of this folder's configuration (one another Tunorra process started); End leaves
// every other MPD alone.
//
// One instance per socket, across processes: a launch holds an exclusive lock on a file in the folder from its
// look for a running instance until the one it started listens, so a second launcher (another `tunorra-library
// play`, the window) waits for that socket instead of starting a second MPD on it.
//
// Threads: one thread at a time (the thread of the player link).
class TMpdInstance final : public TPlayerLauncher {
 public:
  // `enabled` false makes every Launch fail: the player link names a server of the user's, which a private
  // instance would not stand in for.
  explicit TMpdInstance(rMpdInstanceOptions options, bool enabled = true);
  ~TMpdInstance() override;
  TMpdInstance(const TMpdInstance&) = delete;
  TMpdInstance& operator=(const TMpdInstance&) = delete;

  // Writes the configuration and starts MPD; waits (at most a few seconds) for the lock and, once started, for the
  // new instance to listen. When Tunorra's instance runs already it is not joined by a second one: if it answers,
  // or has not yet been silent for kWedgedAfter, Launch fails; once it has been silent that long (silence the
  // player link noted, then asked here until the limit), it is ended (SIGTERM, SIGKILL soon after) and a new one
  // is started. Also fails when disabled, when a folder is not the user's alone or the configuration cannot be
  // written, or when the program cannot be started. The reason is kept as LastLaunch.
  TStatus Launch() override;

  // Ends Tunorra's instance (SIGTERM, so that MPD saves its state; SIGKILL after `termWait`) and waits for it to
  // go. True when there was one to end.
  bool End(std::chrono::milliseconds termWait = std::chrono::seconds(5));

  // What the player link saw of the instance: an answer clears any silence; a call that got no answer, or one
  // that is not MPD's, begun at `since`, starts the silence unless one is under way (seen last at most
  // kWedgedAfter before `since`).
  void NoteAnswer() { SilentSince_.reset(); }
  void NoteSilence(std::chrono::steady_clock::time_point since);
  // Counts the instances this object started, so that the link stops holding off a player that was replaced.
  uint32_t Launches() const { return Launches_; }
  // How the last Launch went (a success before the first), for a caller that reached it through the player.
  const TStatus& LastLaunch() const { return LastLaunch_; }

  std::string SocketPath() const { return Options_.Folder + "/mpd.socket"; }
  std::string ConfigPath() const { return Options_.Folder + "/mpd.conf"; }
  std::string PidPath() const { return Options_.Folder + "/mpd.pid"; }
  std::string LogPath() const { return Options_.Folder + "/mpd.log"; }
  std::string LockPath() const { return Options_.Folder + "/mpd.lock"; }
  // The process this object started and has not seen end, or 0.
  pid_t Child();

  // The configuration a launch writes.
  std::string ConfigText() const;

  // An instance silent this long is taken for wedged; a wedged one gets this long after SIGTERM.
  static constexpr std::chrono::milliseconds kWedgedAfter{5000};
  static constexpr std::chrono::milliseconds kWedgedTermWait{1000};

 private:
  pid_t TunorraInstancePid();
  // Asks the instance until it answers (false) or has been silent for kWedgedAfter (true).
  bool Wedged();
  TStatus TryLaunch();
  TStatus Spawn();

  rMpdInstanceOptions Options_;
  bool Enabled_;
  pid_t Child_ = 0;
  std::optional<std::chrono::steady_clock::time_point> SilentSince_;
  std::chrono::steady_clock::time_point LastSilence_{};
  uint32_t Launches_ = 0;
  TStatus LastLaunch_;
};

}  // namespace tunorra
