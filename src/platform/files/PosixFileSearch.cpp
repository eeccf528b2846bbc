#include "platform/files/PosixFileSearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "library/Lists.h"
#include "util/Ascii.h"
#include "util/UniqueFd.h"

namespace tunorra {
namespace {

bool HasWildcard(std::string_view s) {
  return s.find_first_of("*?") != std::string_view::npos;
}

uint64_t FolderHash(dev_t dev, ino_t ino) {
  uint64_t x = uint64_t(ino) ^ uint64_t(dev) * 0x9E3779B97F4A7C15ull;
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
  return processors <= 1 ? 0 : int(std::min(4u, processors));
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
  if ((Count_ + 1) * 4 > Slots_.size() * 3) {
    std::vector<rSlot> slots(std::max<size_t>(64, Slots_.size() * 2));
    std::vector<bool> used(slots.size());
    for (size_t i = 0; i < Slots_.size(); ++i) {
      if (Used_[i]) {
        size_t j = FolderHash(Slots_[i].Dev, Slots_[i].Ino) & (slots.size() - 1);
        while (used[j]) {
          j = (j + 1) & (slots.size() - 1);
        }
        slots[j] = Slots_[i];
        used[j] = true;
      }
    }
    Slots_ = std::move(slots);
    Used_ = std::move(used);
  }
  size_t i = FolderHash(dev, ino) & (Slots_.size() - 1);
  for (; Used_[i]; i = (i + 1) & (Slots_.size() - 1)) {
    if (Slots_[i].Dev == dev && Slots_[i].Ino == ino) {
      return false;
    }
  }
  Slots_[i] = {dev, ino};
  Used_[i] = true;
  ++Count_;
  return true;
}

void TPosixFileSearch::BeginScan() {
  Visited_.Clear();
  std::lock_guard<TSpinMutex> lock(Mutex_);
  ++Generation_;
  Queue_ = {};
  Slots_.clear();
  Expanded_.Clear();
  Ahead_ = 0;
  Full_ = false;
}

void TPosixFileSearch::ReadFolder(const std::string& dir, std::vector<char>& buffer, rListing& out) {
  out.Opened = false;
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
  for (;;) {
    const ssize_t got = ::getdents64(fd.Get(), buffer.data(), buffer.size());
    if (got <= 0) {
      break;  // the end, or a folder that cannot be read on: what was read stands, as with readdir
    }
    for (ssize_t at = 0; at < got;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buffer.data() + at);
      at += e->d_reclen;
      int32_t itemAttr = faSpecial;
      if (e->d_type == DT_DIR) {
        itemAttr = faDirectory;
      } else if (e->d_type == DT_REG) {
        itemAttr = faArchive;
      } else if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(fd.Get(), e->d_name, &st, 0) == 0) {
          itemAttr = AttrOf(st.st_mode);
        }
      }
      const size_t size = std::strlen(e->d_name);
      out.Items.push_back({uint32_t(out.Names.size()), uint32_t(size), itemAttr});
      out.Names.append(e->d_name, size);
    }
  }
  std::sort(out.Items.begin(), out.Items.end(), [&out](const rListing::rItem& a, const rListing::rItem& b) {
    const std::string_view x = out.NameOf(a);
    const std::string_view y = out.NameOf(b);
    const int c = CompareText(x, y);
    return c != 0 ? c < 0 : x < y;
  });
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

std::vector<TPosixFileSearch::rQueued> TPosixFileSearch::Subfolders(const std::string& dir, const rListing& listing,
                                                                    const std::vector<uint32_t>& order) {
  std::vector<rQueued> subfolders;
  if (!listing.Opened) {
    return subfolders;
  }
  for (uint32_t i = 0; i < uint32_t(listing.Items.size()); ++i) {
    const rListing::rItem& item = listing.Items[i];
    const std::string_view name = listing.NameOf(item);
    if ((item.Attr & faDirectory) == 0 || name == "." || name == "..") {
      continue;
    }
    rQueued q{std::string(), std::make_shared<rSlot>()};
    q.Dir.reserve(dir.size() + name.size() + 1);
    q.Dir.append(dir).append(name) += '/';
    q.Slot->Order.reserve(order.size() + 1);
    q.Slot->Order = order;
    q.Slot->Order.push_back(i);
    subfolders.push_back(std::move(q));
  }
  return subfolders;
}

void TPosixFileSearch::Queue(const rListing& listing, std::vector<rQueued>& subfolders) {
  // A folder reached again (through a link) queues nothing: a link back up the tree would never end.
  if (subfolders.empty() || !Expanded_.Insert(listing.Dev, listing.Ino)) {
    return;
  }
  int queued = 0;
  for (rQueued& q : subfolders) {
    if (Slots_.emplace(q.Dir, q.Slot).second) {
      Queue_.push(std::move(q));
      ++queued;
    }
  }
  // Wakes no more readers than there is work for: each wake-up is a switch of threads.
  for (int i = 0; i < std::min(queued, IdleReaders_) && !Full_; ++i) {
    Work_.notify_one();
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
    const std::string dir = Queue_.top().Dir;
    const std::shared_ptr<rSlot> slot = Queue_.top().Slot;
    Queue_.pop();
    if (slot->State != TSlotState::Queued) {
      continue;  // the caller took it over
    }
    slot->State = TSlotState::Reading;
    ++Ahead_;
    const uint64_t generation = Generation_;
    lock.unlock();
    bool failed = false;
    std::vector<rQueued> subfolders;
    try {
      ReadFolder(dir, buffer, slot->Listing);
      subfolders = Subfolders(dir, slot->Listing, slot->Order);  // the order is set before the slot is queued
    } catch (...) {
      failed = true;  // out of memory, say: the caller reads the folder itself
      subfolders.clear();
    }
    lock.lock();
    if (generation != Generation_) {
      continue;  // a new scan began meanwhile
    }
    slot->State = failed ? TSlotState::Claimed : TSlotState::Done;
    Queue(slot->Listing, subfolders);
    if (Awaited_ == slot.get()) {
      Ready_.notify_one();
    }
  }
}

void TPosixFileSearch::TakeListing(const std::string& dir, rListing& out) {
  std::unique_lock<TSpinMutex> lock(Mutex_);
  if (Threads_.empty()) {
    StartReaders();
    if (Threads_.empty()) {
      lock.unlock();
      ReadFolder(dir, Buffer_, out);
      return;
    }
  }
  std::vector<uint32_t> order;
  const auto it = Slots_.find(dir);
  if (it != Slots_.end()) {
    const std::shared_ptr<rSlot> slot = it->second;
    if (slot->State == TSlotState::Queued) {
      // Not begun yet: read it now rather than wait for a reader to come to it.
      slot->State = TSlotState::Claimed;
      order = slot->Order;  // a copy: the queue still orders by it
      Slots_.erase(it);
    } else {
      Awaited_ = slot.get();
      Ready_.wait(lock, [&] { return slot->State != TSlotState::Reading; });
      Awaited_ = nullptr;
      Slots_.erase(dir);
      if (--Ahead_ <= MostAhead_ / 2 && Full_) {
        Full_ = false;
        Work_.notify_all();
      }
      if (slot->State == TSlotState::Done) {
        out = std::move(slot->Listing);
        return;
      }
      order = slot->Order;
    }
  }
  lock.unlock();
  ReadFolder(dir, Buffer_, out);
  std::vector<rQueued> subfolders = Subfolders(dir, out, order);
  lock.lock();
  Queue(out, subfolders);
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
    items.push_back({std::string(last), AttrOf(st.st_mode)});
    return TFindResult::Found;
  }

  const bool all = last == "*.*";
  rListing listing;
  if (all && Readers_ > 0) {
    TakeListing(dir, listing);
  } else {
    ReadFolder(dir, Buffer_, listing);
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
      } else {
        items.push_back({std::string(name), item.Attr});
      }
      ++n;
    }
  }
  items.resize(n);
  return items.empty() ? TFindResult::Nothing : TFindResult::Found;
}

}  // namespace tunorra
