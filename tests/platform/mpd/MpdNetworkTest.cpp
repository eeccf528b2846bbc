#include <gtest/gtest.h>
#include <mpd/client.h>
#include <sys/time.h>

#include <ctime>
#include <filesystem>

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

using test::LocalTime;
using test::MakeMp3;
using test::SetFileTime;
using test::TManualClock;
using test::TMpdServer;
using test::TRecordingStatus;
using test::TRecordingVolume;
using test::TTempDir;
using test::WriteFile;
using Texts = std::vector<std::string>;

TEST(MpdRelativeUriTest, AFileGoesAsItsPathBelowTheFolderComparedComponentByComponent) {
  struct rCase {
    const char* Folder;
    const char* File;
    const char* Uri;  // null: not below the folder
  };
  const rCase cases[] = {
      {"/music", "/music/a.mp3", "a.mp3"},
      {"/music/", "/music/Albums/Best 01.mp3", "Albums/Best 01.mp3"},
      {"/mnt//nas/./music", "/mnt/nas/music//x/./y.mp3", "x/y.mp3"},
      {"/music", "/music/x/../y.mp3", "y.mp3"},
      {"/music/sub/..", "/music/y.mp3", "y.mp3"},
      {"/", "/home/u/a.mp3", "home/u/a.mp3"},
      {"/music", "/music2/a.mp3", nullptr},         // a longer name is another folder
      {"/music", "/mus/a.mp3", nullptr},            // and so is a shorter one
      {"/music", "/music/../etc/passwd", nullptr},  // ".." climbs out
      {"/music", "/music/a/../../b.mp3", nullptr},
      {"/music", "/music", nullptr},  // the folder itself is no file of it
      {"/music", "/music/.", nullptr},
      {"/music", "/other/music/a.mp3", nullptr},
      {"music", "/music/a.mp3", nullptr},  // neither may be relative
      {"/music", "music/a.mp3", nullptr},
      {"", "/music/a.mp3", nullptr},
  };
  for (const rCase& c : cases) {
    std::string uri = "untouched";
    EXPECT_EQ(MpdRelativeUri(c.Folder, c.File, uri), c.Uri != nullptr) << c.Folder << " " << c.File;
    EXPECT_EQ(uri, c.Uri != nullptr ? c.Uri : "untouched") << c.Folder << " " << c.File;
  }
}

// An MPD as on another machine: it listens on 127.0.0.1 and plays from a music directory of its own, which this
// machine sees at the same folder (as over a network share). The same server also listens on a unix socket.
class MpdNetworkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Files = new TTempDir;
    const std::string m = *Files / "music/";
    MakeMp3(m + "Artist - Song.mp3", 3);
    MakeMp3(m + "Albums/Best 01.mp3", 3);
    MakeMp3(m + "Albums/Best 02.mp3", 3);
    SetFileTime(m + "Albums/Best 01.mp3", LocalTime(2007));
    SetFileTime(m + "Albums/Best 02.mp3", LocalTime(2004));  // older, but second: track order decides
    WriteFile(m + "Lists/Party.m3u", "../Artist - Song.mp3\n../Albums/Best 01.mp3\n");
    MakeMp3(*Files / "outside/Stray.mp3", 3);
    MakeMp3(*Files / "music2/Near.mp3", 3);  // beside the music folder, its name beginning with the folder's
    MakeMp3(m + "odd/a\nclear\nb.mp3", 3);
    MakeMp3(m + "odd/Quote \"q\" back\\slash \xC3\x9C.mp3", 3);
  }
  static void TearDownTestSuite() {
    delete Files;
    Files = nullptr;
  }
  static std::string M() { return *Files / "music/"; }
  static std::string Stray() { return *Files / "outside/Stray.mp3"; }

  void SetUp() override {
    List.AddEntry("Artist - Song.mp3", M(), ekTrack)->Reference = 10001;
    List.AddEntry("Stray.mp3", *Files / "outside/", ekTrack)->Reference = 10002;
    List.AddEntry("Best ", M() + "Albums/", ekAlbum)->Reference = 10100;
    List.AddEntry("Party.m3u", M() + "Lists/", ekPlaylist)->Reference = 10201;
  }

  rMpdLinkOptions Options(const std::string& folder) {
    return {
        .TimeoutMs = 2000, .HoldOffMs = 5000, .FadeMs = 200, .VolumeStep = 2, .MusicFolder = folder, .Status = &Status};
  }
  void Play(TPlayerLink& link, int32_t reference, TMonotonicClock& clock = SteadyClock()) {
    TNoLauncher none;
    TPosixFileSearch search(0);
    PlayReference({List, ScanIdle, Stop, [] { return 0x0FFFF7FF; }, [] { return 40; }, "", Status, Mixer, link, none,
                   clock, nullptr, search},
                  reference);
  }

  static TTempDir* Files;
  TTempDir Dir;
  TMpdServer Server{Dir.Path(), test::rMpdNetworkOptions{M()}};
  rMpdAddress Tcp{"127.0.0.1", Server.Port(), false};
  TMpdPlayerLink Link{Tcp, nullptr, Options(M())};
  TLists List;
  std::atomic<int32_t> ScanIdle{kFlagTrue};
  std::atomic<bool> Stop{false};
  TRecordingStatus Status;
  TRecordingVolume Mixer;
};

TTempDir* MpdNetworkTest::Files = nullptr;

TEST_F(MpdNetworkTest, ATrackAndThenAnAlbumOfTheMusicFolderPlayOverTcp) {
  Play(Link, 10001);
  ASSERT_TRUE(Link.OverNetwork());
  test::rMpdState s = Server.Query();
  EXPECT_EQ(s.Queue, Texts{"Artist - Song.mp3"}) << Server.Log();
  EXPECT_EQ(s.State, MPD_STATE_PLAY);

  Play(Link, 10100);
  s = Server.Query();
  EXPECT_EQ(s.Queue, (Texts{"Artist - Song.mp3", "Albums/Best 01.mp3", "Albums/Best 02.mp3"}));
  EXPECT_EQ(s.State, MPD_STATE_PLAY);
  EXPECT_EQ(Status.Texts(), (Texts{"Play 10001 - Artist - Song", "Play 10100 - Best", "Play 10100 - Best"}));
  EXPECT_EQ(Link.AddsAccepted(), 3);
  EXPECT_EQ(Link.AddsRefused(), 0);
}

TEST_F(MpdNetworkTest, QuotesBackslashesAndLettersBeyondAsciiGoAsTheyAre) {
  Link.AddFile(M() + "odd/Quote \"q\" back\\slash \xC3\x9C.mp3");
  EXPECT_EQ(Server.Query().Queue, Texts{"odd/Quote \"q\" back\\slash \xC3\x9C.mp3"}) << Server.Log();
}

TEST_F(MpdNetworkTest, APlaylistOfTheMusicFolderIsLoadedOverTcpWithItsEntriesRelativeToIt) {
  Play(Link, 10201);
  const test::rMpdState s = Server.Query();
  EXPECT_EQ(s.Queue, (Texts{"Artist - Song.mp3", "Albums/Best 01.mp3"})) << Server.Log();
  EXPECT_EQ(s.State, MPD_STATE_PLAY);
}

TEST_F(MpdNetworkTest, AFileOutsideTheMusicFolderIsNotSentAndTheStatusLineSaysSo) {
  Server.Command({"add", "Artist - Song.mp3"});
  Server.Command({"play"});  // so that the play appends rather than clearing the queue first
  TManualClock clock;
  Play(Link, 10002, clock);
  // The play offers the file again and again: told once, and nothing reached the server.
  EXPECT_EQ(Status.Texts(), (Texts{"Play 10002 - Stray", "Not In MPD Music Folder - " + Stray()}));
  EXPECT_EQ(Status.Posts()[1].Duration, kPlayStatusTicks);
  EXPECT_EQ(Server.Query().Queue, Texts{"Artist - Song.mp3"});
  EXPECT_EQ(Link.AddsAccepted(), 0);
  EXPECT_EQ(Link.LastRefused(), Stray());
  EXPECT_NE(Link.LastRefusalReason().find("not in \"MPD Music Folder\" (" + M() + ")"), std::string::npos)
      << Link.LastRefusalReason();

  // A folder beside the music folder whose name begins with the music folder's is no part of it.
  Link.AddFile(*Files / "music2/Near.mp3");
  EXPECT_EQ(Status.Texts().back(), "Not In MPD Music Folder - " + *Files / "music2/Near.mp3");
  EXPECT_EQ(Server.Query().Queue, Texts{"Artist - Song.mp3"});
}

TEST_F(MpdNetworkTest, WithoutTheSettingATcpServerIsSentNothingAndTheStatusLineNamesTheSetting) {
  TMpdPlayerLink link(Tcp, nullptr, Options(""));
  link.AddFile(M() + "Artist - Song.mp3");
  EXPECT_EQ(Status.Texts(), Texts{"Set \"MPD Music Folder\" To The Music Folder Of The MPD At 127.0.0.1:" +
                                  std::to_string(Server.Port())});
  EXPECT_EQ(Server.Query().QueueLength, 0u);

  TMpdPlayerLink relative(Tcp, nullptr, Options("music"));
  relative.AddFile(M() + "Artist - Song.mp3");
  EXPECT_EQ(Status.Texts().back(), "\"MPD Music Folder\" Is Not An Absolute Folder - music");
  EXPECT_EQ(Server.Query().QueueLength, 0u);
}

TEST(MpdNetworkPasswordTest, TheStatusLineNamesTheServerWithoutItsPassword) {
  TTempDir dir;
  MakeMp3(dir / "music/a.mp3", 3);
  TMpdServer server(dir.Path(), test::rMpdNetworkOptions{dir / "music",
                                                         "password \"secret@read,add,control,admin\"\n"
                                                         "default_permissions \"read,control\"\n"});
  TRecordingStatus status;
  TMpdPlayerLink link({"secret@127.0.0.1", server.Port(), false}, nullptr, {.MusicFolder = "", .Status = &status});
  link.AddFile(dir / "music/a.mp3");
  ASSERT_TRUE(link.OverNetwork());
  EXPECT_EQ(status.Texts(), Texts{"Set \"MPD Music Folder\" To The Music Folder Of The MPD At 127.0.0.1:" +
                                  std::to_string(server.Port())});
  EXPECT_EQ(link.LastRefusalReason().find("secret"), std::string::npos) << link.LastRefusalReason();
}

TEST_F(MpdNetworkTest, OverTheUnixSocketFilesStillGoAsAbsolutePathsWhereverTheyLie) {
  TMpdPlayerLink local({Server.Socket(), 0, false}, nullptr, Options(M()));
  local.AddFile(Stray());
  EXPECT_FALSE(local.OverNetwork());
  EXPECT_EQ(Server.Query().Queue, Texts{Stray()});
  EXPECT_EQ(local.AddsAccepted(), 1);
  EXPECT_TRUE(Status.Texts().empty());
}

TEST_F(MpdNetworkTest, ALineBreakInAFileNameNeverReachesTheServer) {
  // Sent as it is, the name's second line would run as a command of its own and empty the queue.
  const std::string odd = M() + "odd/a\nclear\nb.mp3";
  Server.Command({"add", "Artist - Song.mp3"});
  TMpdPlayerLink local({Server.Socket(), 0, false}, nullptr, Options(M()));
  for (TMpdPlayerLink* link : {&local, &Link}) {
    link->AddFile(odd);
    EXPECT_EQ(Server.Query().Queue, Texts{"Artist - Song.mp3"});
    EXPECT_EQ(link->AddsRefused(), 1);
    EXPECT_EQ(link->LastRefusalReason(),
              M() + "odd/a?clear?b.mp3: a file name with a line break cannot be sent to MPD");
  }
  EXPECT_EQ(Status.Texts(), Texts(2, "Line Break In File Name - " + M() + "odd/a?clear?b.mp3"));
}

TEST_F(MpdNetworkTest, AFileTheServersDatabaseDoesNotHoldYetIsRefusedByItWithAHint) {
  const std::string fresh = M() + "Fresh.mp3";
  MakeMp3(fresh, 3);
  Link.AddFile(fresh);
  std::filesystem::remove(fresh);
  EXPECT_EQ(Link.AddsRefused(), 1);
  EXPECT_NE(Link.LastRefusalReason().find("update that (mpc update)"), std::string::npos) << Link.LastRefusalReason();
  EXPECT_EQ(Server.Query().QueueLength, 0u);
}

}  // namespace
}  // namespace tunorra
