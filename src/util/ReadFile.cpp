#include "util/ReadFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "util/UniqueFd.h"

namespace tunorra {

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

TResult<std::string> ReadRegularFile(const std::string& path, uint64_t maxBytes) {
  const TUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    return Fail(std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Fail("not a regular file");
  }
  if (uint64_t(st.st_size) > maxBytes) {
    return Fail("larger than " + std::to_string(maxBytes) + " bytes");
  }
  std::string content;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return Fail(std::strerror(errno));
    }
    if (n == 0) {
      break;
    }
    if (content.size() + size_t(n) > maxBytes) {
      return Fail("larger than " + std::to_string(maxBytes) + " bytes");
    }
    content.append(buffer, size_t(n));
  }
  return content;
}

}  // namespace tunorra
