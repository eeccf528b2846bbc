#include <gtest/gtest.h>
#include <mpd/client.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "support/MpdServer.h"
#include "support/Process.h"
#include "support/PulseServer.h"
#include "support/TempDir.h"
#include "tools/LibraryTool.h"

namespace tunorra {
namespace {

using test::MakeMp3;
using test::QueryMpd;
using test::rRunResult;
using test::TMpdServer;
using test::TPulseServer;
using test::TTempDir;
using test::WriteFile;
using Uris = std::vector<std::string>;

// `tunorra-library play` as a user or a script runs it: the installed binary, with every folder of the user's
// in the test's folder and a private PulseAudio for the master volume.
class PlayCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeMp3(Dir / "music/Artist - Song.mp3", 3);
    MakeMp3(Dir / "music/Other.mp3", 3);
    WriteFile(Dir / "config/tunorra/Tunorra.reg",
              "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Zarvik Technology Ltd\\Tunorra]\n"
              "\"MPD Output\"=\"null\"\n\"Master Volume\"=dword:00000021\n");
    Env = {{"HOME", Dir.Path()},
           {"XDG_CONFIG_HOME", Dir / "config"},
           {"XDG_DATA_HOME", Dir / "data"},
           {"XDG_RUNTIME_DIR", Dir / "run"},
           {"PULSE_SERVER", Pulse.Server()},
           {"MPD_HOST", std::nullopt},
           {"MPD_PORT", std::nullopt}};
    const rRunResult scan = Run({"scan", "--refs", Refs(), Dir / "music"});
    ASSERT_EQ(scan.Status, 0) << scan.Err;
    const rRunResult list = Run({"list", "--refs", Refs()});
    ASSERT_NE(list.Out.find("10001  Track     Artist - Song"), std::string::npos) << list.Out;
    ASSERT_NE(list.Out.find("10002  Track     Other"), std::string::npos) << list.Out;
  }

  void TearDown() override {
    // The instance a play started outlives the command; end it (and any other started on its configuration) by
    // its process id.
    for (const pid_t pid : PrivateInstances()) {
      ::kill(pid, SIGTERM);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (test::ProcessAlive(pid) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (test::ProcessAlive(pid)) {
        ::kill(pid, SIGKILL);
      }
    }
  }

  // The live processes whose command line is `mpd --no-daemon` with the private instance's configuration.
  std::vector<pid_t> PrivateInstances() const {
    std::vector<pid_t> pids;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
      const std::string name = e.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) {
        continue;
      }
      std::ifstream cmdline(e.path() / "cmdline", std::ios::binary);
      std::vector<std::string> args;
      std::string arg;
      while (std::getline(cmdline, arg, '\0')) {
        args.push_back(arg);
      }
      const pid_t pid = static_cast<pid_t>(std::stol(name));
      if (args.size() >= 3 && args[1] == "--no-daemon" && args[2] == PrivateFolder() + "/mpd.conf" &&
          test::ProcessAlive(pid)) {
        pids.push_back(pid);
      }
    }
    return pids;
  }

  rRunResult Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {TUNORRA_LIBRARY_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::RunProcess(argv, test::EnvironmentWith(Env), 60000);
  }
  std::string Refs() const { return Dir / "lib.trf"; }
  std::string PrivateFolder() const { return Dir / "run/tunorra"; }
  std::string PrivateSocket() const { return PrivateFolder() + "/mpd.socket"; }

  TTempDir Dir;
  TPulseServer Pulse{Dir / "pulse"};
  std::map<std::string, std::optional<std::string>> Env;
};

TEST_F(PlayCommandTest, WithNothingRunningPlayStartsTunorrasOwnMpdAndPlaysTheTrack) {
  const rRunResult r = Run({"play", "--refs", Refs(), "10001"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "Play 10001 - Artist - Song\n");

  const test::rMpdState s = QueryMpd(PrivateSocket());
  ASSERT_TRUE(s.Answered) << test::ReadFile(PrivateFolder() + "/mpd.log");
  EXPECT_EQ(s.Queue, Uris{Dir / "music/Artist - Song.mp3"});
  EXPECT_EQ(s.State, MPD_STATE_PLAY);
  EXPECT_EQ(s.Volume, 90);
  // The remembered master volume (33 %) went to the mixer when the player was launched.
  EXPECT_EQ(Pulse.SinkVolume(), (std::vector<uint32_t>{21626, 21626}));

  // A second play finds the instance playing and appends.
  const rRunResult again = Run({"play", "--refs=" + Refs(), "10002"});
  EXPECT_EQ(again.Status, 0) << again.Err;
  EXPECT_EQ(QueryMpd(PrivateSocket()).Queue, (Uris{Dir / "music/Artist - Song.mp3", Dir / "music/Other.mp3"}));
}

TEST_F(PlayCommandTest, AnInvalidReferenceOrAMissingFilePlaysNothingAndSaysWhy) {
  rRunResult r = Run({"play", "--refs", Refs(), "12345"});
  EXPECT_EQ(r.Status, 3);
  EXPECT_EQ(r.Out, "Invalid Track Reference - 12345\n");
  EXPECT_EQ(r.Err, "tunorra-library: no entry bears reference 12345 (Invalid Track Reference - 12345)\n");
  r = Run({"play", "--refs", Refs(), "00000"});
  EXPECT_EQ(r.Status, 3);
  EXPECT_EQ(r.Out, "Invalid Album Reference - 0\n");
  EXPECT_EQ(r.Err, "tunorra-library: no entry bears reference 0 (Invalid Album Reference - 0)\n");

  std::filesystem::remove(Dir / "music/Other.mp3");
  r = Run({"play", "--refs", Refs(), "10002"});
  EXPECT_EQ(r.Status, 3);
  EXPECT_EQ(r.Out, "Error 10002 - Other\n");
  EXPECT_EQ(r.Err,
            "tunorra-library: nothing to play for reference 10002: its file is missing, or its album has no files "
            "(Error 10002 - Other)\n");
  EXPECT_FALSE(QueryMpd(PrivateSocket()).Answered);  // nothing launched for nothing to play
}

// A file name's control characters reach no terminal: the status text and the message show them as '?'.
TEST_F(PlayCommandTest, ControlCharactersOfAFileNameAreShownAsQuestionMarks) {
  WriteFile(Dir / "evil/Evil\x1b[2J\x1b]2;owned\x07.mp3", "");
  ASSERT_EQ(Run({"scan", "--refs", Refs(), Dir / "evil"}).Status, 0);
  std::filesystem::remove_all(Dir / "evil");
  const rRunResult r = Run({"play", "--refs", Refs(), "10003"});
  EXPECT_EQ(r.Status, 3);
  EXPECT_EQ(r.Out, "Error 10003 - Evil?[2J?]2;owned?\n");
  EXPECT_EQ(r.Err,
            "tunorra-library: nothing to play for reference 10003: its file is missing, or its album has no files "
            "(Error 10003 - Evil?[2J?]2;owned?)\n");
}

TEST_F(PlayCommandTest, AFileThePlayerRefusesEndsWithStatus3AndSaysSo) {
  WriteFile(Dir / "broken/Broken.mp3", "");  // MPD: "No such song"
  ASSERT_EQ(Run({"scan", "--refs", Refs(), Dir / "broken"}).Status, 0);
  const rRunResult r = Run({"play", "--refs", Refs(), "10003"});
  EXPECT_EQ(r.Status, 3);
  EXPECT_EQ(r.Out, "Play 10003 - Broken\n");
  EXPECT_NE(r.Err.find("the player refused every file it was given"), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find(Dir / "broken/Broken.mp3"), std::string::npos) << r.Err;
  EXPECT_TRUE(QueryMpd(PrivateSocket()).Answered);  // the player was there
}

TEST_F(PlayCommandTest, PlaysAtOnceShareOneInstance) {
  constexpr int kPlays = 3;
  std::vector<std::future<rRunResult>> plays;
  for (int i = 0; i < kPlays; ++i) {
    plays.push_back(std::async(std::launch::async, [&] { return Run({"play", "--refs", Refs(), "10001"}); }));
  }
  for (std::future<rRunResult>& play : plays) {
    const rRunResult r = play.get();
    EXPECT_EQ(r.Status, 0) << r.Err;
  }
  EXPECT_EQ(PrivateInstances().size(), 1u);
  EXPECT_TRUE(QueryMpd(PrivateSocket()).Answered);
}

TEST_F(PlayCommandTest, AServerNamedByMpdHostIsUsedAndNoPrivateOneIsStarted) {
  TTempDir serverDir;
  TMpdServer server(serverDir.Path());
  Env["MPD_HOST"] = server.Socket();
  const rRunResult r = Run({"play", "--refs", Refs(), "10002"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(server.Query().Queue, Uris{Dir / "music/Other.mp3"});
  EXPECT_FALSE(QueryMpd(PrivateSocket()).Answered);
}

TEST_F(PlayCommandTest, AUsersMpdOnItsUsualSocketIsUsedAndNoPrivateOneIsStarted) {
  std::filesystem::create_directories(Dir / "run/mpd");
  TTempDir serverDir;
  TMpdServer server(serverDir.Path(), Dir / "run/mpd/socket");
  const rRunResult r = Run({"play", "--refs", Refs(), "10002"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(server.Query().Queue, Uris{Dir / "music/Other.mp3"});
  EXPECT_TRUE(PrivateInstances().empty());
  EXPECT_FALSE(QueryMpd(PrivateSocket()).Answered);
}

TEST_F(PlayCommandTest, APlayMpdCannotSoundExitsWith5NamingMpdsError) {
  TTempDir serverDir;
  TMpdServer server(serverDir.Path(), "",
                    "audio_output {\n  type \"alsa\"\n  name \"Missing\"\n  device \"hw:CARD=NoSuchCard\"\n}\n");
  Env["MPD_HOST"] = server.Socket();
  const rRunResult r = Run({"play", "--refs", Refs(), "10001"});
  EXPECT_EQ(r.Status, 5) << r.Err;
  EXPECT_EQ(r.Out.rfind("Play 10001 - Artist - Song\nPlayer Error : Failed to open \"Missing\" (alsa)", 0), 0u)
      << r.Out;
  EXPECT_EQ(r.Err.rfind("tunorra-library: the player took the files but does not sound (the MPD that MPD_HOST/MPD_PORT "
                        "name (" +
                            server.Socket() + ")): Failed to open \"Missing\" (alsa)",
                        0),
            0u)
      << r.Err;
  EXPECT_EQ(server.Query().State, MPD_STATE_STOP);
}

TEST_F(PlayCommandTest, AnMpdThatWantsAPasswordIsNamedAsSuch) {
  TTempDir serverDir;
  TMpdServer server(serverDir.Path(), "", "password \"secret@read,add,control,admin\"\ndefault_permissions \"read\"\n");
  for (const std::string& host : {server.Socket(), "wrong@" + server.Socket()}) {
    Env["MPD_HOST"] = host;
    const rRunResult r = Run({"play", "--refs", Refs(), "10001"});
    EXPECT_EQ(r.Status, 4) << host;
    EXPECT_NE(r.Out.find("MPD Needs A Password (MPD_HOST=password@host)\n"), std::string::npos) << r.Out;
    EXPECT_EQ(r.Err.rfind("tunorra-library: MPD Needs A Password (MPD_HOST=password@host): ", 0), 0u) << r.Err;
  }
  Env["MPD_HOST"] = "secret@" + server.Socket();
  const rRunResult r = Run({"play", "--refs", Refs(), "10001"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(server.Query().Queue, Uris{Dir / "music/Artist - Song.mp3"});
}

TEST_F(PlayCommandTest, OverTcpTheServerGetsPathsBelowTheMusicFolderAndAFileOutsideItIsNamed) {
  TMpdServer server(Dir / "remote", test::rMpdNetworkOptions{Dir / "music"});
  MakeMp3(Dir / "elsewhere/Stray.mp3", 3);
  ASSERT_EQ(Run({"scan", "--refs", Refs(), Dir / "elsewhere"}).Status, 0);
  std::ofstream(Dir / "config/tunorra/Tunorra.reg", std::ios::app) << "\"MPD Music Folder\"=\"" << Dir / "music"
                                                                   << "\"\n";
  Env["MPD_HOST"] = "127.0.0.1";
  Env["MPD_PORT"] = std::to_string(server.Port());

  rRunResult r = Run({"play", "--refs", Refs(), "10001"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(server.Query().Queue, Uris{"Artist - Song.mp3"});

  r = Run({"play", "--refs", Refs(), "10003"});
  EXPECT_EQ(r.Status, 3);
  EXPECT_EQ(r.Out, "Play 10003 - Stray\nNot In MPD Music Folder - " + Dir / "elsewhere/Stray.mp3\n");
  EXPECT_EQ(r.Err, "tunorra-library: " + Dir / "elsewhere/Stray.mp3: not in \"MPD Music Folder\" (" + Dir / "music" +
                       "), the music folder of the MPD at 127.0.0.1:" + std::to_string(server.Port()) +
                       "; that server can play only files below it\n");
  EXPECT_EQ(server.Query().Queue, Uris{"Artist - Song.mp3"});
  EXPECT_FALSE(QueryMpd(PrivateSocket()).Answered);
}

TEST_F(PlayCommandTest, WhenNoPlayerCanBeReachedThePlayEndsWithStatus4AndNamesWhatItTried) {
  Env["MPD_HOST"] = "secret@" + Dir / "nobody.socket";  // a server of the user's that is down: not launched for them
  rRunResult r = Run({"play", "--refs", Refs(), "10001"});
  EXPECT_EQ(r.Status, 4);
  EXPECT_EQ(r.Out, "Player Not Answering\n");
  EXPECT_EQ(r.Err, "tunorra-library: no player answered; tried the MPD that MPD_HOST/MPD_PORT name (" +
                       Dir / "nobody.socket, with a password)\n");
  EXPECT_FALSE(QueryMpd(PrivateSocket()).Answered);

  // Tunorra's own, in a runtime folder it cannot use.
  Env["MPD_HOST"] = std::nullopt;
  WriteFile(Dir / "not-a-folder", "");
  for (const std::string& runtime : {Dir / "not-a-folder", Dir / "open"}) {
    std::filesystem::create_directories(Dir / "open");
    ::chmod((Dir / "open").c_str(), 0777);
    Env["XDG_RUNTIME_DIR"] = runtime;
    r = Run({"play", "--refs", Refs(), "10001"});
    EXPECT_EQ(r.Status, 4) << runtime;
    EXPECT_EQ(r.Err, "tunorra-library: no player answered; tried Tunorra's own MPD at " + runtime +
                         "/tunorra/mpd.socket, which could not be started: the runtime folder " + runtime +
                         " is not a folder of this user's alone\n");
  }
}

TEST(PlayCommandUsageTest, PlayTakesExactlyOneReferenceNumber) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"play"},
                                                                                    {"play", "abc"},
                                                                                    {"play", "1", "2"},
                                                                                    {"play", "-5"},
                                                                                    {"play", "99999999999"},
                                                                                    {"play", "--out", "x", "10001"}}) {
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunLibraryTool(args, out, err), 2) << args.size() << " " << args.back();
    EXPECT_NE(err.str().find("Try 'tunorra-library --help'"), std::string::npos);
  }
}

}  // namespace
}  // namespace tunorra
