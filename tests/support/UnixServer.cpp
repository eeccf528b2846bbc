#include "support/UnixServer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace tunorra::test {

TUnixServer::TUnixServer(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  Listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Listen_ < 0 || ::bind(Listen_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(Listen_, 8) != 0) {
    ADD_FAILURE() << "cannot listen on " << path;
  }
}

TUnixServer::~TUnixServer() {
  Stop();
  if (Listen_ >= 0) {
    ::close(Listen_);
  }
}

void TUnixServer::Start(std::function<void()> serve) {
  if (Listen_ >= 0) {
    Thread_ = std::thread(std::move(serve));
  }
}

void TUnixServer::Stop() {
  Stop_ = true;
  if (Thread_.joinable()) {
    Thread_.join();
  }
}

bool TUnixServer::Readable(int fd, int ms) const {
  for (int waited = 0; (ms < 0 || waited < ms) && !Stop_; waited += 20) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) > 0) {
      return true;
    }
  }
  return false;
}

int TUnixServer::Accept(int ms) const {
  if (!Readable(Listen_, ms)) {
    return -1;
  }
  return ::accept4(Listen_, nullptr, nullptr, SOCK_CLOEXEC);
}

}  // namespace tunorra::test
