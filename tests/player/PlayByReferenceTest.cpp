#include "player/PlayByReference.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "library/Scanner.h"
#include "platform/files/PosixFileSearch.h"
#include "support/PlayStandIns.h"
#include "support/TempDir.h"

namespace tunorra {
namespace {

using test::LocalTime;
using test::SetFileTime;
using test::TFakeLauncher;
using test::TManualClock;
using test::TModelPlayer;
using test::TRecordingStatus;
using test::TRecordingVolume;
using test::TTempDir;
using test::WriteFile;
using Messages = std::vector<std::string>;

constexpr int32_t kDefaultRunSettings = 0x0FFFF7FF;

class PlayByReferenceTest : public ::testing::Test {
 protected:
  rPlayContext Context() {
    return {List,
            ScanIdle,
            Stop,
            [this] { return RunSettings; },
            [this] { return MasterVolume; },
            WinampIni,
            Status,
            Mixer,
            Player,
            Launcher,
            Clock,
            [this] { ++Fronts; },
            Files};
  }
  void Play(int32_t reference) { PlayReference(Context(), reference); }

  Block* Add(const std::string& name, const std::string& path, TEntryKind kind, int32_t reference) {
    Block* b = List.AddEntry(name, path, kind);
    b->Reference = reference;
    return b;
  }
  // A track entry whose file exists.
  std::string AddTrack(const std::string& name, int32_t reference) {
    WriteFile(Dir / ("music/" + name), "mp3");
    Add(name, Dir / "music/", ekTrack, reference);
    return Dir / ("music/" + name);
  }
  // A track entry of `folder` (a path ending in '/') whose file exists, written at `when`.
  std::string AddTrackIn(const std::string& folder, const std::string& name, int32_t reference, std::time_t when) {
    WriteFile(folder + name, "mp3");
    SetFileTime(folder + name, when);
    Add(name, folder, ekTrack, reference);
    return folder + name;
  }

  TTempDir Dir;
  TLists List;
  TPosixFileSearch Files{0};
  std::atomic<int32_t> ScanIdle{kFlagTrue};
  std::atomic<bool> Stop{false};
  int32_t RunSettings = kDefaultRunSettings;
  int32_t MasterVolume = 50;
  std::string WinampIni;
  TRecordingStatus Status;
  TRecordingVolume Mixer;
  TManualClock Clock;
  TModelPlayer Player{Clock};
  TFakeLauncher Launcher{Player};
  int Fronts = 0;
};

TEST_F(PlayByReferenceTest, TrackIntoAStoppedPlayerClearsItsListAddsTheFileAndStarts) {
  const std::string file = AddTrack("Artist - Song.mp3", 10001);
  Player.List = {"/old/one.mp3", "/old/two.mp3"};

  Play(10001);

  EXPECT_EQ(Player.Sent, (Messages{"PlayState", "ClearList", "ListLength", "ListLength", "AddFile " + file,
                                   "ListLength", "PlayState", "Play", "GetOutputTime", "GetOutputTime"}));
  EXPECT_EQ(Clock.Pauses, (std::vector<int32_t>{10, 100}));
  EXPECT_EQ(Player.List, Messages{file});
  EXPECT_EQ(Player.Answer, 1);
  EXPECT_EQ(Status.Posts(), (std::vector<test::rStatusPost>{{0, "Play 10001 - Artist - Song", 30}}));
  EXPECT_EQ(Status.Widths(), std::vector<int32_t>{340});
  EXPECT_EQ(Launcher.Launches, 0);
  EXPECT_TRUE(Mixer.Sets.empty());
  EXPECT_EQ(Fronts, 1);
}

TEST_F(PlayByReferenceTest, TrackIntoAPlayingOrPausedPlayerIsAppendedWithoutARestart) {
  // The raw play-state answers: 1 playing, 3 paused (read as 2), and others that read neither as stopped.
  for (int32_t answer : {1, 3, 2, 5}) {
    Player.Sent.clear();
    Player.List = {"/old/one.mp3"};
    Player.Answer = answer;
    const std::string file = AddTrack("Song " + std::to_string(answer) + ".mp3", 10001 + answer);

    Play(10001 + answer);

    EXPECT_EQ(Player.Sent, (Messages{"PlayState", "ListLength", "AddFile " + file, "ListLength", "PlayState"}))
        << answer;
    EXPECT_EQ(Player.List, (Messages{"/old/one.mp3", file})) << answer;
    EXPECT_EQ(Player.Answer, answer);
  }
}

TEST_F(PlayByReferenceTest, StoppedAnswersMinus2AndMinus4ClearAndStartAsStoppedDoes) {
  for (int32_t answer : {-2, -4}) {
    Player.Sent.clear();
    Player.List = {"/old/one.mp3"};
    Player.Answer = answer;
    const std::string file = AddTrack("Song" + std::to_string(-answer) + ".mp3", 10000 - answer);
    Play(10000 - answer);
    EXPECT_EQ(Player.Count("ClearList"), 1) << answer;
    EXPECT_EQ(Player.Count("Play"), 1) << answer;
    EXPECT_EQ(Player.List, Messages{file}) << answer;
  }
}

TEST_F(PlayByReferenceTest, APlaylistThatAddsNothingIsSent51TimesOverAbout5Seconds) {
  WriteFile(Dir / "music/Party.m3u", "nothing.mp3\n");
  Add("Party.m3u", Dir / "music/", ekPlaylist, 10002);
  Player.AddsNothing = true;
  Player.Answer = 1;  // playing: no clearing, no start, so only the adding is timed

  Play(10002);

  EXPECT_EQ(Player.Count("AddFile " + Dir / "music/Party.m3u"), 51);
  EXPECT_EQ(Clock.Pauses.size(), 51u);
  EXPECT_EQ(Clock.Pauses.front(), 10);
  EXPECT_EQ(Clock.Count(100), 50);
  EXPECT_EQ(Clock.Total(), 5010);
  // The playlist is shown like a track: no extension, no playlist mark.
  EXPECT_EQ(Status.Texts(), Messages{"Play 10002 - Party"});
}

TEST_F(PlayByReferenceTest, NoPlayerAndARefusedLaunchSendNothingWaitNotAndSaySo) {
  const std::string file = AddTrack("Song.mp3", 10001);
  Player.GoAway();

  Play(10001);

  EXPECT_EQ(Launcher.Launches, 1);
  EXPECT_TRUE(Player.Sent.empty());
  EXPECT_EQ(Clock.Total(), 0);                                  // no waits for a player that is not there
  EXPECT_EQ(Status.Texts(), Messages{"Player Not Answering"});  // never "Play N": nothing plays
  EXPECT_TRUE(Mixer.Sets.empty());                              // the volume is set only after a launch that worked
  EXPECT_EQ(Fronts, 1);
}

TEST_F(PlayByReferenceTest, ALaunchedPlayerIsPreparedBeforeTheFileIsHandedOver) {
  const struct {
    const char* Ini;
    Messages Toggles;
  } cases[] = {
      {"", {}},
      {"[Winamp]\nrepeat=1\nshuffle=0\n", {"ToggleRepeat"}},
      {"[Winamp]\nrepeat=0\nshuffle=1\n", {"ToggleShuffle"}},
      {"[Winamp]\nrepeat=2\nshuffle=-1\n", {"ToggleRepeat", "ToggleShuffle"}},
  };
  int32_t reference = 10001;
  for (const auto& c : cases) {
    Player.GoAway();
    Player.Sent.clear();
    Player.List = {"/stale.mp3"};
    Player.Answer = 0;
    Clock.Pauses.clear();
    Mixer.Sets.clear();
    Fronts = 0;
    Launcher.Succeeds = true;
    Launcher.UpAfterMs = 100;
    WinampIni = "";
    if (*c.Ini != '\0') {
      WinampIni = Dir / "Winamp.ini";
      WriteFile(WinampIni, c.Ini);
    }
    MasterVolume = 37;
    const std::string file = AddTrack("Song" + std::to_string(reference) + ".mp3", reference);

    Play(reference++);

    Messages expected = {"ClearList", "SetPlayerVolume"};
    expected.insert(expected.end(), c.Toggles.begin(), c.Toggles.end());
    for (const char* m : {"PlayState", "ClearList", "ListLength", "ListLength"}) {
      expected.push_back(m);
    }
    for (const std::string& m : {"AddFile " + file, std::string("ListLength"), std::string("PlayState"),
                                 std::string("Play"), std::string("GetOutputTime"), std::string("GetOutputTime")}) {
      expected.push_back(m);
    }
    EXPECT_EQ(Player.Sent, expected) << c.Ini;
    // Four pauses of 25 ms until the player answered, then the play's own.
    EXPECT_EQ(Clock.Pauses, (std::vector<int32_t>{25, 25, 25, 25, 10, 100})) << c.Ini;
    EXPECT_EQ(Mixer.Sets, std::vector<int32_t>{37});
    EXPECT_EQ(Fronts, 2);  // once at the launch, once at the end of the play
    EXPECT_EQ(Player.List, Messages{file});
  }
}

TEST_F(PlayByReferenceTest, APlayerThatDoesNotComeUpIsWaitedFor6000MsAndSentNothing) {
  AddTrack("Song.mp3", 10001);
  Player.GoAway();
  Launcher.Succeeds = true;  // started, but it never answers
  WinampIni = Dir / "Winamp.ini";
  WriteFile(WinampIni, "[Winamp]\nrepeat=1\nshuffle=1\n");

  Play(10001);

  EXPECT_EQ(Clock.Count(25), 240);  // 6000 ms
  EXPECT_TRUE(Player.Sent.empty());
  EXPECT_EQ(Mixer.Sets, std::vector<int32_t>{50});
  EXPECT_EQ(Clock.Total(), 6000);  // the launch wait only: nothing is offered to a player that never came
  EXPECT_EQ(Status.Texts(), Messages{"Player Not Answering"});
}

TEST_F(PlayByReferenceTest, TheStopRequestEndsEveryWaitOfThePlayButNotTheLaunchWait) {
  const std::string file = AddTrack("Song.mp3", 10001);
  Player.GoAway();
  Player.AddsNothing = true;
  Launcher.Succeeds = true;
  Launcher.UpAfterMs = 50;
  Stop = true;

  Play(10001);

  EXPECT_EQ(Player.Sent, (Messages{"ClearList", "SetPlayerVolume", "PlayState", "ClearList", "ListLength",
                                   "AddFile " + file, "PlayState", "Play"}));
  EXPECT_EQ(Clock.Pauses, (std::vector<int32_t>{25, 25, 10}));
  EXPECT_EQ(Status.Texts(), Messages{"Play 10001 - Song"});
}

// A play into a stopped player waits to hear that it sounds, in short looks, until the wait runs out; a command
// waiting behind the play ends that wait at once, since it acts on the player anyway.
TEST_F(PlayByReferenceTest, TheWaitToHearThePlayerSoundEndsWhenACommandWaitsBehindThePlay) {
  const std::string file = AddTrack("Song.mp3", 10001);
  Player.Batches = true;
  Player.Opening = true;
  for (const bool waiting : {false, true}) {
    SCOPED_TRACE(waiting ? "a command waits" : "nothing waits");
    Player.Stop();
    Clock.Pauses.clear();
    rPlayContext context = Context();
    context.CommandWaiting = [waiting] { return waiting; };

    PlayReference(context, 10001);

    EXPECT_EQ(Player.Answer, 1);  // left playing, not stopped as a player that does not sound is
    EXPECT_EQ(Status.Texts().back(), "Play 10001 - Song");
    // The wait for playback to begin (its position's first move), then the looks at whether it sounds.
    EXPECT_EQ(Clock.Count(100), 1);
    EXPECT_EQ(Clock.Count(2), waiting ? 0 : 2500);
    EXPECT_EQ(Clock.Total(), 100 + (waiting ? 0 : 5000));
  }
}

TEST_F(PlayByReferenceTest, AfterAStopRequestEachRemainingFileOfAnAlbumIsStillHandedOverOnce) {
  for (const char* name : {"Best 1.mp3", "Best 2.mp3", "Best 3.mp3"}) {
    WriteFile(Dir / (std::string("music/") + name), "mp3");
  }
  SetFileTime(Dir / "music/Best 1.mp3", LocalTime(2005, 1, 1, 10, 0, 0));
  SetFileTime(Dir / "music/Best 2.mp3", LocalTime(2005, 1, 1, 11, 0, 0));
  SetFileTime(Dir / "music/Best 3.mp3", LocalTime(2005, 1, 1, 12, 0, 0));
  Add("Best ", Dir / "music/", ekAlbum, 10100);
  Player.Answer = 1;
  Player.AddsNothing = true;
  Stop = true;

  Play(10100);

  EXPECT_EQ(Player.Count("AddFile " + Dir / "music/Best 1.mp3"), 1);
  EXPECT_EQ(Player.Count("AddFile " + Dir / "music/Best 2.mp3"), 1);
  EXPECT_EQ(Player.Count("AddFile " + Dir / "music/Best 3.mp3"), 1);
  EXPECT_EQ(Clock.Pauses, (std::vector<int32_t>{10, 10, 10}));
  EXPECT_EQ(Status.Texts(), (Messages{"Play 10100 - Best", "Play 10100 - Best", "Play 10100 - Best"}));
}

TEST_F(PlayByReferenceTest, AnInvalidReferenceMovesThePositionOn300MsAndSaysWhichKind) {
  AddTrack("Song.mp3", 10001);
  const struct {
    int32_t Reference;
    const char* Text;
  } cases[] = {
      {10002, "Invalid Track Reference - 10002"}, {12300, "Invalid Album Reference - 12300"},
      {99999, "Invalid Track Reference - 99999"}, {-150, "Invalid Track Reference - -150"},
      {0, "Invalid Album Reference - 0"},  // every entry has a reference: 0 finds none
  };
  for (const auto& c : cases) {
    Player.Sent.clear();
    Status.Clear();
    Player.PlayingAt(1234);
    Clock.Now += 10;  // the position moves while playing

    Play(c.Reference);

    EXPECT_EQ(Player.Sent, (Messages{"GetOutputTime", "JumpToTime 1544"})) << c.Reference;
    EXPECT_EQ(Status.Posts(), (std::vector<test::rStatusPost>{{0, c.Text, 30}})) << c.Reference;
  }
  EXPECT_EQ(Fronts, 5);
}

TEST_F(PlayByReferenceTest, AnInvalidReferenceWithoutAPlayerOnlyShowsItsText) {
  Player.GoAway();
  Play(10001);  // an empty list
  EXPECT_TRUE(Player.Sent.empty());
  EXPECT_EQ(Launcher.Launches, 0);
  EXPECT_EQ(Status.Texts(), Messages{"Invalid Track Reference - 10001"});
  EXPECT_EQ(Fronts, 1);
}

TEST_F(PlayByReferenceTest, WhileAScanRunsEveryReferenceIsInvalid) {
  AddTrack("Song.mp3", 10001);
  Add("Best ", Dir / "music/", ekAlbum, 10100);
  ScanIdle = 0;
  Play(10001);
  Play(10100);
  EXPECT_EQ(Status.Texts(), (Messages{"Invalid Track Reference - 10001", "Invalid Album Reference - 10100"}));
  EXPECT_EQ(Player.Count("AddFile " + Dir / "music/Song.mp3"), 0);
  EXPECT_EQ(Player.Count("JumpToTime 300"), 2);
}

TEST_F(PlayByReferenceTest, TracksOnlyPassesOverAlbumsAndPlaylists) {
  WriteFile(Dir / "music/Best 01.mp3", "mp3");
  Add("Best ", Dir / "music/", ekAlbum, 10100);
  WriteFile(Dir / "music/Party.m3u", "x.mp3\n");
  Add("Party.m3u", Dir / "music/", ekPlaylist, 10201);
  AddTrack("Solo.mp3", 10001);
  // An album and a track bearing one reference (a hand-edited library).
  Add("Same ", Dir / "music/", ekAlbum, 10300);
  AddTrack("Same Track.mp3", 10300);

  const struct {
    bool TracksOnly;
    int32_t Reference;
    const char* Text;
  } cases[] = {
      {true, 10100, "Invalid Album Reference - 10100"},
      {true, 10201, "Invalid Track Reference - 10201"},
      {true, 10001, "Play 10001 - Solo"},
      {true, 10300, "Play 10300 - Same Track"},
      {false, 10100, "Play 10100 - Best"},
      {false, 10201, "Play 10201 - Party"},
      {false, 10300, "Play 10300 - Same"},  // the album comes first in list order
  };
  for (const auto& c : cases) {
    Status.Clear();
    RunSettings = c.TracksOnly ? (kDefaultRunSettings | (1 << 11)) : kDefaultRunSettings;
    Play(c.Reference);
    ASSERT_FALSE(Status.Posts().empty());
    EXPECT_EQ(Status.Posts().front().Text, c.Text) << c.TracksOnly << " " << c.Reference;
  }
}

TEST_F(PlayByReferenceTest, OfTwoEntriesBearingOneReferenceOnlyTheFirstInListOrderPlays) {
  const std::string first = AddTrack("Alpha.mp3", 10001);
  const std::string second = AddTrack("Beta.mp3", 10001);
  Player.Answer = 1;
  Play(10001);
  EXPECT_EQ(Player.Count("AddFile " + first), 1);
  EXPECT_EQ(Player.Count("AddFile " + second), 0);
  EXPECT_EQ(Status.Texts(), Messages{"Play 10001 - Alpha"});
}

TEST_F(PlayByReferenceTest, ReferenceZeroTakesTheFirstEntryWithoutAReference) {
  AddTrack("Alpha.mp3", 10001);
  const std::string fresh = AddTrack("Beta.mp3", 0);
  Player.Answer = 1;
  Play(0);
  EXPECT_EQ(Player.Count("AddFile " + fresh), 1);
  EXPECT_EQ(Status.Texts(), Messages{"Play 0 - Beta"});
}

TEST_F(PlayByReferenceTest, AMissingFileShowsTheErrorAndSendsNothing) {
  Add("Gone.mp3", Dir / "music/", ekTrack, 10001);
  Add("Gone.m3u", Dir / "music/", ekPlaylist, 10002);
  WriteFile(Dir / "music/Folder.mp3/inside", "");  // a folder of the name is no file
  Add("Folder.mp3", Dir / "music/", ekTrack, 10003);
  Play(10001);
  Play(10002);
  Play(10003);
  EXPECT_TRUE(Player.Sent.empty());
  EXPECT_EQ(Status.Texts(), (Messages{"Error 10001 - Gone", "Error 10002 - Gone", "Error 10003 - Folder"}));
  EXPECT_EQ(Fronts, 3);
}

TEST_F(PlayByReferenceTest, AnAlbumIsItsFolderFilesThatBeginWithItsNameInTrackOrder) {
  // Files, not folders; any extension; the album's beginning in any letter case; nothing of other names. The
  // stamps run against the numbers: they decide nothing that the numbers and names decide.
  const std::string m = Dir / "music/";
  WriteFile(m + "Best 01.mp3", "mp3");
  WriteFile(m + "best 02.MP3", "mp3");
  WriteFile(m + "Best 03.mp3", "mp3");
  WriteFile(m + "Best cover.jpg", "jpg");
  WriteFile(m + "Best notes", "no extension");
  WriteFile(m + "Best extras/inside.mp3", "mp3");
  WriteFile(m + "Bes.mp3", "mp3");
  WriteFile(m + "Other.mp3", "mp3");
  SetFileTime(m + "Best 01.mp3", LocalTime(2012, 3, 3, 10, 0, 0));
  SetFileTime(m + "best 02.MP3", LocalTime(2003, 3, 3, 10, 0, 0));
  SetFileTime(m + "Best cover.jpg", LocalTime(2001, 3, 3, 10, 0, 0));
  SetFileTime(m + "Best notes", LocalTime(2000, 3, 3, 10, 0, 0));
  SetFileTime(m + "Best 03.mp3", LocalTime(2002, 3, 3, 10, 0, 0));
  ASSERT_EQ(::chmod((m + "Best cover.jpg").c_str(), 0444), 0);  // read-only files are taken too
  Add("Best ", m, ekAlbum, 10100);
  Player.Answer = 1;

  Play(10100);

  // Numbered first, by number; then the others by name.
  EXPECT_EQ(Player.AddedFiles(), (Messages{m + "Best 01.mp3", m + "best 02.MP3", m + "Best 03.mp3",
                                           m + "Best cover.jpg", m + "Best notes"}));
  EXPECT_EQ(Status.Texts(), Messages(5, "Play 10100 - Best"));
}

// Files copied or ripped within two seconds share a stamp; each must still play once, in track order.
TEST_F(PlayByReferenceTest, FilesOfOneTimeStampEachPlayOnceInTrackOrder) {
  const std::string m = Dir / "music/";
  for (const char* name : {"Live b.mp3", "Live a.mp3", "Live A.mp3", "Live 0.mp3"}) {
    WriteFile(m + name, "mp3");
  }
  // One two-second step: 10:00:00 and 10:00:01.
  SetFileTime(m + "Live b.mp3", LocalTime(2007, 5, 5, 10, 0, 0));
  SetFileTime(m + "Live a.mp3", LocalTime(2007, 5, 5, 10, 0, 1));
  SetFileTime(m + "Live A.mp3", LocalTime(2007, 5, 5, 10, 0, 0));
  SetFileTime(m + "Live 0.mp3", LocalTime(2007, 5, 5, 12, 0, 0));  // the latest, but numbered: first
  Add("Live ", m, ekAlbum, 10100);
  Player.Answer = 1;
  Play(10100);
  // Names equal but for letter case go by their bytes.
  EXPECT_EQ(Player.AddedFiles(), (Messages{m + "Live 0.mp3", m + "Live A.mp3", m + "Live a.mp3", m + "Live b.mp3"}));
  EXPECT_EQ(Status.Texts(), Messages(4, "Play 10100 - Live"));
}

// A flat album ripped as "Artist - Record - NN - Title" plays by the number after the album's name, whatever order
// the files were written in.
TEST_F(PlayByReferenceTest, AFlatPrefixAlbumPlaysInTheOrderOfItsNumbersNotOfItsStamps) {
  const std::string m = Dir / "music/";
  Messages expected;
  for (int n = 1; n <= 17; ++n) {
    char name[64];
    std::snprintf(name, sizeof name, "Artist - Record - %02d - Song %c.mp3", n, 'Q' - n);  // titles run backwards
    WriteFile(m + name, "mp3");
    SetFileTime(m + name, LocalTime(2001 + (n * 7) % 17, 1 + n % 12, 1 + n));
    expected.push_back(m + name);
  }
  WriteFile(m + "Artist - Single.mp3", "mp3");
  Add("Artist - Record - ", m, ekAlbum, 10100);
  Player.Answer = 1;
  Play(10100);
  EXPECT_EQ(Player.AddedFiles(), expected);
  EXPECT_EQ(Status.Texts(), Messages(17, "Play 10100 - Artist - Record"));
}

// Linux names may hold '*', '?' and '[': the album's name is matched as it stands, letter case aside.
TEST_F(PlayByReferenceTest, AnAlbumsNameIsMatchedLiterally) {
  const std::string m = Dir / "music/";
  for (const char* name : {"Who? - Live - 01.mp3", "WHO? - LIVE - 02.mp3", "Whom - Live - 01.mp3",
                           "Who - Live - 01.mp3", "Hits [Live] * - 01.mp3", "Hits [Live] x - 01.mp3"}) {
    WriteFile(m + name, "mp3");
  }
  Add("Who? - Live - ", m, ekAlbum, 10100);
  Add("Hits [Live] * - ", m, ekAlbum, 10200);
  Player.Answer = 1;
  Play(10100);
  Play(10200);
  std::vector<std::string> added;
  for (const std::string& s : Player.Sent) {
    if (s.rfind("AddFile ", 0) == 0) {
      added.push_back(s.substr(8));
    }
  }
  std::sort(added.begin(), added.begin() + std::min<size_t>(2, added.size()));
  EXPECT_EQ(added, (Messages{m + "WHO? - LIVE - 02.mp3", m + "Who? - Live - 01.mp3", m + "Hits [Live] * - 01.mp3"}));
}

// A FIFO handed to the player would wedge it.
TEST_F(PlayByReferenceTest, OnlyRegularFilesAreHandedOver) {
  const std::string m = Dir / "music/";
  WriteFile(m + "Set 1.mp3", "mp3");
  ASSERT_EQ(::mkfifo((m + "Set 2.mp3").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((m + "Pipe.mp3").c_str(), 0644), 0);
  Add("Set ", m, ekAlbum, 10100);
  Add("Pipe.mp3", m, ekTrack, 10201);
  Player.Answer = 1;
  Play(10100);
  Play(10201);
  EXPECT_EQ(Player.Count("AddFile " + m + "Set 1.mp3"), 1);
  EXPECT_EQ(Player.Count("AddFile " + m + "Set 2.mp3"), 0);
  EXPECT_EQ(Player.Count("AddFile " + m + "Pipe.mp3"), 0);
  EXPECT_EQ(Status.Texts(), (Messages{"Play 10100 - Set", "Error 10201 - Pipe"}));
}

// A folder album is what the library holds of its folder: its tracks, by their numbers (not in the order the files
// were written), shown by its folder's names. Not the folder's cover or a file the library does not hold, not the
// tracks a prefix album of the folder claims, not another folder's files of the same names.
TEST_F(PlayByReferenceTest, AFolderAlbumPlaysItsLibrarysTracksInTrackOrderAndNothingElse) {
  const std::string album = Dir / "music/Nova Lights/Midnight Echo/";
  const char* const titles[] = {"Intro",  "Neon", "Drift", "Static", "Harbour", "Glass",
                                "Signal", "Tide", "Ember", "Orbit",  "Veil",    "Outro"};
  Messages expected;
  for (int n = 1; n <= 12; ++n) {
    char name[64];
    std::snprintf(name, sizeof name, "%02d - %s.mp3", n, titles[n - 1]);
    expected.push_back(AddTrackIn(album, name, 10100 + n, LocalTime(2000 + (n * 5) % 12, 1 + n % 12, 1 + n)));
  }
  Add("", album, ekAlbum, 10100);
  WriteFile(album + "cover.jpg", "jpg");
  WriteFile(album + "13 - Not Scanned.mp3", "mp3");
  Add("14 - Deleted.mp3", album, ekTrack, 10114);  // its file is gone
  WriteFile(album + "Echo.m3u", "01 - Intro.mp3\n");
  Add("Echo.m3u", album, ekPlaylist, 10150);
  Add("Midnight Echo - Demo - ", album, ekAlbum, 10200);
  AddTrackIn(album, "Midnight Echo - Demo - 01.mp3", 10201, LocalTime(2001));
  const std::string other = Dir / "music/Other/Record/";
  Add("", other, ekAlbum, 10300);
  AddTrackIn(other, "01 - Intro.mp3", 10301, LocalTime(1999));
  AddTrackIn(other, "02 - Neon.mp3", 10302, LocalTime(1999));
  Player.Answer = 1;

  Play(10100);

  EXPECT_EQ(Player.AddedFiles(), expected);
  EXPECT_EQ(Status.Texts(), Messages(12, "Play 10100 - Nova Lights - Midnight Echo"));
}

// An album of disc folders is one folder album at the folder holding them: the first disc, then the second.
TEST_F(PlayByReferenceTest, ADiscAlbumPlaysItsFirstDiscThenItsSecond) {
  const std::string album = Dir / "music/Double/";
  const std::vector<std::string> expected = {
      AddTrackIn(album + "CD1/", "01 - Dawn.mp3", 10101, LocalTime(2015)),
      AddTrackIn(album + "CD1/", "02 - Noon.mp3", 10102, LocalTime(2014)),
      AddTrackIn(album + "CD2/", "01 - Dusk.mp3", 10103, LocalTime(2011)),  // written first
      AddTrackIn(album + "CD2/", "02 - Night.mp3", 10104, LocalTime(2010)),
  };
  WriteFile(album + "cover.jpg", "jpg");
  Add("", album, ekAlbum, 10100);
  AddTrack("Solo.mp3", 10001);  // the library's folder holds the album's: it shows by its own name
  Player.Answer = 1;

  Play(10100);

  EXPECT_EQ(Player.AddedFiles(), expected);
  EXPECT_EQ(Status.Texts(), Messages(4, "Play 10100 - Double"));
}

TEST_F(PlayByReferenceTest, AnAlbumWithoutFilesShowsTheErrorOnce) {
  WriteFile(Dir / "music/Best extras/inside.mp3", "mp3");  // only a folder of the name
  Add("Best ", Dir / "music/", ekAlbum, 10100);
  Add("Gone ", Dir / "nowhere/", ekAlbum, 10200);
  // A folder album whose tracks are gone, beside files the library does not hold.
  const std::string empty = Dir / "music/Empty Band/Nothing/";
  WriteFile(empty + "cover.jpg", "jpg");
  WriteFile(empty + "CD1/01 - Unscanned.mp3", "mp3");
  Add("", empty, ekAlbum, 10300);
  Add("01 - Gone.mp3", empty, ekTrack, 10301);
  Play(10100);
  Play(10200);
  Play(10300);
  EXPECT_TRUE(Player.Sent.empty());
  EXPECT_EQ(Status.Texts(),
            (Messages{"Error 10100 - Best", "Error 10200 - Gone", "Error 10300 - Empty Band - Nothing"}));
}

TEST_F(PlayByReferenceTest, TheShownNameIsTheDisplayNameFittedTo340Pixels) {
  AddTrack("A Rather Long Artist Name - A Rather Long Song Title.mp3", 10001);
  Status.KeepChars = 12;
  Player.Answer = 1;
  Play(10001);
  EXPECT_EQ(Status.Widths(), std::vector<int32_t>{340});
  EXPECT_EQ(Status.Texts(), Messages{"Play 10001 - ...g Song Title"});
}

TEST_F(PlayByReferenceTest, TheListIsFreeWhileTheFilesAreHandedOver) {
  const std::string file = AddTrack("Song.mp3", 10001);
  const std::string folder = Dir / "music/Band/Record/";
  const std::string first = AddTrackIn(folder, "01 - One.mp3", 10101, LocalTime(2001));
  AddTrackIn(folder, "02 - Two.mp3", 10102, LocalTime(2001));
  Add("", folder, ekAlbum, 10100);
  Player.Answer = 1;
  Player.AddsNothing = true;  // each file is offered again, with pauses between
  for (int32_t reference : {10001, 10100}) {
    int pauses = 0;
    bool lockedDuringPlay = false;
    Clock.OnPause = [&](int) {
      ++pauses;
      std::unique_lock<std::mutex> lock(List.Mutex(), std::try_to_lock);
      lockedDuringPlay = lockedDuringPlay || !lock.owns_lock();
    };
    Play(reference);
    EXPECT_GT(pauses, 0) << reference;
    EXPECT_FALSE(lockedDuringPlay) << reference;
  }
  EXPECT_GT(Player.Count("AddFile " + file), 0);
  EXPECT_GT(Player.Count("AddFile " + first), 0);
}

TEST(FindAlbumFiles, APrefixAlbumsFilesBeginWithItsNameAFolderAlbumsAreAllOfItsFolderAndItsDiscs) {
  TTempDir dir;
  const std::string a = dir / "A/";
  for (const char* name : {"Best 1.mp3", "Best 2.mp3", "01 - One.mp3", "cover.jpg", "CD1/01 - Two.mp3",
                           "Disc 2/01 - Three.mp3", "Extras/bonus.mp3", "Best extras/inside.mp3"}) {
    WriteFile(a + name, "x");
  }
  WriteFile(dir / "B/CD1/01 - Only.mp3", "x");  // nothing but a disc folder
  WriteFile(dir / "C/Scans/front.jpg", "x");    // nothing but a folder that is no disc
  TPosixFileSearch search(0);
  auto found = [&search](const std::string& name, const std::string& path) {
    std::vector<std::string> files = FindAlbumFiles(search, {name, path, ekAlbum, 10100, nullptr});
    std::sort(files.begin(), files.end());
    return files;
  };
  EXPECT_EQ(found("Best ", a), (Messages{a + "Best 1.mp3", a + "Best 2.mp3"}));
  EXPECT_EQ(found("", a), (Messages{a + "01 - One.mp3", a + "Best 1.mp3", a + "Best 2.mp3", a + "CD1/01 - Two.mp3",
                                    a + "Disc 2/01 - Three.mp3", a + "cover.jpg"}));
  EXPECT_EQ(found("", dir / "B/"), Messages{dir / "B/CD1/01 - Only.mp3"});
  EXPECT_TRUE(found("", dir / "C/").empty());
  EXPECT_TRUE(found("", dir / "missing/").empty());
}

}  // namespace
}  // namespace tunorra
