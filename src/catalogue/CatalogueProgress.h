#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace tunorra {

// Milliseconds of a steady clock.
int64_t SteadyMilliseconds();

// A progress line for work that may take long, such as a large catalogue: nothing during the first second, so that
// quick work stays quiet; after that "PREFIX: DONE of TOTAL WHAT (P%)". On a terminal the line is rewritten in
// place, at most five times a second, and ended by Finish; elsewhere (a log, a pipe) a new line is written at most
// once a second. Not thread-safe: one thread updates it.
class TProgressLine {
 public:
  TProgressLine(std::ostream& out, std::string prefix, bool terminal,
                std::function<int64_t()> clock = SteadyMilliseconds);
  ~TProgressLine();
  TProgressLine(const TProgressLine&) = delete;
  TProgressLine& operator=(const TProgressLine&) = delete;

  void Update(std::string_view what, int64_t done, int64_t total);
  // Ends a line left open on a terminal. Called by the destructor too.
  void Finish();

 private:
  std::ostream& Out_;
  std::string Prefix_;
  bool Terminal_;
  std::function<int64_t()> Clock_;
  int64_t Start_;
  int64_t LastShown_ = -1;
  size_t LastLength_ = 0;
  bool Open_ = false;
};

}  // namespace tunorra
