#include "handset/KeyDecoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "HandsetDoubles.h"

namespace tunorra {
namespace {

using test::FrameHex;
using test::rStatusPost;
using test::TManualClock;
using test::TQueueLine;
using test::TRecordingStatus;

// One cycle of the decoder: the clock moves on, bytes arrive, ReadKeyFrame and DecodeKey run.
struct rStep {
  int64_t AdvanceMs;
  std::string Bytes;
  uint8_t Command;   // handed on after DecodeKey
  int32_t Count;     // KeyCount after the cycle
  const char* Name;  // shown on panel 1 in this cycle, or null for nothing
  size_t Left;       // bytes still queued after the cycle
};

struct rCase {
  const char* Title;
  std::vector<rStep> Steps;
};

class TDecoderBench {
 public:
  TDecoderBench() { Line.Open(1, 9600); }

  void Run(const rCase& c) {
    for (size_t i = 0; i < c.Steps.size(); ++i) {
      const rStep& s = c.Steps[i];
      SCOPED_TRACE(std::string(c.Title) + ", step " + std::to_string(i + 1));
      Clock.Advance(s.AdvanceMs);
      Line.Push(s.Bytes);
      EXPECT_TRUE(Decoder.ReadKeyFrame(KeyCode, KeyCount));
      Decoder.DecodeKey(KeyCode, KeyCount);
      EXPECT_EQ(int(KeyCode), int(s.Command));
      EXPECT_EQ(KeyCount, s.Count);
      std::vector<rStatusPost> expected;
      if (s.Name != nullptr) {
        expected.push_back({1, s.Name, kKeyNameTicks});
      }
      EXPECT_EQ(Status.Take(), expected);
      EXPECT_EQ(Line.Queued(), s.Left);
    }
  }

  TManualClock Clock;
  TQueueLine Line;
  TRecordingStatus Status;
  TKeyDecoder Decoder{Line, Clock, Status};
  uint8_t KeyCode = 0;
  int32_t KeyCount = 0;
};

const std::string kStop = FrameHex(0x70);

// `n` bytes of noise that holds no whole frame: every byte but the first sync byte, and that one followed by a
// byte that fails the second sync test.
std::string Noise(size_t n) {
  std::string hex;
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = uint8_t(i * 37 + i / 256);
    if (b == 0xD5 && i + 1 < n) {
      hex += "D5 13 ";
      ++i;
      continue;
    }
    if (b == 0xD5) {
      b = 0x13;
    }
    char text[4];
    std::snprintf(text, sizeof text, "%02X ", b);
    hex += text;
  }
  return hex;
}

TEST(KeyDecoderTest, FollowsTheRepeatTrackingTable) {
  const rCase cases[] = {
      {"a frame after Idle arms; the second frame hands on Stop and shows its name",
       {{0, kStop, 0, 0, nullptr, 0}, {25, kStop, kcStop, 1, "Stop", 0}}},
      {"a hold of five frames gives counts 1 to 4, then the release only when more than 150 ms have passed",
       {{0, FrameHex(0x60), 0, 0, nullptr, 0},
        {100, FrameHex(0x60), kcVolumeUp, 1, "Volume Up", 0},
        {100, FrameHex(0x60), kcVolumeUp, 2, "Volume Up", 0},
        {100, FrameHex(0x60), kcVolumeUp, 3, "Volume Up", 0},
        {100, FrameHex(0x60), kcVolumeUp, 4, "Volume Up", 0},
        {150, "", 0, 4, nullptr, 0},
        {1, "", kcVolumeUp, 0, nullptr, 0},
        {1000, "", 0, 0, nullptr, 0}}},
      {"a frame read after a long pause continues the hold when no cycle found it late in between",
       {{0, kStop, 0, 0, nullptr, 0},
        {100, kStop, kcStop, 1, "Stop", 0},
        {3000, kStop, kcStop, 2, "Stop", 0},
        {151, "", kcStop, 0, nullptr, 0}}},
      {"a press of one frame stays armed without a time limit: the next frame of that key is handed on at once",
       {{0, FrameHex(0xB0), 0, 0, nullptr, 0},
        {5000, "", 0, 0, nullptr, 0},
        {60000, FrameHex(0xB0), kcPlay, 1, "Play", 0},
        {151, "", kcPlay, 0, nullptr, 0}}},
      {"another key ends a hold without a release; its first frame arms, its second hands on",
       {{0, kStop, 0, 0, nullptr, 0},
        {100, kStop, kcStop, 1, "Stop", 0},
        {100, FrameHex(0x72), 0, 0, nullptr, 0},
        {100, FrameHex(0x72), kcPause, 1, "Pause", 0},
        {151, "", kcPause, 0, nullptr, 0},
        {500, "", 0, 0, nullptr, 0}}},
      {"a wrong end byte consumes the five bytes, hands on nothing and leaves the hold as it was",
       {{0, kStop, 0, 0, nullptr, 0},
        {100, kStop, kcStop, 1, "Stop", 0},
        {100, FrameHex(0x70, 0xAB), 0, 1, nullptr, 0},
        {40, kStop, kcStop, 2, "Stop", 0}}},
      {"a wrong end byte after Idle arms nothing",
       {{0, FrameHex(0x70, 0xAB), 0, 0, nullptr, 0}, {25, kStop, 0, 0, nullptr, 0}, {25, kStop, kcStop, 1, "Stop", 0}}},
      {"D5 D5 AA EE 70 AD: the second header byte begins the frame, which arms",
       {{0, "D5 D5 AA EE 70 AD", 0, 0, nullptr, 0}, {25, kStop, kcStop, 1, "Stop", 0}}},
      {"four bytes waiting are not read, and the release runs on the clock alone",
       {{0, kStop, 0, 0, nullptr, 0},
        {100, kStop, kcStop, 1, "Stop", 0},
        {200, "D5 AA EE 70", kcStop, 0, nullptr, 4},
        {25, "AD", 0, 0, nullptr, 0},
        {25, kStop, kcStop, 1, "Stop", 0}}},
      {"Mute shows its own name on each repeat and hands on Pause",
       {{0, FrameHex(0xA0), 0, 0, nullptr, 0},
        {100, FrameHex(0xA0), kcPause, 1, "Mute", 0},
        {100, FrameHex(0xA0), kcPause, 2, "Mute", 0},
        {151, "", kcPause, 0, nullptr, 0}}},
      {"code 00 in a correct frame counts as no frame",
       {{0, kStop, 0, 0, nullptr, 0},
        {100, kStop, kcStop, 1, "Stop", 0},
        {200, FrameHex(0x00), kcStop, 0, nullptr, 0}}},
      {"a code that is no key ends another key's hold and is dropped without a name, release included",
       {{0, kStop, 0, 0, nullptr, 0},
        {100, kStop, kcStop, 1, "Stop", 0},
        {100, FrameHex(0x11), 0, 0, nullptr, 0},
        {100, FrameHex(0x11), 0, 1, nullptr, 0},
        {151, "", 0, 0, nullptr, 0},
        {25, kStop, 0, 0, nullptr, 0}}},
      {"a backlog of frames is worked off one frame per cycle",
       {{0, FrameHex(0x40) + FrameHex(0x40) + FrameHex(0x40), 0, 0, nullptr, 10},
        {25, "", kcForward, 1, "F-Forward", 5},
        {25, "", kcForward, 2, "F-Forward", 0}}},
      {"noise goes in one cycle; a partial sync in it leaves the next frame whole",
       {{0, "01 FF D5 AA" + kStop, 0, 0, nullptr, 0}, {25, kStop, kcStop, 1, "Stop", 0}}},
      {"a long stretch of noise, frames of code 00 and frames with a wrong end byte go in one cycle; the first good "
       "frame ends the cycle",
       {{0, kStop, 0, 0, nullptr, 0},
        {100, kStop, kcStop, 1, "Stop", 0},
        {40, Noise(3000) + FrameHex(0x00) + "D5 AA" + FrameHex(0x70, 0xAB) + kStop + kStop, kcStop, 2, "Stop", 5},
        {25, "", kcStop, 3, "Stop", 0},
        {25, Noise(3000) + "D5 AA EE", 0, 3, nullptr, 4}}},  // the last four bytes wait for more
  };
  for (const rCase& c : cases) {
    TDecoderBench bench;
    bench.Run(c);
  }
}

// One to four bytes of a frame on the line (a press cut short, a receiver plugged in mid-frame) and then a quick
// press of two frames: the press counts, whichever part of a frame came first.
TEST(KeyDecoderTest, StrayBytesOfAFrameCostTheNextPressNothing) {
  const std::string play = FrameHex(0xB0);
  for (const char* stray : {"D5", "D5 AA", "D5 AA EE", "D5 AA EE 70", "AD", "70 AD", "EE 70 AD", "AA EE 70 AD",
                            "D5 AA EE 00", "D5 D5 D5 D5"}) {
    const size_t strayBytes = (std::string(stray).size() + 1) / 3;
    TDecoderBench bench;
    bench.Run({stray,
               {{0, stray, 0, 0, nullptr, strayBytes},
                {0, play, 0, 0, nullptr, 0},
                {35, play, kcPlay, 1, "Play", 0},
                {151, "", kcPlay, 0, nullptr, 0}}});
  }
}

TEST(KeyDecoderTest, TheKeyTableMapsEveryCodeAndNoOther) {
  struct rKey {
    uint8_t Command;
    const char* Name;
  };
  const std::map<uint8_t, rKey> keys = {
      {0xF0, {4, "Power"}},     {0x60, {8, "Volume Up"}}, {0xE0, {9, "Volume Dwn"}}, {0xB0, {16, "Play"}},
      {0x70, {17, "Stop"}},     {0x72, {18, "Pause"}},    {0xA0, {18, "Mute"}},      {0x40, {20, "F-Forward"}},
      {0xC0, {21, "Rewind"}},   {0xB8, {22, "Cue"}},      {0x38, {23, "Review"}},    {0x02, {32, "Number 0"}},
      {0x82, {33, "Number 1"}}, {0x42, {34, "Number 2"}}, {0xC2, {35, "Number 3"}},  {0x22, {36, "Number 4"}},
      {0xA2, {37, "Number 5"}}, {0x62, {38, "Number 6"}}, {0xE2, {39, "Number 7"}},  {0x12, {40, "Number 8"}},
      {0x92, {41, "Number 9"}},
  };
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE("code " + std::to_string(code));
    TDecoderBench bench;
    bench.Line.Push(FrameHex(uint8_t(code)) + FrameHex(uint8_t(code)));
    for (int cycle = 0; cycle < 2; ++cycle) {
      bench.Decoder.ReadKeyFrame(bench.KeyCode, bench.KeyCount);
      bench.Decoder.DecodeKey(bench.KeyCode, bench.KeyCount);
    }
    const auto key = keys.find(uint8_t(code));
    if (key == keys.end()) {
      EXPECT_EQ(bench.KeyCode, 0);
      EXPECT_TRUE(bench.Status.Posts().empty());
    } else {
      EXPECT_EQ(int(bench.KeyCode), int(key->second.Command));
      EXPECT_EQ(bench.KeyCount, code == 0 ? 0 : 1);
      EXPECT_EQ(bench.Status.Posts(), (std::vector<rStatusPost>{{1, key->second.Name, kKeyNameTicks}}));
    }
  }
}

TEST(KeyDecoderTest, AReadThatFindsNoByteAfterAllYieldsNoFrame) {
  TDecoderBench bench;
  bench.Run({"a frame", {{0, kStop, 0, 0, nullptr, 0}, {25, kStop, kcStop, 1, "Stop", 0}}});
  bench.Line.Push("D5 AA EE 70");
  bench.Line.SetPhantomBytes(1);
  EXPECT_TRUE(bench.Decoder.ReadKeyFrame(bench.KeyCode, bench.KeyCount));
  EXPECT_EQ(bench.KeyCode, 0);
  EXPECT_EQ(bench.KeyCount, 1);
  EXPECT_EQ(bench.Line.Queued(), 0u);
}

TEST(KeyDecoderTest, ALostLineIsReportedAndTheTrackingRunsOnTheClock) {
  struct rLoss {
    const char* Title;
    bool WhileCounting;  // BytesWaiting fails, or the line goes in the middle of a frame
  };
  for (const rLoss loss : {rLoss{"bytes waiting fails", true}, rLoss{"a read fails mid-frame", false}}) {
    SCOPED_TRACE(loss.Title);
    TDecoderBench bench;
    bench.Run({"a hold", {{0, kStop, 0, 0, nullptr, 0}, {25, kStop, kcStop, 1, "Stop", 0}}});
    bench.Clock.Advance(151);
    if (loss.WhileCounting) {
      bench.Line.SetLost(true);
    } else {
      bench.Line.Push(kStop);
      bench.Line.LoseAfterReads(2);
    }
    EXPECT_FALSE(bench.Decoder.ReadKeyFrame(bench.KeyCode, bench.KeyCount));
    // No frame came through, so the hold is released.
    EXPECT_EQ(bench.KeyCode, 0x70);
    EXPECT_EQ(bench.KeyCount, 0);
  }
}

}  // namespace
}  // namespace tunorra
