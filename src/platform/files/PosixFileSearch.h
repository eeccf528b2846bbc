#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "library/FileSearch.h"

namespace tunorra {

// The file search over open/getdents. Symbolic links are followed, but a folder this scan has listed once (its
// device and inode) is not listed again, so a link back into the tree cannot loop. A folder that cannot be opened
// finds nothing. Regular files carry faArchive; devices, FIFOs, sockets and broken links faSpecial.
//
// One scan at a time, on one thread.
class TPosixFileSearch : public TFileSearch {
 public:
  void BeginScan() override { Visited_.clear(); }
  TFindResult Find(const std::string& pattern, int32_t attr, std::vector<rSearchItem>& items) override;

  // Whether `name` matches the last component `pattern` ('*', '?', letters in any case; a trailing ".*" may
  // also match nothing, so "*.*" matches all).
  static bool Matches(std::string_view pattern, std::string_view name);

 private:
  std::set<std::pair<dev_t, ino_t>> Visited_;
  std::vector<char> Buffer_;  // of every listing: a DIR stream would allocate one per folder
};

}  // namespace tunorra
