#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tunorra::test {

// MPD's play states as rMpdState gives them (enum mpd_state).
inline constexpr int kMpdStopped = 1;
inline constexpr int kMpdPlaying = 2;

// What a test reads back from a private MPD, through a connection of its own.
struct rMpdState {
  bool Answered = false;
  int State = 0;  // enum mpd_state: 1 stopped, 2 playing, 3 paused
  unsigned QueueLength = 0;
  unsigned ElapsedMs = 0;
  int Volume = -1;
  bool Repeat = false;
  bool Random = false;
  int SongPos = -1;                // the current song's place in the queue, -1 for none
  std::vector<std::string> Queue;  // the queue's URIs in order
};

// The state of the MPD at `socket`; Answered is false when none answers.
rMpdState QueryMpd(const std::string& socket);
// Sends one command (with up to two arguments) to the MPD at `socket`; false when it fails or is refused.
bool MpdCommand(const std::string& socket, const std::vector<std::string>& command);
// Waits up to `timeoutMs` for the MPD at `socket` to play at `atLeastMs` or later; true when it did.
bool WaitForMpdElapsed(const std::string& socket, unsigned atLeastMs = 1, int timeoutMs = 5000);

// A private `mpd --no-daemon` in a folder of the test's: a unix socket there, a `null` output (which keeps time
// like a sound card) with the software mixer, no database. Started by the constructor; the test fails when it
// does not answer within 10 s. Stopped by its process id in Stop and the destructor.
// A server that also listens on 127.0.0.1, on a free port, and plays from a music directory of its own with a
// database of it, as an MPD on another machine does.
struct rMpdNetworkOptions {
  std::string MusicFolder;
  std::string ExtraConfig = {};  // appended to the configuration
};

class TMpdServer {
 public:
  // `socket` defaults to folder + "/mpd.socket"; `extraConfig` is appended to the configuration, and when it holds
  // an `audio_output` of its own, that is the server's only output.
  explicit TMpdServer(std::string folder, std::string socket = "", std::string extraConfig = "");
  // The unix socket as above, and the TCP listener and music directory `network` asks for. The database holds
  // what the music folder held at start; UpdateDatabase reads the folder again.
  TMpdServer(std::string folder, const rMpdNetworkOptions& network);
  ~TMpdServer();
  TMpdServer(const TMpdServer&) = delete;
  TMpdServer& operator=(const TMpdServer&) = delete;

  bool Start();
  void Stop();
  // SIGSTOP and SIGCONT: a server that accepts connections and answers nothing.
  void Freeze();
  void Thaw();

  pid_t Pid() const { return Pid_; }
  const std::string& Socket() const { return Socket_; }
  // The TCP port; 0 without a TCP listener.
  unsigned Port() const { return Port_; }
  // Has the server read its music directory again and waits (up to 10 s) until it has; false when it did not.
  bool UpdateDatabase() const;
  std::string Log() const;

  rMpdState Query() const { return QueryMpd(Socket_); }
  // MpdCommand, failing the test when it fails.
  bool Command(const std::vector<std::string>& command) const;
  bool WaitForElapsed(unsigned atLeastMs = 1, int timeoutMs = 5000) const {
    return WaitForMpdElapsed(Socket_, atLeastMs, timeoutMs);
  }

 private:
  std::string Folder_;
  std::string Socket_;
  std::string Config_;
  unsigned Port_ = 0;
  pid_t Pid_ = -1;

  // Starts the process and waits for it to answer; `report` fails the test when it does not.
  bool Launch(bool report);
};

}  // namespace tunorra::test
