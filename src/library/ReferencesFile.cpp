#include "library/ReferencesFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "library/Scanner.h"
#include "util/AtomicFile.h"
#include "util/UniqueFd.h"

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

void PutInt32(std::string& out, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  const char b[4] = {char(u & 0xFF), char((u >> 8) & 0xFF), char((u >> 16) & 0xFF), char((u >> 24) & 0xFF)};
  out.append(b, 4);
}

}  // namespace

const std::string ReferencesHeader = MakeHeader();

rLoadResult LoadReferences(TLists& list, const std::string& path) {
  rLoadResult result;
  // O_NONBLOCK: a FIFO put where the file belongs must not hang the program in the open; it is refused below.
  TUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.Get() < 0) {
    const int err = errno;
    if (err != ENOENT) {
      result.Status = TLoadStatus::lsRefused;
      result.Reason = std::strerror(err);
    }
    return result;
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) {
    result.Status = TLoadStatus::lsRefused;
    result.Reason = std::strerror(errno);
    return result;
  }
  if (!S_ISREG(st.st_mode)) {
    result.Status = TLoadStatus::lsRefused;
    result.Reason = S_ISDIR(st.st_mode) ? "it is a folder" : "not a regular file";
    return result;
  }
  const uint64_t size = uint64_t(st.st_size);
  TReader in(fd.Get(), size);
  // What the file holds of the header decides whose it is: bytes that differ make it another program's file, while
  // a file of ours that ends early is one cut short.
  std::string header(std::min<uint64_t>(size, ReferencesHeader.size()), '\0');
  in.Read(header.data(), header.size());
  if (header.compare(0, header.size(), ReferencesHeader, 0, header.size()) != 0) {
    result.Status = TLoadStatus::lsRefused;
    result.Reason = kNotReferencesFile;
    return result;
  }
  if (header.size() < ReferencesHeader.size()) {
    throw EReadError();
  }
  const int32_t count = in.ReadInt32();
  if (count < 0 || (count == 0 && size > ReferencesHeader.size() + 4)) {
    result.Status = TLoadStatus::lsRefused;
    result.Reason = kNotReferencesFile;
    return result;
  }
  result.Status = TLoadStatus::lsLoaded;
  result.Stamp = StampOf(st);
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
    ++result.Records;
  }
  return result;
}

std::string RefusalText(const std::string& path, const rLoadResult& result) {
  return path + ": " + result.Reason;
}

int32_t MergeEntries(TLists& into, TLists& from) {
  const int32_t before = into.Count();
  // The entries the file holds keep the references it gave them: those may be printed or typed already. An entry
  // of ours that meets one of them takes its reference.
  std::unordered_set<const Block*> stored;
  if (from.GotoFirst()) {
    do {
      const Block& e = *from.GetCurrent();
      Block* b = into.AddEntry(e.Name, e.Path, e.Kind);
      if (e.Reference != 0 && stored.insert(b).second) {
        b->Reference = e.Reference;
      }
    } while (from.GotoNext());
  }
  // Entries numbered here while the file was numbered elsewhere can share a reference with one of the file's:
  // the file's entry keeps it and ours is numbered anew, so no reference ever names two entries.
  std::unordered_map<int32_t, const Block*> holder;
  std::vector<Block*> renumber;
  if (into.GotoFirst()) {
    do {
      if (into.GetCurrent()->Reference != 0 && stored.contains(into.GetCurrent())) {
        holder.emplace(into.GetCurrent()->Reference, into.GetCurrent());
      }
    } while (into.GotoNext());
    into.GotoFirst();
    do {
      Block* b = into.GetCurrent();
      if (b->Reference == 0 || stored.contains(b)) {
        continue;
      }
      if (!holder.emplace(b->Reference, b).second) {
        renumber.push_back(b);
      }
    } while (into.GotoNext());
  }
  if (!renumber.empty()) {
    for (Block* b : renumber) {
      b->Reference = 0;
    }
    int32_t counter = NextFreeReference(into);
    AssignFreeReferences(into, counter);
  }
  return into.Count() - before;
}

namespace {

// The whole list in the file format, into `out` piece by piece: `flush` is called whenever `out` has grown past
// `piece` bytes (and may empty it), and once at the end. False as soon as a flush fails.
template <typename TFlush>
bool Encode(TLists& list, std::string& out, size_t piece, TFlush&& flush) {
  const int32_t count = list.Count();
  out += ReferencesHeader;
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
      if (out.size() >= piece && !flush(out)) {
        return false;
      }
      if (list.GotoNext()) {
        e = list.GetCurrent();
      }
    }
  }
  return flush(out);
}

}  // namespace

std::string EncodeReferences(TLists& list) {
  const int32_t count = list.Count();
  // The size first, so that a library of a hundred megabytes is written into one allocation.
  size_t size = ReferencesHeader.size() + 4;
  if (count > 0 && list.GotoFirst()) {
    const Block* e = list.GetCurrent();
    for (int32_t i = 0; i < count; ++i) {
      size += 16 + e->Name.size() + e->Path.size();
      if (list.GotoNext()) {
        e = list.GetCurrent();
      }
    }
  }
  std::string out;
  out.reserve(size);
  Encode(list, out, std::string::npos, [](std::string&) { return true; });
  return out;
}

bool SaveReferences(TLists& list, const std::string& path, std::string* error) {
  // A megabyte at a time: a library of a hundred megabytes never lies whole in memory beside the list.
  constexpr size_t kPiece = size_t(1) << 20;
  return WriteFileAtomicallyInPieces(
      path,
      [&list](const TPieceWriter& write) {
        std::string buffer;
        buffer.reserve(kPiece + 4096);
        return Encode(list, buffer, kPiece, [&write](std::string& out) {
          const bool ok = write(out);
          out.clear();
          return ok;
        });
      },
      error);
}

}  // namespace tunorra
