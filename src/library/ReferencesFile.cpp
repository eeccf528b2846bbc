#include "library/ReferencesFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "library/Scanner.h"
#include "util/AtomicFile.h"
#include "util/OnThreads.h"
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

char* PutInt32At(char* at, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  at[0] = char(u & 0xFF);
  at[1] = char((u >> 8) & 0xFF);
  at[2] = char((u >> 16) & 0xFF);
  at[3] = char((u >> 24) & 0xFF);
  return at + 4;
}

// The entries of a list in its order, so that a walk knows those ahead of it and asks memory for them while it
// works (in a list that was scanned, the neighbours in name order lie anywhere in memory). Leaves the cursor on
// the first entry. At most `count` of them: the list's count, which the file announces.
std::vector<const Block*> InOrder(TLists& list) {
  std::vector<const Block*> order;
  order.reserve(size_t(list.Count()));
  if (list.GotoFirst()) {
    for (const Block* e = list.GetCurrent(); e != nullptr && order.size() < size_t(list.Count()); e = e->Next) {
      order.push_back(e);
    }
  }
  return order;
}

// Before the entry at `i` of `order` is read, of those before `end`: the entry some way on, and the texts of one
// nearer (its entry on its way by then).
void FetchAhead(const std::vector<const Block*>& order, size_t i, size_t end) {
  constexpr size_t kAhead = 32;
  if (i + kAhead < end) {
    __builtin_prefetch(order[i + kAhead]);
  }
  if (i + kAhead / 2 < end) {
    const Block* e = order[i + kAhead / 2];
    __builtin_prefetch(e->Name.data() - sizeof(uint32_t));
    __builtin_prefetch(e->Path.data() - sizeof(uint32_t));
  }
}

constexpr size_t kRecordFrame = 16;  // the four numbers of a record around its two texts

size_t RecordSize(const Block& e) {
  return kRecordFrame + e.Name.size() + e.Path.size();
}

char* PutRecord(char* at, const Block& e) {
  at = PutInt32At(at, int32_t(e.Name.size()));
  std::memcpy(at, e.Name.data(), e.Name.size());
  at += e.Name.size();
  at = PutInt32At(at, int32_t(e.Path.size()));
  std::memcpy(at, e.Path.data(), e.Path.size());
  at += e.Path.size();
  at = PutInt32At(at, e.Kind);
  return PutInt32At(at, e.Reference);
}

// The file's records are the entries' in list order, each on its own: a list is encoded in slices of entries on a
// few threads at once, each slice into its own buffer, and handed on in order. A slice is some half a megabyte: two
// rounds of them are in memory at once, which at a hundred thousand entries would otherwise be the whole file again.
constexpr size_t kSliceEntries = 4096;

// The threads that encode; a small list takes one.
size_t EncoderCount(size_t entries) {
  const size_t cores = std::max<size_t>(1, std::thread::hardware_concurrency());
  return std::clamp<size_t>(entries / kSliceEntries, 1, std::min<size_t>(cores, 4));
}

size_t SliceSize(const std::vector<const Block*>& order, size_t from, size_t to) {
  size_t size = 0;
  for (size_t i = from; i < to; ++i) {
    FetchAhead(order, i, to);
    size += RecordSize(*order[i]);
  }
  return size;
}

// One slice of the records, its bytes in a buffer kept from one slice to the next.
struct rSlice {
  std::unique_ptr<char[]> Bytes;
  size_t Room = 0;
  size_t Size = 0;
  void Encode(const std::vector<const Block*>& order, size_t from, size_t to) {
    Size = SliceSize(order, from, to);  // brings the slice's texts near for the copy that follows
    if (Size > Room) {
      Room = Size;
      Bytes = std::make_unique_for_overwrite<char[]>(Room);
    }
    char* at = Bytes.get();
    for (size_t i = from; i < to; ++i) {
      at = PutRecord(at, *order[i]);
    }
  }
};

// The list whose entries are `order` in the file format, handed to `take` piece by piece, in order: the header,
// then slice after slice. False as soon as `take` is. While the pieces of one round of slices are handed on, the
// next round is encoded.
template <typename TTake>
bool Encode(const std::vector<const Block*>& order, TTake&& take) {
  char head[128];
  std::memcpy(head, ReferencesHeader.data(), ReferencesHeader.size());
  PutInt32At(head + ReferencesHeader.size(), int32_t(order.size()));
  if (!take(std::string_view(head, ReferencesHeader.size() + 4))) {
    return false;
  }
  const size_t slices = (order.size() + kSliceEntries - 1) / kSliceEntries;
  const size_t threads = EncoderCount(order.size());
  std::vector<rSlice> rounds[2] = {std::vector<rSlice>(threads), std::vector<rSlice>(threads)};
  const auto encodeRound = [&](size_t first, std::vector<rSlice>& into) {
    for (rSlice& s : into) {
      s.Size = 0;
    }
    OnThreads(std::min(threads, slices - first), [&](size_t k) {
      const size_t from = (first + k) * kSliceEntries;
      into[k].Encode(order, from, std::min(order.size(), from + kSliceEntries));
    });
  };
  if (slices == 0) {
    return true;
  }
  encodeRound(0, rounds[0]);
  for (size_t first = 0, r = 0; first < slices; first += threads, r ^= 1) {
    std::future<void> ahead;
    if (first + threads < slices) {
      ahead = std::async(std::launch::async, [&, first, r] { encodeRound(first + threads, rounds[r ^ 1]); });
    }
    bool ok = true;
    for (const rSlice& s : rounds[r]) {
      if (ok && s.Size > 0) {
        ok = take(std::string_view(s.Bytes.get(), s.Size));
      }
    }
    if (ahead.valid()) {
      ahead.get();  // also when a piece failed: the round in hand reads the list
    }
    if (!ok) {
      return false;
    }
  }
  return true;
}

// The size of the list in the file format, by walks that copy nothing.
size_t EncodedSize(const std::vector<const Block*>& order) {
  const size_t threads = EncoderCount(order.size());
  std::vector<size_t> sizes(threads, 0);
  OnThreads(threads, [&](size_t k) {
    sizes[k] = SliceSize(order, order.size() * k / threads, order.size() * (k + 1) / threads);
  });
  size_t size = ReferencesHeader.size() + 4;
  for (size_t s : sizes) {
    size += s;
  }
  return size;
}

// Reads exactly `n` bytes of `fd` from `offset` into `out`; false on an error or at the end of the file.
bool ReadExactlyAt(int fd, char* out, size_t n, uint64_t offset) {
  while (n > 0) {
    const ssize_t got = ::pread(fd, out, n, off_t(offset));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return false;
    }
    out += got;
    n -= size_t(got);
    offset += uint64_t(got);
  }
  return true;
}

// Whether the file a save of `path` would replace holds exactly the list in the file format. Any doubt (no such
// file, not a regular one, a read that fails) is a difference, so that the save goes ahead. The sizes of the
// slices come first (a file of another size differs), so that each slice knows where its bytes lie in the file
// and the threads compare their slices each on its own.
bool FileHoldsList(const std::vector<const Block*>& order, const std::string& path) {
  const TResult<std::string> target = ResolveSaveTarget(path);
  if (!target) {
    return false;
  }
  const TUniqueFd fd(::open(target->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return false;
  }
  const size_t slices = (order.size() + kSliceEntries - 1) / kSliceEntries;
  const size_t threads = EncoderCount(order.size());
  std::vector<uint64_t> offsets(slices + 1, 0);  // slice s's bytes: [offsets[s], offsets[s + 1])
  OnThreads(threads, [&](size_t k) {
    for (size_t s = slices * k / threads; s < slices * (k + 1) / threads; ++s) {
      const size_t from = s * kSliceEntries;
      offsets[s + 1] = SliceSize(order, from, std::min(order.size(), from + kSliceEntries));
    }
  });
  offsets[0] = ReferencesHeader.size() + 4;
  for (size_t s = 0; s < slices; ++s) {
    offsets[s + 1] += offsets[s];
  }
  if (uint64_t(st.st_size) != offsets[slices]) {
    return false;
  }
  char head[128];
  char disk[128];
  std::memcpy(head, ReferencesHeader.data(), ReferencesHeader.size());
  PutInt32At(head + ReferencesHeader.size(), int32_t(order.size()));
  if (!ReadExactlyAt(fd.Get(), disk, size_t(offsets[0]), 0) || std::memcmp(head, disk, size_t(offsets[0])) != 0) {
    return false;
  }
  std::atomic<size_t> next{0};
  std::atomic<bool> differs{false};
  OnThreads(threads, [&](size_t) {
    rSlice mine;
    std::unique_ptr<char[]> theirs;
    size_t room = 0;
    for (size_t s; !differs.load(std::memory_order_relaxed) && (s = next.fetch_add(1)) < slices;) {
      const size_t from = s * kSliceEntries;
      mine.Encode(order, from, std::min(order.size(), from + kSliceEntries));
      if (mine.Size > room) {
        room = mine.Size;
        theirs = std::make_unique_for_overwrite<char[]>(room);
      }
      if (mine.Size != offsets[s + 1] - offsets[s] || !ReadExactlyAt(fd.Get(), theirs.get(), mine.Size, offsets[s]) ||
          std::memcmp(mine.Bytes.get(), theirs.get(), mine.Size) != 0) {
        differs = true;
      }
    }
  });
  return !differs;
}

}  // namespace

std::string EncodeReferences(TLists& list) {
  // The size first, so that a library of a hundred megabytes is written into one allocation.
  const std::vector<const Block*> order = InOrder(list);
  std::string out;
  out.reserve(EncodedSize(order));
  Encode(order, [&out](std::string_view bytes) {
    out.append(bytes);
    return true;
  });
  return out;
}

TStatus SaveReferences(TLists& list, const std::string& path) {
  // A few megabytes at a time: a library of a hundred megabytes never lies whole in memory beside the list.
  // A rescan that found nothing new leaves the file as it was (its inode and time too): reading it again costs
  // less than writing, syncing and renaming it, and a backup or a watcher sees no change where there is none.
  const std::vector<const Block*> order = InOrder(list);
  if (FileHoldsList(order, path)) {
    return {};
  }
  return WriteFileAtomicallyInPieces(path, [&order](const TPieceWriter& write) { return Encode(order, write); });
}

}  // namespace tunorra
