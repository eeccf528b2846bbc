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

// The hashes of a store file's text; the reason for a text that is not ours (which is never replaced: it may be
// someone else's, or ours damaged by hand, and its devices are not to be lost).
TResult<std::vector<std::string>> ParseStore(std::string_view text) {
  std::vector<std::string> hashes;
  if (!text.starts_with(kHeader)) {
    return Fail("not a file of paired devices (its first line is not \"Tunorra Web Devices 1\")");
  }
  text.remove_prefix(kHeader.size());
  size_t line = 2;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      return Fail("line " + std::to_string(line) + " has no line end");
    }
    if (!IsHash(text.substr(0, end))) {
      return Fail("line " + std::to_string(line) + " is not a device (64 lower-case hex digits)");
    }
    hashes.emplace_back(text.substr(0, end));
    text.remove_prefix(end + 1);
    ++line;
  }
  return hashes;
}

// The hashes of the store at `path` (none for a missing file), or a one-line reason naming the file when it is
// there but cannot be read as ours.
TResult<std::vector<std::string>> ReadStore(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found) {
    if (ec && ec != std::errc::no_such_file_or_directory) {
      return Fail(path + ": " + ec.message());
    }
    return std::vector<std::string>();
  }
  const TResult<std::string> text = ReadRegularFile(path, kMostStoreBytes);
  if (!text) {
    return Fail(text.Error().starts_with(path) ? text.Error() : path + ": " + text.Error());
  }
  TResult<std::vector<std::string>> hashes = ParseStore(text.value());
  if (!hashes) {
    return Fail(path + ": " + hashes.Error());
  }
  return hashes;
}

// Makes the file with mode 0600 when it is missing, and takes the group's and others' bits off an existing one,
// so that the atomic replacement (which keeps the target's bits) never leaves it readable by others.
TStatus PrepareFile(const std::string& path) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  struct stat st {};
  if (errno == EEXIST && ::stat(path.c_str(), &st) == 0) {
    if ((st.st_mode & 077) != 0 && S_ISREG(st.st_mode)) {
      (void)::chmod(path.c_str(), st.st_mode & 07700);
    }
    return {};
  }
  return Fail(path + ": " + std::strerror(errno));
}

TStatus WriteStore(const std::string& path, const std::vector<std::string>& hashes) {
  if (TStatus prepared = PrepareFile(path); !prepared) {
    return prepared;
  }
  std::string text(kHeader);
  for (const std::string& h : hashes) {
    text += h;
    text += '\n';
  }
  return WriteFileAtomically(path, text);
}

}  // namespace

std::string WebDevicesFile(const std::string& settingsFile) {
  const std::filesystem::path folder = std::filesystem::path(settingsFile).parent_path();
  return (folder / "Tunorra.web-devices").string();
}

TStatus RandomBytes(void* data, size_t size) {
  auto* bytes = static_cast<unsigned char*>(data);
  while (size > 0) {
    const ssize_t got = ::getrandom(bytes, size, 0);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Fail(std::string("no random numbers: ") + std::strerror(errno));
    }
    bytes += got;
    size -= size_t(got);
  }
  return {};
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
  TResult<std::vector<std::string>> hashes = ReadStore(Path_);
  if (hashes) {
    Hashes_ = std::move(hashes).value();
    Readable_ = {};
  } else {
    Hashes_.clear();  // none of its devices is taken, and none is added to it
    Readable_ = Fail(hashes.Error());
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

TStatus TTokenStore::Add(const std::string& hash) {
  Refresh();
  if (!Readable_) {
    return Readable_;
  }
  if (Hashes_.size() >= kMostDevices) {
    return Fail("the list of paired devices is full (" + std::to_string(kMostDevices) +
                "): forget them with tunorra-library web-forget");
  }
  std::vector<std::string> hashes = Hashes_;
  hashes.push_back(hash);
  if (TStatus written = WriteStore(Path_, hashes); !written) {
    return written;
  }
  Hashes_ = std::move(hashes);
  Stamp_ = StampOf(Path_);
  return {};
}

std::string WebControlSocket(const std::string& settingsFile) {
  const std::filesystem::path folder = std::filesystem::path(settingsFile).parent_path();
  return (folder / "Tunorra.web-control").string();
}

TResult<std::string> AskWebRemote(const std::string& socket, const std::string& request) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket.size() >= sizeof address.sun_path) {
    return Fail(socket + ": the path is too long for a socket");
  }
  std::memcpy(address.sun_path, socket.c_str(), socket.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return Fail(std::string("no socket: ") + std::strerror(errno));
  }
  const timeval wait{5, 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return Fail("no running Tunorra with its web remote on");
  }
  const std::string line = request + "\n";
  if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) {
    ::close(fd);
    return Fail("no running Tunorra with its web remote on");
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
    return Fail("the running Tunorra did not answer");
  }
  return in.substr(0, end);
}

TResult<int32_t> ForgetWebDevices(const std::string& path) {
  const TResult<std::vector<std::string>> hashes = ReadStore(path);
  if (!hashes) {
    return Fail(hashes.Error() + " (left as it is)");
  }
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
    return 0;
  }
  if (const TStatus written = WriteStore(path, {}); !written) {
    return Fail(written.Error());
  }
  return int32_t(hashes->size());
}

}  // namespace tunorra
