#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace tunorra {

// Attribute bits of a search item, as the scanner tests them.
constexpr int32_t faDirectory = 16;
constexpr int32_t faArchive = 32;
constexpr int32_t faAnyFile = 63;
// Neither a regular file nor a folder: a FIFO, socket or device, or a link that leads nowhere. Such an item is
// reported, but never handed on as music: a player told to read one may wait on it for ever.
constexpr int32_t faSpecial = 64;

// One item of a listing. Its name is a view into the TSearchItems that gave it, good while that listing is
// neither changed nor gone.
struct rSearchItem {
  std::string_view Name;
  int32_t Attr = 0;
  // The file's size and modification time (ns since the epoch), of what a link leads to: only given for files by a
  // search whose GivesStamps is true, after SetStamps(true). Size -1: not known (not asked, or not to be looked at).
  int64_t Size = -1;
  int64_t ModifiedNs = 0;
};

// The items one Find gives. Their names lie side by side in one block and each item takes eight bytes (sixteen
// more where stamps were taken), so that a folder of two hundred thousand files is listed in a few allocations and
// handed from the search to its caller without a copy. Items are read by value (operator[], iteration); a
// listing is one thread's at a time.
class TSearchItems {
 public:
  size_t size() const noexcept { return Items_.size(); }
  bool empty() const noexcept { return Items_.empty(); }
  rSearchItem operator[](size_t i) const noexcept {
    const rItem& item = Items_[i];
    const rStamp stamp = Stamps_.empty() ? rStamp{} : Stamps_[i];
    return {std::string_view(Names_.data() + item.Offset, item.Size), item.Attr, stamp.Size, stamp.ModifiedNs};
  }
  std::string_view NameAt(size_t i) const noexcept {
    return std::string_view(Names_.data() + Items_[i].Offset, Items_[i].Size);
  }

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = rSearchItem;
    using difference_type = std::ptrdiff_t;
    using reference = rSearchItem;
    struct pointer {
      rSearchItem Item;
      const rSearchItem* operator->() const noexcept { return &Item; }
    };
    const_iterator() = default;
    const_iterator(const TSearchItems* items, size_t at) : Items_(items), At_(at) {}
    rSearchItem operator*() const noexcept { return (*Items_)[At_]; }
    pointer operator->() const noexcept { return {(*Items_)[At_]}; }
    rSearchItem operator[](difference_type n) const noexcept { return (*Items_)[size_t(difference_type(At_) + n)]; }
    const_iterator& operator++() noexcept { return ++At_, *this; }
    const_iterator operator++(int) noexcept { return {Items_, At_++}; }
    const_iterator& operator--() noexcept { return --At_, *this; }
    const_iterator operator--(int) noexcept { return {Items_, At_--}; }
    const_iterator& operator+=(difference_type n) noexcept { return At_ = size_t(difference_type(At_) + n), *this; }
    const_iterator& operator-=(difference_type n) noexcept { return *this += -n; }
    friend const_iterator operator+(const_iterator i, difference_type n) noexcept { return i += n; }
    friend const_iterator operator+(difference_type n, const_iterator i) noexcept { return i += n; }
    friend const_iterator operator-(const_iterator i, difference_type n) noexcept { return i -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) noexcept {
      return difference_type(a.At_) - difference_type(b.At_);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept { return a.At_ == b.At_; }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) noexcept { return a.At_ <=> b.At_; }

   private:
    const TSearchItems* Items_ = nullptr;
    size_t At_ = 0;
  };
  const_iterator begin() const noexcept { return {this, 0}; }
  const_iterator end() const noexcept { return {this, Items_.size()}; }

  // Adds an item after the others (its name copied); a search lists its items in the order Find promises.
  void Add(std::string_view name, int32_t attr, int64_t size = -1, int64_t modifiedNs = 0) {
    if (size >= 0 || !Stamps_.empty()) {
      Stamps_.resize(Items_.size());
      Stamps_.push_back({size, modifiedNs});
    }
    Items_.push_back({uint32_t(Names_.size()), uint16_t(name.size()), int16_t(attr)});
    Names_.append(name);
  }
  void clear() noexcept {
    Names_.clear();
    Items_.clear();
    Stamps_.clear();
  }

  // The packed form, in which a search fills a listing in place.
  struct rItem {
    uint32_t Offset;  // into the names
    uint16_t Size;    // a name is at most NAME_MAX (255) bytes
    int16_t Attr;
  };
  struct rStamp {
    int64_t Size = -1;
    int64_t ModifiedNs = 0;
  };

 private:
  friend class TPosixFileSearch;
  std::string Names_;
  std::vector<rItem> Items_;
  std::vector<rStamp> Stamps_;  // empty, or one for each item
};

enum class TFindResult {
  Found,    // `items` holds what the pattern matched
  Nothing,  // nothing matched, or the folder cannot be read
  Revisit,  // the pattern lists a folder this scan has already listed (through a link, say): not listed again
};

// What the scanner walks the disk through. A pattern without wildcards finds that one item itself (a file or a
// folder). A pattern whose last component has '*' or '?' lists the folder before it and keeps the names that match
// without regard to letter case; "*.*" matches every name, with or without a dot. A listing includes "." and "..".
// Regular files (and links to them) carry faArchive, folders (and links to them) faDirectory, anything else
// faSpecial. Items come in ascending order of their whole names under CompareText, ties in byte order, so that a scan
// never depends on the file system's own order.
//
// One instance serves one scan at a time, on one thread.
class TFileSearch {
 public:
  virtual ~TFileSearch() = default;
  // Forgets the folders listed so far: called when a scan begins.
  virtual void BeginScan() = 0;
  virtual TFindResult Find(const std::string& pattern, int32_t attr, TSearchItems& items) = 0;
  // Whether the items of a listing of a whole folder ("DIR/*.*") carry their files' size and modification time,
  // from now on: a scan that reads tags asks, since looking at each file where the folder is read anyway costs
  // far less than looking again later. A search that cannot returns false and gives none.
  virtual bool SetStamps(bool want) {
    (void)want;
    return false;
  }
  // Whether nothing is at `path` any more (the path, or a folder on the way to it, does not exist): a file or
  // folder that cannot be looked at for another reason is not known to be gone. Safe from any thread, beside a
  // Find on another.
  virtual bool IsGone(const std::string& path) const {
    (void)path;
    return false;
  }
};

}  // namespace tunorra
