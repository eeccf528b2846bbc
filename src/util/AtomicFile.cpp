#include "util/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

namespace tunorra {
namespace {

void SetError(std::string* error, const std::string& what, int err) {
  if (error != nullptr) {
    *error = what + ": " + std::strerror(err);
  }
}

std::string ResolveTarget(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_symlink(path, ec)) {
    auto target = std::filesystem::canonical(path, ec);
    if (!ec) {
      return target.string();
    }
  }
  return path;
}

bool WriteAll(int fd, std::string_view content) {
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, std::string_view content, std::string* error) {
  const std::string target = ResolveTarget(path);

  // O_EXCL with a fresh random name rather than mkstemp, so that the umask applies to a new file as it would to
  // any file the user's programs create.
  std::random_device seed;
  std::mt19937_64 rng(seed());
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = target + ".tmp-" + std::to_string(rng() % 1000000000ULL);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) {
      break;
    }
  }
  if (fd < 0) {
    SetError(error, "cannot create " + temp, errno);
    return false;
  }

  struct stat old {};
  if (::stat(target.c_str(), &old) == 0) {
    (void)::fchmod(fd, old.st_mode & 07777);
  }

  bool ok = WriteAll(fd, content);
  int err = errno;
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    err = errno;
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    SetError(error, "cannot write " + target, err);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace tunorra
