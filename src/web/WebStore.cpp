#include "web/WebStore.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "util/Ascii.h"
#include "util/AtomicFile.h"
#include "util/ReadFile.h"

namespace tunorra {
namespace {

constexpr std::string_view kHeader = "Tunorra Web Devices 1\n";
// Far above what kMostDevices lines take: a bigger file is not ours.
constexpr uint64_t kMostStoreBytes = 1 << 20;

bool IsHash(std::string_view text) {
  return IsLowerHex(text, 64);
}

// The hashes of a store file's text; false, with the reason, for a text that is not ours (which is never replaced:
// it may be someone else's, or ours damaged by hand, and its devices are not to be lost).
bool ParseStore(std::string_view text, std::vector<std::string>& hashes, std::string& reason) {
  hashes.clear();
  if (!text.starts_with(kHeader)) {
    reason = "not a file of paired devices (its first line is not \"Tunorra Web Devices 1\")";
    return false;
  }
  text.remove_prefix(kHeader.size());
  size_t line = 2;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      reason = "line " + std::to_string(line) + " has no line end";
      return false;
    }
    if (!IsHash(text.substr(0, end))) {
      reason = "line " + std::to_string(line) + " is not a device (64 lower-case hex digits)";
      return false;
    }
    hashes.emplace_back(text.substr(0, end));
    text.remove_prefix(end + 1);
    ++line;
  }
  return true;
}

// Reads the store at `path`: true with its hashes (none for a missing file), false with a one-line reason naming
// the file when it is there but cannot be read as ours.
bool ReadStore(const std::string& path, std::vector<std::string>& hashes, std::string& error) {
  hashes.clear();
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found) {
    if (ec && ec != std::errc::no_such_file_or_directory) {
      error = path + ": " + ec.message();
      return false;
    }
    return true;
  }
  std::string text;
  std::string reason;
  if (!ReadRegularFile(path, text, kMostStoreBytes, &reason)) {
    error = reason.starts_with(path) ? reason : path + ": " + reason;
    return false;
  }
  if (!ParseStore(text, hashes, reason)) {
    error = path + ": " + reason;
    return false;
  }
  return true;
}

// Makes the file with mode 0600 when it is missing, and takes the group's and others' bits off an existing one,
// so that the atomic replacement (which keeps the target's bits) never leaves it readable by others.
bool PrepareFile(const std::string& path, std::string* error) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  struct stat st {};
  if (errno == EEXIST && ::stat(path.c_str(), &st) == 0) {
    if ((st.st_mode & 077) != 0 && S_ISREG(st.st_mode)) {
      (void)::chmod(path.c_str(), st.st_mode & 07700);
    }
    return true;
  }
  if (error != nullptr) {
    *error = path + ": " + std::strerror(errno);
  }
  return false;
}

bool WriteStore(const std::string& path, const std::vector<std::string>& hashes, std::string* error) {
  if (!PrepareFile(path, error)) {
    return false;
  }
  std::string text(kHeader);
  for (const std::string& h : hashes) {
    text += h;
    text += '\n';
  }
  return WriteFileAtomically(path, text, error);
}

}  // namespace

std::string WebDevicesFile(const std::string& settingsFile) {
  const std::filesystem::path folder = std::filesystem::path(settingsFile).parent_path();
  return (folder / "Tunorra.web-devices").string();
}

bool RandomBytes(void* data, size_t size) {
  auto* bytes = static_cast<unsigned char*>(data);
  while (size > 0) {
    const ssize_t got = ::getrandom(bytes, size, 0);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    bytes += got;
    size -= size_t(got);
  }
  return true;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

bool TTokenStore::Refresh() {
  const rFileStamp stamp = StampOf(Path_);
  if (Read_ && stamp == Stamp_) {
    return false;
  }
  const bool again = Read_;
  Read_ = true;
  Stamp_ = stamp;
  Error_.clear();
  if (!ReadStore(Path_, Hashes_, Error_)) {
    Hashes_.clear();  // none of its devices is taken, and none is added to it
  }
  return again;
}

bool TTokenStore::Contains(std::string_view hash) const {
  bool found = false;
  for (const std::string& h : Hashes_) {
    found = ConstantTimeEqual(h, hash) || found;  // no early end: every entry is compared
  }
  return found;
}

bool TTokenStore::Add(const std::string& hash, std::string* error) {
  Refresh();
  if (!Error_.empty()) {
    if (error != nullptr) {
      *error = Error_;
    }
    return false;
  }
  if (Hashes_.size() >= kMostDevices) {
    if (error != nullptr) {
      *error = "the list of paired devices is full (" + std::to_string(kMostDevices) +
               "): forget them with tunorra-library web-forget";
    }
    return false;
  }
  std::vector<std::string> hashes = Hashes_;
  hashes.push_back(hash);
  if (!WriteStore(Path_, hashes, error)) {
    return false;
  }
  Hashes_ = std::move(hashes);
  Stamp_ = StampOf(Path_);
  return true;
}

std::string WebControlSocket(const std::string& settingsFile) {
  const std::filesystem::path folder = std::filesystem::path(settingsFile).parent_path();
  return (folder / "Tunorra.web-control").string();
}

bool AskWebRemote(const std::string& socket, const std::string& request, std::string& answer, std::string* error) {
  const auto fail = [&](const std::string& why) {
    if (error != nullptr) {
      *error = why;
    }
    return false;
  };
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket.size() >= sizeof address.sun_path) {
    return fail(socket + ": the path is too long for a socket");
  }
  std::memcpy(address.sun_path, socket.c_str(), socket.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return fail(std::string("no socket: ") + std::strerror(errno));
  }
  const timeval wait{5, 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return fail("no running Tunorra with its web remote on");
  }
  const std::string line = request + "\n";
  if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) {
    ::close(fd);
    return fail("no running Tunorra with its web remote on");
  }
  std::string in;
  char buffer[64];
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    in.append(buffer, size_t(got));
    if (in.find('\n') != std::string::npos || in.size() > 256) {
      break;
    }
  }
  ::close(fd);
  const size_t end = in.find('\n');
  if (end == std::string::npos) {
    return fail("the running Tunorra did not answer");
  }
  answer = in.substr(0, end);
  return true;
}

int32_t ForgetWebDevices(const std::string& path, std::string* error) {
  std::vector<std::string> hashes;
  std::string reason;
  if (!ReadStore(path, hashes, reason)) {
    if (error != nullptr) {
      *error = reason + " (left as it is)";
    }
    return -1;
  }
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
    return 0;
  }
  if (!WriteStore(path, {}, error)) {
    return -1;
  }
  return int32_t(hashes.size());
}

}  // namespace tunorra
