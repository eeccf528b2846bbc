#include "shell/ThreadProc.h"

#include <cstdio>
#include <exception>

namespace tunorra {

TThreadProc::TThreadProc(TLists& entryList, TStatusSink& status, TScanHandOver& handOver,
                         std::unique_ptr<TFileSearch> search, std::atomic<int32_t>& scanIdle,
                         const std::string& scanPath, rScanOptions options)
    : EntryList_(entryList),
      Status_(status),
      HandOver_(handOver),
      Search_(std::move(search)),
      ScanIdle_(scanIdle),
      Thread_(&TThreadProc::Run, this, scanPath, std::move(options)) {}

TThreadProc::~TThreadProc() {
  Terminate();
  WaitFor();
}

void TThreadProc::WaitFor() {
  if (Thread_.joinable()) {
    Thread_.join();
  }
}

void TThreadProc::Run(std::string scanPath, rScanOptions options) {
  try {
    TScanner scanner({EntryList_, *Search_, Status_, HandOver_, StopRequested_, ScanIdle_});
    scanner.SetTrackTypes(options.TrackTypes);
    scanner.SetReferenceDigits(options.ReferenceDigits);
    scanner.SetTagSource(options.Tags);
    scanner.Execute(scanPath);
    if (options.Tags != nullptr) {
      options.Tags->Flush();
    }
  } catch (...) {
    // Nothing above this thread could take the exception: say what it was, where the scan's texts go and on
    // standard error, and leave the window able to scan, save and report again.
    std::string what = "unknown error";
    try {
      throw;
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    std::fprintf(stderr, "tunorra: the scan of %s failed: %s\n", scanPath.c_str(), what.c_str());
    Status_.SetStatus(0, std::string(kScanFailedText) + what, -1);
    ScanIdle_.store(kFlagTrue);
    HandOver_.SetScanCaption(kStartScanCaption);
    HandOver_.SetSaveAndOutputEnabled(true);
  }
}

}  // namespace tunorra
