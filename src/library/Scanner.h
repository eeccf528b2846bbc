#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "library/FileSearch.h"
#include "library/Lists.h"
#include "library/StatusSink.h"

namespace tunorra {

// The window changes a scan makes. Called on the scanner's thread; an implementation must hand each change over
// to the window's thread without waiting for it, because the window's thread may be waiting for the scan to end.
class TScanHandOver {
 public:
  virtual ~TScanHandOver() = default;
  virtual void SetSaveAndOutputEnabled(bool enabled) = 0;
  virtual void SetScanCaption(const std::string& caption) = 0;
  // Reload the grid from the entry list (the list then holds at least one entry).
  virtual void FillGrid() = 0;
};

// Flags shared with the window are 32-bit words: 0 false, all ones true.
constexpr int32_t kFlagTrue = -1;

// Everything a scan works with; all of it outlives the scan.
struct rScanContext {
  TLists& EntryList;
  TFileSearch& Search;
  TStatusSink& Status;
  TScanHandOver& HandOver;
  const std::atomic<bool>& StopRequested;
  std::atomic<int32_t>& ScanIdle;
};

// Scans a folder, a file or a pattern into the entry list: tracks (".MP3") and playlists (".M3U") in any letter
// case, albums found among each folder's files by the beginnings that runs of six names share, and a reference
// for every entry that has none (from 10001 on, albums on whole hundreds).
//
// Runs on the scanner's thread. It holds EntryList.Mutex() for each of its walks and merges, never while it
// searches the disk, so other threads can use the list between folders. A stop request is honoured between items,
// leaving what was merged so far, numbered.
class TScanner {
 public:
  explicit TScanner(const rScanContext& context) : Ctx_(context) {}

  // The whole scan of `scanPath` (the scan box's text as it was when the scan started).
  void Execute(const std::string& scanPath);

  // Visits one file, pattern or folder and, recursively, its subfolders. `path` has no trailing '/', or ends in
  // "/*.*".
  void ScanPath(std::string path);

  // The first reference to hand out: one above the largest held, at least 10001.
  int32_t NextFreeReference();
  // Numbers every entry without a reference in list order, albums on the next whole hundred; advances `counter`.
  void AssignReferences(int32_t& counter);

  // Cuts `prefix` back to the beginning it shares with `other` (letters a to z compared as capitals).
  static void CommonPrefix(std::string& prefix, std::string_view other);
  // True when the two differ within the length of the shorter.
  static bool NamesDiverge(std::string_view a, std::string_view b);

 private:
  // The search for one ScanPath, with its retry as a folder; false when there is nothing to visit.
  [[gnu::noinline]] bool ListFolder(std::string& path, std::vector<rSearchItem>& items);
  // The window pass, the album pass and the merge of one folder's files into the entry list.
  [[gnu::noinline]] void FinishFolder(TLists& files, const std::string& dir);
  bool Stopped() const { return Ctx_.StopRequested.load(std::memory_order_relaxed); }
  void Post(const std::string& text, int32_t duration) { Ctx_.Status.SetStatus(0, text, duration); }

  rScanContext Ctx_;
};

// Status texts of a scan.
inline constexpr const char* kScanningText = "Scanning Status : Scanning Path For Music Files...";
inline constexpr const char* kDoesNotExistText = "Scanning Status : File or Directory Path Does Not Exist";
inline constexpr const char* kInvalidPathText = "Scanning Status : File or Directory Path Is Invalid";
inline constexpr const char* kAbortedFormat = "Scanning Status : Scan Aborted, %d Entries Added";
inline constexpr const char* kFinishedFormat = "Scanning Status: Finished Scanning, %d Entries Were Added";
inline constexpr const char* kStartScanCaption = "&Start Scan";

}  // namespace tunorra
