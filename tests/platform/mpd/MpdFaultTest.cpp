// MPD killed in the middle of playing an album: the rest of the album is still offered, each of its waits runs
// out as it would for an absent player (no wait is lengthened by the dead connection), the play returns, and the
// same link plays again once an MPD is back.
#include <gtest/gtest.h>
#include <mpd/client.h>
#include <sys/time.h>

#include <chrono>
#include <csignal>
#include <future>
#include <thread>

#include "library/Scanner.h"
#include "platform/files/PosixFileSearch.h"
#include "platform/mpd/MpdPlayerLink.h"
#include "player/PlayByReference.h"
#include "support/MpdServer.h"
#include "support/PlayStandIns.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace tunorra {
namespace {

using test::MakeMp3;
using test::TMpdServer;
using test::TRecordingStatus;
using test::TRecordingVolume;
using test::TTempDir;
using Texts = std::vector<std::string>;

// A link that forwards to the real one and kills the server just before the `killAt`-th file is handed over.
class TKillingLink final : public TPlayerLink {
 public:
  TKillingLink(TPlayerLink& link, TMpdServer& server, int killAt) : Link_(link), Server_(server), KillAt_(killAt) {}

  bool FindPlayer() override { return Link_.FindPlayer(); }
  void Play() override { Link_.Play(); }
  void Stop() override { Link_.Stop(); }
  void FadeStop() override { Link_.FadeStop(); }
  void Pause() override { Link_.Pause(); }
  void NextTrack() override { Link_.NextTrack(); }
  void PreviousTrack() override { Link_.PreviousTrack(); }
  void WindForward() override { Link_.WindForward(); }
  void WindBack() override { Link_.WindBack(); }
  void VolumeUp() override { Link_.VolumeUp(); }
  void VolumeDown() override { Link_.VolumeDown(); }
  void ClosePlayer() override { Link_.ClosePlayer(); }
  void ToggleRepeat() override { Link_.ToggleRepeat(); }
  void ToggleShuffle() override { Link_.ToggleShuffle(); }
  void ClearList() override { Link_.ClearList(); }
  void AddFile(const std::string& file) override {
    if (file != LastFile_) {
      LastFile_ = file;
      Offered.push_back(file);
      if (static_cast<int>(Offered.size()) == KillAt_) {
        // Gone for certain before the file is sent: no answer can come from a server on its way out.
        ::kill(Server_.Pid(), SIGKILL);
        while (!test::ProcessEnded(Server_.Pid())) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        Killed = true;
      }
    }
    Link_.AddFile(file);
  }
  int32_t PlayState() override { return Link_.PlayState(); }
  int32_t ListLength() override { return Link_.ListLength(); }
  int32_t GetOutputTime() override { return Link_.GetOutputTime(); }
  void JumpToTime(int32_t positionMs) override { Link_.JumpToTime(positionMs); }
  void SetPlayerVolume() override { Link_.SetPlayerVolume(); }

  Texts Offered;  // each file handed over, once
  bool Killed = false;

 private:
  TPlayerLink& Link_;
  TMpdServer& Server_;
  int KillAt_;
  std::string LastFile_;
};

// Real pauses while the server lives, so that it plays; once it is dead only the time asked for is counted.
class TKillAwareClock final : public TMonotonicClock {
 public:
  explicit TKillAwareClock(const TKillingLink& link) : Link_(link) {}
  int64_t NowMSecs() override { return Link_.Killed ? Counted_ : SteadyClock().NowMSecs(); }
  void Sleep(int32_t ms) override {
    if (Link_.Killed) {
      Counted_ += ms;
      PausedAfterKill += ms;
    } else {
      SteadyClock().Sleep(ms);
    }
  }
  int64_t PausedAfterKill = 0;

 private:
  const TKillingLink& Link_;
  int64_t Counted_ = 0;
};

TEST(MpdFaultTest, MpdKilledInTheMiddleOfAnAlbumEndsThePlayWithinItsWaits) {
  TTempDir dir;
  const std::string m = dir / "music/";
  constexpr int kFiles = 4;
  constexpr int kKillAt = 2;
  for (int i = 1; i <= kFiles; ++i) {
    const std::string file = m + "Album 0" + std::to_string(i) + ".mp3";
    MakeMp3(file, 3);
    // The album plays in time-stamp order, and files of one stamp count once.
    const timeval times[2] = {{1'000'000'000 + i * 86400, 0}, {1'000'000'000 + i * 86400, 0}};
    ASSERT_EQ(::utimes(file.c_str(), times), 0);
  }
  TMpdServer server(dir / "mpd");
  // A short hold-off, so that the link's return to a server that is back is seen in a short test.
  TMpdPlayerLink mpd({server.Socket(), 0, false}, nullptr, {.TimeoutMs = 2000, .HoldOffMs = 200});
  TKillingLink link(mpd, server, kKillAt);
  TKillAwareClock clock(link);
  TLists list;
  list.AddEntry("Album ", m, ekAlbum)->Reference = 10100;
  std::atomic<int32_t> scanIdle{kFlagTrue};
  std::atomic<bool> stop{false};
  TRecordingStatus status;
  TRecordingVolume mixer;
  TNoLauncher none;
  TPosixFileSearch files(0);
  const rPlayContext context{
      list,  scanIdle, stop, [] { return 0x0FFFF7FF; }, [] { return 40; }, "", status, mixer, link, none,
      clock, {},       files};

  auto play = std::async(std::launch::async, [&] { PlayReference(context, 10100); });
  ASSERT_EQ(play.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "the play hangs";
  play.get();

  ASSERT_TRUE(link.Killed);
  EXPECT_FALSE(server.Query().Answered);
  // Every file of the album was offered in turn, the ones after the kill too.
  ASSERT_EQ(link.Offered.size(), static_cast<size_t>(kFiles));
  EXPECT_EQ(status.Texts(), Texts(kFiles, "Play 10100 - Album"));
  // Each file after the kill waits what an absent player costs, once the 10 ms after the hand-over and 50
  // pauses of 100 ms for the list to grow; nothing more.
  EXPECT_EQ(clock.PausedAfterKill, (kFiles - kKillAt + 1) * (10 + 50 * 100));

  // An MPD back on the same socket: the same link plays the next file.
  server.Stop();
  ASSERT_TRUE(server.Start());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  list.AddEntry("Album 01.mp3", m, ekTrack)->Reference = 10001;
  TRecordingStatus later;
  const rPlayContext again{
      list,          scanIdle, stop, [] { return 0x0FFFF7FF; }, [] { return 40; }, "", later, mixer, mpd, none,
      SteadyClock(), {},       files};
  PlayReference(again, 10001);
  const test::rMpdState s = server.Query();
  EXPECT_EQ(s.Queue, Texts{m + "Album 01.mp3"});
  EXPECT_EQ(s.State, MPD_STATE_PLAY);
}

}  // namespace
}  // namespace tunorra
