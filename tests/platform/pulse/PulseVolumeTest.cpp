#include "platform/pulse/PulseVolume.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "support/PulseServer.h"
#include "support/TempDir.h"

namespace tunorra {
namespace {

using test::TPulseServer;
using test::TTempDir;

constexpr uint32_t kNorm = 65536;  // PA_VOLUME_NORM

// Change events as the window would receive them: handed over, never waited for on the event thread.
class TChangeLog {
 public:
  TVolumeChangeHandler Handler() {
    return [this](int32_t id) {
      std::lock_guard<std::mutex> lock(Mutex_);
      Ids_.push_back(id);
      Changed_.notify_all();
    };
  }
  // Waits up to 5 s for a change event after the `seen` first ones; the id, or -1.
  int64_t WaitForChange(size_t seen) {
    std::unique_lock<std::mutex> lock(Mutex_);
    Changed_.wait_for(lock, std::chrono::seconds(5), [&] { return Ids_.size() > seen; });
    return Ids_.size() > seen ? Ids_.back() : -1;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(Mutex_);
    return Ids_.size();
  }

 private:
  std::mutex Mutex_;
  std::condition_variable Changed_;
  std::vector<int32_t> Ids_;
};

class PulseVolumeTest : public ::testing::Test {
 protected:
  std::unique_ptr<TVolume> Create(TVolumeChangeHandler handler = nullptr) {
    rPulseVolumeOptions o;
    o.Server = Server.Server();
    return CreatePulseVolume(std::move(handler), o);
  }

  TTempDir Dir;
  TPulseServer Server{Dir.Path()};
};

TEST_F(PulseVolumeTest, TheDefaultSinkIsTheControl) {
  const auto volume = Create();
  ASSERT_TRUE(volume->Available()) << Server.Log();
  const int64_t sink = Server.DefaultSinkIndex();
  ASSERT_GE(sink, 0);
  EXPECT_TRUE(volume->OwnsControl(static_cast<int32_t>(sink)));
  EXPECT_FALSE(volume->OwnsControl(static_cast<int32_t>(sink) + 1));
  EXPECT_FALSE(volume->OwnsControl(-1));
}

TEST_F(PulseVolumeTest, SetVolumeWritesThePercentOfNormToEveryChannel) {
  const auto volume = Create();
  ASSERT_TRUE(volume->Available());
  const struct {
    int32_t Percent;
    uint32_t Raw;
  } cases[] = {{50, 32768}, {100, kNorm}, {1, 655}, {33, 21626}, {150, kNorm}, {-5, 0}, {0, 0}};
  for (const auto& c : cases) {
    volume->SetVolume(c.Percent);
    EXPECT_EQ(Server.SinkVolume(), (std::vector<uint32_t>{c.Raw, c.Raw})) << c.Percent;
  }
}

TEST_F(PulseVolumeTest, GetVolumeReadsTheSinkAsItIsNow) {
  const auto volume = Create();
  ASSERT_TRUE(volume->Available());
  const struct {
    std::vector<uint32_t> Raw;
    int32_t Percent;
  } cases[] = {
      {{kNorm, kNorm}, 100}, {{32768, 32768}, 50}, {{kNorm, 0}, 50},       // the channels' average
      {{0, 0}, 0},           {{655, 655}, 1},      {{98304, 98304}, 150},  // above 100 % where the server allows it
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Server.SetSinkVolume(c.Raw));
    EXPECT_EQ(volume->GetVolume(), c.Percent) << c.Raw[0] << "/" << c.Raw[1];
  }
  for (int32_t p = 0; p <= 100; p += 7) {
    volume->SetVolume(p);
    EXPECT_EQ(volume->GetVolume(), p);
  }
}

TEST_F(PulseVolumeTest, ChangesOfTheSinkAreReportedWithItsControlId) {
  TChangeLog log;
  const auto volume = Create(log.Handler());
  ASSERT_TRUE(volume->Available());
  const int64_t sink = Server.DefaultSinkIndex();

  size_t seen = log.Count();
  ASSERT_TRUE(Server.SetSinkVolume({20000, 20000}));  // another program
  EXPECT_EQ(log.WaitForChange(seen), sink);
  EXPECT_TRUE(volume->OwnsControl(static_cast<int32_t>(log.WaitForChange(seen))));

  seen = log.Count();
  volume->SetVolume(70);  // and this one
  EXPECT_EQ(log.WaitForChange(seen), sink);
}

TEST_F(PulseVolumeTest, GetAndSetFromTwoThreadsAtOnceDoNotDisturbEachOther) {
  const auto volume = Create();
  ASSERT_TRUE(volume->Available());
  volume->SetVolume(40);
  std::atomic<bool> wrong{false};
  std::thread setter([&] {
    for (int i = 0; i < 200; ++i) {
      volume->SetVolume(i % 2 == 0 ? 40 : 60);
    }
  });
  for (int i = 0; i < 200; ++i) {
    const int32_t p = volume->GetVolume();
    if (p != 40 && p != 60) {
      wrong = true;
    }
  }
  setter.join();
  EXPECT_FALSE(wrong);
  EXPECT_EQ(volume->GetVolume(), 60);
}

TEST_F(PulseVolumeTest, WithoutAServerTheVolumeIsUnavailableAndInert) {
  rPulseVolumeOptions o;
  o.Server = "unix:" + (Dir / "no/native");
  const auto volume = CreatePulseVolume(nullptr, o);
  EXPECT_FALSE(volume->Available());
  EXPECT_EQ(volume->GetVolume(), 0);
  volume->SetVolume(80);
  for (int32_t id : {-1, 0, 1, 2}) {
    EXPECT_FALSE(volume->OwnsControl(id));
  }
}

TEST_F(PulseVolumeTest, AServerThatGoesAwayOrFallsSilentGivesZeroAndIsLeftAlone) {
  rPulseVolumeOptions o;
  o.Server = Server.Server();
  o.TimeoutMs = 200;
  const auto volume = CreatePulseVolume(nullptr, o);
  ASSERT_TRUE(volume->Available());
  volume->SetVolume(30);
  Server.Freeze();
  EXPECT_EQ(volume->GetVolume(), 0);
  volume->SetVolume(90);
  Server.Thaw();
  Server.Stop();
  EXPECT_EQ(volume->GetVolume(), 0);
  volume->SetVolume(90);
  EXPECT_TRUE(volume->Available());  // found once, it stays so
}

TEST_F(PulseVolumeTest, ASilentServerMakesTheVolumeUnavailableWithinTheTimeout) {
  Server.Freeze();
  rPulseVolumeOptions o;
  o.Server = Server.Server();
  o.TimeoutMs = 200;
  const auto volume = CreatePulseVolume(nullptr, o);
  EXPECT_FALSE(volume->Available());
  Server.Thaw();
}

}  // namespace
}  // namespace tunorra
