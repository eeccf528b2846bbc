#include <gtest/gtest.h>
#include <mpd/client.h>
#include <sys/time.h>

#include <ctime>
#include <filesystem>

#include "library/Scanner.h"
#include "platform/files/PosixFileSearch.h"
#include "platform/mpd/MpdInstance.h"
#include "platform/mpd/MpdPlayerLink.h"
#include "player/PlayByReference.h"
#include "support/MpdServer.h"
#include "support/PlayStandIns.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace tunorra {
namespace {

using test::LocalTime;
using test::MakeMp3;
using test::SetFileTime;
using test::TMpdServer;
using test::TRecordingStatus;
using test::TRecordingVolume;
using test::TTempDir;
using test::WriteFile;
using Texts = std::vector<std::string>;

constexpr int32_t kDefaultRunSettings = 0x0FFFF7FF;
constexpr int kFrameSlackMs = 60;

// Play by reference as the handset thread runs it, into a real MPD.
class MpdPlayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Music = new TTempDir;
    const std::string m = *Music / "music/";
    MakeMp3(m + "Artist - Song.mp3", 3);
    MakeMp3(m + "Other.mp3", 3);
    MakeMp3(m + "Long.mp3", 30);
    MakeMp3(m + "Best 01.mp3", 3);
    MakeMp3(m + "Best 02.mp3", 3);
    SetFileTime(m + "Best 01.mp3", LocalTime(2007));
    SetFileTime(m + "Best 02.mp3", LocalTime(2004));  // older, but second: track order decides
    for (const char* track : {"CD2/01 - Dusk.mp3", "CD1/02 - Noon.mp3", "CD1/01 - Dawn.mp3"}) {
      MakeMp3(m + "Double/" + track, 1);
    }
    WriteFile(m + "Double/cover.jpg", "jpg");
    WriteFile(m + "Party.m3u", "Other.mp3\nArtist - Song.mp3\n");
  }
  static void TearDownTestSuite() {
    delete Music;
    Music = nullptr;
  }

  void SetUp() override {
    const std::string m = M();
    List.AddEntry("Artist - Song.mp3", m, ekTrack)->Reference = 10001;
    List.AddEntry("Other.mp3", m, ekTrack)->Reference = 10002;
    List.AddEntry("Long.mp3", m, ekTrack)->Reference = 10003;
    List.AddEntry("Gone.mp3", m, ekTrack)->Reference = 10004;
    List.AddEntry("Best ", m, ekAlbum)->Reference = 10100;
    List.AddEntry("Party.m3u", m, ekPlaylist)->Reference = 10201;
    List.AddEntry("", m + "Double/", ekAlbum)->Reference = 10300;
    List.AddEntry("01 - Dusk.mp3", m + "Double/CD2/", ekTrack)->Reference = 10301;
    List.AddEntry("01 - Dawn.mp3", m + "Double/CD1/", ekTrack)->Reference = 10302;
    List.AddEntry("02 - Noon.mp3", m + "Double/CD1/", ekTrack)->Reference = 10303;
  }

  static std::string M() { return *Music / "music/"; }

  rPlayContext Context(TPlayerLink& player, TPlayerLauncher& launcher, TMonotonicClock& clock) {
    return {List,
            ScanIdle,
            Stop,
            [this] { return RunSettings; },
            [] { return 40; },
            "",
            Status,
            Mixer,
            player,
            launcher,
            clock,
            [this] { ++Fronts; },
            Files};
  }
  void Play(int32_t reference) {
    TNoLauncher none;
    PlayReference(Context(Link, none, SteadyClock()), reference);
  }

  static TTempDir* Music;
  TTempDir Dir;
  TMpdServer Server{Dir.Path()};
  TMpdPlayerLink Link{{Server.Socket(), 0, false}};
  TLists List;
  TPosixFileSearch Files{0};
  std::atomic<int32_t> ScanIdle{kFlagTrue};
  std::atomic<bool> Stop{false};
  int32_t RunSettings = kDefaultRunSettings;
  TRecordingStatus Status;
  TRecordingVolume Mixer;
  int Fronts = 0;
};

TTempDir* MpdPlayTest::Music = nullptr;

TEST_F(MpdPlayTest, ATrackIntoAStoppedPlayerReplacesTheQueueAndPlays) {
  Server.Command({"add", M() + "Other.mp3"});
  Server.Command({"add", M() + "Long.mp3"});
  Play(10001);
  const test::rMpdState s = Server.Query();
  EXPECT_EQ(s.Queue, Texts{M() + "Artist - Song.mp3"});
  EXPECT_EQ(s.State, MPD_STATE_PLAY);  // the play waited until MPD plays
  EXPECT_TRUE(Server.WaitForElapsed());
  EXPECT_EQ(Status.Texts(), Texts{"Play 10001 - Artist - Song"});
  EXPECT_EQ(Fronts, 1);
}

TEST_F(MpdPlayTest, ATrackIntoAPlayingPlayerIsAppendedAndPlaybackGoesOn) {
  Server.Command({"add", M() + "Long.mp3"});
  Server.Command({"play"});
  ASSERT_TRUE(Server.WaitForElapsed(200));
  Play(10001);
  const test::rMpdState s = Server.Query();
  EXPECT_EQ(s.Queue, (Texts{M() + "Long.mp3", M() + "Artist - Song.mp3"}));
  EXPECT_EQ(s.SongPos, 0);
  EXPECT_GE(s.ElapsedMs, 200u);  // not restarted
}

TEST_F(MpdPlayTest, APausedPlayerGetsTheFileAppendedAndStaysPaused) {
  Server.Command({"add", M() + "Long.mp3"});
  Server.Command({"play"});
  ASSERT_TRUE(Server.WaitForElapsed());
  Server.Command({"pause", "1"});
  Play(10002);
  const test::rMpdState s = Server.Query();
  EXPECT_EQ(s.Queue, (Texts{M() + "Long.mp3", M() + "Other.mp3"}));
  EXPECT_EQ(s.State, MPD_STATE_PAUSE);
}

TEST_F(MpdPlayTest, APlaylistIsLoadedAndPlayed) {
  Play(10201);
  const test::rMpdState s = Server.Query();
  EXPECT_EQ(s.Queue, (Texts{M() + "Other.mp3", M() + "Artist - Song.mp3"}));
  EXPECT_EQ(s.State, MPD_STATE_PLAY);
  EXPECT_EQ(Status.Texts(), Texts{"Play 10201 - Party"});
}

TEST_F(MpdPlayTest, AnAlbumIsQueuedInTrackOrderAndPlayed) {
  Server.Command({"add", M() + "Other.mp3"});
  Play(10100);
  const test::rMpdState s = Server.Query();
  EXPECT_EQ(s.Queue, (Texts{M() + "Best 01.mp3", M() + "Best 02.mp3"}));
  EXPECT_EQ(s.State, MPD_STATE_PLAY);
  EXPECT_EQ(s.SongPos, 0);
  EXPECT_EQ(Status.Texts(), (Texts{"Play 10100 - Best", "Play 10100 - Best"}));
}

// A scanned album of 17 numbered tracks, copied within one second (one time stamp), whose name holds a '?':
// one album, and every one of its tracks queued once, in the order of their names.
TEST_F(MpdPlayTest, AScannedAlbumOfSeventeenTracksWithOneTimeStampPlaysEveryTrackOnce) {
  const std::string a = Dir / "album/";
  MakeMp3(a + "source.mp3", 1);
  Texts expected;
  for (int i = 17; i >= 1; --i) {
    char name[64];
    std::snprintf(name, sizeof name, "Who? - Record - %02d.mp3", i);
    std::filesystem::copy_file(a + "source.mp3", a + name);
    expected.insert(expected.begin(), a + name);
  }
  std::filesystem::rename(a + "source.mp3", a + "Whom - Record - 01.mp3");  // the wildcard's reading would take it
  for (const auto& item : std::filesystem::directory_iterator(a)) {
    SetFileTime(item.path().string(), LocalTime(2012));
  }
  TPosixFileSearch search;
  TRecordingStatus scanStatus;
  struct : TScanHandOver {
    void SetSaveAndOutputEnabled(bool) override {}
    void SetScanCaption(const std::string&) override {}
    void FillGrid() override {}
  } window;
  std::atomic<int32_t> idle{0};
  TScanner({List, search, scanStatus, window, Stop, idle}).Execute(a);
  int32_t album = 0;
  int albums = 0;
  for (bool ok = List.GotoFirst(); ok; ok = List.GotoNext()) {
    if (List.GetCurrent()->Kind == ekAlbum && List.GetCurrent()->Path == a) {
      EXPECT_EQ(List.GetCurrent()->Name, "Who? - Record - ");
      album = List.GetCurrent()->Reference;
      ++albums;
    }
  }
  ASSERT_EQ(albums, 1);

  Play(album);
  const test::rMpdState s = Server.Query();
  EXPECT_EQ(s.Queue, expected);
  EXPECT_EQ(s.State, MPD_STATE_PLAY);
  EXPECT_EQ(Status.Texts(), Texts(17, "Play " + std::to_string(album) + " - Who? - Record"));
}

TEST_F(MpdPlayTest, AMissingFileLeavesThePlayerAlone) {
  Server.Command({"add", M() + "Other.mp3"});
  Play(10004);
  const test::rMpdState s = Server.Query();
  EXPECT_EQ(s.Queue, Texts{M() + "Other.mp3"});
  EXPECT_EQ(s.State, MPD_STATE_STOP);
  EXPECT_EQ(Status.Texts(), Texts{"Error 10004 - Gone"});
}

TEST_F(MpdPlayTest, AnInvalidReferenceMovesThePositionOn300Ms) {
  Server.Command({"add", M() + "Long.mp3"});
  Server.Command({"play"});
  ASSERT_TRUE(Server.WaitForElapsed());
  Server.Command({"seekcur", "5"});
  Server.Command({"pause", "1"});  // the position holds still, so the move alone is seen
  const int before = static_cast<int>(Server.Query().ElapsedMs);

  Play(12345);
  EXPECT_NEAR(static_cast<int>(Server.Query().ElapsedMs), before + 300, kFrameSlackMs);
  Play(12300);
  EXPECT_NEAR(static_cast<int>(Server.Query().ElapsedMs), before + 600, kFrameSlackMs);
  EXPECT_EQ(Status.Texts(), (Texts{"Invalid Track Reference - 12345", "Invalid Album Reference - 12300"}));
  EXPECT_EQ(Server.Query().QueueLength, 1u);
}

// An album of disc folders is queued disc by disc, of the library's tracks only (not the folder's cover), and shown
// by its folder's name.
TEST_F(MpdPlayTest, AFolderAlbumOfTwoDiscsIsQueuedDiscByDisc) {
  Play(10300);
  const test::rMpdState s = Server.Query();
  EXPECT_EQ(s.Queue, (Texts{M() + "Double/CD1/01 - Dawn.mp3", M() + "Double/CD1/02 - Noon.mp3",
                            M() + "Double/CD2/01 - Dusk.mp3"}));
  EXPECT_EQ(s.State, MPD_STATE_PLAY);
  EXPECT_EQ(Status.Texts(), (Texts(3, "Play 10300 - Double")));
}

TEST_F(MpdPlayTest, TracksOnlyAndARunningScanPlayNothing) {
  RunSettings = kDefaultRunSettings | (1 << kTracksOnlyBit);
  Play(10100);
  Play(10201);
  Play(10002);  // a track still plays
  ScanIdle = 0;
  Play(10001);
  EXPECT_EQ(Status.Texts(), (Texts{"Invalid Album Reference - 10100", "Invalid Track Reference - 10201",
                                   "Play 10002 - Other", "Invalid Track Reference - 10001"}));
  EXPECT_EQ(Server.Query().Queue, Texts{M() + "Other.mp3"});
}

// MPD's add answers once the song is queued and its play once it plays: a play pauses for nothing, so the handset
// thread is free for the next key as soon as MPD has answered.
TEST_F(MpdPlayTest, AnAlbumIsHandedOverWithoutAPauseAlsoAfterTheStopRequest) {
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stop requested" : "no stop request");
    Server.Command({"clear"});
    Stop = stop;
    test::TManualClock clock;
    TNoLauncher none;
    PlayReference(Context(Link, none, clock), 10100);
    EXPECT_EQ(Server.Query().Queue, (Texts{M() + "Best 01.mp3", M() + "Best 02.mp3"}));
    EXPECT_EQ(clock.Pauses, std::vector<int32_t>{});
  }
}

TEST_F(MpdPlayTest, WithoutAnMpdTunorraLaunchesItsOwnPreparesItAndPlays) {
  Server.Stop();
  rMpdInstanceOptions o;
  o.Folder = Dir / "run/tunorra";
  o.StateFile = Dir / "data/mpd.state";
  o.OutputType = "null";
  TMpdInstance instance(o);
  TMpdPlayerLink link({instance.SocketPath(), 0, true}, &instance);

  PlayReference(Context(link, instance, SteadyClock()), 10001);

  const test::rMpdState s = test::QueryMpd(instance.SocketPath());
  EXPECT_EQ(s.Queue, Texts{M() + "Artist - Song.mp3"});
  EXPECT_EQ(s.State, MPD_STATE_PLAY);
  EXPECT_EQ(s.Volume, 90);
  EXPECT_EQ(Mixer.Sets, std::vector<int32_t>{40});  // the remembered master volume, set at the launch
  EXPECT_EQ(Fronts, 2);
  const pid_t pid = instance.Child();
  ASSERT_GT(pid, 0);

  // The next play finds it running: no second launch.
  PlayReference(Context(link, instance, SteadyClock()), 10002);
  EXPECT_EQ(instance.Child(), pid);
  EXPECT_EQ(test::QueryMpd(instance.SocketPath()).QueueLength, 2u);

  link.ClosePlayer();
  EXPECT_FALSE(test::ProcessAlive(pid));
}

TEST_F(MpdPlayTest, WhenTheLaunchFailsThePlayWaitsNotAndSaysThePlayerDoesNotAnswer) {
  Server.Stop();
  rMpdInstanceOptions o;
  o.Folder = Dir / "run/tunorra";
  o.StateFile = Dir / "data/mpd.state";
  o.Binary = Dir / "no/mpd";
  TMpdInstance instance(o);
  TMpdPlayerLink link({instance.SocketPath(), 0, true}, &instance);
  test::TManualClock clock;

  PlayReference(Context(link, instance, clock), 10001);

  EXPECT_EQ(clock.Total(), 0);
  EXPECT_EQ(Status.Texts(), Texts{"Player Not Answering"});
  EXPECT_TRUE(Mixer.Sets.empty());
  EXPECT_FALSE(test::QueryMpd(instance.SocketPath()).Answered);
}

// A play that does not sound is no success: MPD's own error is shown, and MPD is not left paused on it.
TEST_F(MpdPlayTest, APlayIntoAnMpdWhoseOnlyOutputFailsShowsMpdsErrorAndLeavesItStopped) {
  TTempDir dir;
  TMpdServer broken(dir.Path(), "",
                    "audio_output {\n  type \"alsa\"\n  name \"Missing\"\n  device \"hw:CARD=NoSuchCard\"\n}\n");
  TMpdPlayerLink link({broken.Socket(), 0, false});
  TNoLauncher none;
  test::TManualClock clock;
  PlayReference(Context(link, none, clock), 10001);
  const Texts texts = Status.Texts();
  ASSERT_EQ(texts.size(), 2u) << ::testing::PrintToString(texts);
  EXPECT_EQ(texts[0], "Play 10001 - Artist - Song");
  EXPECT_EQ(texts[1].rfind("Player Error : Failed to open \"Missing\" (alsa)", 0), 0u) << texts[1];
  EXPECT_EQ(broken.Query().State, MPD_STATE_STOP);

  // The next play begins afresh (clears, adds, starts) and fails the same way, rather than being queued behind.
  Status.Clear();
  PlayReference(Context(link, none, clock), 10002);
  EXPECT_EQ(broken.Query().Queue, Texts{M() + "Other.mp3"});
  ASSERT_EQ(Status.Texts().size(), 2u);
  EXPECT_EQ(Status.Texts()[1].rfind("Player Error : ", 0), 0u);
}

TEST_F(MpdPlayTest, AnMpdThatWantsAPasswordSaysSoAndTheRightOnePlays) {
  TTempDir dir;
  TMpdServer locked(dir.Path(), "", "password \"secret@read,add,control,admin\"\ndefault_permissions \"read\"\n");
  const struct {
    std::string Host;
    Texts Want;
  } cases[] = {
      {locked.Socket(), {"Play 10001 - Artist - Song", kMpdPasswordText}},  // none given: adds refused
      {"wrong@" + locked.Socket(), {kMpdPasswordText}},                     // refused at connect
      {"secret@" + locked.Socket(), {"Play 10001 - Artist - Song"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Host);
    Status.Clear();
    TMpdPlayerLink link({c.Host, 0, false});
    TNoLauncher none;
    test::TManualClock clock;
    PlayReference(Context(link, none, clock), 10001);
    EXPECT_EQ(Status.Texts(), c.Want);
  }
  EXPECT_EQ(locked.Query().Queue, Texts{M() + "Artist - Song.mp3"});
  EXPECT_EQ(locked.Query().State, MPD_STATE_PLAY);
}

TEST_F(MpdPlayTest, AKilledMpdOfTheUsersIsNamedAsNotAnsweringNeverAsAPlay) {
  Server.Stop();
  test::TManualClock clock;
  TNoLauncher none;
  PlayReference(Context(Link, none, clock), 10001);
  EXPECT_EQ(Status.Texts(), Texts{"Player Not Answering"});
  EXPECT_EQ(clock.Total(), 0);
}

}  // namespace
}  // namespace tunorra
