#pragma once

#include <cstdint>
#include <span>

namespace tunorra {

// The percent arithmetic of the master volume, apart from any mixer so that it can be tried on its own. Pure;
// callable from any thread.

// The volume in percent of a control with the given channel values and bounds: the channel values' average
// (truncated toward zero) is returned as it is when it is 0 or less, else ((average + 1) * 100) / (maximum -
// minimum), truncated; the minimum is not taken from the average. A control without channels gives 0, and so does
// one whose bounds are equal (there is no range to take a share of). Sums and products are formed in 64 bits, so
// that large raw values cannot overflow; within the range a 32-bit mixer uses the results are the same.
int32_t VolumePercent(std::span<const uint32_t> channelValues, int32_t minimum, int32_t maximum);

// The value every channel is set to for `percent`: the percentage is first held within 0..100; 0 gives 0 (not the
// minimum), else minimum + ((maximum - minimum) * percent) / 100, truncated.
int32_t VolumeChannelValue(int32_t percent, int32_t minimum, int32_t maximum);

}  // namespace tunorra
