// The handset thread's record of who queued what, a device's removal of its own selection, and idle play, driven
// cycle by cycle on a clock of the test's against a real MPD.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "HandsetDoubles.h"
#include "handset/KeySource.h"
#include "handset/ThreadControl.h"
#include "platform/files/PosixFileSearch.h"
#include "platform/mpd/MpdPlayerLink.h"
#include "support/MpdServer.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace tunorra {
namespace {

using TRemoveEnd = TShellState::TRemoveEnd;

const rQueueOrigin kPhoneA{TQueuedBy::Device, "aaaa"};
const rQueueOrigin kPhoneB{TQueuedBy::Device, "bbbb"};

// A handset thread over a real MPD: the port on a queue of bytes, keys of the keyboard's inbox, the cycles' time on
// a manual clock, the plays' waits on the real one (MPD keeps real time).
class QueueAndIdlePlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"One.mp3", "Two.mp3", "Three.mp3", "Four.mp3"}) {
      test::MakeMp3(Dir / name, 30);
    }
    Entries.AddEntry("One.mp3", Folder(), ekTrack)->Reference = 10001;
    Entries.AddEntry("Two.mp3", Folder(), ekTrack)->Reference = 10002;
    Entries.AddEntry("Three.mp3", Folder(), ekTrack)->Reference = 10003;
    Entries.AddEntry("Four.mp3", Folder(), ekTrack)->Reference = 10004;
    State.RunSettings = 0x0FFFF7FF;
    State.ComPort = 1;
    State.PortChanged = kFlagTrue;
    Make();
  }
  void TearDown() override { Thread.reset(); }

  void Make() {
    Thread = std::make_unique<TThreadControl>(rHandsetContext{.State = State,
                                                              .EntryList = Entries,
                                                              .Status = Status,
                                                              .Mixer = Mixer,
                                                              .Line = Line,
                                                              .Player = Link,
                                                              .Launcher = Launcher,
                                                              .Clock = Clock,
                                                              .PlayClock = SteadyClock(),
                                                              .BringToFront = {},
                                                              .PlayReference = {},
                                                              .Files = Files,
                                                              .Sources = {&Keyboard}});
    Thread->SeedIdlePlay(7);
  }
  std::string Folder() const { return Dir.Path() + "/"; }

  void Cycles(int n = 1) {
    for (int i = 0; i < n; ++i) {
      Thread->Cycle();
      Clock.Advance(kCycleSleepMs);
    }
  }
  void Tap(uint8_t code) {
    Inbox.Post({code, kaPress});
    Cycles();
    Inbox.Post({code, kaRelease});
    Cycles();
  }
  std::vector<std::string> QueueFiles() const { return Server.Query().Queue; }

  test::TTempDir Dir;
  test::TMpdServer Server{Dir.Path()};
  TShellState State;
  TLists Entries;
  test::TRecordingStatus Status;
  TNoVolume Mixer;
  test::TQueueLine Line;
  TMpdPlayerLink Link{{Server.Socket(), 0, false}};
  TNoLauncher Launcher;
  test::TManualClock Clock;
  TPosixFileSearch Files{0};
  TKeyInbox Inbox;
  TInboxKeySource Keyboard{Inbox};
  std::unique_ptr<TThreadControl> Thread;
};

TEST_F(QueueAndIdlePlayTest, SelectionsAreRecordedWithWhoQueuedThemInTheirOrder) {
  ASSERT_TRUE(State.QueuePlayRequest(10001, {}, kPhoneA));
  Cycles();
  ASSERT_TRUE(State.QueuePlayRequest(10002, {}, kPhoneB));
  Cycles();
  for (uint8_t code : {0x82, 0x02, 0x02, 0x02, 0xC2}) {  // 1 0 0 0 3 on the handset
    Tap(code);
  }
  ASSERT_TRUE(State.QueuePlayRequest(10004));  // the grid's double-click
  Cycles();

  std::vector<int32_t> ids;
  int32_t current = -1;
  ASSERT_TRUE(Link.ListIds(ids, current));
  ASSERT_EQ(QueueFiles(), (std::vector<std::string>{Folder() + "One.mp3", Folder() + "Two.mp3", Folder() + "Three.mp3",
                                                    Folder() + "Four.mp3"}));
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_EQ(current, 0);
  const std::vector<rQueueOrigin> expected{kPhoneA, kPhoneB, {TQueuedBy::Handset, {}}, {TQueuedBy::Grid, {}}};
  for (size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(i);
    const std::optional<rQueueOrigin> origin = State.Queue.Find(ids[i]);
    ASSERT_TRUE(origin.has_value());
    EXPECT_EQ(*origin, expected[i]);
  }
  // A new start into a stopped player clears the list: the old songs' origins go with them.
  Server.Command({"stop"});
  ASSERT_TRUE(State.QueuePlayRequest(10002, {}, kPhoneB));
  Cycles();
  ASSERT_TRUE(Link.ListIds(ids, current));
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(State.Queue.Size(), 1u);
  EXPECT_EQ(State.Queue.Find(ids[0]), kPhoneB);
}

TEST_F(QueueAndIdlePlayTest, ADeviceRemovesItsOwnWaitingSelectionOnlyAndIsToldWhy) {
  for (int32_t reference : {10001, 10002, 10003}) {
    ASSERT_TRUE(State.QueuePlayRequest(reference, {}, reference == 10003 ? kPhoneB : kPhoneA));
    Cycles();
  }
  std::vector<int32_t> ids;
  int32_t current = -1;
  ASSERT_TRUE(Link.ListIds(ids, current));
  ASSERT_EQ(ids.size(), 3u);

  std::vector<TRemoveEnd> ends;
  const auto remove = [&](int32_t id, const std::string& device) {
    ASSERT_TRUE(State.QueueRemoveRequest({id, device, [&](TRemoveEnd end) { ends.push_back(end); }}));
    Cycles();
  };
  remove(ids[2], kPhoneA.Device);  // phone B's
  remove(ids[0], kPhoneA.Device);  // its own, but playing: no longer waiting
  remove(ids[1], kPhoneA.Device);
  remove(ids[1], kPhoneA.Device);  // gone already
  EXPECT_EQ(ends, (std::vector<TRemoveEnd>{TRemoveEnd::NotYours, TRemoveEnd::NotQueued, TRemoveEnd::Removed,
                                           TRemoveEnd::NotQueued}));
  EXPECT_EQ(QueueFiles(), (std::vector<std::string>{Folder() + "One.mp3", Folder() + "Three.mp3"}));
  EXPECT_FALSE(State.Queue.Find(ids[1]).has_value());
}

TEST_F(QueueAndIdlePlayTest, IdlePlayStartsAfterTheSilenceAndASelectionReplacesItAtOnce) {
  State.IdlePlayMinutes = 1;
  Cycles();
  Clock.Advance(59'000);
  Cycles(2);
  EXPECT_EQ(Server.Query().QueueLength, 0u) << "nothing before the minute is out";
  EXPECT_FALSE(Thread->IdlePlaying());

  Clock.Advance(2'000);
  Cycles(2);
  ASSERT_TRUE(Thread->IdlePlaying());
  EXPECT_TRUE(Status.Posted(0, kIdlePlayText));
  test::rMpdState mpd = Server.Query();
  EXPECT_EQ(mpd.State, test::kMpdPlaying);
  // The next one waits behind it before it ends, and never the same file twice in a row.
  Clock.Advance(kIdleCheckMs);
  Cycles();
  mpd = Server.Query();
  ASSERT_EQ(mpd.Queue.size(), 2u);
  EXPECT_NE(mpd.Queue[0], mpd.Queue[1]);
  std::vector<int32_t> ids;
  int32_t current = -1;
  ASSERT_TRUE(Link.ListIds(ids, current));
  for (int32_t id : ids) {
    EXPECT_EQ(State.Queue.Find(id), (rQueueOrigin{TQueuedBy::Idle, {}}));
  }

  ASSERT_TRUE(State.QueuePlayRequest(10004, {}, kPhoneA));
  Cycles();
  EXPECT_FALSE(Thread->IdlePlaying());
  mpd = Server.Query();
  EXPECT_EQ(mpd.Queue, (std::vector<std::string>{Folder() + "Four.mp3"}));
  EXPECT_EQ(mpd.State, test::kMpdPlaying);
  EXPECT_TRUE(Status.Posted(0, "Play 10004 - Four"));

  // While the selection plays, the silence does not count; a stop starts it again.
  Clock.Advance(120'000);
  Cycles(2);
  EXPECT_FALSE(Thread->IdlePlaying());
  Server.Command({"stop"});
  Clock.Advance(kIdleCheckMs);
  Cycles();
  Clock.Advance(30'000);
  Cycles();
  EXPECT_FALSE(Thread->IdlePlaying());
  Clock.Advance(31'000);
  Cycles();
  EXPECT_TRUE(Thread->IdlePlaying());
}

TEST_F(QueueAndIdlePlayTest, AStopWithSelectionsWaitingIsNoSilenceButAListThatRanOutIs) {
  State.IdlePlayMinutes = 1;
  for (const char* name : {"One.mp3", "Two.mp3"}) {
    Server.Command({"add", Folder() + name});
  }
  Server.Command({"play"});
  Server.Command({"stop"});
  Cycles();
  Clock.Advance(120'000);
  Cycles();
  EXPECT_FALSE(Thread->IdlePlaying());
  EXPECT_EQ(QueueFiles(), (std::vector<std::string>{Folder() + "One.mp3", Folder() + "Two.mp3"}));

  // A list played to its end: MPD stops without a current song.
  test::MakeMp3(Dir / "Short.mp3", 1);
  Server.Command({"clear"});
  Server.Command({"add", Folder() + "Short.mp3"});
  Server.Command({"play"});
  ASSERT_TRUE(Server.WaitForElapsed(1));
  for (int i = 0; i < 100 && Server.Query().State == test::kMpdPlaying; ++i) {
    ::usleep(50'000);
  }
  ASSERT_EQ(Server.Query().SongPos, -1);
  Clock.Advance(kIdleCheckMs);
  Cycles();
  Clock.Advance(61'000);
  Cycles();
  EXPECT_TRUE(Thread->IdlePlaying());
}

TEST_F(QueueAndIdlePlayTest, IdlePlayTakesOnlyWhatTracksOnlyAllowsAndNeverAMissingFile) {
  struct rCase {
    const char* Title;
    bool TracksOnly;
    std::set<std::string> Allowed;
  };
  // The library: a track that is gone, a track, a playlist and a prefix album of two files.
  test::MakeMp3(Dir / "Best 01.mp3", 30);
  test::MakeMp3(Dir / "Best 02.mp3", 30);
  test::WriteFile(Dir / "Mix.m3u", "Best 01.mp3\n");
  const rCase cases[] = {
      {"tracks only: the track alone", true, {Folder() + "Two.mp3"}},
      {"albums allowed: their tracks too",
       false,
       {Folder() + "Two.mp3", Folder() + "Best 01.mp3", Folder() + "Best 02.mp3"}},
  };
  for (const rCase& c : cases) {
    SCOPED_TRACE(c.Title);
    Server.Command({"stop"});
    Server.Command({"clear"});
    Thread.reset();
    Entries.Clear();
    Entries.AddEntry("Gone.mp3", Folder(), ekTrack)->Reference = 10001;
    Entries.AddEntry("Two.mp3", Folder(), ekTrack)->Reference = 10002;
    Entries.AddEntry("Mix.m3u", Folder(), ekPlaylist)->Reference = 10003;
    Entries.AddEntry("Best ", Folder(), ekAlbum)->Reference = 10100;
    State.RunSettings = c.TracksOnly ? 0x0FFFFFFF : 0x0FFFF7FF;
    State.IdlePlayMinutes = 1;
    Make();
    std::set<std::string> played;
    for (int round = 0; round < 6; ++round) {
      Clock.Advance(61'000);
      Cycles();
      for (const std::string& file : Server.Query().Queue) {
        played.insert(file);
      }
      Server.Command({"stop"});  // ends idle play; the next round starts it afresh
      Clock.Advance(kIdleCheckMs);
      Cycles();
    }
    EXPECT_FALSE(played.empty());
    for (const std::string& file : played) {
      EXPECT_TRUE(c.Allowed.contains(file)) << file;
    }
    if (c.TracksOnly) {
      EXPECT_EQ(played, c.Allowed);
    }
  }
}

}  // namespace
}  // namespace tunorra
