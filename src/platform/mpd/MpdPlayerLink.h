#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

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
};

// The server as mpc finds it: MPD_HOST and MPD_PORT when either is set and not empty (each null when unset),
// else Tunorra's private instance at `privateSocket`.
rMpdAddress ResolveMpdAddress(const char* mpdHost, const char* mpdPort, const std::string& privateSocket);
// ResolveMpdAddress over this process's environment and the default private socket.
rMpdAddress MpdAddressFromEnvironment();

struct rMpdLinkOptions {
  // The longest wait for a connection and for each answer, in whole seconds (rounded up).
  int32_t TimeoutMs = 2000;
  // After a call timed out the player counts as absent, without being asked, for this long: a silent server
  // then costs a play a few timeouts, not one per command.
  int32_t HoldOffMs = 5000;
  // How long FadeStop takes to bring the volume down.
  int32_t FadeMs = 1000;
  // VolumeUp and VolumeDown move MPD's volume by two steps of this many percent.
  int32_t VolumeStep = 2;
};

// The player link on MPD, through libmpdclient.
//
// FindPlayer holds a connection and checks it with a ping, reconnecting when the server closed it (MPD drops idle
// clients) or went away. A command MPD refuses (a file it cannot read, a seek while stopped) leaves the connection
// usable and does nothing; a connection that breaks or times out is dropped and the call gives its absent value.
//
// Mapping: Pause toggles; WindForward/WindBack seek 5 s relative; ToggleRepeat/ToggleShuffle invert repeat and
// random; VolumeUp/VolumeDown and SetPlayerVolume work on MPD's own volume (229 of 255 is 90 %); FadeStop lowers
// that volume over FadeMs, stops and restores it; PlayState reads play 1, pause 3, stop 0 through
// PlayStateFromAnswer; GetOutputTime is the elapsed time in ms, JumpToTime seeks there; AddFile adds a track, or
// loads a ".m3u" playlist, by its absolute path (MPD takes those only over its unix socket, from the same user).
// ClosePlayer ends Tunorra's private instance (through `instance`) and only stops any other MPD.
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

  const rMpdAddress& Address() const { return Address_; }

 private:
  struct rStatus {
    int State = 0;  // enum mpd_state
    uint32_t QueueLength = 0;
    uint32_t ElapsedMs = 0;
    int Volume = -1;  // -1: no mixer
    bool Repeat = false;
    bool Random = false;
  };

  // The held connection after FindPlayer, or null.
  mpd_connection* Connected();
  std::optional<rStatus> QueryStatus();
  // Takes a command's result: true when it succeeded; a refusal is cleared, a broken connection dropped.
  bool Done(bool ok);
  // Runs one command (a callable taking the connection and giving libmpdclient's result) when a player answers.
  template <class TCommand>
  void Run(TCommand&& command);
  void Drop(bool timedOut);
  void SetVolume(int percent);
  void StepVolume(int delta);

  rMpdAddress Address_;
  TMpdInstance* Instance_;
  rMpdLinkOptions Options_;
  TMpdConnection Conn_;
  std::chrono::steady_clock::time_point SilentUntil_{};
};

}  // namespace tunorra
