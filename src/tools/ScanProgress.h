#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include "library/Scanner.h"

namespace tunorra {

// The text of a scan's progress line: "Scanning: 1234 folders, 56789 files, 12000 files/s", the rate being the
// files found over `elapsedMs` (a scan of under a millisecond counts as one).
std::string ScanProgressText(int64_t folders, int64_t files, int64_t elapsedMs);

// A scan's progress, shown on a terminal as one line rewritten in place ('\r') about four times a second from a
// thread of its own, which reads the scanner's counters and never slows the scan. It counts from where the
// counters stood when it was made, so one line per scan path shows that path's folders and files. Finish shows
// the final counts and ends the line, so that what is written next starts a line of its own.
//
// Threads: made, told and finished on the scan's thread; the counters must outlive it. Every write to `out` while
// it runs goes through Say, which takes the line's lock.
class TScanProgressLine {
 public:
  TScanProgressLine(std::ostream& out, const rScanProgress& progress);
  ~TScanProgressLine();
  TScanProgressLine(const TScanProgressLine&) = delete;
  TScanProgressLine& operator=(const TScanProgressLine&) = delete;

  // Writes `lines` (ending in a line feed) where the progress line stood; the next update shows it again below.
  void Say(std::string_view lines);
  // Stops the updates, shows the final counts and ends the line. Called by the destructor too; once is enough.
  void Finish();

 private:
  void Run();
  void ShowLocked();
  void EraseLocked();

  std::ostream& Out_;
  const rScanProgress& Progress_;
  const int64_t FoldersBefore_;
  const int64_t FilesBefore_;
  const std::chrono::steady_clock::time_point Start_;
  std::mutex Mutex_;  // guards the fields below and every write to Out_
  std::condition_variable Wake_;
  bool Done_ = false;
  bool Finished_ = false;
  size_t Shown_ = 0;  // characters of the progress line on the terminal; 0 when none is
  std::thread Thread_;
};

}  // namespace tunorra
