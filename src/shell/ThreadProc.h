#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "library/FileSearch.h"
#include "library/Lists.h"
#include "library/Scanner.h"
#include "library/StatusSink.h"

namespace tunorra {

// The scanner thread: one scan (TScanner::Execute) on a thread of its own, started at once, with a stop request
// and a wait. The scan's window changes go to `handOver` and its status texts to `status`; both must hand them
// to the window's thread without waiting for it, since that thread may be blocked in WaitFor.
//
// Ownership: everything passed in must outlive the object; the search is owned. The destructor asks for a stop
// and waits, so the thread never outlives what it works on.
//
// Threads: construct, Terminate, WaitFor and destroy on one thread (the window's). At its end the scan sets
// `scanIdle` (also when it fails with an exception, which is caught at the thread's top, so the window can
// always start the next scan).
class TThreadProc {
 public:
  TThreadProc(TLists& entryList, TStatusSink& status, TScanHandOver& handOver, std::unique_ptr<TFileSearch> search,
              std::atomic<int32_t>& scanIdle, const std::string& scanPath, rScanOptions options = {});
  ~TThreadProc();
  TThreadProc(const TThreadProc&) = delete;
  TThreadProc& operator=(const TThreadProc&) = delete;

  // Asks the scan to stop at its next check; returns at once.
  void Terminate() { StopRequested_.store(true); }
  // Returns when the thread has ended; at once when it has ended before. Never waits on the caller's thread.
  void WaitFor();

  const std::atomic<bool>& StopRequested() const { return StopRequested_; }

 private:
  void Run(std::string scanPath, rScanOptions options);

  TLists& EntryList_;
  TStatusSink& Status_;
  TScanHandOver& HandOver_;
  std::unique_ptr<TFileSearch> Search_;
  std::atomic<int32_t>& ScanIdle_;
  std::atomic<bool> StopRequested_{false};
  std::thread Thread_;
};

}  // namespace tunorra
