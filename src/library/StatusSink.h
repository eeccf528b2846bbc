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
};

}  // namespace tunorra
