#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace tunorra {

// Which file, as it stood when it was looked at: a replacement (another inode) or any change of it (size, contents,
// attributes) gives another stamp. Used to tell whether a file read earlier is still the one on disk.
struct rFileStamp {
  bool Exists = false;
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t Size = 0;
  int64_t ModifiedNs = 0;  // st_mtim in nanoseconds
  int64_t ChangedNs = 0;   // st_ctim in nanoseconds
  bool operator==(const rFileStamp&) const = default;
};

rFileStamp StampOf(const struct stat& st);
// The stamp of the file at `path`, links followed; one with Exists false when it cannot be looked at.
rFileStamp StampOf(const std::string& path);

}  // namespace tunorra
