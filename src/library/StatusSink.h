#pragma once

#include <cstdint>
#include <string>

namespace tunorra {

// Where the core posts texts for the two status panels: panel 0 or 1, a duration in 100 ms ticks (0 means 15, a
// negative one lasts until the next text). Implementations are callable from any thread and never block on the
// window's thread.
class TStatusSink {
 public:
  virtual ~TStatusSink() = default;
  virtual void SetStatus(int32_t panel, const std::string& text, int32_t duration) = 0;
  // Shortens `text` from the left, behind "...", until it fits `width` pixels of the status bar's font. A sink
  // without pixels (a terminal) keeps the whole text. Callable from any thread.
  virtual std::string FitToWidth(const std::string& text, int32_t /*width*/) const { return text; }
};

}  // namespace tunorra
