#include "catalogue/CatalogueProgress.h"

#include <chrono>

namespace tunorra {

int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TProgressLine::TProgressLine(std::ostream& out, std::string prefix, bool terminal, std::function<int64_t()> clock)
    : Out_(out), Prefix_(std::move(prefix)), Terminal_(terminal), Clock_(std::move(clock)), Start_(Clock_()) {}

TProgressLine::~TProgressLine() {
  Finish();
}

void TProgressLine::Update(std::string_view what, int64_t done, int64_t total) {
  const int64_t now = Clock_();
  if (now - Start_ < 1000) {
    return;
  }
  if (LastShown_ >= 0 && now - LastShown_ < (Terminal_ ? 200 : 1000)) {
    return;
  }
  LastShown_ = now;
  const int64_t percent = total > 0 ? done * 100 / total : 100;
  std::string text = Prefix_ + ": " + std::to_string(done) + " of " + std::to_string(total) + " " + std::string(what) +
                     " (" + std::to_string(percent) + "%)";
  if (Terminal_) {
    const size_t length = text.size();
    if (length < LastLength_) {
      text.append(LastLength_ - length, ' ');  // blank out the rest of a longer line before
    }
    LastLength_ = length;
    Out_ << '\r' << text << std::flush;
    Open_ = true;
  } else {
    Out_ << text << std::endl;
  }
}

void TProgressLine::Finish() {
  if (Open_) {
    Out_ << '\n' << std::flush;
    Open_ = false;
  }
}

}  // namespace tunorra
