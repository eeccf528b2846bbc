#include "platform/mpd/MpdNowPlaying.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "support/MpdServer.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace tunorra {
namespace {

using namespace std::chrono_literals;
using test::MakeMp3;
using test::TMpdServer;
using test::TTempDir;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(MpdNowPlayingTest, PublishesWhatPlaysOnEachChangeOfTheServerAndNothingBetween) {
  TTempDir dir;
  const std::string first = dir / "first.mp3";
  const std::string second = dir / "second.mp3";
  MakeMp3(first, 30);
  MakeMp3(second, 3);
  TMpdServer mpd(dir / "mpd");
  std::atomic<int> notices{0};
  auto owned = std::make_unique<TMpdNowPlaying>(rMpdAddress{.Host = mpd.Socket(), .Port = 0, .IsPrivate = false},
                                                [&] { ++notices; });
  TMpdNowPlaying& watcher = *owned;
  watcher.Start();
  ASSERT_TRUE(WaitFor([&] { return watcher.Snapshot().Connected; }));
  EXPECT_FALSE(watcher.Snapshot().HasSong);

  ASSERT_TRUE(mpd.Command({"add", first}));
  ASSERT_TRUE(mpd.Command({"add", second}));
  ASSERT_TRUE(mpd.Command({"play"}));
  ASSERT_TRUE(WaitFor([&] {
    const rNowPlaying now = watcher.Snapshot();
    return now.State == 1 && now.Next.size() == 1;
  }));
  rNowPlaying now = watcher.Snapshot();
  EXPECT_EQ(now.Song.File, first);
  EXPECT_NEAR(double(now.Song.DurationMs), 30000, 100);
  EXPECT_EQ(now.Next[0].File, second);

  // Playing on with nothing changed: no reading, no notice; the time runs on in the reading itself. (A play can
  // bring MPD's events in a short burst: it settles first.)
  uint64_t version = now.Version;
  for (int quiet = 0; quiet < 6;) {
    std::this_thread::sleep_for(50ms);
    const uint64_t v = watcher.Snapshot().Version;
    quiet = v == version ? quiet + 1 : 0;
    version = v;
  }
  now = watcher.Snapshot();
  const int told = notices.load();
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(watcher.Snapshot().Version, version);
  EXPECT_EQ(notices.load(), told);
  EXPECT_GE(now.ElapsedAt(std::chrono::steady_clock::now()), now.ElapsedMs + 1000);

  ASSERT_TRUE(mpd.Command({"pause", "1"}));
  EXPECT_TRUE(WaitFor([&] { return watcher.Snapshot().State == 2; }));
  ASSERT_TRUE(mpd.Command({"setvol", "40"}));
  EXPECT_TRUE(WaitFor([&] { return watcher.Snapshot().Volume == 40; }));

  // A server that goes silent does not hold the watcher's end (the connection's timeout is 2 s).
  mpd.Freeze();
  const auto t0 = std::chrono::steady_clock::now();
  owned.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
  mpd.Thaw();
}

TEST(MpdNowPlayingTest, AServerAbsentAtTheStartOrGoneIsFoundWhenItComes) {
  TTempDir dir;
  const std::string socket = dir / "later.socket";
  TMpdNowPlaying watcher({.Host = socket, .Port = 0, .IsPrivate = false}, {});
  watcher.Start();
  ASSERT_TRUE(WaitFor([&] { return watcher.Snapshot().Version > 0; }));
  EXPECT_FALSE(watcher.Snapshot().Connected);
  {
    TMpdServer mpd(dir / "mpd", socket);
    EXPECT_TRUE(WaitFor([&] { return watcher.Snapshot().Connected; }));
  }
  EXPECT_TRUE(WaitFor([&] { return !watcher.Snapshot().Connected; }));
  TMpdServer again(dir / "mpd2", socket);
  EXPECT_TRUE(WaitFor([&] { return watcher.Snapshot().Connected; }));
}

TEST(MpdNowPlayingTest, TheElapsedTimeRunsOnOnlyWhilePlayingAndStopsAtTheSongsEnd) {
  rNowPlaying now;
  now.ElapsedMs = 1000;
  now.Song.DurationMs = 3000;
  now.ReadAt = std::chrono::steady_clock::now();
  const auto later = now.ReadAt + 1500ms;
  for (int32_t state : {0, 2}) {
    now.State = state;
    EXPECT_EQ(now.ElapsedAt(later), 1000u);
  }
  now.State = 1;
  EXPECT_EQ(now.ElapsedAt(later), 2500u);
  EXPECT_EQ(now.ElapsedAt(now.ReadAt + 10s), 3000u);
  EXPECT_EQ(now.ElapsedAt(now.ReadAt - 1s), 1000u);
}

}  // namespace
}  // namespace tunorra
