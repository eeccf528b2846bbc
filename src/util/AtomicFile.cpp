#include "util/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>

namespace tunorra {
namespace {

constexpr const char* kTempMark = ".tmp-";
constexpr time_t kStaleTempSeconds = 60;

rFailure WriteFailure(const std::string& path, const std::string& reason) {
  return Fail("cannot write " + path + ": " + reason);
}

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) {
    return "it is a folder";
  }
  if (S_ISFIFO(mode)) {
    return "it is a FIFO, not a regular file";
  }
  if (S_ISSOCK(mode)) {
    return "it is a socket, not a regular file";
  }
  if (S_ISCHR(mode) || S_ISBLK(mode)) {
    return "it is a device, not a regular file";
  }
  return "not a regular file";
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

std::string DirOf(const std::string& file) {
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : file.substr(0, slash);
}

std::string BaseOf(const std::string& file) {
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? file : file.substr(slash + 1);
}

// Our own leftovers only: exactly the target's name, the mark and the decimal digits we give, a regular file (not
// a link), untouched for a minute, so that a save running at this moment keeps its temporary file.
void RemoveStaleTemporaries(const std::string& target) {
  const std::string dir = DirOf(target);
  const std::string prefix = BaseOf(target) + kTempMark;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    return;
  }
  const time_t now = ::time(nullptr);
  while (const dirent* item = ::readdir(d)) {
    const std::string name = item->d_name;
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.size() - prefix.size() > 9 || name.find_first_not_of("0123456789", prefix.size()) != std::string::npos) {
      continue;
    }
    const std::string file = dir + "/" + name;
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && now - st.st_mtime > kStaleTempSeconds) {
      (void)::unlink(file.c_str());
    }
  }
  ::closedir(d);
}

TStatus Replace(const std::string& path, const std::string& target,
                const std::function<bool(const TPieceWriter&)>& produce) {
  RemoveStaleTemporaries(target);

  // O_EXCL with a fresh random name rather than mkstemp, so that the umask applies to a new file as it would to
  // any file the user's programs create.
  std::random_device seed;
  std::mt19937_64 rng(seed());
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = target + kTempMark + std::to_string(rng() % 1000000000ULL);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0 && errno != EEXIST) {
      break;
    }
  }
  if (fd < 0) {
    return WriteFailure(path, std::strerror(errno));
  }

  struct stat old {};
  if (::stat(target.c_str(), &old) == 0) {
    // The owner first: a change of owner may clear the set-id bits the mode then puts back. Either may be refused
    // to a user who does not own the file; the new file then stays the user's own, as any copy of it would.
    struct stat now {};
    if (::fstat(fd, &now) == 0 && (now.st_uid != old.st_uid || now.st_gid != old.st_gid)) {
      if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
        (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
      }
    }
    (void)::fchmod(fd, old.st_mode & 07777);
  }

  // The disk starts on what is written every few megabytes, so that the closing fsync, which keeps the file
  // whole through a power cut, waits only for the last of it.
  constexpr off_t kWriteBackStep = off_t(8) << 20;
  off_t written = 0;
  off_t handed = 0;
  int err = 0;
  bool ok = produce([&](std::string_view piece) {
    if (!WriteAll(fd, piece)) {
      err = errno;
      return false;
    }
    written += off_t(piece.size());
    if (written - handed >= kWriteBackStep) {
      (void)::sync_file_range(fd, handed, written - handed, SYNC_FILE_RANGE_WRITE);
      handed = written;
    }
    return true;
  });
  if (!ok && err == 0) {
    err = EIO;
  }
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
    ::unlink(temp.c_str());
    return WriteFailure(path, std::strerror(err));
  }
  return {};
}

}  // namespace

TResult<std::string> ResolveSaveTarget(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return path;  // a new file, or a folder on the way that the save itself will fail on
  }
  std::string target = path;
  if (S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) {
      const int err = errno;
      return WriteFailure(path, err == ENOENT
                                    ? "the symbolic link points at nothing"
                                    : (err == ELOOP ? "the symbolic links lead round in a loop" : std::strerror(err)));
    }
    target = resolved;
    if (::stat(target.c_str(), &st) != 0) {
      return WriteFailure(path, std::strerror(errno));
    }
  }
  if (!S_ISREG(st.st_mode)) {
    return WriteFailure(path, KindOf(st.st_mode));
  }
  return target;
}

TStatus WriteFileAtomically(const std::string& path, std::string_view content) {
  return WriteFileAtomicallyInPieces(path, [content](const TPieceWriter& write) { return write(content); });
}

TStatus WriteFileAtomicallyInPieces(const std::string& path, const std::function<bool(const TPieceWriter&)>& produce) {
  const TResult<std::string> target = ResolveSaveTarget(path);
  if (!target) {
    return Fail(target.Error());
  }
  return Replace(path, target.value(), produce);
}

TStatus WriteFileOrStream(const std::string& path, std::string_view content) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
    return WriteFileAtomically(path, content);
  }
  // Not blocking in the open: a FIFO nobody reads fails with ENXIO instead of waiting for a reader for ever.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    return WriteFailure(path, err == ENXIO ? "nothing reads from the FIFO" : std::strerror(err));
  }
  bool ok = ::fstat(fd, &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode));
  int err = ok ? 0 : EINVAL;
  if (ok) {
    const int flags = ::fcntl(fd, F_GETFL);
    ok = flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 && WriteAll(fd, content);
    err = errno;
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    return WriteFailure(path, std::strerror(err));
  }
  return {};
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace tunorra
