#include "handset/KeyDispatcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HandsetDoubles.h"
#include "handset/KeyDecoder.h"

namespace tunorra {
namespace {

using test::rStatusPost;
using test::TEventLog;
using test::TManualClock;
using test::TRecordingPlayer;
using test::TRecordingStatus;

struct rKey {
  int64_t AdvanceMs;  // the clock moves on before the key
  uint8_t Command;
  int32_t Count;
};

using TKeys = std::vector<rKey>;

// Each digit with count 1, 200 ms after the one before.
TKeys Digits(const std::string& digits) {
  TKeys keys;
  for (char d : digits) {
    keys.push_back({200, uint8_t(kcDigit0 + (d - '0')), 1});
  }
  return keys;
}

// The counts `from` to `to` of one key, 100 ms apart.
TKeys Hold(uint8_t command, int32_t from, int32_t to) {
  TKeys keys;
  for (int32_t n = from; n <= to; ++n) {
    keys.push_back({100, command, n});
  }
  return keys;
}

TKeys Join(std::initializer_list<TKeys> parts) {
  TKeys keys;
  for (const TKeys& part : parts) {
    keys.insert(keys.end(), part.begin(), part.end());
  }
  return keys;
}

std::vector<std::string> Repeat(std::initializer_list<std::string> ops, int times) {
  std::vector<std::string> out;
  for (int i = 0; i < times; ++i) {
    out.insert(out.end(), ops);
  }
  return out;
}

std::vector<std::string> Cat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

constexpr int32_t kAllKeys = 0x0FFFF7FF;  // the default: every key, Shutdown on, Tracks Only off

constexpr int32_t Bit(uint8_t bit) {
  return int32_t(1u << bit);
}

struct rCase {
  const char* Title;
  int32_t RunSettings = kAllKeys;
  bool Present = true;  // a player answers
  int32_t State = 1;    // its play state
  int32_t OverrideCode = 52525;
  int32_t ReferenceDigits = 5;
  TKeys Keys;
  std::vector<std::string> Ops;  // player operations and plays, in order
  int32_t CloseRequested = 0;
  int32_t ShutdownRequested = 0;
  int32_t OverrideActive = 0;
  std::vector<rStatusPost> Posts = {};
};

const rStatusPost kOverridePost{1, "Override", 15};

TEST(KeyDispatcherTest, ActsOnEveryKeyOfTheTable) {
  const std::vector<rCase> cases = {
      {.Title = "Stop pressed briefly while playing: count 1 does nothing, the release fades out",
       .Keys = {{0, kcStop, 1}, {160, kcStop, 0}},
       .Ops = {"FindPlayer", "PlayState", "FindPlayer", "PlayState", "FadeStop"}},
      {.Title = "Stop held while playing: count 2 stops, later counts do nothing, the release fades out as well",
       .Keys = Join({Hold(kcStop, 1, 3), {{160, kcStop, 0}}}),
       .Ops = {"FindPlayer", "PlayState", "FindPlayer", "PlayState", "Stop", "FindPlayer", "PlayState", "FindPlayer",
               "PlayState", "FadeStop"}},
      {.Title = "Stop while stopped closes the player, which is then gone for the release",
       .State = 0,
       .Keys = {{0, kcStop, 1}, {160, kcStop, 0}},
       .Ops = {"FindPlayer", "PlayState", "ClosePlayer", "FindPlayer"}},
      {.Title = "Play while playing sends nothing", .Keys = {{0, kcPlay, 1}}, .Ops = {"FindPlayer", "PlayState"}},
      {.Title = "Play while stopped plays, on count 1 only",
       .State = 0,
       .Keys = Join({Hold(kcPlay, 1, 3), {{160, kcPlay, 0}}}),
       .Ops = {"FindPlayer", "PlayState", "Play"}},
      {.Title = "Play while paused plays",
       .State = 2,
       .Keys = {{0, kcPlay, 1}},
       .Ops = {"FindPlayer", "PlayState", "Play"}},
      {.Title = "Pause (the Mute key too) toggles on count 1 only",
       .Keys = Join({Hold(kcPause, 1, 3), {{160, kcPause, 0}}}),
       .Ops = {"FindPlayer", "Pause"}},
      {.Title = "Forward held for twelve frames: NextTrack at counts 1, 6 and 11",
       .Keys = Join({Hold(kcForward, 1, 11), {{160, kcForward, 0}}}),
       .Ops = Cat({{"FindPlayer", "NextTrack"},
                   Repeat({"FindPlayer"}, 4),
                   {"FindPlayer", "NextTrack"},
                   Repeat({"FindPlayer"}, 4),
                   {"FindPlayer", "NextTrack"}})},
      {.Title = "Rewind held: PreviousTrack at counts 1 and 6",
       .Keys = Hold(kcRewind, 1, 7),
       .Ops = Cat({{"FindPlayer", "PreviousTrack"},
                   Repeat({"FindPlayer"}, 4),
                   {"FindPlayer", "PreviousTrack"},
                   {"FindPlayer"}})},
      {.Title = "Volume Up held for four frames: VolumeUp at counts 1, 2 and 3, nothing on the release",
       .Keys = Join({Hold(kcVolumeUp, 1, 3), {{160, kcVolumeUp, 0}}}),
       .Ops = Repeat({"FindPlayer", "VolumeUp"}, 3)},
      {.Title = "Volume Down on every count",
       .Keys = Hold(kcVolumeDown, 1, 2),
       .Ops = Repeat({"FindPlayer", "VolumeDown"}, 2)},
      {.Title = "Cue and Review wind on every count",
       .Keys = Join({Hold(kcCue, 1, 2), Hold(kcReview, 1, 2)}),
       .Ops = Cat({Repeat({"FindPlayer", "WindForward"}, 2), Repeat({"FindPlayer", "WindBack"}, 2)})},
      {.Title = "Power held: nothing up to count 35, then every frame closes the player and asks for a shutdown",
       .Keys = Hold(kcPower, 1, 37),
       .Ops = {"ClosePlayer", "ClosePlayer"},
       .ShutdownRequested = -1},
      {.Title = "Power without the Shutdown bit asks for a close",
       .RunSettings = kAllKeys & ~Bit(rsShutdown),
       .Keys = Hold(kcPower, 1, 36),
       .Ops = {"ClosePlayer"},
       .CloseRequested = -1},
      {.Title = "Power without a player still asks for the close",
       .RunSettings = kAllKeys & ~Bit(rsShutdown),
       .Present = false,
       .Keys = Hold(kcPower, 36, 36),
       .Ops = {"ClosePlayer"},
       .CloseRequested = -1},
      {.Title = "Power released before count 36 does nothing",
       .Keys = Join({Hold(kcPower, 1, 35), {{160, kcPower, 0}}}),
       .Ops = {}},
      {.Title = "Power disabled does nothing however long it is held",
       .RunSettings = kAllKeys & ~Bit(rsPower),
       .Keys = Hold(kcPower, 1, 40),
       .Ops = {}},
      {.Title = "the digits 0 1 2 3 4 play 1234", .Keys = Digits("01234"), .Ops = {"PlayReference 1234"}},
      {.Title = "the digits 0 0 0 0 0 play reference 0", .Keys = Digits("00000"), .Ops = {"PlayReference 0"}},
      {.Title = "1 2 3, a pause of more than 1.5 s, then 4 5 6 7 8: the first three are dropped",
       .Keys = Join({Digits("123"), {{1501, kcDigit0 + 4, 1}}, Digits("5678")}),
       .Ops = {"PlayReference 45678"}},
      {.Title = "a pause of exactly 1.5 s keeps the entry",
       .Keys = Join({Digits("123"), {{1500, kcDigit0 + 4, 1}}, Digits("5")}),
       .Ops = {"PlayReference 12345"}},
      {.Title = "a digit held down gives one digit, at count 1",
       .Keys = Join({Hold(kcDigit0 + 1, 1, 3), {{160, kcDigit0 + 1, 0}}, Digits("2345")}),
       .Ops = {"PlayReference 12345"}},
      {.Title = "digits with Numbers disabled and no override complete the entry and play nothing",
       .RunSettings = kAllKeys & ~Bit(rsNumbers),
       .Keys = Digits("0123401234"),
       .Ops = {}},
      {.Title = "digits need no player", .Present = false, .Keys = Digits("10001"), .Ops = {"PlayReference 10001"}},
      {.Title = "the override code is not played, even with Numbers on, and shows Override",
       .Keys = Digits("52525"),
       .Ops = {},
       .OverrideActive = -1,
       .Posts = {kOverridePost}},
      {.Title = "a short override code is typed with leading zeros",
       .OverrideCode = 42,
       .Keys = Digits("0004200042"),
       .Ops = {},
       .OverrideActive = -1,
       .Posts = {kOverridePost, kOverridePost}},
      {.Title = "the override lets disabled keys work for 20 s and closes in the first cycle after",
       .RunSettings = 0,
       .State = 0,
       .Keys = Join({Digits("52525"),
                     {{1000, kcPlay, 1}, {18999, kcPlay, 1}, {1, kcPlay, 1}, {1, kcPlay, 1}, {0, kcVolumeUp, 1}}}),
       .Ops = Repeat({"FindPlayer", "PlayState", "Play"}, 3),
       .Posts = {kOverridePost}},
      {.Title = "the override closes in a cycle without a key",
       .Keys = Join({Digits("52525"), {{20001, 0, 0}}}),
       .Ops = {},
       .Posts = {kOverridePost}},
      {.Title = "typing the code again while the window is open restarts it",
       .RunSettings = 0,
       .Keys = Join({Digits("52525"), {{14000, 0, 0}}, Digits("52525"), {{19999, kcPause, 1}, {2, kcPause, 1}}}),
       .Ops = {"FindPlayer", "Pause"},
       .Posts = {kOverridePost, kOverridePost}},
      {.Title = "with the override open Power works with its bit clear, and the shutdown follows bit 0 alone",
       .RunSettings = Bit(rsShutdown),
       .Keys = Join({Digits("52525"), Hold(kcPower, 36, 36)}),
       .Ops = {"ClosePlayer"},
       .ShutdownRequested = -1,
       .OverrideActive = -1,
       .Posts = {kOverridePost}},
      {.Title = "with the override open and bit 0 clear Power asks for a close",
       .RunSettings = 0,
       .Keys = Join({Digits("52525"), Hold(kcPower, 36, 36)}),
       .Ops = {"ClosePlayer"},
       .CloseRequested = -1,
       .OverrideActive = -1,
       .Posts = {kOverridePost}},
      {.Title = "a release of any key but Stop does nothing",
       .Keys = {{0, kcPlay, 0},
                {0, kcPause, 0},
                {0, kcVolumeUp, 0},
                {0, kcVolumeDown, 0},
                {0, kcForward, 0},
                {0, kcRewind, 0},
                {0, kcCue, 0},
                {0, kcReview, 0},
                {0, kcPower, 0},
                {0, kcDigit0 + 3, 0}},
       .Ops = {}},
      {.Title = "without a player, keys that need one do nothing and leave the digit entry alone",
       .Present = false,
       .Keys = Join({Digits("12"),
                     {{100, kcPlay, 1}, {100, kcStop, 1}, {100, kcVolumeUp, 1}, {100, kcPause, 1}},
                     Digits("345")}),
       .Ops = {"FindPlayer", "FindPlayer", "FindPlayer", "FindPlayer", "PlayReference 12345"}},
      {.Title = "disabled keys do nothing, ask no player and leave the digit entry alone",
       .RunSettings = kAllKeys & ~(Bit(rsPlay) | Bit(rsStop) | Bit(rsVolume) | Bit(rsForward) | Bit(rsCue)),
       .Keys = Join({Digits("12"),
                     {{100, kcPlay, 1}, {100, kcStop, 1}, {100, kcVolumeDown, 1}, {100, kcForward, 1}, {100, kcCue, 1}},
                     Digits("345")}),
       .Ops = {"PlayReference 12345"}},
      {.Title = "an enabled key restarts the digit entry, even on a count on which it sends nothing",
       .Keys = Join({Digits("12"),
                     {{100, kcForward, 2}},
                     Digits("34"),
                     {{100, kcPlay, 1}},
                     Digits("56"),
                     {{100, kcStop, 3}},
                     Digits("78901")}),
       .Ops = {"FindPlayer", "FindPlayer", "PlayState", "FindPlayer", "PlayState", "PlayReference 78901"}},
      {.Title = "Pause, Volume, Rewind and Review restart the digit entry too",
       .Keys = Join({Digits("1"),
                     {{100, kcPause, 1}},
                     Digits("2"),
                     {{100, kcVolumeDown, 1}},
                     Digits("3"),
                     {{100, kcRewind, 2}},
                     Digits("4"),
                     {{100, kcReview, 1}},
                     Digits("56789")}),
       .Ops = {"FindPlayer", "Pause", "FindPlayer", "VolumeDown", "FindPlayer", "FindPlayer", "WindBack",
               "PlayReference 56789"}},
      {.Title = "with six reference digits the sixth digit plays, with leading zeros",
       .ReferenceDigits = 6,
       .Keys = Digits("12345601000"),
       .Ops = {"PlayReference 123456"}},
      {.Title = "with seven reference digits",
       .ReferenceDigits = 7,
       .Keys = Digits("0010001"),
       .Ops = {"PlayReference 10001"}},
      {.Title = "a reference digit count out of range counts as five",
       .ReferenceDigits = 9,
       .Keys = Digits("1234567"),
       .Ops = {"PlayReference 12345"}},
      {.Title = "the override code is compared as the number typed, with six digits too",
       .ReferenceDigits = 6,
       .Keys = Digits("052525"),
       .Ops = {},
       .OverrideActive = -1,
       .Posts = {kOverridePost}},
      {.Title = "Power does not restart the digit entry",
       .Keys = Join({Digits("12"), Hold(kcPower, 1, 3), Digits("345")}),
       .Ops = {"PlayReference 12345"}},
  };

  for (const rCase& c : cases) {
    SCOPED_TRACE(c.Title);
    TShellState state;
    state.RunSettings = c.RunSettings;
    state.OverrideCode = c.OverrideCode;
    state.ReferenceDigits = c.ReferenceDigits;
    TEventLog log;
    TRecordingPlayer player(log);
    player.SetPresent(c.Present);
    player.SetState(c.State);
    TRecordingStatus status;
    TManualClock clock;
    TKeyDispatcher dispatcher(rDispatchContext{state, player, status, clock, [&](int32_t reference) {
                                                 log.Add("PlayReference " + std::to_string(reference));
                                               }});
    for (const rKey& key : c.Keys) {
      clock.Advance(key.AdvanceMs);
      dispatcher.DispatchKey(key.Command, key.Count);
    }
    EXPECT_EQ(log.Events(), c.Ops);
    EXPECT_EQ(state.CloseRequested.load(), c.CloseRequested);
    EXPECT_EQ(state.ShutdownRequested.load(), c.ShutdownRequested);
    EXPECT_EQ(state.OverrideActive.load(), c.OverrideActive);
    EXPECT_EQ(status.Posts(), c.Posts);
  }
}

TEST(KeyDispatcherTest, TheEntryIsPublishedAsItGrowsWholeBeforeItsPlayAndClearedWhenItLapses) {
  TShellState state;
  state.RunSettings = kAllKeys;
  TEventLog log;
  TRecordingPlayer player(log);
  TRecordingStatus status;
  TManualClock clock;
  rTypingSnapshot duringPlay;
  TKeyDispatcher dispatcher(
      rDispatchContext{state, player, status, clock, [&](int32_t) { duringPlay = state.Typing.Snapshot(); }});
  const std::pair<uint8_t, int32_t> typed[] = {{1, 10000}, {0, 10000}, {0, 10000}};
  int32_t count = 0;
  for (const auto& [digit, number] : typed) {
    clock.Advance(200);
    dispatcher.DispatchKey(uint8_t(kcDigit0 + digit), 1);
    const rTypingSnapshot s = state.Typing.Snapshot();
    EXPECT_EQ(s.DigitCount, ++count);
    EXPECT_EQ(s.EnteredNumber, number);
    EXPECT_EQ(s.Digits, 5);
  }
  const auto before = state.Typing.Snapshot();
  clock.Advance(1501);
  dispatcher.DispatchKey(0, 0);
  EXPECT_EQ(state.Typing.Snapshot().DigitCount, 0);
  EXPECT_GT(state.Typing.Snapshot().Version, before.Version);

  for (char d : std::string("10203")) {
    clock.Advance(100);
    dispatcher.DispatchKey(uint8_t(kcDigit0 + (d - '0')), 1);
  }
  EXPECT_EQ(duringPlay.CompletedNumber, 10203);
  EXPECT_EQ(duringPlay.DigitCount, 0);

  // Pause held: one request to switch views, at its count of about two seconds, and the pause at count 1 alone.
  for (int32_t n = 1; n <= 30; ++n) {
    dispatcher.DispatchKey(kcPause, n);
  }
  EXPECT_EQ(state.Typing.Snapshot().ViewToggles, 1u);
  EXPECT_EQ(log.Events(), (std::vector<std::string>{"FindPlayer", "Pause"}));
}

TEST(KeyDispatcherTest, ACodeThatIsNotAKeyDoesNothing) {
  for (int command = 1; command < 256; ++command) {
    const bool isKey = command == kcPower || command == kcVolumeUp || command == kcVolumeDown ||
                       (command >= kcPlay && command <= kcPause) || (command >= kcForward && command <= kcReview) ||
                       (command >= kcDigit0 && command <= kcDigit9);
    if (isKey) {
      continue;
    }
    SCOPED_TRACE(command);
    TShellState state;
    state.RunSettings = -1;
    TEventLog log;
    TRecordingPlayer player(log);
    TRecordingStatus status;
    TManualClock clock;
    TKeyDispatcher dispatcher(rDispatchContext{state, player, status, clock, [&](int32_t) { log.Add("play"); }});
    for (int32_t count : {1, 2, 36, 0}) {
      dispatcher.DispatchKey(uint8_t(command), count);
    }
    // A digit entry under way is not disturbed either.
    for (char d : std::string("12345")) {
      clock.Advance(100);
      dispatcher.DispatchKey(uint8_t(kcDigit0 + (d - '0')), 1);
      dispatcher.DispatchKey(uint8_t(command), 1);
    }
    EXPECT_EQ(log.Events(), std::vector<std::string>{"play"});
    EXPECT_TRUE(status.Posts().empty());
  }
}

}  // namespace
}  // namespace tunorra
