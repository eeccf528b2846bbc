#pragma once

#include <sys/types.h>

#include <string>

namespace tunorra::test {

// A private lircd of the test's own, as an unprivileged user runs it: the file driver on /dev/null (no
// receiver), simulated buttons allowed, its socket, pid file and log in `folder`, an empty remote table.
// Buttons are injected with irsend SIMULATE, as a receiver's would arrive.
class TLircDaemon {
 public:
  explicit TLircDaemon(std::string folder, bool start = true);
  ~TLircDaemon();
  TLircDaemon(const TLircDaemon&) = delete;
  TLircDaemon& operator=(const TLircDaemon&) = delete;

  // Starts lircd and waits until its socket takes clients; fails the test when it does not come up.
  bool Start();
  void Stop();
  const std::string& Socket() const { return Socket_; }
  // One button line, "0000000000000001 <repeat> <button> remote", sent to every client.
  bool Simulate(const std::string& button, int repeat = 0);

 private:
  std::string Folder_;
  std::string Socket_;
  pid_t Pid_ = -1;
};

}  // namespace tunorra::test
