#include "platform/lirc/LircSource.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/LircDaemon.h"
#include "support/TempDir.h"
#include "util/Clock.h"

namespace tunorra {
namespace {

constexpr uint8_t kDigit1 = 0x82;
constexpr uint8_t kPlay = 0xB0;

TEST(LircSourceTest, ButtonLinesAreKeyInputsAndAnythingElseIsNot) {
  const TKeyMap keys;
  const struct {
    const char* Line;
    bool Taken;
    rKeyInput Input;
  } cases[] = {
      {"0000000000000001 00 KEY_1 remote", true, {kDigit1, kaPress}},
      {"000000037ff07bee 0a KEY_PLAY mceusb\r", true, {kPlay, kaRepeat}},
      {"0000000000000001 00 key_play   my-remote", true, {kPlay, kaPress}},
      {"0000000000000001 00 KEY_PLAY_UP remote", true, {kPlay, kaRelease}},
      {"0000000000000001 00 KEY_RED remote", false, {}},
      {"0000000000000001 zz KEY_PLAY remote", false, {}},
      {"0000000000000001 00 KEY_PLAY", false, {}},
      {"SIGHUP", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    rKeyInput input;
    EXPECT_EQ(ParseLircLine(c.Line, keys, input), c.Taken) << c.Line;
    if (c.Taken) {
      EXPECT_EQ(input, c.Input) << c.Line;
    }
  }
}

TEST(LircSourceTest, LircSocketPathIsTheEnvironmentsThenTheSettingsThenTheDefault) {
  ::setenv("LIRC_SOCKET_PATH", "/tmp/from-env", 1);
  EXPECT_EQ(LircSocketPath("/tmp/from-setting"), "/tmp/from-env");
  ::setenv("LIRC_SOCKET_PATH", "", 1);
  EXPECT_EQ(LircSocketPath("/tmp/from-setting"), "/tmp/from-setting");
  ::unsetenv("LIRC_SOCKET_PATH");
  EXPECT_EQ(LircSocketPath(""), "/run/lirc/lircd");
}

// Reads the source on the real clock until `n` inputs came or five seconds passed.
std::vector<rKeyInput> ReadUntil(TLircSource& source, size_t n) {
  std::vector<rKeyInput> keys;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (keys.size() < n && std::chrono::steady_clock::now() < deadline) {
    source.Read(NowMSecs(), keys);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return keys;
}

TEST(LircSourceTest, ButtonsOfARealLircdArriveAndARestartedOrLateDaemonIsFoundAgainQuietly) {
  test::TTempDir dir;
  test::TLircDaemon lircd(dir / "lirc", /*start=*/false);
  const TKeyMap keys;
  TLircSource source(lircd.Socket(), keys);

  // No daemon yet: nothing, no wait.
  std::vector<rKeyInput> none;
  source.Read(NowMSecs(), none);
  EXPECT_FALSE(source.Connected());
  EXPECT_TRUE(none.empty());

  // It comes up: the next try (within kLircRetryMs) connects.
  ASSERT_TRUE(lircd.Start());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!source.Connected() && std::chrono::steady_clock::now() < deadline) {
    source.Read(NowMSecs(), none);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(source.Connected());
  ASSERT_TRUE(lircd.Simulate("KEY_1", 0));
  ASSERT_TRUE(lircd.Simulate("KEY_1", 1));
  ASSERT_TRUE(lircd.Simulate("KEY_UNMAPPED", 0));
  ASSERT_TRUE(lircd.Simulate("KEY_PLAY", 0));
  EXPECT_EQ(ReadUntil(source, 3), (std::vector<rKeyInput>{{kDigit1, kaPress}, {kDigit1, kaRepeat}, {kPlay, kaPress}}));

  // lircd restarts: the source sees it go, and finds the new one by itself.
  lircd.Stop();
  source.Read(NowMSecs(), none);
  EXPECT_FALSE(source.Connected());
  ASSERT_TRUE(lircd.Start());
  std::vector<rKeyInput> after;
  const auto again = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (after.empty() && std::chrono::steady_clock::now() < again) {
    source.Read(NowMSecs(), after);
    if (source.Connected()) {
      lircd.Simulate("KEY_PLAY", 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      source.Read(NowMSecs(), after);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.front(), (rKeyInput{kPlay, kaPress}));
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace tunorra
