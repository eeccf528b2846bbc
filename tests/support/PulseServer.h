#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tunorra::test {

// A private `pulseaudio -n --daemonize=no --exit-idle-time=-1` with a null sink and the native protocol on a
// unix socket, HOME and XDG_RUNTIME_DIR in a folder of the test's. Started by the constructor; the test fails
// when it does not answer with a default sink within 10 s (as root too: the server only warns there). Stopped by
// its process id in Stop and the destructor. Observed and changed with pactl, apart from the code under test.
class TPulseServer {
 public:
  explicit TPulseServer(std::string folder);
  ~TPulseServer();
  TPulseServer(const TPulseServer&) = delete;
  TPulseServer& operator=(const TPulseServer&) = delete;

  bool Start();
  void Stop();
  void Freeze();
  void Thaw();

  pid_t Pid() const { return Pid_; }
  // The server string for libpulse: "unix:" and the socket.
  std::string Server() const { return "unix:" + Folder_ + "/run/pulse/native"; }
  std::string Log() const;

  // The default sink's index and channel volumes (raw, 0..65536 for 0..100 %); empty when pactl fails.
  int64_t DefaultSinkIndex() const;
  std::vector<uint32_t> SinkVolume() const;
  // Sets the default sink's channel volumes from outside.
  bool SetSinkVolume(const std::vector<uint32_t>& channels) const;

 private:
  std::string Pactl(const std::vector<std::string>& args, bool* ok = nullptr) const;

  std::string Folder_;
  pid_t Pid_ = -1;
};

}  // namespace tunorra::test
