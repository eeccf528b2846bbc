#include "util/FileStamp.h"

namespace tunorra {

rFileStamp StampOf(const struct stat& st) {
  rFileStamp stamp;
  stamp.Exists = true;
  stamp.Device = uint64_t(st.st_dev);
  stamp.Inode = uint64_t(st.st_ino);
  stamp.Size = int64_t(st.st_size);
  stamp.ModifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp.ChangedNs = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return stamp;
}

rFileStamp StampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return {};
  }
  return StampOf(st);
}

}  // namespace tunorra
