#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "library/FileSearch.h"
#include "util/SpinLock.h"

namespace tunorra {

// The file search over open/getdents. Symbolic links are followed, but a folder this scan has listed once (its
// device and inode) is not listed again, so a link back into the tree cannot loop. A folder that cannot be opened
// finds nothing. Regular files carry faArchive; devices, FIFOs, sockets and broken links faSpecial.
//
// A listing of a whole folder ("DIR/*.*", as a scan asks for them) also hands its subfolders to reader threads,
// which list them, and theirs, up to a thousand folders (and some megabytes of names) ahead of the caller; a later Find
// of one of them takes what was read, and a folder the readers have not come to yet is read by the caller itself. Each
// listing is sorted where it was read, and the caller still meets the folders in its own order, so the results (and
// which folder counts as seen first) are exactly those of listing each folder at its Find.
//
// Find and BeginScan: one caller at a time, on one thread; the reader threads are the object's own.
class TPosixFileSearch : public TFileSearch {
 public:
  // `readers`: threads that read ahead; 0 lists every folder at its Find. By default up to eight, as the
  // processors allow: with stamps a folder costs a look at each file, and four fell behind the caller. `ahead`: how
  // many folders they read before the caller takes them, at most; `aheadBytes`: how much those listings may hold
  // before the readers wait (a folder is read whole, so one listing may hold more).
  explicit TPosixFileSearch(int readers = DefaultReaders(), size_t ahead = 1024, size_t aheadBytes = size_t(4) << 20);
  ~TPosixFileSearch() override;
  TPosixFileSearch(const TPosixFileSearch&) = delete;
  TPosixFileSearch& operator=(const TPosixFileSearch&) = delete;

  void BeginScan() override;
  TFindResult Find(const std::string& pattern, int32_t attr, TSearchItems& items) override;
  // By lstat's ENOENT or ENOTDIR: a name that is there in any form (a dangling link too) is not gone.
  bool IsGone(const std::string& path) const override;
  // Stamps are taken where a folder is read (by its reader thread, on the folder already open): one fstatat for
  // each item that is no folder. A listing read ahead without them is read again at its Find.
  bool SetStamps(bool want) override;

  // Whether `name` matches the last component `pattern` ('*', '?', letters in any case; a trailing ".*" may
  // also match nothing, so "*.*" matches all).
  static bool Matches(std::string_view pattern, std::string_view name);

  static int DefaultReaders();

  // What one reading of a folder gave: every item, "." and ".." among them, in the order Find gives, ready to be
  // handed to the caller as they are.
  struct rListing {
    bool Opened = false;   // false: the folder could not be opened (nothing else is set)
    bool Stamped = false;  // the files' sizes and times were taken
    dev_t Dev = 0;
    ino_t Ino = 0;
    TSearchItems Items;
  };

 private:
  enum class TSlotState { Reading, Done, Claimed };
  // A folder handed to a reader, from the moment it is handed out until the caller takes it.
  struct rSlot {
    TSlotState State = TSlotState::Reading;
    // Where the folder comes in a walk that enters each subfolder as it meets it: the place of each folder on
    // the way down among its parent's items.
    std::vector<uint32_t> Order;
    rListing Listing;
    size_t Bytes = 0;  // what the listing holds, once read
  };
  // The subfolders of a folder read, not yet handed to a reader: their names once, side by side, so that a folder
  // of twenty thousand subfolders waits in a few hundred kilobytes. The readers take the subfolder that comes
  // first in the walk.
  struct rPending {
    std::string Dir;              // the folder read, ending with '/'
    std::vector<uint32_t> Order;  // its place in the walk
    std::string Names;
    struct rChild {
      uint32_t Offset;
      uint32_t Size;
      uint32_t Index;  // among the folder's items
    };
    std::vector<rChild> Children;
    size_t Next = 0;  // the first child not yet handed out (nor passed by the caller)
    std::string_view NameOf(const rChild& c) const { return std::string_view(Names).substr(c.Offset, c.Size); }
  };
  struct TEarlierInWalk {
    bool operator()(const rPending* a, const rPending* b) const;
  };

  // Lists `dir` (ending with '/') whole and sorted, with the files' stamps when `stamps`; `buffer` is the reader's
  // own.
  static void ReadFolder(const std::string& dir, bool stamps, std::vector<char>& buffer, rListing& out);
  // The listing of `dir` for the caller: read ahead, waited for, or read now.
  void TakeListing(const std::string& dir, rListing& out);
  // The subfolders of a listing of `dir`, ready to be queued (nullptr: none); made without the lock held.
  static std::unique_ptr<rPending> Subfolders(const std::string& dir, const rListing& listing,
                                              std::vector<uint32_t> order);
  // Queues them for the readers, unless the folder listed had its subfolders queued before. Mutex_ held.
  void Queue(const rListing& listing, std::unique_ptr<rPending> subfolders);
  // The place in the walk of `dir`, which the caller lists now without a reader, from its parent's pending
  // subfolders; the parent's subfolders before it, which the caller has passed, are then not read. Mutex_ held.
  std::vector<uint32_t> PassTo(const std::string& dir);
  // The place in the walk of `child` of `parent`.
  static std::vector<uint32_t> PlaceOf(const rPending& parent, const rPending::rChild& child);
  // `parent`'s subfolders from `next` on wait, in the queue by the place of the first; with none left it goes.
  // Mutex_ held.
  void MoveOn(rPending& parent, size_t next);
  static size_t BytesOf(const TSearchItems& items);
  void StartReaders();
  void ReaderLoop();

  // A set of folders by device and inode: for each device (a library lies on one or a few) a table of inode
  // numbers, open addressing at most 3/4 full, so a scan of a hundred thousand folders keeps eight bytes a slot.
  class TFolderSet {
   public:
    // False when the folder was in the set already.
    bool Insert(dev_t dev, ino_t ino);
    void Clear() { Devices_.clear(); }

   private:
    struct rDevice {
      dev_t Dev = 0;
      std::vector<ino_t> Slots;  // 0: free (an inode numbered 0 is kept apart)
      size_t Count = 0;
      bool HasZero = false;
    };
    std::vector<rDevice> Devices_;
  };
  TFolderSet Visited_;        // the caller's: folders listed this scan, in its order
  std::vector<char> Buffer_;  // the caller's own listings
  int Readers_;
  size_t MostAhead_;
  // The most the listings read ahead may hold before the readers wait: a thousand folders of a thousand files
  // each would otherwise hold most of a flat collection's names before the scan comes to them.
  size_t MostAheadBytes_;

  // Held for a few steps at a time by up to nine threads: a short spin before sleeping saves a switch of threads on
  // most waits.
  using TSpinMutex = tunorra::TSpinMutex<200>;
  TSpinMutex Mutex_;
  std::condition_variable_any Work_;   // to the readers: a folder queued, room ahead, or the end
  std::condition_variable_any Ready_;  // to the caller: the listing it waits for is done
  const rSlot* Awaited_ = nullptr;
  int IdleReaders_ = 0;
  bool Full_ = false;                          // the readers wait until half of what lies ahead is taken
  std::set<rPending*, TEarlierInWalk> Queue_;  // whose next subfolder to read, the first in the walk first
  std::unordered_map<std::string, std::unique_ptr<rPending>> Pending_;  // by the folder read
  std::unordered_map<std::string, std::shared_ptr<rSlot>> Slots_;       // folders handed out, by folder
  TFolderSet Expanded_;                                                 // folders whose subfolders were queued
  size_t Ahead_ = 0;                                                    // listings read or being read, not yet taken
  size_t AheadBytes_ = 0;                                               // what the listings read and not yet taken hold
  uint64_t Generation_ = 0;  // a new scan forgets what the readers do for the old one
  bool Stamps_ = false;      // whether listings take stamps
  bool Quit_ = false;
  std::vector<std::thread> Threads_;
};

}  // namespace tunorra
