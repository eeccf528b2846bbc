#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "library/FileSearch.h"

namespace tunorra {

// The file search over open/getdents. Symbolic links are followed, but a folder this scan has listed once (its
// device and inode) is not listed again, so a link back into the tree cannot loop. A folder that cannot be opened
// finds nothing. Regular files carry faArchive; devices, FIFOs, sockets and broken links faSpecial.
//
// A listing of a whole folder ("DIR/*.*", as a scan asks for them) also hands its subfolders to reader threads,
// which list them, and theirs, a few thousand folders ahead of the caller; a later Find of one of them takes what
// was read. Each listing is sorted where it was read, and the caller still meets the folders in its own order, so
// the results (and which folder counts as seen first) are exactly those of listing each folder at its Find.
//
// Find and BeginScan: one caller at a time, on one thread; the reader threads are the object's own.
class TPosixFileSearch : public TFileSearch {
 public:
  // `readers`: threads that read ahead; 0 lists every folder at its Find. By default up to four, as the
  // processors allow. `ahead`: how many folders they read before the caller takes them, at most.
  explicit TPosixFileSearch(int readers = DefaultReaders(), size_t ahead = 4096);
  ~TPosixFileSearch() override;
  TPosixFileSearch(const TPosixFileSearch&) = delete;
  TPosixFileSearch& operator=(const TPosixFileSearch&) = delete;

  void BeginScan() override;
  TFindResult Find(const std::string& pattern, int32_t attr, std::vector<rSearchItem>& items) override;

  // Whether `name` matches the last component `pattern` ('*', '?', letters in any case; a trailing ".*" may
  // also match nothing, so "*.*" matches all).
  static bool Matches(std::string_view pattern, std::string_view name);

  static int DefaultReaders();

  // What one reading of a folder gave: every item, "." and ".." among them, in the order Find gives. The names
  // lie side by side in one block, so that a reader thread allocates twice per folder, not once per name.
  struct rListing {
    struct rItem {
      uint32_t Offset;
      uint32_t Size;
      int32_t Attr;
    };
    bool Opened = false;  // false: the folder could not be opened (nothing else is set)
    dev_t Dev = 0;
    ino_t Ino = 0;
    std::string Names;
    std::vector<rItem> Items;
    std::string_view NameOf(const rItem& item) const { return std::string_view(Names).substr(item.Offset, item.Size); }
  };

 private:
  enum class TSlotState { Queued, Reading, Done, Claimed };
  struct rSlot {
    TSlotState State = TSlotState::Queued;
    // Where the folder comes in a walk that enters each subfolder as it meets it: the place of each folder on
    // the way down among its parent's items. The readers take the folder that comes first.
    std::vector<uint32_t> Order;
    rListing Listing;
  };
  struct rQueued {
    std::string Dir;
    std::shared_ptr<rSlot> Slot;
  };
  struct TLaterInWalk {
    bool operator()(const rQueued& a, const rQueued& b) const { return a.Slot->Order > b.Slot->Order; }
  };

  // Lists `dir` (ending with '/') whole and sorted; `buffer` is the reader's own.
  static void ReadFolder(const std::string& dir, std::vector<char>& buffer, rListing& out);
  // The listing of `dir` for the caller: read ahead, waited for, or read now.
  void TakeListing(const std::string& dir, rListing& out);
  // The subfolders of a listing of `dir`, ready to be queued; made without the lock held.
  static std::vector<rQueued> Subfolders(const std::string& dir, const rListing& listing,
                                         const std::vector<uint32_t>& order);
  // Queues them for the readers, unless the folder listed had its subfolders queued before. Mutex_ held.
  void Queue(const rListing& listing, std::vector<rQueued>& subfolders);
  void StartReaders();
  void ReaderLoop();

  // A set of folders by device and inode, open addressing at most 3/4 full: a scan of a hundred thousand folders
  // keeps two of them, where a tree's nodes would take half as much again.
  class TFolderSet {
   public:
    // False when the folder was in the set already.
    bool Insert(dev_t dev, ino_t ino);
    void Clear() {
      Slots_ = {};
      Used_ = {};
      Count_ = 0;
    }

   private:
    struct rSlot {
      dev_t Dev;
      ino_t Ino;
    };
    std::vector<rSlot> Slots_;
    std::vector<bool> Used_;
    size_t Count_ = 0;
  };
  TFolderSet Visited_;        // the caller's: folders listed this scan, in its order
  std::vector<char> Buffer_;  // the caller's own listings
  int Readers_;
  size_t MostAhead_;

  // Held for a few steps at a time by five threads: a short spin before sleeping saves a switch of threads on
  // most waits.
  class TSpinMutex {
   public:
    void lock() {
      for (int i = 0; i < 200; ++i) {
        if (Mutex_.try_lock()) {
          return;
        }
        __builtin_ia32_pause();
      }
      Mutex_.lock();
    }
    void unlock() { Mutex_.unlock(); }
    bool try_lock() { return Mutex_.try_lock(); }

   private:
    std::mutex Mutex_;
  };
  TSpinMutex Mutex_;
  std::condition_variable_any Work_;   // to the readers: a folder queued, room ahead, or the end
  std::condition_variable_any Ready_;  // to the caller: the listing it waits for is done
  const rSlot* Awaited_ = nullptr;
  int IdleReaders_ = 0;
  bool Full_ = false;  // the readers wait until half of what lies ahead is taken
  std::priority_queue<rQueued, std::vector<rQueued>, TLaterInWalk> Queue_;  // folders to read, the first on top
  std::unordered_map<std::string, std::shared_ptr<rSlot>> Slots_;
  TFolderSet Expanded_;      // folders whose subfolders were queued
  size_t Ahead_ = 0;         // listings read or being read, not yet taken
  uint64_t Generation_ = 0;  // a new scan forgets what the readers do for the old one
  bool Quit_ = false;
  std::vector<std::thread> Threads_;
};

}  // namespace tunorra
