#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "library/Lists.h"

#include "util/FileStamp.h"

#include "util/Result.h"

namespace tunorra {

// The 101 bytes every references file begins with.
extern const std::string ReferencesHeader;

// A references file that ends before what it announces. what() is "Stream read error".
class EReadError : public std::runtime_error {
 public:
  EReadError() : std::runtime_error("Stream read error") {}
};

// What a load found.
enum class TLoadStatus {
  lsLoaded,   // a references file of ours (possibly of no entries)
  lsMissing,  // no file of that name: an empty library
  lsRefused,  // a file that is there but not ours to read or to replace: see Reason
};

struct rLoadResult {
  TLoadStatus Status = TLoadStatus::lsMissing;
  int32_t Records = 0;  // records read
  std::string Reason;   // lsRefused: "not a Tunorra references file", "Permission denied", ...
  rFileStamp Stamp;     // of the file read (lsLoaded)
  // True when records were read, so that the caller refills its view.
  explicit operator bool() const { return Status == TLoadStatus::lsLoaded && Records > 0; }
};

// The reason of a refused file that does not begin as ours.
inline constexpr const char* kNotReferencesFile = "not a Tunorra references file";

// Reads the references file at `path` into `list` (normally still empty), merging and ordering by AddEntry and
// giving each stored entry its stored reference.
//
// Only a missing file is an empty library (lsMissing). A file that cannot be opened (permission, a loop of links),
// that is not a regular file (a FIFO is opened without blocking and refused), that does not begin with
// ReferencesHeader, or that announces 0 or fewer entries and holds bytes after the count (or a negative count),
// is lsRefused with nothing added: the caller must not replace it. The 105 bytes of an empty list load as lsLoaded
// with no records.
//
// A file that begins as ours but is cut short, or a length (negative, or more than the rest of the file holds)
// that the file cannot satisfy, throws EReadError before anything of that length is allocated; the entries read
// before it stay in `list`.
//
// A file of half a million entries or more is loaded into a list in large pages (TLists::UseLargePages), when the
// list is still empty.
//
// Walks and adds to `list` without locking it: a caller sharing the list holds its Mutex().
rLoadResult LoadReferences(TLists& list, const std::string& path);

// "PATH: reason", the one line a refused load is reported with.
std::string RefusalText(const std::string& path, const rLoadResult& result);

// Copies every entry of `from` (what a file holds) into `into` by AddEntry, each with the reference `from` gives
// it: an entry of `into` that merges with one of `from` takes that reference. An entry of `into` left sharing a
// reference with one of `from` is numbered anew. An entry of `from` whose reference an entry of `into` bears
// under the same name and kind in another folder is that entry moved: it is not added, and ours keeps its folder.
// Returns how many entries `into` gained. Moves both cursors; locks neither.
int32_t MergeEntries(TLists& into, TLists& from);

// The whole list in the file format: header, count, one record per entry in list order. Moves the cursor. A large
// list is encoded on a few threads of its own, which read the list only until the call returns.
std::string EncodeReferences(TLists& list);

// Writes EncodeReferences(list) to `path`, replacing the old file only once the new one is complete. A file that
// holds those very bytes already is left as it is (its inode and time stay), after one read of it. On failure
// the old file is untouched and the result holds a one-line reason. Encodes and compares as EncodeReferences
// does, on a few threads for a large list; the file is written from the calling thread.
TStatus SaveReferences(TLists& list, const std::string& path);

}  // namespace tunorra
