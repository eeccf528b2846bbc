#include "shell/ThreadProc.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/files/PosixFileSearch.h"
#include "support/TempDir.h"

namespace tunorra {
namespace {

using test::TTempDir;
using test::WriteFile;

// Records what the scan hands over, from the scanner's thread.
class TRecorder : public TScanHandOver, public TStatusSink {
 public:
  void SetSaveAndOutputEnabled(bool enabled) override { Add(enabled ? "enable" : "disable"); }
  void SetScanCaption(const std::string& caption) override { Add("caption " + caption); }
  void FillGrid() override { Add("fill"); }
  void SetStatus(int32_t panel, const std::string& text, int32_t duration) override {
    Add("status " + std::to_string(panel) + " " + std::to_string(duration) + " " + text);
  }
  std::vector<std::string> Calls() const {
    std::lock_guard lock(Mutex_);
    return Calls_;
  }

 private:
  void Add(std::string call) {
    std::lock_guard lock(Mutex_);
    Calls_.push_back(std::move(call));
  }
  mutable std::mutex Mutex_;
  std::vector<std::string> Calls_;
};

// A search that holds the scan in its first Find until the scan is asked to stop.
class THeldSearch : public TPosixFileSearch {
 public:
  std::atomic<const std::atomic<bool>*> Stop{nullptr};  // the scan's stop request, once the scan exists
  std::atomic<bool> Entered{false};
  TFindResult Find(const std::string& pattern, int32_t attr, TSearchItems& items) override {
    Entered = true;
    while (Stop.load() == nullptr || !Stop.load()->load()) {
      std::this_thread::yield();
    }
    return TPosixFileSearch::Find(pattern, attr, items);
  }
};

class TThrowingSearch : public TFileSearch {
 public:
  explicit TThrowingSearch(bool standard = true) : Standard_(standard) {}
  void BeginScan() override {}
  TFindResult Find(const std::string&, int32_t, TSearchItems&) override {
    if (Standard_) {
      throw std::runtime_error("disk gone");
    }
    throw 42;
  }

 private:
  bool Standard_;
};

TEST(ThreadProcTest, ScansOnItsOwnThreadAndHandsEveryWindowChangeOver) {
  TTempDir dir;
  for (int i = 1; i <= 6; ++i) {
    WriteFile(dir / ("Band - Live - 0" + std::to_string(i) + ".mp3"), "");
  }
  TLists list;
  TRecorder recorder;
  std::atomic<int32_t> scanIdle{0};
  TThreadProc proc(list, recorder, recorder, std::make_unique<TPosixFileSearch>(), scanIdle, dir.Path() + "/");
  proc.WaitFor();
  proc.WaitFor();  // a second wait returns at once

  EXPECT_EQ(scanIdle.load(), kFlagTrue);
  EXPECT_EQ(list.Count(), 7);
  EXPECT_EQ(recorder.Calls(), (std::vector<std::string>{
                                  "status 0 -1 Scanning Status : Scanning Path For Music Files...",
                                  "disable",
                                  "fill",
                                  "status 0 15 Scanning Status: Finished Scanning, 7 Entries Were Added",
                                  "caption &Start Scan",
                                  "enable",
                              }));
}

TEST(ThreadProcTest, TerminateStopsTheScanAndWaitForReturnsWhenItHasEnded) {
  TTempDir dir;
  WriteFile(dir / "a.mp3", "");
  TLists list;
  TRecorder recorder;
  std::atomic<int32_t> scanIdle{0};
  auto search = std::make_unique<THeldSearch>();
  THeldSearch* held = search.get();
  TThreadProc proc(list, recorder, recorder, std::move(search), scanIdle, dir.Path());
  held->Stop = &proc.StopRequested();
  while (!held->Entered) {
    std::this_thread::yield();
  }
  EXPECT_EQ(scanIdle.load(), 0);  // held in the search
  proc.Terminate();
  proc.WaitFor();
  EXPECT_EQ(scanIdle.load(), kFlagTrue);
  const std::vector<std::string> calls = recorder.Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "caption &Start Scan");
  EXPECT_EQ(calls.back(), "enable");
  EXPECT_EQ(list.Count(), 0);  // stopped before the merge
}

TEST(ThreadProcTest, DestroyingARunningScanStopsItAndWaits) {
  TLists list;
  TRecorder recorder;
  std::atomic<int32_t> scanIdle{0};
  auto search = std::make_unique<THeldSearch>();
  THeldSearch* held = search.get();
  {
    TThreadProc proc(list, recorder, recorder, std::move(search), scanIdle, "/nowhere");
    held->Stop = &proc.StopRequested();
  }
  EXPECT_EQ(scanIdle.load(), kFlagTrue);
}

TEST(ThreadProcTest, AFailingScanSaysWhatFailedAndStillLeavesTheWindowIdle) {
  struct rCase {
    bool Standard;
    const char* What;
  };
  for (const rCase& c : {rCase{true, "disk gone"}, rCase{false, "unknown error"}}) {
    SCOPED_TRACE(c.What);
    TLists list;
    TRecorder recorder;
    std::atomic<int32_t> scanIdle{0};
    testing::internal::CaptureStderr();
    {
      TThreadProc proc(list, recorder, recorder, std::make_unique<TThrowingSearch>(c.Standard), scanIdle, "/music");
      proc.WaitFor();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, std::string("tunorra: the scan of /music failed: ") + c.What + "\n");
    EXPECT_EQ(scanIdle.load(), kFlagTrue);
    const std::vector<std::string> calls = recorder.Calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[calls.size() - 3], std::string("status 0 -1 Scanning Status : Scan Failed : ") + c.What);
    EXPECT_EQ(calls[calls.size() - 2], "caption &Start Scan");
    EXPECT_EQ(calls.back(), "enable");
  }
}

}  // namespace
}  // namespace tunorra
