#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tunorra {

// Attribute bits of a search item, as the scanner tests them.
constexpr int32_t faDirectory = 16;
constexpr int32_t faArchive = 32;
constexpr int32_t faAnyFile = 63;
// Neither a regular file nor a folder: a FIFO, socket or device, or a link that leads nowhere. Such an item is
// reported, but never handed on as music: a player told to read one may wait on it for ever.
constexpr int32_t faSpecial = 64;

struct rSearchItem {
  std::string Name;
  int32_t Attr = 0;
  // The file's size and modification time (ns since the epoch), of what a link leads to: only given for files by a
  // search whose GivesStamps is true, after SetStamps(true). Size -1: not known (not asked, or not to be looked at).
  int64_t Size = -1;
  int64_t ModifiedNs = 0;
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
  virtual TFindResult Find(const std::string& pattern, int32_t attr, std::vector<rSearchItem>& items) = 0;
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
