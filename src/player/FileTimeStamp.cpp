#include "player/FileTimeStamp.h"

#include <sys/stat.h>

namespace tunorra {

int32_t DosTimeStamp(std::time_t t) {
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) {
    return 0;
  }
  const int year = tm.tm_year + 1900;
  if (year < 1980) {
    return (1 << 21) | (1 << 16);
  }
  if (year > 2107) {
    return static_cast<int32_t>((127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u);
  }
  const uint32_t packed = (static_cast<uint32_t>(year - 1980) << 25) | (static_cast<uint32_t>(tm.tm_mon + 1) << 21) |
                          (static_cast<uint32_t>(tm.tm_mday) << 16) | (static_cast<uint32_t>(tm.tm_hour) << 11) |
                          (static_cast<uint32_t>(tm.tm_min) << 5) | (static_cast<uint32_t>(tm.tm_sec) / 2);
  return static_cast<int32_t>(packed);
}

int32_t FileTimeStamp(const std::string& path, bool* ok) {
  struct stat st {};
  const bool found = ::stat(path.c_str(), &st) == 0 || ::lstat(path.c_str(), &st) == 0;
  if (ok != nullptr) {
    *ok = found;
  }
  return found ? DosTimeStamp(st.st_mtime) : 0;
}

}  // namespace tunorra
