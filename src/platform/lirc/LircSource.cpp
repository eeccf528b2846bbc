#include "platform/lirc/LircSource.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "util/UniqueFd.h"

namespace tunorra {
namespace {

constexpr const char* kDefaultLircSocket = "/run/lirc/lircd";

bool IsHex(std::string_view s) {
  if (s.empty()) {
    return false;
  }
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

// The blank-separated fields of a line.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
      ++i;
    }
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
      ++i;
    }
    if (i > start) {
      fields.push_back(line.substr(start, i - start));
    }
  }
  return fields;
}

}  // namespace

std::string LircSocketPath(const std::string& setting) {
  if (const char* env = std::getenv("LIRC_SOCKET_PATH"); env != nullptr && env[0] != '\0') {
    return env;
  }
  return setting.empty() ? kDefaultLircSocket : setting;
}

bool ParseLircLine(std::string_view line, const TKeyMap& keys, rKeyInput& input) {
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  const std::vector<std::string_view> f = Fields(line);
  if (f.size() != 4 || !IsHex(f[0]) || !IsHex(f[1]) || f[1].size() > 8) {
    return false;
  }
  const bool repeat = f[1].find_first_not_of('0') != std::string_view::npos;
  std::string_view button = f[2];
  if (uint8_t code = keys.CodeOf(button); code != 0) {
    input = {code, repeat ? kaRepeat : kaPress};
    return true;
  }
  if (button.size() > 3 && button.ends_with("_UP")) {
    button.remove_suffix(3);
    if (uint8_t code = keys.CodeOf(button); code != 0) {
      input = {code, kaRelease};
      return true;
    }
  }
  return false;
}

TLircSource::TLircSource(std::string socketPath, const TKeyMap& keys) : Path_(std::move(socketPath)), Keys_(keys) {}

TLircSource::~TLircSource() {
  Close();
}

void TLircSource::Close() noexcept {
  Fd_.Reset();
  Pending_.clear();
  InReply_ = false;
  RetryAt_ = 0;
}

void TLircSource::Lose(int64_t now) {
  Close();
  RetryAt_ = now + kLircRetryMs;
}

void TLircSource::Connect(int64_t now) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (Path_.empty() || Path_.size() >= sizeof address.sun_path) {
    RetryAt_ = now + kLircRetryMs;
    return;
  }
  std::memcpy(address.sun_path, Path_.data(), Path_.size());
  TUniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  // A local socket connects at once or not at all; a full backlog (EAGAIN) is a try for later.
  if (!fd || ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    RetryAt_ = now + kLircRetryMs;
    return;
  }
  Fd_ = std::move(fd);
}

void TLircSource::Read(int64_t now, std::vector<rKeyInput>& keys) noexcept {
  if (!Fd_) {
    if (now < RetryAt_) {
      return;
    }
    Connect(now);
    if (!Fd_) {
      return;
    }
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(Fd_.Get(), buffer, sizeof buffer, 0);
    if (n > 0) {
      Pending_.append(buffer, size_t(n));
      TakeLines(keys);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    Lose(now);  // end of file: lircd went away; or a read error
    return;
  }
}

void TLircSource::TakeLines(std::vector<rKeyInput>& keys) {
  size_t start = 0;
  for (size_t end = Pending_.find('\n'); end != std::string::npos; end = Pending_.find('\n', start)) {
    const std::string_view line(Pending_.data() + start, end - start);
    start = end + 1;
    if (line == "BEGIN") {
      InReply_ = true;
    } else if (line == "END") {
      InReply_ = false;
    } else if (!InReply_) {
      rKeyInput input;
      if (ParseLircLine(line, Keys_, input)) {
        keys.push_back(input);
      }
    }
  }
  Pending_.erase(0, start);
  if (Pending_.size() > kMaxLine) {
    Pending_.clear();
  }
}

void TLircSource::WaitFds(std::vector<int>& fds) const noexcept {
  if (Fd_) {
    fds.push_back(Fd_.Get());
  }
}

}  // namespace tunorra
