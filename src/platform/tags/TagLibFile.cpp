#include "platform/tags/TagLibFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <taglib/tdebuglistener.h>

#include <algorithm>
#include <climits>
#include <mutex>

namespace tunorra {
namespace {

class TQuietListener : public TagLib::DebugListener {
 public:
  void printMessage(const TagLib::String&) override {}
};

}  // namespace

void SilenceTagLib() {
  static std::once_flag once;
  std::call_once(once, [] {
    static TQuietListener quiet;
    TagLib::setDebugListener(&quiet);
  });
}

TUniqueFd OpenRegular(const std::string& path, struct stat& st) {
  TUniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return TUniqueFd();
  }
  return fd;
}

TagLib::ByteVector TFdStream::readBlock(unsigned long length) {
  const int64_t left = std::max<int64_t>(0, Length_ - Pos_);
  const int64_t want = std::min<int64_t>(left, static_cast<int64_t>(std::min<unsigned long>(length, LONG_MAX)));
  TagLib::ByteVector data(static_cast<unsigned int>(want), 0);
  int64_t got = 0;
  while (got < want) {
    const ssize_t n = ::pread(Fd_.Get(), data.data() + got, static_cast<size_t>(want - got), Pos_ + got);
    if (n <= 0) {
      break;
    }
    got += n;
  }
  data.resize(static_cast<unsigned int>(got));
  Pos_ += got;
  return data;
}

void TFdStream::seek(long offset, Position p) {
  const int64_t base = p == Beginning ? 0 : p == Current ? Pos_ : Length_;
  Pos_ = std::max<int64_t>(0, base + offset);
}

}  // namespace tunorra
