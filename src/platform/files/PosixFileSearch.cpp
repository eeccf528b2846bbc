#include "platform/files/PosixFileSearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
TPosixFileSearch::TPosixFileSearch(int readers, size_t ahead)
    : Readers_(std::max(0, readers)), MostAhead_(std::max<size_t>(2, ahead)) {}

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
  Full_ = false;
}

void TPosixFileSearch::ReadFolder(const std::string& dir, bool stamps, std::vector<char>& buffer, rListing& out) {
  out.Opened = false;
  out.Stamped = stamps;
  out.Names.clear();
  out.Items.clear();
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
  std::vector<uint32_t> toStamp;  // the regular files' items
  for (;;) {
    const ssize_t got = ::getdents64(fd.Get(), buffer.data(), buffer.size());
    if (got <= 0) {
      break;  // the end, or a folder that cannot be read on: what was read stands, as with readdir
    }
    for (ssize_t at = 0; at < got;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buffer.data() + at);
      at += e->d_reclen;
      int32_t itemAttr = faSpecial;
      int64_t fileSize = -1;
      int64_t modifiedNs = 0;
      struct stat st {};
      if (e->d_type == DT_DIR) {
        itemAttr = faDirectory;
      } else if (e->d_type == DT_REG) {
        itemAttr = faArchive;
        if (stamps) {
          toStamp.push_back(uint32_t(out.Items.size()));  // below, once the whole folder is listed
        }
      } else if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
        if (::fstatat(fd.Get(), e->d_name, &st, 0) == 0) {
          itemAttr = AttrOf(st.st_mode);
          fileSize = stamps && S_ISREG(st.st_mode) ? int64_t(st.st_size) : -1;
        }
      }
      if (fileSize >= 0) {
        modifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
      }
      const size_t size = std::strlen(e->d_name);
      out.Items.push_back({uint32_t(out.Names.size()), uint32_t(size), itemAttr, fileSize, modifiedNs});
      out.Names.append(e->d_name, size);
    }
  }
  StampFiles(fd.Get(), toStamp, out);
  std::sort(out.Items.begin(), out.Items.end(), [&out](const rListing::rItem& a, const rListing::rItem& b) {
    const std::string_view x = out.NameOf(a);
    const std::string_view y = out.NameOf(b);
    const int c = CompareText(x, y);
    return c != 0 ? c < 0 : x < y;
  });
}

void TPosixFileSearch::StampFiles(int dirFd, const std::vector<uint32_t>& files, rListing& out) {
  const auto stamp = [dirFd, &files, &out](size_t begin, size_t end) {
    char name[NAME_MAX + 1];
    for (size_t i = begin; i < end; ++i) {
      rListing::rItem& item = out.Items[files[i]];
      const size_t size = std::min<size_t>(item.Size, NAME_MAX);
      std::memcpy(name, out.Names.data() + item.Offset, size);
      name[size] = '\0';
      // A file replaced by something else since the folder was read is stamped as what is there now.
      struct stat st {};
      if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        item.Attr = AttrOf(st.st_mode);
        if (S_ISREG(st.st_mode)) {
          item.FileSize = int64_t(st.st_size);
          item.ModifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        }
      }
    }
  };
  // The folders of a music collection hold a dozen files, which the readers stamp side by side, a folder each; a
  // folder of a hundred thousand would leave one reader stamping them alone while the others wait, so such a
  // folder's files are shared out among threads of its own.
  constexpr size_t kFilesPerThread = 4096;
  constexpr size_t kMostThreads = 8;
  const size_t threads = std::min(kMostThreads, files.size() / kFilesPerThread);
  std::vector<std::thread> helpers;
  size_t begin = 0;
  if (threads > 1) {
    const size_t share = (files.size() + threads - 1) / threads;
    try {
      while (helpers.size() + 1 < threads) {
        const size_t from = begin;
        helpers.emplace_back([&stamp, from, share, &files] { stamp(from, std::min(files.size(), from + share)); });
        begin += share;
      }
    } catch (const std::system_error&) {
      // No more threads to be had: this one stamps what is left.
    }
  }
  stamp(begin, files.size());
  for (std::thread& t : helpers) {
    t.join();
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
    const rListing::rItem& item = listing.Items[i];
    const std::string_view name = listing.NameOf(item);
    if ((item.Attr & faDirectory) == 0 || name == "." || name == "..") {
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
    if (--Ahead_ <= MostAhead_ / 2 && Full_) {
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

TFindResult TPosixFileSearch::Find(const std::string& pattern, int32_t /*attr*/, std::vector<rSearchItem>& items) {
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
    rSearchItem item{std::string(last), AttrOf(st.st_mode)};
    if (S_ISREG(st.st_mode)) {
      std::lock_guard<TSpinMutex> lock(Mutex_);
      if (Stamps_) {
        item.Size = int64_t(st.st_size);
        item.ModifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
      }
    }
    items.push_back(std::move(item));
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
  // Into the strings `items` holds from the caller's last listing: a caller that lists folder after folder
  // into one vector allocates for a name only where it is longer than the one before it in that place.
  size_t n = 0;
  for (const rListing::rItem& item : listing.Items) {
    const std::string_view name = listing.NameOf(item);
    if (all || Matches(last, name)) {
      if (n < items.size()) {
        items[n].Name.assign(name);
        items[n].Attr = item.Attr;
        items[n].Size = item.FileSize;
        items[n].ModifiedNs = item.ModifiedNs;
      } else {
        items.push_back({std::string(name), item.Attr, item.FileSize, item.ModifiedNs});
      }
      ++n;
    }
  }
  items.resize(n);
  return items.empty() ? TFindResult::Nothing : TFindResult::Found;
}

bool TPosixFileSearch::IsGone(const std::string& path) const {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

}  // namespace tunorra
