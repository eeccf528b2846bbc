#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace tunorra::test {

// A stand-in server's socket and thread: listens on a unix socket at `path` and runs what Start is given on a
// thread of its own until Stop. Its owner calls Stop in its own destructor, before the fields the thread uses go.
class TUnixServer {
 public:
  explicit TUnixServer(const std::string& path);
  ~TUnixServer();
  TUnixServer(const TUnixServer&) = delete;
  TUnixServer& operator=(const TUnixServer&) = delete;

  void Start(std::function<void()> serve);
  void Stop();
  bool Stopping() const { return Stop_; }

  // Waits until `fd` is readable, up to `ms` (without, until Stop), looking at the stop request every 20 ms.
  bool Readable(int fd, int ms = -1) const;
  // The next client, waiting up to `ms` for one (without, until Stop); -1 for none.
  int Accept(int ms = -1) const;

 private:
  int Listen_ = -1;
  std::atomic<bool> Stop_{false};
  std::thread Thread_;
};

}  // namespace tunorra::test
