#pragma once

#include <sys/types.h>

#include <string>

#include "player/PlayerLink.h"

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

// Folder $XDG_RUNTIME_DIR/tunorra, state file $XDG_DATA_HOME/tunorra/mpd.state, and the given output type.
rMpdInstanceOptions DefaultMpdInstanceOptions(const std::string& outputType);

// The name of the setting (a text under the program's key in the settings store) that gives the output type.
inline constexpr const char* kMpdOutputSetting = "MPD Output";

// The setting's value, checked: MPD's configuration holds one setting per line, so a type with a line break (or
// another control character) would leave MPD unable to start. Such a value gives "" (MPD finds an output
// itself) and `error` a one-line reason for the user; a usable value comes back as it is, `error` cleared.
std::string CheckMpdOutput(const std::string& value, std::string& error);

// Tunorra's own MPD: `mpd --no-daemon` over a configuration this class writes, listening on a unix socket in the
// options' folder, with a software mixer so that the volume commands work whatever the output.
//
// Launch starts the process in a session of its own, so that it outlives a terminal the command-line tool ran
// in; it is ended only by End (the window's ClosePlayer), never by the destructor. An instance counts as
// Tunorra's when this object started it or when the pid file in the folder names a live `mpd --no-daemon` of
// this folder's configuration (one another Tunorra process started); End leaves every other MPD alone.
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

  // Writes the configuration and starts MPD. False when disabled, when Tunorra's instance runs already (it is
  // slow to answer, and a second one would take its socket), when a folder is not the user's alone or the
  // configuration cannot be written, or when the program cannot be started. Does not wait for MPD to answer.
  bool Launch() override;

  // Ends Tunorra's instance (SIGTERM, so that MPD saves its state; SIGKILL after 5 s) and waits for it to go.
  // True when there was one to end.
  bool End();

  std::string SocketPath() const { return Options_.Folder + "/mpd.socket"; }
  std::string ConfigPath() const { return Options_.Folder + "/mpd.conf"; }
  std::string PidPath() const { return Options_.Folder + "/mpd.pid"; }
  std::string LogPath() const { return Options_.Folder + "/mpd.log"; }
  // The process this object started and has not seen end, or 0.
  pid_t Child();

  // The configuration a launch writes.
  std::string ConfigText() const;

 private:
  pid_t TunorraInstancePid();

  rMpdInstanceOptions Options_;
  bool Enabled_;
  pid_t Child_ = 0;
};

}  // namespace tunorra
