#include "platform/files/PosixFileSearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "library/Lists.h"
#include "util/Ascii.h"
#include "util/UniqueFd.h"

namespace tunorra {
namespace {

bool HasWildcard(std::string_view s) {
  return s.find_first_of("*?") != std::string_view::npos;
}

uint64_t FolderHash(ino_t ino) {
  uint64_t x = uint64_t(ino) * 0x9E3779B97F4A7C15ull;
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  return x ^ (x >> 29);
}

int32_t AttrOf(mode_t mode) {
  return S_ISDIR(mode) ? faDirectory : (S_ISREG(mode) ? faArchive : faSpecial);
}

}  // namespace

namespace {

// Iterative glob with one backtrack point: the last '*' seen.
bool Glob(std::string_view pattern, std::string_view name) {
  size_t p = 0;
  size_t n = 0;
  size_t starP = std::string_view::npos;
  size_t starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || AsciiUpper(pattern[p]) == AsciiUpper(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

}  // namespace

bool TPosixFileSearch::Matches(std::string_view pattern, std::string_view name) {
  // As on Windows, a pattern ending in ".*" also takes names without an extension: "Best *.*" finds "Best extras".
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
      Glob(pattern.substr(0, pattern.size() - 2), name)) {
    return true;
  }
  return Glob(pattern, name);
}

int TPosixFileSearch::DefaultReaders() {
  const unsigned processors = std::thread::hardware_concurrency();
  return processors <= 1 ? 0 : int(std::min(8u, processors));
}

// The folders read ahead of the caller: enough to keep every reader busy, few enough that what waits to be taken
// stays small.
TPosixFileSearch::TPosixFileSearch(int readers, size_t ahead, size_t aheadBytes)
    : Readers_(std::max(0, readers)), MostAhead_(std::max<size_t>(2, ahead)), MostAheadBytes_(aheadBytes) {}

TPosixFileSearch::~TPosixFileSearch() {
  {
    std::lock_guard<TSpinMutex> lock(Mutex_);
    Quit_ = true;
  }
  Work_.notify_all();
  for (std::thread& t : Threads_) {
    t.join();
  }
}

bool TPosixFileSearch::TFolderSet::Insert(dev_t dev, ino_t ino) {
  auto device = std::find_if(Devices_.begin(), Devices_.end(), [dev](const rDevice& d) { return d.Dev == dev; });
  if (device == Devices_.end()) {
    device = Devices_.insert(Devices_.end(), rDevice{dev, {}, 0, false});
  }
  rDevice& d = *device;
  if (ino == 0) {
    return !std::exchange(d.HasZero, true);
  }
  if ((d.Count + 1) * 4 > d.Slots.size() * 3) {
    std::vector<ino_t> slots(std::max<size_t>(64, d.Slots.size() * 2));
    for (const ino_t old : d.Slots) {
      if (old != 0) {
        size_t j = FolderHash(old) & (slots.size() - 1);
        while (slots[j] != 0) {
          j = (j + 1) & (slots.size() - 1);
        }
        slots[j] = old;
      }
    }
    d.Slots = std::move(slots);
  }
  size_t i = FolderHash(ino) & (d.Slots.size() - 1);
  for (; d.Slots[i] != 0; i = (i + 1) & (d.Slots.size() - 1)) {
    if (d.Slots[i] == ino) {
      return false;
    }
  }
  d.Slots[i] = ino;
  ++d.Count;
  return true;
}

bool TPosixFileSearch::SetStamps(bool want) {
  std::lock_guard<TSpinMutex> lock(Mutex_);
  Stamps_ = want;
  return true;
}

void TPosixFileSearch::BeginScan() {
  Visited_.Clear();
  std::lock_guard<TSpinMutex> lock(Mutex_);
  ++Generation_;
  Queue_.clear();
  Pending_.clear();
  Slots_.clear();
  Expanded_.Clear();
  Ahead_ = 0;
  AheadBytes_ = 0;
  Full_ = false;
}

namespace {

// What an item read needs looked at: nothing, a regular file's stamp, or what a link (or an item of a file system
// that does not say) leads to.
enum class TLook : uint8_t { None, Stamp, Follow };

// The first eight bytes of a name as CompareText orders them (letters folded, unsigned, a shorter name padded with
// zeros, which no name holds): names whose keys differ order as their keys do, so that the sort of a large folder
// reads the names only where eight bytes tie.
uint64_t LeadingKey(std::string_view name) {
  uint64_t key = 0;
  const size_t n = std::min<size_t>(8, name.size());
  for (size_t i = 0; i < 8; ++i) {
    key = (key << 8) | (i < n ? uint8_t(AsciiUpper(name[i])) : 0u);
  }
  return key;
}

}  // namespace

namespace {

// Takes the stamp of `name` (NUL-terminated) of the folder open at `dirFd`, or what it leads to: false when it
// cannot be looked at (a link that leads nowhere, a file gone), and its attribute then stays as the listing had it.
bool LookAt(int dirFd, const char* name, TLook look, bool stamps, int16_t& attr, TSearchItems::rStamp& stamp) {
  struct stat st {};
  // A file replaced by something else since the folder was read is stamped as what is there now.
  if (::fstatat(dirFd, name, &st, look == TLook::Stamp ? AT_SYMLINK_NOFOLLOW : 0) != 0) {
    return false;
  }
  attr = int16_t(AttrOf(st.st_mode));
  if (stamps && S_ISREG(st.st_mode)) {
    stamp = {int64_t(st.st_size), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  }
  return true;
}

// The looks at a large folder's files, on threads of the folder's own while it is still being read and then
// sorted: the folders of a music collection hold a dozen files, which the readers look at side by side, a folder
// each, but a folder of a hundred thousand would leave one reader looking at them alone while the others wait. The
// reading hands the files over in shares, each with its own copy of the names, so the threads never touch what the
// reading still changes; a thread is started for every kFilesPerThread files handed over, up to kMostThreads in
// all with the reading thread, which takes part once it has sorted.
class TFolderLooks {
 public:
  static constexpr size_t kFilesPerThread = 4096;

  TFolderLooks(int dirFd, bool stamps) : DirFd_(dirFd), Stamps_(stamps) {}
  ~TFolderLooks() {
    Close();
    for (std::thread& t : Helpers_) {
      t.join();
    }
  }
  TFolderLooks(const TFolderLooks&) = delete;
  TFolderLooks& operator=(const TFolderLooks&) = delete;

  // The item `index` of the listing, named `name`, is to be looked at. The reading thread only.
  void Add(uint32_t index, std::string_view name, TLook look) {
    if (!Filling_) {
      Filling_ = std::make_unique<rShare>();
    }
    rShare& share = *Filling_;
    share.Files.push_back({index, uint32_t(share.Names.size()), look});
    share.Names.append(name) += '\0';
    if (share.Files.size() == kShare) {
      HandOver();
    }
  }

  // Every file is handed over: looks at what is left on this thread, waits for the helpers, and puts what they
  // found into the items read (by their order of reading) and their stamps.
  void Finish(std::vector<TSearchItems::rItem>& read, std::vector<TSearchItems::rStamp>& found) {
    Close();
    Help();
    for (std::thread& t : Helpers_) {
      t.join();
    }
    Helpers_.clear();
    for (const std::unique_ptr<rShare>& share : Shares_) {
      for (size_t k = 0; k < share->Files.size(); ++k) {
        const rFile& file = share->Files[k];
        if (share->Found[k] != 0) {
          read[file.Index].Attr = share->Attrs[k];
          if (!found.empty()) {
            found[file.Index] = share->Stamps[k];
          }
        }
      }
    }
  }

 private:
  static constexpr size_t kMostThreads = 8;
  static constexpr size_t kShare = 4096;  // handed over at a time

  struct rFile {
    uint32_t Index;
    uint32_t Name;  // its offset in the share's names
    TLook Look;
  };
  struct rShare {
    std::string Names;  // each followed by a NUL
    std::vector<rFile> Files;
    std::vector<char> Found;  // set by the thread that looked: whether the file could be looked at
    std::vector<int16_t> Attrs;
    std::vector<TSearchItems::rStamp> Stamps;
  };

  void HandOver() {
    {
      std::lock_guard lock(Mutex_);
      Shares_.push_back(std::move(Filling_));
      Handed_ += kShare;
    }
    Ready_.notify_one();
    if (Handed_ / kFilesPerThread > Helpers_.size() && Helpers_.size() + 1 < kMostThreads) {
      try {
        Helpers_.emplace_back([this] { Help(); });
      } catch (const std::system_error&) {
        // No more threads to be had: those started, and the reading thread, look at the rest.
      }
    }
  }
  void Close() {
    {
      std::lock_guard lock(Mutex_);
      if (Filling_) {
        Shares_.push_back(std::move(Filling_));
      }
      Closed_ = true;
    }
    Ready_.notify_all();
  }
  // Looks at shares until every share handed over is taken and no more will come.
  void Help() {
    for (;;) {
      rShare* share = nullptr;
      {
        std::unique_lock lock(Mutex_);
        Ready_.wait(lock, [&] { return Next_ < Shares_.size() || Closed_; });
        if (Next_ == Shares_.size()) {
          return;
        }
        share = Shares_[Next_++].get();
      }
      Look(*share);
    }
  }
  void Look(rShare& share) const {
    const size_t n = share.Files.size();
    share.Found.assign(n, 0);
    share.Attrs.assign(n, 0);
    share.Stamps.assign(n, {});
    for (size_t k = 0; k < n; ++k) {
      const rFile& file = share.Files[k];
      share.Found[k] =
          LookAt(DirFd_, share.Names.data() + file.Name, file.Look, Stamps_, share.Attrs[k], share.Stamps[k]) ? 1 : 0;
    }
  }

  const int DirFd_;
  const bool Stamps_;
  std::unique_ptr<rShare> Filling_;  // the reading thread's
  size_t Handed_ = 0;                // the reading thread's
  std::vector<std::thread> Helpers_;
  std::mutex Mutex_;
  std::condition_variable Ready_;                // to the helpers: a share handed over, or the last
  std::vector<std::unique_ptr<rShare>> Shares_;  // handed over; each stays put while it is looked at
  size_t Next_ = 0;                              // the first not yet taken
  bool Closed_ = false;
};

}  // namespace

// The folder is read whole, its files looked at (on threads of its own while it is read, where it has thousands),
// and then sorted, so that a folder of a hundred thousand files costs little more than its reading.
void TPosixFileSearch::ReadFolder(const std::string& dir, bool stamps, std::vector<char>& buffer, rListing& out) {
  out.Opened = false;
  out.Stamped = stamps;
  TSearchItems& items = out.Items;
  items.clear();
  const TUniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    return;
  }
  struct stat self {};
  if (::fstat(fd.Get(), &self) != 0) {
    return;
  }
  out.Opened = true;
  out.Dev = self.st_dev;
  out.Ino = self.st_ino;
  buffer.resize(size_t(1) << 16);
  std::vector<TSearchItems::rItem> read;  // in the order read
  std::vector<uint32_t> toLook;           // indexes into `read`, until a helper takes over
  std::vector<TLook> looks;               // for each of them
  std::optional<TFolderLooks> helped;
  std::string& names = items.Names_;
  for (;;) {
    const ssize_t got = ::getdents64(fd.Get(), buffer.data(), buffer.size());
    if (got <= 0) {
      break;  // the end, or a folder that cannot be read on: what was read stands, as with readdir
    }
    for (ssize_t at = 0; at < got;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buffer.data() + at);
      at += e->d_reclen;
      int32_t itemAttr = faSpecial;
      TLook look = TLook::None;
      if (e->d_type == DT_DIR) {
        itemAttr = faDirectory;
      } else if (e->d_type == DT_REG) {
        itemAttr = faArchive;
        look = stamps ? TLook::Stamp : TLook::None;
      } else if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
        look = TLook::Follow;
      }
      const size_t size = std::strlen(e->d_name);
      const auto index = uint32_t(read.size());
      read.push_back({uint32_t(names.size()), uint16_t(size), int16_t(itemAttr)});
      names.append(e->d_name, size);
      if (look != TLook::None) {
        if (helped) {
          helped->Add(index, std::string_view(e->d_name, size), look);
        } else {
          toLook.push_back(index);
          looks.push_back(look);
        }
        if (!helped && toLook.size() == TFolderLooks::kFilesPerThread) {
          // Thousands of files to look at: threads of the folder's own take over those listed so far, and the rest.
          helped.emplace(fd.Get(), stamps);
          for (size_t k = 0; k < toLook.size(); ++k) {
            const TSearchItems::rItem& item = read[toLook[k]];
            helped->Add(toLook[k], std::string_view(names.data() + item.Offset, item.Size), looks[k]);
          }
          toLook = {};
          looks = {};
        }
      }
    }
  }
  std::vector<TSearchItems::rStamp> found(stamps ? read.size() : 0);
  for (size_t k = 0; k < toLook.size(); ++k) {
    TSearchItems::rItem& item = read[toLook[k]];
    char name[NAME_MAX + 1];
    const size_t size = std::min<size_t>(item.Size, NAME_MAX);
    std::memcpy(name, names.data() + item.Offset, size);
    name[size] = '\0';
    TSearchItems::rStamp stamp;
    if (LookAt(fd.Get(), name, looks[k], stamps, item.Attr, stamp) && stamps) {
      found[toLook[k]] = stamp;
    }
  }

  // The order: by the leading key, and where keys tie by the whole names.
  struct rSortItem {
    uint64_t Key;
    uint32_t Index;
  };
  std::vector<rSortItem> order(read.size());
  for (uint32_t i = 0; i < order.size(); ++i) {
    order[i] = {LeadingKey(std::string_view(names.data() + read[i].Offset, read[i].Size)), i};
  }
  std::sort(order.begin(), order.end(), [&](const rSortItem& a, const rSortItem& b) {
    if (a.Key != b.Key) {
      return a.Key < b.Key;
    }
    const std::string_view x(names.data() + read[a.Index].Offset, read[a.Index].Size);
    const std::string_view y(names.data() + read[b.Index].Offset, read[b.Index].Size);
    const int c = CompareText(x, y);
    return c != 0 ? c < 0 : x < y;
  });
  if (helped) {
    helped->Finish(read, found);
  }
  items.Items_.resize(read.size());
  items.Stamps_.resize(found.size());
  for (size_t k = 0; k < order.size(); ++k) {
    items.Items_[k] = read[order[k].Index];
    if (!found.empty()) {
      items.Stamps_[k] = found[order[k].Index];
    }
  }
}

void TPosixFileSearch::StartReaders() {
  try {
    while (int(Threads_.size()) < Readers_) {
      Threads_.emplace_back(&TPosixFileSearch::ReaderLoop, this);
    }
  } catch (const std::system_error&) {
    // No more threads to be had: those started read ahead, and with none the caller lists each folder itself.
  }
  Readers_ = int(Threads_.size());
}

bool TPosixFileSearch::TEarlierInWalk::operator()(const rPending* a, const rPending* b) const {
  // By the place of each one's next subfolder: its own place, then that subfolder's index among its items.
  const auto at = [](const rPending* p, size_t i) {
    return i < p->Order.size() ? p->Order[i] : p->Children[p->Next].Index;
  };
  const size_t na = a->Order.size() + 1;
  const size_t nb = b->Order.size() + 1;
  for (size_t i = 0; i < std::min(na, nb); ++i) {
    if (at(a, i) != at(b, i)) {
      return at(a, i) < at(b, i);
    }
  }
  if (na != nb) {
    return na < nb;  // a folder comes before the folders within it
  }
  return a < b;  // walks from different starting points meet: any fixed order
}

std::unique_ptr<TPosixFileSearch::rPending> TPosixFileSearch::Subfolders(const std::string& dir,
                                                                         const rListing& listing,
                                                                         std::vector<uint32_t> order) {
  if (!listing.Opened) {
    return nullptr;
  }
  auto pending = std::make_unique<rPending>();
  for (uint32_t i = 0; i < uint32_t(listing.Items.size()); ++i) {
    const std::string_view name = listing.Items.NameAt(i);
    if ((listing.Items.Items_[i].Attr & faDirectory) == 0 || name == "." || name == "..") {
      continue;
    }
    pending->Children.push_back({uint32_t(pending->Names.size()), uint32_t(name.size()), i});
    pending->Names.append(name);
  }
  if (pending->Children.empty()) {
    return nullptr;
  }
  pending->Dir = dir;
  pending->Order = std::move(order);
  return pending;
}

void TPosixFileSearch::Queue(const rListing& listing, std::unique_ptr<rPending> subfolders) {
  // A folder reached again (through a link) queues nothing: a link back up the tree would never end.
  if (subfolders == nullptr || !Expanded_.Insert(listing.Dev, listing.Ino)) {
    return;
  }
  const size_t count = subfolders->Children.size();
  rPending* const pending = subfolders.get();
  const auto [it, added] = Pending_.try_emplace(pending->Dir, std::move(subfolders));
  if (!added) {
    return;  // the same folder by the same path (a second Find of it): its subfolders wait already
  }
  Queue_.insert(pending);
  // Wakes no more readers than there is work for: each wake-up is a switch of threads.
  const int wake = count < size_t(IdleReaders_) ? int(count) : IdleReaders_;
  for (int i = 0; i < wake && !Full_; ++i) {
    Work_.notify_one();
  }
}

std::vector<uint32_t> TPosixFileSearch::PassTo(const std::string& dir) {
  // The parent is `dir` without its last component; its pending subfolders are sorted as its listing is.
  const size_t slash = dir.size() >= 2 ? dir.rfind('/', dir.size() - 2) : std::string::npos;
  if (slash == std::string::npos) {
    return {};
  }
  const auto it = Pending_.find(dir.substr(0, slash + 1));
  if (it == Pending_.end()) {
    return {};  // the start of a walk, or a folder whose subfolders were not queued
  }
  rPending& parent = *it->second;
  const std::string_view name = std::string_view(dir).substr(slash + 1, dir.size() - slash - 2);
  const auto child = std::lower_bound(parent.Children.begin() + std::ptrdiff_t(parent.Next), parent.Children.end(),
                                      name, [&parent](const rPending::rChild& c, std::string_view n) {
                                        const std::string_view x = parent.NameOf(c);
                                        const int order = CompareText(x, n);
                                        return order != 0 ? order < 0 : x < n;
                                      });
  if (child == parent.Children.end() || parent.NameOf(*child) != name) {
    return {};
  }
  std::vector<uint32_t> order = PlaceOf(parent, *child);
  // The caller walks in the readers' order: what comes before this folder among its siblings it has passed.
  MoveOn(parent, size_t(child - parent.Children.begin()) + 1);
  return order;
}

std::vector<uint32_t> TPosixFileSearch::PlaceOf(const rPending& parent, const rPending::rChild& child) {
  std::vector<uint32_t> order;
  order.reserve(parent.Order.size() + 1);
  order = parent.Order;
  order.push_back(child.Index);
  return order;
}

void TPosixFileSearch::MoveOn(rPending& parent, size_t next) {
  Queue_.erase(&parent);  // by its place in the walk, which moves with `Next`
  parent.Next = next;
  if (next < parent.Children.size()) {
    Queue_.insert(&parent);
  } else {
    Pending_.erase(Pending_.find(parent.Dir));  // by place: the key is the record's own
  }
}

size_t TPosixFileSearch::BytesOf(const TSearchItems& items) {
  return items.Names_.capacity() + items.Items_.capacity() * sizeof(TSearchItems::rItem) +
         items.Stamps_.capacity() * sizeof(TSearchItems::rStamp);
}

void TPosixFileSearch::ReaderLoop() {
  std::vector<char> buffer;
  std::unique_lock<TSpinMutex> lock(Mutex_);
  for (;;) {
    while (!Quit_ && (Queue_.empty() || Full_)) {
      ++IdleReaders_;
      Work_.wait(lock);
      --IdleReaders_;
    }
    if (Quit_) {
      return;
    }
    if (Ahead_ + 1 >= MostAhead_) {
      Full_ = true;
    }
    rPending& parent = **Queue_.begin();
    const rPending::rChild& child = parent.Children[parent.Next];
    std::string dir;
    dir.reserve(parent.Dir.size() + child.Size + 1);
    dir.append(parent.Dir).append(parent.NameOf(child)) += '/';
    auto slot = std::make_shared<rSlot>();
    slot->Order = PlaceOf(parent, child);
    MoveOn(parent, parent.Next + 1);  // may end `parent`
    if (!Slots_.try_emplace(dir, slot).second) {
      continue;  // handed out already through another path of the same text
    }
    ++Ahead_;
    const uint64_t generation = Generation_;
    const bool stamps = Stamps_;
    lock.unlock();
    bool failed = false;
    std::unique_ptr<rPending> subfolders;
    try {
      ReadFolder(dir, stamps, buffer, slot->Listing);
      subfolders = Subfolders(dir, slot->Listing, slot->Order);  // the order is set before the slot is shared
    } catch (...) {
      failed = true;  // out of memory, say: the caller reads the folder itself
      subfolders.reset();
    }
    lock.lock();
    if (generation != Generation_) {
      continue;  // a new scan began meanwhile
    }
    slot->State = failed ? TSlotState::Claimed : TSlotState::Done;
    slot->Bytes = BytesOf(slot->Listing.Items);
    AheadBytes_ += slot->Bytes;
    if (AheadBytes_ >= MostAheadBytes_) {
      Full_ = true;
    }
    Queue(slot->Listing, std::move(subfolders));
    if (Awaited_ == slot.get()) {
      Ready_.notify_one();
    }
  }
}

void TPosixFileSearch::TakeListing(const std::string& dir, rListing& out) {
  std::unique_lock<TSpinMutex> lock(Mutex_);
  const bool stamps = Stamps_;
  if (Threads_.empty()) {
    StartReaders();
    if (Threads_.empty()) {
      lock.unlock();
      ReadFolder(dir, stamps, Buffer_, out);
      return;
    }
  }
  std::vector<uint32_t> order;
  const auto it = Slots_.find(dir);
  if (it != Slots_.end()) {
    const std::shared_ptr<rSlot> slot = it->second;
    Awaited_ = slot.get();
    Ready_.wait(lock, [&] { return slot->State != TSlotState::Reading; });
    Awaited_ = nullptr;
    Slots_.erase(dir);
    --Ahead_;
    AheadBytes_ -= slot->Bytes;
    if (Full_ && Ahead_ <= MostAhead_ / 2 && AheadBytes_ <= MostAheadBytes_ / 2) {
      Full_ = false;
      Work_.notify_all();
    }
    if (slot->State == TSlotState::Done && (slot->Listing.Stamped || !stamps)) {
      out = std::move(slot->Listing);
      return;
    }
    if (slot->State == TSlotState::Done) {
      // Read before stamps were asked for: its subfolders are queued already, so only the listing is read again.
      lock.unlock();
      ReadFolder(dir, stamps, Buffer_, out);
      return;
    }
    order = slot->Order;
  } else {
    // Not handed to a reader yet: read it now rather than wait for a reader to come to it.
    order = PassTo(dir);
  }
  lock.unlock();
  ReadFolder(dir, stamps, Buffer_, out);
  std::unique_ptr<rPending> subfolders = Subfolders(dir, out, std::move(order));
  lock.lock();
  Queue(out, std::move(subfolders));
}

TFindResult TPosixFileSearch::Find(const std::string& pattern, int32_t /*attr*/, TSearchItems& items) {
  const size_t slash = pattern.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string(".") : pattern.substr(0, slash + 1);
  const std::string_view last =
      slash == std::string::npos ? std::string_view(pattern) : std::string_view(pattern).substr(slash + 1);
  if (last.empty()) {
    items.clear();
    return TFindResult::Nothing;
  }

  if (!HasWildcard(last)) {
    struct stat st {};
    items.clear();
    if (::stat(pattern.c_str(), &st) != 0) {
      return TFindResult::Nothing;
    }
    int64_t size = -1;
    int64_t modifiedNs = 0;
    if (S_ISREG(st.st_mode)) {
      std::lock_guard<TSpinMutex> lock(Mutex_);
      if (Stamps_) {
        size = int64_t(st.st_size);
        modifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
      }
    }
    items.Add(last, AttrOf(st.st_mode), size, modifiedNs);
    return TFindResult::Found;
  }

  const bool all = last == "*.*";
  rListing listing;
  if (all && Readers_ > 0) {
    TakeListing(dir, listing);
  } else {
    bool stamps;
    {
      std::lock_guard<TSpinMutex> lock(Mutex_);
      stamps = Stamps_;
    }
    ReadFolder(dir, stamps, Buffer_, listing);
  }
  if (!listing.Opened) {
    items.clear();
    return TFindResult::Nothing;
  }
  if (!Visited_.Insert(listing.Dev, listing.Ino)) {
    items.clear();
    return TFindResult::Revisit;
  }
  // The listing itself goes to the caller: a folder's items are read once, where the reader put them.
  if (all) {
    std::swap(items, listing.Items);
  } else {
    TSearchItems& from = listing.Items;
    items.clear();
    std::swap(items.Names_, from.Names_);  // the names stay where they are; only the items that match are kept
    for (size_t i = 0; i < from.size(); ++i) {
      const TSearchItems::rItem& item = from.Items_[i];
      if (Matches(last, std::string_view(items.Names_.data() + item.Offset, item.Size))) {
        items.Items_.push_back(from.Items_[i]);
        if (!from.Stamps_.empty()) {
          items.Stamps_.push_back(from.Stamps_[i]);
        }
      }
    }
  }
  return items.empty() ? TFindResult::Nothing : TFindResult::Found;
}

bool TPosixFileSearch::IsGone(const std::string& path) const {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

}  // namespace tunorra
