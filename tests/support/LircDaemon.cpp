#include "support/LircDaemon.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "support/Process.h"
#include "support/TempDir.h"

namespace tunorra::test {
namespace {

bool Connectable(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

TLircDaemon::TLircDaemon(std::string folder, bool start) : Folder_(std::move(folder)), Socket_(Folder_ + "/lircd") {
  ::mkdir(Folder_.c_str(), 0700);
  WriteFile(Folder_ + "/lircd.conf", "");
  if (start) {
    Start();
  }
}

TLircDaemon::~TLircDaemon() {
  Stop();
}

bool TLircDaemon::Start() {
  Stop();
  ::unlink(Socket_.c_str());
  Pid_ = SpawnProcess(
      {"lircd", "--nodaemon", "--driver=file", "--device=/dev/null", "--allow-simulate", "--output=" + Socket_,
       "--pidfile=" + Folder_ + "/lircd.pid", "--logfile=" + Folder_ + "/lircd.log", Folder_ + "/lircd.conf"},
      EnvironmentWith({}), Folder_ + "/lircd.out");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Pid_ > 0 && ProcessEnded(Pid_)) {
      break;
    }
    if (Connectable(Socket_)) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "lircd did not come up: " << ReadFile(Folder_ + "/lircd.out") << ReadFile(Folder_ + "/lircd.log");
  return false;
}

void TLircDaemon::Stop() {
  if (Pid_ > 0) {
    StopProcess(Pid_);
    Pid_ = -1;
  }
}

bool TLircDaemon::Simulate(const std::string& button, int repeat) {
  char line[128];
  std::snprintf(line, sizeof line, "0000000000000001 %02x %s remote", repeat & 0xFF, button.c_str());
  const rRunResult r = RunProcess({"irsend", "-d", Socket_, "SIMULATE", line}, EnvironmentWith({}), 15000);
  return r.Status == 0;
}

}  // namespace tunorra::test
