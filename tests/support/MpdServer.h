#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tunorra::test {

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
class TMpdServer {
 public:
  // `socket` defaults to folder + "/mpd.socket"; `extraConfig` is appended to the configuration.
  explicit TMpdServer(std::string folder, std::string socket = "", std::string extraConfig = "");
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
  pid_t Pid_ = -1;
};

}  // namespace tunorra::test
