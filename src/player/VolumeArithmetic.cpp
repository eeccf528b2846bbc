#include "player/VolumeArithmetic.h"

#include <algorithm>
#include <limits>

namespace tunorra {
namespace {

int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

int32_t VolumePercent(std::span<const uint32_t> channelValues, int32_t minimum, int32_t maximum) {
  if (channelValues.empty()) {
    return 0;
  }
  int64_t sum = 0;
  for (uint32_t v : channelValues) {
    // The mixer's channel values are signed 32-bit numbers in an unsigned buffer.
    sum += static_cast<int32_t>(v);
  }
  const int64_t average = sum / static_cast<int64_t>(channelValues.size());  // truncates toward zero
  if (average <= 0) {
    return Clamp32(average);
  }
  const int64_t range = static_cast<int64_t>(maximum) - minimum;
  if (range == 0) {
    return 0;
  }
  return Clamp32(((average + 1) * 100) / range);
}

int32_t VolumeChannelValue(int32_t percent, int32_t minimum, int32_t maximum) {
  percent = std::clamp(percent, 0, 100);
  if (percent == 0) {
    return 0;
  }
  const int64_t range = static_cast<int64_t>(maximum) - minimum;
  return Clamp32(minimum + (range * percent) / 100);
}

}  // namespace tunorra
