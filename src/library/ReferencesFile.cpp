#include "library/ReferencesFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "util/AtomicFile.h"

namespace tunorra {
namespace {

std::string MakeHeader() {
  std::string h = " Tunorra References File v1.0 - Zarvik Technology Ltd - Music by Reference";
  h.resize(101, ' ');
  return h;
}

// Buffered reads of one open file, with the bytes left known up front so that a length can be checked against
// them before anything is allocated for it.
class TReader {
 public:
  TReader(int fd, uint64_t size) : Fd_(fd), Left_(size) {}

  void Read(void* out, size_t n) {
    if (n > Left_) {
      throw EReadError();
    }
    auto* dst = static_cast<char*>(out);
    while (n > 0) {
      if (Pos_ == Buffer_.size()) {
        Fill();
      }
      const size_t take = std::min(n, Buffer_.size() - Pos_);
      std::memcpy(dst, Buffer_.data() + Pos_, take);
      Pos_ += take;
      dst += take;
      n -= take;
      Left_ -= take;
    }
  }

  int32_t ReadInt32() {
    unsigned char b[4];
    Read(b, 4);
    return static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
  }

  void ReadString(std::string& s) {
    const int32_t len = ReadInt32();
    if (len < 0 || uint64_t(len) > Left_) {
      throw EReadError();
    }
    s.resize(size_t(len));
    Read(s.data(), s.size());
  }

 private:
  void Fill() {
    Buffer_.resize(1 << 16);
    ssize_t got;
    do {
      got = ::read(Fd_, Buffer_.data(), Buffer_.size());
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
      throw EReadError();  // the file shrank under us, or the disk failed
    }
    Buffer_.resize(size_t(got));
    Pos_ = 0;
  }

  int Fd_;
  uint64_t Left_;
  std::vector<char> Buffer_;
  size_t Pos_ = 0;
};

class TFd {
 public:
  explicit TFd(int fd) : Fd_(fd) {}
  ~TFd() {
    if (Fd_ >= 0) {
      ::close(Fd_);
    }
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return Fd_; }

 private:
  int Fd_;
};

void PutInt32(std::string& out, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  const char b[4] = {char(u & 0xFF), char((u >> 8) & 0xFF), char((u >> 16) & 0xFF), char((u >> 24) & 0xFF)};
  out.append(b, 4);
}

}  // namespace

const std::string ReferencesHeader = MakeHeader();

bool LoadReferences(TLists& list, const std::string& path) {
  TFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) {
    return false;  // missing, or cannot be opened: nothing to load
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return false;
  }
  TReader in(fd.Get(), uint64_t(st.st_size));
  std::string header(ReferencesHeader.size(), '\0');
  in.Read(header.data(), header.size());
  const int32_t count = in.ReadInt32();
  if (count <= 0 || header != ReferencesHeader) {
    return false;
  }
  std::string name;
  std::string dir;
  for (int32_t i = 0; i < count; ++i) {
    in.ReadString(name);
    in.ReadString(dir);
    const auto kind = static_cast<TEntryKind>(in.ReadInt32());
    // A record that merges into an entry read before gives its reference to that entry: the cursor does not move
    // on a merge, so setting the cursor's reference would hand it to whichever entry was stored last.
    Block* e = list.AddEntry(name, dir, kind);
    e->Reference = in.ReadInt32();
  }
  return true;
}

std::string EncodeReferences(TLists& list) {
  std::string out = ReferencesHeader;
  const int32_t count = list.Count();
  PutInt32(out, count);
  if (count > 0 && list.GotoFirst()) {
    const Block* e = list.GetCurrent();
    for (int32_t i = 0; i < count; ++i) {
      PutInt32(out, int32_t(e->Name.size()));
      out += e->Name;
      PutInt32(out, int32_t(e->Path.size()));
      out += e->Path;
      PutInt32(out, e->Kind);
      PutInt32(out, e->Reference);
      if (list.GotoNext()) {
        e = list.GetCurrent();
      }
    }
  }
  return out;
}

bool SaveReferences(TLists& list, const std::string& path, std::string* error) {
  return WriteFileAtomically(path, EncodeReferences(list), error);
}

}  // namespace tunorra
