#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tunorra::fuzz {

// One in-memory file for the loaders that take a path: rewritten for every input, never touching the disk.
inline std::string InMemoryFile(std::string_view bytes) {
  static const int fd = ::memfd_create("tunorra-fuzz", 0);
  if (fd < 0) {
    std::abort();
  }
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    std::abort();
  }
  return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace tunorra::fuzz
