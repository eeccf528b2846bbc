#include "platform/files/PosixFileSearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>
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

// The folder is read whole first; the files to look at are then shared out among threads of its own, where there
// are many, while this thread sorts the names, so that a folder of a hundred thousand files costs its reading, and
// its sort or its looks, whichever is longer, rather than all three one after another.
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
  std::vector<uint32_t> toLook;           // indexes into `read`
  std::vector<TLook> looks;               // for each of them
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
      if (look != TLook::None) {
        toLook.push_back(uint32_t(read.size()));
        looks.push_back(look);
      }
      const size_t size = std::strlen(e->d_name);
      read.push_back({uint32_t(names.size()), uint16_t(size), int16_t(itemAttr)});
      names.append(e->d_name, size);
    }
  }

  std::vector<TSearchItems::rStamp> found(stamps ? read.size() : 0);
  const auto lookAt = [&](size_t k) {
    const uint32_t i = toLook[k];
    char name[NAME_MAX + 1];
    const size_t size = std::min<size_t>(read[i].Size, NAME_MAX);
    std::memcpy(name, names.data() + read[i].Offset, size);
    name[size] = '\0';
    struct stat st {};
    if (looks[k] == TLook::Stamp) {
      // A file replaced by something else since the folder was read is stamped as what is there now.
      if (::fstatat(fd.Get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return;
      }
    } else if (::fstatat(fd.Get(), name, &st, 0) != 0) {
      return;  // a link that leads nowhere: faSpecial
    }
    read[i].Attr = int16_t(AttrOf(st.st_mode));
    if (stamps && S_ISREG(st.st_mode)) {
      found[i] = {int64_t(st.st_size), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    }
  };
  // The folders of a music collection hold a dozen files, which the readers look at side by side, a folder each; a
  // folder of a hundred thousand would leave one reader looking at them alone while the others wait.
  constexpr size_t kFilesPerThread = 4096;
  constexpr size_t kMostThreads = 8;
  constexpr size_t kShare = 512;  // taken at a time, so that threads that start late or run slow take fewer
  const size_t threads = std::min(kMostThreads, toLook.size() / kFilesPerThread);
  std::atomic<size_t> next{0};
  const auto lookShares = [&] {
    for (size_t from = next.fetch_add(kShare); from < toLook.size(); from = next.fetch_add(kShare)) {
      for (size_t k = from; k < std::min(toLook.size(), from + kShare); ++k) {
        lookAt(k);
      }
    }
  };
  std::vector<std::thread> helpers;
  try {
    while (helpers.size() + 1 < threads) {
      helpers.emplace_back(lookShares);
    }
  } catch (const std::system_error&) {
    // No more threads to be had: this one looks at what is left.
  }
  if (helpers.empty()) {
    lookShares();
  }

  // The order, by the leading key and where keys tie by the whole names, while the helpers look. The helpers write
  // only the attributes and stamps; the sort reads only the names.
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
  if (!helpers.empty()) {
    lookShares();
    for (std::thread& t : helpers) {
      t.join();
    }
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
