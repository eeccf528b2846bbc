#include "platform/mpd/MpdPlayerLink.h"

#include <gtest/gtest.h>
#include <mpd/client.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "support/MpdServer.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace tunorra {
namespace {

using test::MakeMp3;
using test::TMpdServer;
using test::TTempDir;
using test::WriteFile;
using Uris = std::vector<std::string>;

// Positions are read in MP3 frames of about 26 ms, and a seek lands on a frame.
constexpr int kFrameSlackMs = 60;

class MpdPlayerLinkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Audio = new TTempDir;
    MakeMp3(*Audio / "a.mp3", 3);
    MakeMp3(*Audio / "b.mp3", 3);
    MakeMp3(*Audio / "long.mp3", 30);
  }
  static void TearDownTestSuite() {
    delete Audio;
    Audio = nullptr;
  }
  static std::string File(const std::string& name) { return *Audio / name; }

  rMpdLinkOptions Options() {
    rMpdLinkOptions o;
    o.TimeoutMs = 1000;
    o.FadeMs = 200;
    return o;
  }

  static TTempDir* Audio;
  TTempDir Dir;
  TMpdServer Server{Dir.Path()};
  TMpdPlayerLink Link{{Server.Socket(), 0, false}, nullptr, Options()};
};

TTempDir* MpdPlayerLinkTest::Audio = nullptr;

TEST_F(MpdPlayerLinkTest, PlayPauseAndStopChangeTheStateThatPlayStateReports) {
  ASSERT_TRUE(Link.FindPlayer());
  EXPECT_EQ(Link.PlayState(), 0);
  Link.AddFile(File("long.mp3"));
  Link.Play();
  ASSERT_TRUE(Server.WaitForElapsed());
  EXPECT_EQ(Link.PlayState(), 1);
  EXPECT_GE(Link.GetOutputTime(), 1);

  Link.Pause();
  EXPECT_EQ(Server.Query().State, MPD_STATE_PAUSE);
  EXPECT_EQ(Link.PlayState(), 2);  // paused answers 3, which reads as 2
  Link.Pause();
  EXPECT_EQ(Server.Query().State, MPD_STATE_PLAY);

  Link.Stop();
  EXPECT_EQ(Server.Query().State, MPD_STATE_STOP);
  EXPECT_EQ(Link.PlayState(), 0);
  EXPECT_EQ(Link.GetOutputTime(), 0);
}

TEST_F(MpdPlayerLinkTest, AddFileClearListAndListLengthWorkOnTheQueue) {
  Link.AddFile(File("a.mp3"));
  Link.AddFile(File("b.mp3"));
  EXPECT_EQ(Link.ListLength(), 2);
  EXPECT_EQ(Server.Query().Queue, (Uris{File("a.mp3"), File("b.mp3")}));

  Link.ClearList();
  EXPECT_EQ(Link.ListLength(), 0);
  EXPECT_EQ(Server.Query().QueueLength, 0u);

  // A playlist is loaded: its entries, relative to its folder or absolute, join the queue.
  WriteFile(*Audio / "list.M3U", "a.mp3\n" + File("b.mp3") + "\n");
  Link.AddFile(File("list.M3U"));
  EXPECT_EQ(Server.Query().Queue, (Uris{File("a.mp3"), File("b.mp3")}));
}

TEST_F(MpdPlayerLinkTest, AFileMpdRefusesAddsNothingAndTheLinkGoesOn) {
  WriteFile(Dir / "empty.mp3", "");
  WriteFile(Dir / "nothing.m3u", "missing.mp3\n");
  for (const std::string& file : {Dir / "missing.mp3", Dir / "empty.mp3", Dir / "nothing.m3u", Dir / "no.m3u"}) {
    Link.AddFile(file);
    EXPECT_EQ(Link.ListLength(), 0) << file;
  }
  EXPECT_TRUE(Link.FindPlayer());
  Link.AddFile(File("a.mp3"));
  EXPECT_EQ(Link.ListLength(), 1);
}

TEST_F(MpdPlayerLinkTest, OnlyRegularFilesAreHandedToMpdAndEveryFileIsCountedTakenOrRefused) {
  // MPD waits for ever on a FIFO it opens: it would answer nobody again.
  ASSERT_EQ(::mkfifo((Dir / "fifo.m3u").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((Dir / "fifo.mp3").c_str(), 0600), 0);
  std::filesystem::create_directory(Dir / "folder.mp3");
  std::filesystem::create_symlink(Dir / "none.mp3", Dir / "dangling.mp3");
  std::filesystem::create_symlink(File("a.mp3"), Dir / "link.mp3");
  WriteFile(Dir / "empty.mp3", "");
  for (const std::string& file :
       {Dir / "fifo.m3u", Dir / "fifo.mp3", Dir / "folder.mp3", Dir / "dangling.mp3", std::string("/dev/null")}) {
    Link.AddFile(file);
  }
  EXPECT_EQ(Link.AddsRefused(), 5);
  EXPECT_EQ(Link.LastRefused(), "/dev/null");
  Link.AddFile(Dir / "empty.mp3");  // refused by MPD itself: "No such song"
  EXPECT_EQ(Link.AddsRefused(), 6);
  EXPECT_EQ(Link.LastRefused(), Dir / "empty.mp3");
  EXPECT_EQ(Link.AddsAccepted(), 0);

  Link.AddFile(Dir / "link.mp3");  // a link to a regular file is one
  EXPECT_EQ(Link.AddsAccepted(), 1);
  const test::rMpdState s = Server.Query();
  ASSERT_TRUE(s.Answered);
  EXPECT_EQ(s.QueueLength, 1u);
}

TEST_F(MpdPlayerLinkTest, JumpAndWindMoveThePosition) {
  Link.AddFile(File("long.mp3"));
  Link.Play();
  ASSERT_TRUE(Server.WaitForElapsed());
  Link.Pause();  // so that the position holds still between the calls and the readings

  Link.JumpToTime(8000);
  EXPECT_NEAR(static_cast<int>(Server.Query().ElapsedMs), 8000, kFrameSlackMs);
  EXPECT_NEAR(Link.GetOutputTime(), 8000, kFrameSlackMs);
  Link.WindForward();
  EXPECT_NEAR(Link.GetOutputTime(), 13000, kFrameSlackMs);
  Link.WindBack();
  Link.WindBack();
  EXPECT_NEAR(Link.GetOutputTime(), 3000, kFrameSlackMs);
  Link.JumpToTime(-50);
  EXPECT_NEAR(Link.GetOutputTime(), 0, kFrameSlackMs);
  EXPECT_EQ(Server.Query().State, MPD_STATE_PAUSE);

  // While stopped MPD refuses seeks; nothing changes and the link goes on.
  Link.Stop();
  Link.JumpToTime(5000);
  Link.WindForward();
  EXPECT_EQ(Server.Query().State, MPD_STATE_STOP);
  EXPECT_EQ(Link.ListLength(), 1);
}

TEST_F(MpdPlayerLinkTest, NextAndPreviousTrackMoveInTheQueue) {
  Link.AddFile(File("a.mp3"));
  Link.AddFile(File("b.mp3"));
  Link.Play();
  EXPECT_EQ(Server.Query().SongPos, 0);
  Link.NextTrack();
  EXPECT_EQ(Server.Query().SongPos, 1);
  Link.PreviousTrack();
  EXPECT_EQ(Server.Query().SongPos, 0);
}

TEST_F(MpdPlayerLinkTest, PlayerVolumeStepsAndFadeStop) {
  Link.SetPlayerVolume();
  EXPECT_EQ(Server.Query().Volume, 90);  // 229 of 255
  Link.VolumeUp();
  EXPECT_EQ(Server.Query().Volume, 94);  // two steps a call
  Link.VolumeUp();
  Link.VolumeUp();
  EXPECT_EQ(Server.Query().Volume, 100);
  Link.VolumeDown();
  EXPECT_EQ(Server.Query().Volume, 96);

  Link.AddFile(File("long.mp3"));
  Link.Play();
  ASSERT_TRUE(Server.WaitForElapsed());
  Link.FadeStop();
  const test::rMpdState s = Server.Query();
  EXPECT_EQ(s.State, MPD_STATE_STOP);
  EXPECT_EQ(s.Volume, 96);  // given back after the fade
}

TEST_F(MpdPlayerLinkTest, ToggleRepeatAndShuffleInvertRepeatAndRandom) {
  Link.ToggleRepeat();
  EXPECT_TRUE(Server.Query().Repeat);
  EXPECT_FALSE(Server.Query().Random);
  Link.ToggleShuffle();
  EXPECT_TRUE(Server.Query().Random);
  Link.ToggleRepeat();
  Link.ToggleShuffle();
  EXPECT_FALSE(Server.Query().Repeat);
  EXPECT_FALSE(Server.Query().Random);
}

TEST_F(MpdPlayerLinkTest, ClosePlayerOnAnMpdNotStartedByTunorraOnlyStopsIt) {
  Link.AddFile(File("long.mp3"));
  Link.Play();
  Link.ClosePlayer();
  EXPECT_TRUE(test::ProcessAlive(Server.Pid()));
  EXPECT_EQ(Server.Query().State, MPD_STATE_STOP);
}

void ExpectAbsent(TMpdPlayerLink& link) {
  EXPECT_FALSE(link.FindPlayer());
  EXPECT_EQ(link.PlayState(), 2);
  EXPECT_EQ(link.ListLength(), 0);
  EXPECT_EQ(link.GetOutputTime(), 0);
  // The rest send nothing and give nothing; they must simply return.
  link.Play();
  link.Stop();
  link.FadeStop();
  link.Pause();
  link.NextTrack();
  link.PreviousTrack();
  link.WindForward();
  link.WindBack();
  link.VolumeUp();
  link.VolumeDown();
  link.ClosePlayer();
  link.ToggleRepeat();
  link.ToggleShuffle();
  link.ClearList();
  link.AddFile("/x.mp3");
  link.JumpToTime(1000);
  link.SetPlayerVolume();
}

TEST_F(MpdPlayerLinkTest, WithoutAServerEveryOperationGivesItsAbsentValue) {
  TMpdPlayerLink nowhere({Dir / "no.socket", 0, false}, nullptr, Options());
  ExpectAbsent(nowhere);
}

TEST_F(MpdPlayerLinkTest, TheLinkReconnectsWhenTheServerWentAwayAndCameBack) {
  Link.AddFile(File("a.mp3"));
  ASSERT_TRUE(Link.FindPlayer());
  Server.Stop();
  // The held connection is dead: writing to it must neither end the process (SIGPIPE) nor count as a player.
  ExpectAbsent(Link);
  ASSERT_TRUE(Server.Start());
  EXPECT_TRUE(Link.FindPlayer());
  Link.AddFile(File("b.mp3"));
  EXPECT_EQ(Link.ListLength(), 1);
}

TEST_F(MpdPlayerLinkTest, ASilentServerTimesOutAndCountsAsAbsent) {
  rMpdLinkOptions quick = Options();
  quick.TimeoutMs = 100;  // held to whole seconds: a sub-second wait would give up on a healthy server
  quick.HoldOffMs = 0;
  TMpdPlayerLink held({Server.Socket(), 0, false}, nullptr, quick);
  ASSERT_TRUE(held.FindPlayer());
  for (int i = 0; i < 20; ++i) {
    held.AddFile(File("a.mp3"));
  }
  EXPECT_EQ(held.ListLength(), 20);
  Server.Freeze();
  EXPECT_EQ(held.PlayState(), 2);   // a command on the held connection times out
  EXPECT_FALSE(held.FindPlayer());  // and so does a new connection
  TMpdPlayerLink fresh({Server.Socket(), 0, false}, nullptr, quick);
  EXPECT_EQ(fresh.ListLength(), 0);
  Server.Thaw();
  EXPECT_TRUE(held.FindPlayer());
  EXPECT_EQ(fresh.PlayState(), 0);
}

TEST_F(MpdPlayerLinkTest, AfterATimeoutThePlayerIsNotAskedAgainDuringTheHoldOff) {
  rMpdLinkOptions holding = Options();
  holding.TimeoutMs = 1000;
  holding.HoldOffMs = 60000;
  TMpdPlayerLink link({Server.Socket(), 0, false}, nullptr, holding);
  ASSERT_TRUE(link.FindPlayer());
  Server.Freeze();
  EXPECT_EQ(link.PlayState(), 2);
  Server.Thaw();
  EXPECT_FALSE(link.FindPlayer());  // the server answers again, but the link does not ask yet
  EXPECT_TRUE(Link.FindPlayer());   // another link does
}

TEST(MpdPasswordTest, APasswordInTheHostIsSent) {
  TTempDir dir;
  TMpdServer server(dir.Path(), "", "password \"secret@read,add,control,admin\"\ndefault_permissions \"\"\n");
  TMpdPlayerLink with({"secret@" + server.Socket(), 0, false});
  TMpdPlayerLink without({server.Socket(), 0, false});
  EXPECT_EQ(with.PlayState(), 0);
  EXPECT_EQ(without.PlayState(), 2);  // it answers, but tells nothing
  with.ToggleRepeat();
  EXPECT_TRUE(with.FindPlayer());
  without.ToggleRepeat();
  EXPECT_TRUE(without.FindPlayer());  // a refusal leaves the connection usable
}

TEST(MpdAddressTest, TheServerIsFoundAsMpcFindsIt) {
  const std::string priv = "/run/user/7/tunorra/mpd.socket";
  const struct {
    const char* Host;
    const char* Port;
    std::string WantHost;
    unsigned WantPort;
    bool Private;
  } cases[] = {
      {nullptr, nullptr, priv, 0, true},
      {"", "", priv, 0, true},
      {"/var/run/mpd/socket", nullptr, "/var/run/mpd/socket", 0, false},
      {"music.local", "6601", "music.local", 6601, false},
      {nullptr, "6601", "", 6601, false},
      {"pw@music.local", nullptr, "pw@music.local", 0, false},
      {"pw@/run/user/7/tunorra/mpd.socket", nullptr, "pw@/run/user/7/tunorra/mpd.socket", 0, true},
      {"/run/user/7/tunorra/mpd.socket", nullptr, priv, 0, true},
      {"@abstract", nullptr, "@abstract", 0, false},
  };
  for (const auto& c : cases) {
    const rMpdAddress a = ResolveMpdAddress(c.Host, c.Port, priv);
    EXPECT_EQ(a.Host, c.WantHost) << (c.Host ? c.Host : "(unset)");
    EXPECT_EQ(a.Port, c.WantPort) << (c.Host ? c.Host : "(unset)");
    EXPECT_EQ(a.IsPrivate, c.Private) << (c.Host ? c.Host : "(unset)");
  }
}

// A user's MPD where mpc looks for one is used; the private instance only when none of those places answers.
std::string File(const TTempDir& dir, const std::string& name) {
  MakeMp3(dir / name, 3);
  return dir / name;
}

TEST(MpdAddressTest, WithMpdHostUnsetTheFirstUsualPlaceThatAnswersIsTheUsersMpd) {
  TTempDir dir;
  std::filesystem::create_directories(dir / "run/mpd");
  TMpdServer server(dir.Path(), dir / "run/mpd/socket");
  const std::string priv = dir / "run/tunorra/mpd.socket";
  WriteFile(dir / "not-a-socket", "");
  const std::vector<rMpdPlace> usual = UsualMpdPlaces((dir / "run").c_str());
  ASSERT_EQ(usual.size(), 3u);
  EXPECT_EQ(usual[0].Host, dir / "run/mpd/socket");
  EXPECT_EQ(usual[1].Host, "/run/mpd/socket");
  EXPECT_EQ(usual[2].Host, "localhost");
  EXPECT_EQ(usual[2].Port, 6600u);
  EXPECT_EQ(UsualMpdPlaces("relative").size(), 2u);
  EXPECT_EQ(UsualMpdPlaces(nullptr).size(), 2u);

  rMpdAddress a = FindMpdAddress(nullptr, nullptr,
                                 {{dir / "absent.socket", 0}, {dir / "not-a-socket", 0}, {server.Socket(), 0}}, priv);
  EXPECT_EQ(a.Host, server.Socket());
  EXPECT_FALSE(a.IsPrivate);
  EXPECT_TRUE(a.Found);
  EXPECT_EQ(PlayerText(a), "Player : MPD At " + server.Socket());
  TMpdPlayerLink link(a);
  link.AddFile(File(dir, "a.mp3"));
  EXPECT_EQ(server.Query().Queue, Uris{dir / "a.mp3"});

  // MPD_HOST names the server: nothing else is looked for.
  a = FindMpdAddress((dir / "other.socket").c_str(), nullptr, {{server.Socket(), 0}}, priv);
  EXPECT_EQ(a.Host, dir / "other.socket");
  EXPECT_FALSE(a.Found);

  server.Stop();
  a = FindMpdAddress(nullptr, nullptr, {{server.Socket(), 0}}, priv);
  EXPECT_EQ(a.Host, priv);
  EXPECT_TRUE(a.IsPrivate);
  EXPECT_FALSE(a.Found);
  EXPECT_EQ(PlayerText(a), "Player : Tunorra's Own MPD");
  EXPECT_EQ(PlayerText({"pw@music.local", 6601, false, false}), "Player : MPD At music.local:6601");
}

}  // namespace
}  // namespace tunorra
