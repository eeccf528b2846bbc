#include "player/VolumeArithmetic.h"

#include <gtest/gtest.h>

#include <vector>

namespace tunorra {
namespace {

TEST(VolumeArithmetic, EveryPercentComesBackThroughBounds0To65535) {
  for (int32_t p = 0; p <= 100; ++p) {
    const auto value = static_cast<uint32_t>(VolumeChannelValue(p, 0, 65535));
    const std::vector<uint32_t> channels{value, value};
    EXPECT_EQ(VolumePercent(channels, 0, 65535), p) << "percent " << p;
  }
  EXPECT_EQ(VolumeChannelValue(50, 0, 65535), 32767);
}

TEST(VolumeArithmetic, EveryPercentComesBackThroughPulseAudioBounds) {
  for (int32_t p = 0; p <= 100; ++p) {
    const auto value = static_cast<uint32_t>(VolumeChannelValue(p, 0, 65536));
    const std::vector<uint32_t> channels{value};
    EXPECT_EQ(VolumePercent(channels, 0, 65536), p) << "percent " << p;
  }
}

struct rSetCase {
  int32_t Percent;
  int32_t Minimum;
  int32_t Maximum;
  int32_t Written;
};

TEST(VolumeArithmetic, ValueWrittenForAPercentage) {
  const rSetCase cases[] = {
      {1, 0, 100, 1},                                  // the smallest step of a 0..100 control
      {150, 0, 65535, 65535},                          // above 100 acts as 100
      {-5, 0, 65535, 0},                               // below 0 acts as 0
      {-5, 1000, 2000, 0},                             // and writes 0 whatever the minimum
      {0, 1000, 2000, 0},                              // so does 0 itself
      {1, 1000, 2000, 1010},                           // the minimum is added above 0
      {100, 1000, 2000, 2000}, {33, 0, 65535, 21626},  // truncated: 65535 * 33 / 100 = 21626.55
      {50, 7, 7, 7},                                   // equal bounds: the minimum, no division
  };
  for (const rSetCase& c : cases) {
    EXPECT_EQ(VolumeChannelValue(c.Percent, c.Minimum, c.Maximum), c.Written)
        << c.Percent << " in " << c.Minimum << ".." << c.Maximum;
  }
}

struct rGetCase {
  std::vector<uint32_t> Channels;
  int32_t Minimum;
  int32_t Maximum;
  int32_t Percent;
};

TEST(VolumeArithmetic, PercentReadFromChannelValues) {
  const rGetCase cases[] = {
      {{1}, 0, 100, 2},            // (1 + 1) * 100 / 100: one more than was set
      {{65535, 0}, 0, 65535, 50},  // the average 32767 of two channels
      {{65535, 65535}, 0, 65535, 100},
      {{0, 0}, 0, 65535, 0},
      {{1, 2}, 0, 100, 2},            // average 1 (truncated), then (1 + 1) * 100 / 100
      {{1500}, 1000, 2000, 150},      // the minimum is not taken from the average
      {{0xFFFFFFFFu}, 0, 65535, -1},  // a negative average is given back as it is
      {{0xFFFFFFFFu, 0xFFFFFFFDu}, 0, 65535, -2},
      {{}, 0, 65535, 0},                   // no channels: 0, no division
      {{500}, 7, 7, 0},                    // equal bounds: 0, no division
      {{0x7FFFFFFFu}, 0, 65536, 3276800},  // (average + 1) * 100 past 32 bits: computed whole
  };
  for (const rGetCase& c : cases) {
    EXPECT_EQ(VolumePercent(c.Channels, c.Minimum, c.Maximum), c.Percent)
        << c.Channels.size() << " channels in " << c.Minimum << ".." << c.Maximum;
  }
}

}  // namespace
}  // namespace tunorra
