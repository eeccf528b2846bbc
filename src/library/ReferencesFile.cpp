#include "library/ReferencesFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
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
  TReader(int fd, uint64_t size)
      : Fd_(fd), Size_(size), Left_(size), Buffer_(std::make_unique_for_overwrite<char[]>(kSize)) {}

  // Where in the file the next read begins.
  uint64_t Offset() const { return Size_ - Left_; }

  void Read(void* out, size_t n) {
    if (n > Left_) {
      throw EReadError();
    }
    auto* dst = static_cast<char*>(out);
    while (n > 0) {
      if (Pos_ == End_) {
        Fill();
      }
      const size_t take = std::min(n, End_ - Pos_);
      std::memcpy(dst, Buffer_.get() + Pos_, take);
      Pos_ += take;
      dst += take;
      n -= take;
      Left_ -= take;
    }
  }

  int32_t ReadInt32() {
    unsigned char b[4];
    Read(b, 4);
    return Int32At(b);
  }

  void ReadString(std::string& s) {
    const int32_t len = ReadInt32();
    if (len < 0 || uint64_t(len) > Left_) {
      throw EReadError();
    }
    s.resize(size_t(len));
    Read(s.data(), s.size());
  }

  // Reads on when fewer bytes than a batch of records takes are left in the buffer, keeping those. The texts of
  // the records taken before are no longer valid.
  void TopUpForRecords() {
    if (End_ - Pos_ < kLow) {
      TopUp();
    }
  }

  // One whole record straight from the buffer, its texts left there (valid until the next TopUpForRecords or read);
  // false when it does not lie whole in the buffer, or is not sound, and nothing was read: the field by field reads
  // take it.
  bool TakeRecord(std::string_view& name, std::string_view& dir, int32_t& kind, int32_t& reference) {
    const auto* p = reinterpret_cast<const unsigned char*>(Buffer_.get() + Pos_);
    const size_t have = End_ - Pos_;
    if (have < 4) {
      return false;
    }
    const int32_t nameSize = Int32At(p);
    if (nameSize < 0 || size_t(nameSize) + 8 > have) {
      return false;
    }
    const int32_t dirSize = Int32At(p + 4 + nameSize);
    if (dirSize < 0 || size_t(nameSize) + size_t(dirSize) + 16 > have) {
      return false;
    }
    const char* text = Buffer_.get() + Pos_;
    name = std::string_view(text + 4, size_t(nameSize));
    dir = std::string_view(text + 8 + nameSize, size_t(dirSize));
    kind = Int32At(p + 8 + nameSize + dirSize);
    reference = Int32At(p + 12 + nameSize + dirSize);
    const size_t taken = size_t(nameSize) + size_t(dirSize) + 16;
    Pos_ += taken;
    Left_ -= taken;
    return true;
  }

 private:
  // A batch of a load's records lies whole in the buffer: the buffer is topped up when less than a batch is left.
  static constexpr size_t kSize = size_t(1) << 21;
  static constexpr size_t kLow = kSize / 2;

  static int32_t Int32At(const unsigned char* b) {
    return static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
  }

  size_t ReadSome(char* at, size_t room) {
    ssize_t got;
    do {
      got = ::read(Fd_, at, room);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
      throw EReadError();  // the file shrank under us, or the disk failed
    }
    return size_t(got);
  }

  void Fill() {
    End_ = ReadSome(Buffer_.get(), size_t(std::min<uint64_t>(kSize, Left_)));
    Pos_ = 0;
  }

  // Keeps the bytes not read yet and reads on behind them, as far as the file or the buffer goes.
  void TopUp() {
    const size_t have = End_ - Pos_;
    if (have >= Left_) {
      return;  // the rest of the file is here
    }
    std::memmove(Buffer_.get(), Buffer_.get() + Pos_, have);
    Pos_ = 0;
    End_ = have;
    End_ += ReadSome(Buffer_.get() + End_, size_t(std::min<uint64_t>(kSize - End_, Left_ - have)));
  }

  int Fd_;
  uint64_t Size_;
  uint64_t Left_;
  std::unique_ptr<char[]> Buffer_;
  size_t Pos_ = 0;
  size_t End_ = 0;
};

// A record taken straight from the reader's buffer, and what finding its folder among the list's found.
struct rRecord {
  std::string_view Name;
  std::string_view Folder;
  int32_t Kind;
  int32_t Reference;
  uint32_t Hash;
  std::string_view Kept;  // the list's bytes of the folder; no data when the list keeps none yet
};

// Hashes the folders of `records` and finds the list's bytes of each. The records come in the order of their
// names, their folders in none: each look-up would wait on memory for the folder's slot and for the bytes kept
// there, so the slots of a few hundred records are hinted to the processor at once, and the kept bytes some way on.
void FindFolders(const TLists& list, rRecord* records, size_t count) {
  constexpr size_t kRun = 256;
  constexpr size_t kLead = 16;
  for (size_t from = 0; from < count; from += kRun) {
    const size_t to = std::min(count, from + kRun);
    for (size_t j = from; j < to; ++j) {
      rRecord& r = records[j];
      // A folder's records may come together, as in a flat layout's.
      r.Hash = j > from && r.Folder == records[j - 1].Folder ? records[j - 1].Hash : TLists::PathHash(r.Folder);
      list.PrefetchPath(r.Hash);
    }
    for (size_t j = from; j < std::min(to, from + kLead); ++j) {
      list.PrefetchKeptPath(records[j].Hash);
    }
    for (size_t j = from; j < to; ++j) {
      if (j + kLead < to) {
        list.PrefetchKeptPath(records[j + kLead].Hash);
      }
      records[j].Kept = list.FindPath(records[j].Folder, records[j].Hash);
    }
  }
}

// A library of this many entries or more keeps its texts in large pages (TLists::UseLargePages): what the last of
// those pages holds beyond the texts is then a few bytes an entry at most.
constexpr int32_t kLargeFrom = int32_t(1) << 19;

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
  if (count >= kLargeFrom && list.Count() == 0) {
    list.UseLargePages();
  }
  // Records are taken in batches straight from the buffer; their folders are found among those the list keeps
  // before the batch is added in turn.
  constexpr size_t kBatch = 4096;
  std::vector<rRecord> batch(std::min(kBatch, size_t(count)));
  std::string name;
  std::string dir;
  for (int32_t left = count; left > 0;) {
    in.TopUpForRecords();
    size_t n = 0;
    for (; n < std::min(batch.size(), size_t(left)); ++n) {
      rRecord& r = batch[n];
      if (!in.TakeRecord(r.Name, r.Folder, r.Kind, r.Reference)) {
        break;
      }
    }
    if (n == 0) {
      // A record longer than the buffer, or one that is not sound: read field by field, which tells a cut file.
      in.ReadString(name);
      in.ReadString(dir);
      const int32_t kind = in.ReadInt32();
      const int32_t reference = in.ReadInt32();
      list.AddEntry(name, dir, static_cast<TEntryKind>(kind))->Reference = reference;
      ++result.Records;
      --left;
      continue;
    }
    FindFolders(list, batch.data(), n);
    for (size_t j = 0; j < n; ++j) {
      const rRecord& r = batch[j];
      const auto kind = static_cast<TEntryKind>(r.Kind);
      // A record that merges into an entry read before gives its reference to that entry: the cursor does not
      // move on a merge, so setting the cursor's reference would hand it to whichever entry was stored last.
      Block* e = r.Kept.data() != nullptr ? list.AddEntryInKeptPath(r.Name, r.Kept, kind)
                                          : list.AddEntry(r.Name, r.Folder, kind, r.Hash);
      e->Reference = r.Reference;
    }
    result.Records += int32_t(n);
    left -= int32_t(n);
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
  // An entry of ours that bears a reference of the file's under the same name in another folder is that entry,
  // moved by our scan since the file was read (or by theirs): it stays one entry, in our folder, so that the
  // reference never names two files.
  std::unordered_map<int32_t, const Block*> ourReferences;
  if (into.GotoFirst()) {
    do {
      if (into.GetCurrent()->Reference != 0) {
        ourReferences.emplace(into.GetCurrent()->Reference, into.GetCurrent());
      }
    } while (into.GotoNext());
  }
  if (from.GotoFirst()) {
    do {
      const Block& e = *from.GetCurrent();
      if (const auto ours = ourReferences.find(e.Reference);
          e.Reference != 0 && ours != ourReferences.end() && ours->second->Kind == e.Kind &&
          CompareText(StripLeadingThe(ours->second->Name), StripLeadingThe(e.Name)) == 0 &&
          ours->second->Path.View() != e.Path.View()) {
        continue;
      }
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

namespace {

// The size of the list in the file format, by one walk that copies nothing.
size_t EncodedSize(TLists& list) {
  const int32_t count = list.Count();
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
  return size;
}

// Whether the file a save of `path` would replace holds exactly the list in the file format. Any doubt (no such
// file, not a regular one, a read that fails) is a difference, so that the save goes ahead.
bool FileHoldsList(TLists& list, const std::string& path, size_t piece) {
  const TResult<std::string> target = ResolveSaveTarget(path);
  if (!target) {
    return false;
  }
  const TUniqueFd fd(::open(target->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) != EncodedSize(list)) {
    return false;
  }
  std::string buffer;
  buffer.reserve(piece + 4096);
  std::string disk;
  return Encode(list, buffer, piece, [&](std::string& out) {
    disk.resize(out.size());
    size_t got = 0;
    while (got < disk.size()) {
      const ssize_t n = ::read(fd.Get(), disk.data() + got, disk.size() - got);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        return false;
      }
      got += size_t(n);
    }
    const bool same = disk == out;
    out.clear();
    return same;
  });
}

}  // namespace

std::string EncodeReferences(TLists& list) {
  // The size first, so that a library of a hundred megabytes is written into one allocation.
  const size_t size = EncodedSize(list);
  std::string out;
  out.reserve(size);
  Encode(list, out, std::string::npos, [](std::string&) { return true; });
  return out;
}

TStatus SaveReferences(TLists& list, const std::string& path) {
  // A megabyte at a time: a library of a hundred megabytes never lies whole in memory beside the list.
  constexpr size_t kPiece = size_t(1) << 20;
  // A rescan that found nothing new leaves the file as it was (its inode and time too): reading it again costs
  // less than writing, syncing and renaming it, and a backup or a watcher sees no change where there is none.
  if (FileHoldsList(list, path, kPiece)) {
    return {};
  }
  return WriteFileAtomicallyInPieces(path, [&list](const TPieceWriter& write) {
    std::string buffer;
    buffer.reserve(kPiece + 4096);
    return Encode(list, buffer, kPiece, [&write](std::string& out) {
      const bool ok = write(out);
      out.clear();
      return ok;
    });
  });
}

}  // namespace tunorra
