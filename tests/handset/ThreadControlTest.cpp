#include "handset/ThreadControl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HandsetDoubles.h"
#include "support/TempDir.h"

namespace tunorra {
namespace {

using test::FrameHex;
using test::rStatusPost;
using test::TEventLog;
using test::TManualClock;
using test::TQueueLine;
using test::TRecordingPlayer;
using test::TRecordingStatus;
using TEvents = std::vector<std::string>;
using TPosts = std::vector<rStatusPost>;

// The window's side as FormCreate leaves it, a handset thread over stand-ins, and its cycles driven by hand.
class TRig : public test::THandsetRig {
 public:
  explicit TRig(bool realPlay = false, TMonotonicClock* clock = nullptr, std::vector<TKeySource*> sources = {},
                int32_t longestWaitMs = kLongestWaitMs) {
    std::function<void(int32_t)> play;
    if (!realPlay) {
      play = [this](int32_t reference) {
        Log.Add("PlayReference " + std::to_string(reference));
        if (OnPlay) {
          OnPlay(reference);
        }
      };
    }
    Make(Line, clock, std::move(play), std::move(sources), longestWaitMs);
  }
  ~TRig() { Thread.reset(); }

  // Both frames of a press of `code`, read in two cycles, then enough cycles for its release.
  void Press(uint8_t code) {
    Line.Push(FrameHex(code));
    Cycles();
    Line.Push(FrameHex(code));
    Cycles(8);
  }

  TQueueLine Line{&Log};
  std::function<void(int32_t)> OnPlay;
};

const rStatusPost kOpening1{0, "Opening Remote Handset On COM1", -1};
const rStatusPost kOpen1{0, "Remote Handset On COM1", 100};
const rStatusPost kClosed1{0, "Closed Remote Handset On COM1", -1};

TEST(ThreadControlTest, TheFirstCycleOpensThePortNamedByComPort) {
  TRig rig;
  rig.Cycles();
  EXPECT_EQ(rig.Log.Take(), (TEvents{"Open COM1 9600"}));
  EXPECT_EQ(rig.Status.Take(), (TPosts{kOpening1, kOpen1}));
  EXPECT_TRUE(rig.Thread->PortOpen);
  EXPECT_EQ(rig.Thread->PortNumber, 1);
  EXPECT_EQ(rig.Thread->PortBaud, 9600);
  EXPECT_EQ(rig.State.PortChanged.load(), 0);

  rig.Cycles(100);
  EXPECT_TRUE(rig.Log.Take().empty());
  EXPECT_TRUE(rig.Status.Take().empty());
}

TEST(ThreadControlTest, APortThatDoesNotOpenIsTriedAgainQuietlyAndRequestsDoNotWaitForIt) {
  struct rCase {
    const char* Title;
    TPortOpen Result;
    TPosts Posts;
    size_t Retries;  // in the five seconds after the failed open
  };
  const rCase cases[] = {
      {"missing or in use: tried again every three seconds",
       poCannotOpen,
       {{0, "Opening Remote Handset On COM3", -1}, {0, "Failed To Open Remote Handset On COM3", -1}},
       1},
      {"line settings refused: the opening text stands, no more tries",
       poSettingsRefused,
       {{0, "Opening Remote Handset On COM3", -1}},
       0},
  };
  for (const rCase& c : cases) {
    SCOPED_TRACE(c.Title);
    TRig rig;
    rig.State.ComPort = 3;
    rig.Line.SetOpenResult(c.Result);
    rig.State.PlayRequests[0] = 10001;
    rig.Cycles();
    EXPECT_EQ(rig.Status.Take(), c.Posts);
    EXPECT_FALSE(rig.Thread->PortOpen);
    EXPECT_EQ(rig.Log.Take(), (TEvents{"Open COM3 9600", "PlayReference 10001"}));
    EXPECT_EQ(rig.State.PlayRequests[0].load(), 0);
    rig.Cycles(200);
    EXPECT_EQ(rig.Log.Take(), TEvents(c.Retries, "Open COM3 9600"));
    EXPECT_TRUE(rig.Status.Take().empty());

    // Another port chosen in the window opens at once.
    rig.Line.SetOpenResult(poOpened);
    rig.State.ComPort = 4;
    rig.State.PortChanged = kFlagTrue;
    rig.Cycles();
    EXPECT_EQ(rig.Log.Take(), (TEvents{"Open COM4 9600"}));
    EXPECT_EQ(rig.Status.Take(),
              (TPosts{{0, "Opening Remote Handset On COM4", -1}, {0, "Remote Handset On COM4", 100}}));
    rig.Cycles(200);
    EXPECT_TRUE(rig.Log.Take().empty());
  }
}

TEST(ThreadControlTest, AReceiverPluggedInAfterTheStartIsFoundWithTheUsualTextAndItsDeviceHintCleared) {
  TRig rig;
  std::vector<std::string> hints;
  rig.Make(rig.Line, nullptr, {}, {}, kLongestWaitMs, [&](const std::string& device) { hints.push_back(device); });
  rig.Line.SetOpenResult(poCannotOpen);
  rig.Cycles();
  EXPECT_EQ(hints, (std::vector<std::string>{"COM1 device"}));
  rig.Cycles(100);
  rig.Status.Take();
  rig.Log.Take();
  rig.Line.SetOpenResult(poOpened);
  rig.Cycles(120);
  EXPECT_EQ(rig.Log.Take(), (TEvents{"Open COM1 9600"}));
  EXPECT_EQ(rig.Status.Take(), (TPosts{kOpen1}));
  EXPECT_EQ(hints, (std::vector<std::string>{"COM1 device", ""}));
  EXPECT_TRUE(rig.Thread->PortOpen);
}

TEST(ThreadControlTest, ChoosingAnotherPortClosesTheOldOneAndOpensTheNewOneInOneCycle) {
  TRig rig;
  rig.Cycles();
  rig.Log.Take();
  rig.Status.Take();
  rig.State.ComPort = 2;
  rig.State.PortChanged = kFlagTrue;
  rig.Cycles();
  EXPECT_EQ(rig.Log.Take(), (TEvents{"Close", "Open COM2 9600"}));
  EXPECT_EQ(rig.Status.Take(),
            (TPosts{kClosed1, {0, "Opening Remote Handset On COM2", -1}, {0, "Remote Handset On COM2", 100}}));
  EXPECT_TRUE(rig.Thread->PortOpen);
  EXPECT_EQ(rig.Thread->PortNumber, 2);
}

TEST(ThreadControlTest, RequestsArePlayedInSlotOrderAndEachSlotClearedAfterItsPlay) {
  TRig rig;
  rig.Cycles();
  rig.Log.Take();
  rig.State.PlayRequests[0] = 10001;
  rig.State.PlayRequests[1] = 10002;
  rig.State.PlayRequests[2] = 10100;
  std::vector<int32_t> slotsDuringPlays;
  rig.OnPlay = [&](int32_t reference) {
    // The slot being served still holds its reference while it plays.
    slotsDuringPlays.push_back(rig.State.PlayRequests[reference == 10001 ? 0 : reference == 10002 ? 1 : 2]);
  };
  rig.Cycles();
  EXPECT_EQ(rig.Log.Take(), (TEvents{"PlayReference 10001", "PlayReference 10002", "PlayReference 10100"}));
  EXPECT_EQ(slotsDuringPlays, (std::vector<int32_t>{10001, 10002, 10100}));
  for (auto& slot : rig.State.PlayRequests) {
    EXPECT_EQ(slot.load(), 0);
  }

  // A request the window adds to a later slot while an earlier one plays is served in the same pass.
  rig.State.PlayRequests[0] = 10003;
  rig.OnPlay = [&](int32_t reference) {
    if (reference == 10003) {
      EXPECT_TRUE(rig.State.QueuePlayRequest(10004));  // slot 1
    }
  };
  rig.Cycles();
  EXPECT_EQ(rig.Log.Take(), (TEvents{"PlayReference 10003", "PlayReference 10004"}));
}

TEST(ThreadControlTest, AClosedPortReadsNoFramesButTheGridsPlaysAndTheTimeoutsGoOn) {
  TRig rig;
  rig.Line.SetOpenResult(poCannotOpen);
  rig.Cycles();
  rig.Log.Take();
  rig.Line.Push(FrameHex(0x70) + FrameHex(0x70));
  rig.State.PlayRequests[1] = 10001;
  rig.Thread->Dispatcher.DigitCount = 3;
  rig.Thread->Dispatcher.LastDigitTime = rig.Clock.Now;
  rig.Cycles(10);
  EXPECT_EQ(rig.Log.Take(), (TEvents{"PlayReference 10001"}));
  EXPECT_EQ(rig.Line.Queued(), 10u);
  EXPECT_EQ(rig.State.PlayRequests[1].load(), 0);
  rig.Cycles(60);
  EXPECT_EQ(rig.Thread->Dispatcher.DigitCount, 0);
}

TEST(ThreadControlTest, KeysReachThePlayerAndTheTrackingSurvivesAReopen) {
  TRig rig;
  rig.Cycles();
  rig.Log.Take();
  rig.Press(0xB0);
  EXPECT_EQ(rig.Log.Take(), (TEvents{"FindPlayer", "PlayState", "Play"}));

  // The first frame of a press, then the port is reopened; the second frame after it still completes the press.
  rig.Line.Push(FrameHex(0x72));
  rig.Cycles();
  rig.State.PortChanged = kFlagTrue;
  rig.Cycles();
  rig.Line.Push(FrameHex(0x72));
  rig.Cycles();
  EXPECT_EQ(rig.Log.Take(), (TEvents{"Close", "Open COM1 9600", "FindPlayer", "Pause"}));
}

TEST(ThreadControlTest, ALostLineClosesThePortWhichIsTriedAgainQuietlyEverySecondUntilItOpens) {
  for (bool midFrame : {false, true}) {
    SCOPED_TRACE(midFrame ? "a read fails in the middle of a frame" : "the bytes waiting cannot be counted");
    TRig rig;
    rig.Cycles();
    rig.Log.Take();
    rig.Status.Take();
    if (midFrame) {
      rig.Line.Push(FrameHex(0x70));
      rig.Line.LoseAfterReads(3);
    } else {
      rig.Line.SetLost(true);
    }
    rig.Line.SetOpenResult(poCannotOpen);
    rig.Cycles();
    EXPECT_EQ(rig.Log.Take(), (TEvents{"Close"}));
    EXPECT_EQ(rig.Status.Take(), (TPosts{kClosed1}));
    EXPECT_FALSE(rig.Thread->PortOpen);

    // 1000 ms after the loss the first try comes; each failed one waits a second more; none shows a text.
    rig.Cycles(40);
    EXPECT_TRUE(rig.Log.Take().empty());
    rig.Cycles(1);
    EXPECT_EQ(rig.Log.Take(), (TEvents{"Open COM1 9600"}));
    rig.Cycles(200);  // five seconds: a try in the first cycle more than a second after the one before
    EXPECT_EQ(rig.Log.Take(), TEvents(4, "Open COM1 9600"));
    EXPECT_TRUE(rig.Status.Take().empty());

    // The receiver is back: the next try opens it with the usual text, and keys work again.
    rig.Line.SetOpenResult(poOpened);
    rig.Cycles(41);
    EXPECT_EQ(rig.Log.Take(), (TEvents{"Open COM1 9600"}));
    EXPECT_EQ(rig.Status.Take(), (TPosts{kOpen1}));
    EXPECT_TRUE(rig.Thread->PortOpen);
    rig.Press(0xB0);
    EXPECT_EQ(rig.Log.Take(), (TEvents{"FindPlayer", "PlayState", "Play"}));
    rig.Cycles(200);
    EXPECT_TRUE(rig.Log.Take().empty());
  }
}

TEST(ThreadControlTest, APortChosenWhileTheLostOneIsTriedAgainEndsTheTries) {
  TRig rig;
  rig.Cycles();
  rig.Line.SetLost(true);
  rig.Cycles();
  rig.Log.Take();
  rig.Status.Take();
  rig.Line.SetOpenResult(poCannotOpen);
  rig.State.ComPort = 2;
  rig.State.PortChanged = kFlagTrue;
  rig.Cycles();
  EXPECT_EQ(rig.Status.Take(),
            (TPosts{{0, "Opening Remote Handset On COM2", -1}, {0, "Failed To Open Remote Handset On COM2", -1}}));
  rig.Cycles(200);
  EXPECT_EQ(rig.Log.Take(), (TEvents{"Open COM2 9600", "Open COM2 9600"}));  // COM2 tried again; COM1 no more
}

TEST(ThreadControlTest, KeysOfAnotherSourceTakeTheReceiversRoadWithOrWithoutAPort) {
  for (TPortOpen port : {poOpened, poCannotOpen}) {
    SCOPED_TRACE(port == poOpened ? "port open" : "no port");
    TKeyInbox inbox;
    TInboxKeySource source(inbox);
    TRig rig;
    rig.Make(rig.Line, nullptr, [&](int32_t reference) { rig.Log.Add("PlayReference " + std::to_string(reference)); },
             {&source});
    rig.Line.SetOpenResult(port);
    rig.Cycles();
    rig.Log.Take();
    rig.Status.Take();
    auto tap = [&](uint8_t code) {
      inbox.Post({code, kaPress});
      rig.Cycles();
      inbox.Post({code, kaRelease});
      rig.Cycles();
    };
    tap(0xA0);  // Mute: its own name, the Pause command
    EXPECT_EQ(rig.Log.Take(), (TEvents{"FindPlayer", "Pause"}));
    EXPECT_EQ(rig.Status.Take(), (TPosts{{1, "Mute", 15}}));
    for (uint8_t code : {0x82, 0x02, 0x02, 0x02, 0x42}) {
      tap(code);
    }
    EXPECT_EQ(rig.Log.Take(), (TEvents{"PlayReference 10002"}));

    // Power held on a keyboard: nothing before its 36th count, about four seconds into the hold.
    rig.State.RunSettings = 0x0FFFF7FE;
    inbox.Post({0xF0, kaPress});
    rig.Cycles(20);  // the keyboard's delay before it repeats
    int cycles = 0;
    while (!IsSet(rig.State.CloseRequested) && cycles < 400) {
      inbox.Post({0xF0, kaRepeat});
      rig.Thread->Cycle();
      rig.Clock.Advance(33);
      ++cycles;
    }
    EXPECT_EQ(rig.State.CloseRequested.load(), kFlagTrue);
    EXPECT_GT(cycles * 33 + 500, 3500);
    EXPECT_LT(cycles * 33 + 500, 4500);
  }
}

TEST(ThreadControlTest, NavigationKeysGoToTheViewsAndNeverToTheDispatcher) {
  TKeyInbox inbox;
  TInboxKeySource source(inbox);
  TRig rig;
  rig.Make(rig.Line, nullptr, [&](int32_t reference) { rig.Log.Add("PlayReference " + std::to_string(reference)); },
           {&source});
  rig.Cycles();
  rig.Log.Take();
  rig.Status.Take();
  // Digits with navigation between them: the entry goes on as if the navigation were not there.
  for (uint8_t code : {uint8_t(0x82), uint8_t(nkDown), uint8_t(0x02), uint8_t(nkOk), uint8_t(0x02), uint8_t(nkPageUp),
                       uint8_t(0x02), uint8_t(0x42)}) {
    inbox.Post({code, kaPress});
    inbox.Post({code, kaRelease});
    rig.Cycles();
  }
  EXPECT_EQ(rig.Log.Take(), (TEvents{"PlayReference 10002"}));
  for (const auto& post : rig.Status.Take()) {
    EXPECT_EQ(post.Text.rfind("Number ", 0), 0u) << post.Text;  // no name shown for a navigation key
  }
  EXPECT_EQ(rig.State.Typing.TakeNavigation(), (std::deque<uint8_t>{nkDown, nkOk, nkPageUp}));
}

// Records the timeout of every wait and moves on by it.
class TWaitRecordingClock final : public TMonotonicClock {
 public:
  int64_t NowMSecs() override { return Now; }
  void Sleep(int32_t ms) override { Now += ms; }
  void Wait(const std::vector<int>& fds, int32_t ms, std::vector<int>& ready) override {
    Timeouts.push_back(ms);
    Now += ms;
    ready = fds;
  }
  int64_t Now = kNowMSecsBase + 3'600'000;
  std::vector<int32_t> Timeouts;
};

TEST(ThreadControlTest, TheWaitIsTheCyclesUnlessAFrameIsComingInOrAlreadyThere) {
  TWaitRecordingClock clock;
  TRig rig(false, &clock);
  auto cycle = [&] {
    rig.Thread->Cycle();
    rig.Thread->WaitForInput();
  };
  cycle();
  rig.Line.Push("D5 AA");  // part of a frame: looked at again shortly
  cycle();
  rig.Line.Push("EE");  // it grows
  cycle();
  cycle();  // it stays short (noise): the cycle's wait, no spinning
  cycle();
  rig.Line.Push("70 AD" + FrameHex(0x70));  // a frame and the next behind it
  cycle();
  cycle();
  EXPECT_EQ(clock.Timeouts, (std::vector<int32_t>{kCycleSleepMs, kPartialFrameWaitMs, kPartialFrameWaitMs,
                                                  kCycleSleepMs, kCycleSleepMs, 0, kCycleSleepMs}));
  EXPECT_EQ(rig.Log.Take(),
            (TEvents{"Open COM1 9600", "FindPlayer", "PlayState", "ClosePlayer"}));  // Stop while stopped
}

// A source whose timed work is due when the test says, and which hands over the keys the test gives it.
class TTimedSource final : public TKeySource {
 public:
  bool ReportsRelease() const noexcept override { return true; }
  void Read(int64_t, std::vector<rKeyInput>& keys) noexcept override {
    keys.insert(keys.end(), Keys.begin(), Keys.end());
    Keys.clear();
  }
  void WaitFds(std::vector<int>& fds) const noexcept override {
    if (Fd >= 0) {
      fds.push_back(Fd);
    }
  }
  bool Due(int64_t now) const noexcept override { return now >= DueAtMs; }
  int64_t DueAt(int64_t now) const noexcept override { return Tells ? DueAtMs : TKeySource::DueAt(now); }
  void Close() noexcept override {}

  int64_t DueAtMs = kNeverDue;
  bool Tells = true;  // false: a source that cannot say when it is due
  std::vector<rKeyInput> Keys;
  int Fd = -1;  // watched by the thread; a clock that calls every descriptor ready has it read every cycle
};

TEST(ThreadControlTest, WithNothingPendingTheWaitLastsUntilTheNextTimedJobElseItIsTheCycles) {
  constexpr int32_t kLongest = 60000;
  struct rCase {
    const char* Title;
    std::function<void(TRig&, TTimedSource&, int64_t now)> Setup;
    int32_t Wait;
  };
  const rCase cases[] = {
      {"nothing pending, nothing timed", [](TRig&, TTimedSource&, int64_t) {}, kLongest},
      {"a source to try again in 400 ms", [](TRig&, TTimedSource& s, int64_t now) { s.DueAtMs = now + 400; }, 400},
      {"a source due sooner than a cycle", [](TRig&, TTimedSource& s, int64_t now) { s.DueAtMs = now + 5; },
       kCycleSleepMs},
      {"a source that cannot tell", [](TRig&, TTimedSource& s, int64_t) { s.Tells = false; }, kCycleSleepMs},
      {"a lost line to try again", [](TRig& rig, TTimedSource&, int64_t) { rig.Line.SetLost(true); },
       int32_t(kReopenIntervalMs) + 1},
      {"a receiver's key held until its release",
       [](TRig& rig, TTimedSource&, int64_t) {
         rig.Line.Push(FrameHex(0x60));
         rig.Thread->Cycle();
         rig.Line.Push(FrameHex(0x60));
       },
       kCycleSleepMs},
      {"another source's key held",
       [](TRig&, TTimedSource& s, int64_t) {
         s.Keys = {{0xB0, kaPress}};
       },
       kCycleSleepMs},
      {"a digit typed",
       [](TRig&, TTimedSource& s, int64_t) {
         s.Keys = {{0x82, kaPress}, {0x82, kaRelease}};
       },
       kCycleSleepMs},
      {"the override window open",
       [](TRig& rig, TTimedSource&, int64_t now) {
         rig.State.OverrideActive = kFlagTrue;
         rig.Thread->Dispatcher.OverrideStart = now;
       },
       kCycleSleepMs},
  };
  for (const rCase& c : cases) {
    SCOPED_TRACE(c.Title);
    TWaitRecordingClock clock;
    TTimedSource source;
    TRig rig(false, &clock, {&source}, kLongest);
    TWakeUp quiet;  // a descriptor that never becomes readable, for a line and a source that can be waited for
    rig.Line.SetWaitFd(quiet.Fd());
    source.Fd = quiet.Fd();
    rig.Thread->Cycle();  // opens the port
    rig.Thread->WaitForInput();
    c.Setup(rig, source, clock.Now);
    rig.Thread->Cycle();
    rig.Thread->WaitForInput();
    EXPECT_EQ(clock.Timeouts.back(), c.Wait);
  }
}

TEST(ThreadControlTest, ExecuteSleepsEveryCycleAndClosesThePlayerThenThePortOnItsWayOut) {
  struct rCase {
    const char* Title;
    TPortOpen Result;
    std::vector<int32_t> Sleeps;
    TEvents Last;
    TPosts LastPosts;
  };
  const rCase cases[] = {
      // A line without a descriptor to wait on is looked at every cycle.
      {"port open", poOpened, std::vector<int32_t>(8, kCycleSleepMs), {"ClosePlayer", "Close"}, {kClosed1}},
      // Nothing pending: asleep up to a second at a time until the next quiet try, three seconds after the last.
      {"port never opened",
       poCannotOpen,
       {kLongestWaitMs, kLongestWaitMs, kLongestWaitMs, kCycleSleepMs, kLongestWaitMs, kLongestWaitMs, kLongestWaitMs,
        kCycleSleepMs},
       {"Open COM1 9600", "Open COM1 9600", "ClosePlayer"},
       {}},
  };
  for (const rCase& c : cases) {
    SCOPED_TRACE(c.Title);
    // The run ends after the sleeps of the case, so that Execute runs to its end on the test's thread.
    TManualClock clock;
    TRig rig(false, &clock);
    clock.OnPause = [&](int pauses) {
      if (pauses == int(c.Sleeps.size())) {
        rig.Thread->Terminate();
      }
    };
    rig.Line.SetOpenResult(c.Result);
    rig.Thread->Execute();
    EXPECT_EQ(rig.State.ControlStarted.load(), kFlagTrue);
    EXPECT_EQ(clock.Pauses, c.Sleeps);
    TEvents events = rig.Log.Take();
    ASSERT_GE(events.size(), c.Last.size());
    EXPECT_EQ(TEvents(events.end() - static_cast<ptrdiff_t>(c.Last.size()), events.end()), c.Last);
    TPosts posts = rig.Status.Take();
    posts.erase(posts.begin(), posts.begin() + 2);  // the two texts of the open
    EXPECT_EQ(posts, c.LastPosts);
    EXPECT_FALSE(rig.Thread->PortOpen);
  }
}

TEST(ThreadControlTest, TheRealThreadStartsOnceSetsControlStartedAndEndsOnTerminate) {
  TRig rig(false, &SteadyClock());
  rig.Thread->Start();
  rig.Thread->Start();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!rig.Status.Posted(0, "Remote Handset On COM1") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(rig.State.ControlStarted.load(), kFlagTrue);
  EXPECT_TRUE(rig.Status.Posted(0, "Remote Handset On COM1"));
  rig.Thread->Terminate();
  rig.Thread->WaitFor();
  rig.Thread->WaitFor();
  // Nor is a thread that has ended started again.
  rig.Thread->Start();
  rig.Thread->WaitFor();
  EXPECT_EQ(rig.Log.Events(), (TEvents{"Open COM1 9600", "ClosePlayer", "Close"}));
  EXPECT_EQ(rig.Status.Posts().back(), kClosed1);
}

// Asleep with nothing pending and no timed job for a minute, the thread still serves at once whatever another
// thread hands it: a queued play, a port chosen, a key of the window and the request to stop.
TEST(ThreadControlTest, ASleepingThreadServesAPlayAPortChangeAWindowKeyAndTerminateAtOnce) {
  TKeyInbox inbox;
  TInboxKeySource window(inbox);
  TRig rig(false, &SteadyClock(), {&window}, 60000);
  TWakeUp quiet;
  rig.Line.SetWaitFd(quiet.Fd());
  const auto within = [](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  };
  const auto logged = [&](const std::string& event) {
    return within([&] {
      const TEvents events = rig.Log.Events();
      return std::find(events.begin(), events.end(), event) != events.end();
    });
  };
  rig.Thread->Start();
  ASSERT_TRUE(within([&] { return rig.Status.Posted(0, "Remote Handset On COM1"); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // well into its sleep

  ASSERT_TRUE(rig.State.QueuePlayRequest(10001));
  EXPECT_TRUE(logged("PlayReference 10001"));

  rig.State.ComPort = 2;
  rig.State.PortChanged = kFlagTrue;
  rig.State.HandsetWake.Signal();  // as the window's port box does
  EXPECT_TRUE(logged("Open COM2 9600"));

  inbox.Post({0xB0, kaPress});
  inbox.Post({0xB0, kaRelease});
  EXPECT_TRUE(logged("Play"));

  const auto asked = std::chrono::steady_clock::now();
  rig.Thread->Terminate();
  rig.Thread->WaitFor();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
  EXPECT_EQ(rig.Log.Events().back(), "Close");
}

TEST(ThreadControlTest, DestroyingARunningThreadStopsAndAwaitsIt) {
  TRig rig(false, &SteadyClock());
  rig.Thread->Start();
  while (rig.State.ControlStarted.load() == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  rig.Thread.reset();
  EXPECT_FALSE(rig.Line.IsOpen());
  const TEvents events = rig.Log.Events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(TEvents(events.end() - 2, events.end()), (TEvents{"ClosePlayer", "Close"}));
}

TEST(ThreadControlTest, ATypedReferencePlaysItsFileThroughThePlayer) {
  test::TTempDir dir;
  test::WriteFile(dir / "Artist - Song.mp3", "not really audio");
  TRig rig(true);
  Block* entry = rig.Entries.AddEntry("Artist - Song.mp3", dir.Path() + "/", ekTrack);
  entry->Reference = 10001;
  rig.Cycles();
  rig.Log.Take();
  rig.Status.Take();
  for (uint8_t code : {0x82, 0x02, 0x02, 0x02, 0x82}) {
    rig.Press(code);
  }
  const TEvents events = rig.Log.Take();
  EXPECT_NE(std::find(events.begin(), events.end(), "AddFile " + dir.Path() + "/Artist - Song.mp3"), events.end());
  EXPECT_EQ(events.back(), "GetOutputTime");
  const TPosts posts = rig.Status.Take();
  EXPECT_NE(std::find(posts.begin(), posts.end(), rStatusPost{0, "Play 10001 - Artist - Song", 30}), posts.end());
  EXPECT_NE(std::find(posts.begin(), posts.end(), rStatusPost{1, "Number 1", 15}), posts.end());
}

TEST(ThreadControlTest, TerminateEndsTheWaitsOfAPlayUnderWay) {
  test::TTempDir dir;
  test::WriteFile(dir / "a.mp3", "x");
  TShellState state;
  state.RunSettings = 0x0FFFF7FF;
  state.ComPort = 1;
  state.PortChanged = kFlagTrue;
  TLists entries;
  entries.AddEntry("a.mp3", dir.Path() + "/", ekTrack)->Reference = 10001;
  TRecordingStatus status;
  TNoVolume mixer;
  TEventLog log;
  TQueueLine line;
  // Without the stop request each of the play's waits would run through all its 50 pauses.
  TRecordingPlayer player(log);
  player.SetDeaf(true);
  player.SetState(0);
  TNoLauncher launcher;
  TManualClock clock;
  TManualClock playClock;  // ends the thread's run at the play's first pause
  TPosixFileSearch files(0);
  TThreadControl thread(rHandsetContext{.State = state,
                                        .EntryList = entries,
                                        .Status = status,
                                        .Mixer = mixer,
                                        .Line = line,
                                        .Player = player,
                                        .Launcher = launcher,
                                        .Clock = clock,
                                        .PlayClock = playClock,
                                        .BringToFront = {},
                                        .PlayReference = {},
                                        .Files = files});
  playClock.OnPause = [&](int) { thread.Terminate(); };
  state.PlayRequests[0] = 10001;
  thread.Cycle();
  EXPECT_EQ(state.PlayRequests[0].load(), 0);
  EXPECT_LE(playClock.Pauses.size(), 2u);
  EXPECT_TRUE(thread.StopRequested().load());
}

}  // namespace
}  // namespace tunorra
