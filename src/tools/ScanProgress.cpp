#include "tools/ScanProgress.h"

#include <algorithm>

namespace tunorra {
namespace {

// Four updates a second: enough to see it move, few enough to cost the terminal nothing.
constexpr std::chrono::milliseconds kUpdateEvery{250};

std::string Counted(int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string ScanProgressText(int64_t folders, int64_t files, int64_t elapsedMs) {
  const int64_t rate = files * 1000 / std::max<int64_t>(elapsedMs, 1);
  return "Scanning: " + Counted(folders, "folder", "folders") + ", " + Counted(files, "file", "files") + ", " +
         std::to_string(rate) + " files/s";
}

TScanProgressLine::TScanProgressLine(std::ostream& out, const rScanProgress& progress)
    : Out_(out),
      Progress_(progress),
      FoldersBefore_(progress.Folders.load(std::memory_order_relaxed)),
      FilesBefore_(progress.Files.load(std::memory_order_relaxed)),
      Start_(std::chrono::steady_clock::now()) {
  Thread_ = std::thread([this] { Run(); });
}

TScanProgressLine::~TScanProgressLine() {
  Finish();
}

void TScanProgressLine::Run() {
  std::unique_lock lock(Mutex_);
  while (!Wake_.wait_for(lock, kUpdateEvery, [this] { return Done_; })) {
    ShowLocked();
  }
}

void TScanProgressLine::ShowLocked() {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start_).count();
  std::string line = "\r" + ScanProgressText(Progress_.Folders.load(std::memory_order_relaxed) - FoldersBefore_,
                                             Progress_.Files.load(std::memory_order_relaxed) - FilesBefore_, elapsed);
  const size_t length = line.size() - 1;
  // A shorter line (a rate that fell) blanks what is left of the longer one.
  if (length < Shown_) {
    line.append(Shown_ - length, ' ');
  }
  Out_ << line << std::flush;
  Shown_ = std::max(Shown_, length);
}

void TScanProgressLine::EraseLocked() {
  if (Shown_ > 0) {
    Out_ << '\r' << std::string(Shown_, ' ') << '\r';
    Shown_ = 0;
  }
}

void TScanProgressLine::Say(std::string_view lines) {
  std::lock_guard lock(Mutex_);
  EraseLocked();
  Out_ << lines << std::flush;
}

void TScanProgressLine::Finish() {
  {
    std::lock_guard lock(Mutex_);
    if (Finished_) {
      return;
    }
    Finished_ = true;
    Done_ = true;
  }
  Wake_.notify_one();
  Thread_.join();
  std::lock_guard lock(Mutex_);
  ShowLocked();
  Out_ << '\n' << std::flush;
  Shown_ = 0;
}

}  // namespace tunorra
