#include "platform/mpd/MpdInstance.h"

#include <gtest/gtest.h>
#include <mpd/client.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "platform/mpd/MpdPlayerLink.h"
#include "support/MpdServer.h"
#include "support/Process.h"
#include "support/PulseServer.h"
#include "support/TempDir.h"

namespace tunorra {
namespace {

using test::MakeMp3;
using test::ProcessAlive;
using test::QueryMpd;
using test::ReadFile;
using test::TMpdServer;
using test::TTempDir;

rMpdInstanceOptions Options(const TTempDir& dir, const std::string& output = "null") {
  rMpdInstanceOptions o;
  o.Folder = dir / "run/tunorra";
  o.StateFile = dir / "data/tunorra/mpd.state";
  o.OutputType = output;
  return o;
}

bool WaitForPlayer(TPlayerLink& link) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    if (link.FindPlayer()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(MpdInstanceTest, TheConfigurationNamesSocketStateMixerAndOutput) {
  rMpdInstanceOptions o;
  o.Folder = "/run/user/7/tunorra";
  o.StateFile = "/home/me/.local/share/tunorra/mpd \"x\".state";
  o.OutputType = "null";
  const std::string text = TMpdInstance(o).ConfigText();
  for (const char* line :
       {"bind_to_address \"/run/user/7/tunorra/mpd.socket\"\n", "pid_file \"/run/user/7/tunorra/mpd.pid\"\n",
        "state_file \"/home/me/.local/share/tunorra/mpd \\\"x\\\".state\"\n",
        "log_file \"/run/user/7/tunorra/mpd.log\"\n", "mixer_type \"software\"\n",
        "audio_output {\n  type \"null\"\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
  }
  o.OutputType = "";
  EXPECT_EQ(TMpdInstance(o).ConfigText().find("audio_output"), std::string::npos);  // MPD finds one itself
}

TEST(MpdInstanceTest, AnOutputWithALineBreakIsRefusedAndMPDChoosesItsOwn) {
  const std::string bads[] = {"null\n}\nbind_to_address \"0.0.0.0\"", "pulse\r", std::string("alsa\0x", 6), "a\tb"};
  for (const std::string& bad : bads) {
    const TResult<std::string> checked = CheckMpdOutput(bad);
    EXPECT_FALSE(checked);
    EXPECT_NE(checked.Error().find("\"MPD Output\" holds a line break"), std::string::npos) << checked.Error();
    rMpdInstanceOptions o;
    o.Folder = "/run/user/7/tunorra";
    o.OutputType = bad;
    const std::string text = TMpdInstance(o).ConfigText();
    EXPECT_EQ(text.find("audio_output"), std::string::npos) << text;
    EXPECT_EQ(text.find("0.0.0.0"), std::string::npos) << text;
  }
  EXPECT_EQ(CheckMpdOutput("pipewire").ValueOr("refused"), "pipewire");
}

TEST(MpdInstanceTest, ALaunchedInstancePlaysAndClosePlayerEndsIt) {
  TTempDir dir;
  MakeMp3(dir / "a.mp3", 3);
  TMpdInstance instance(Options(dir));
  TMpdPlayerLink link({instance.SocketPath(), 0, true}, &instance);
  ASSERT_FALSE(link.FindPlayer());

  ASSERT_TRUE(instance.Launch());
  ASSERT_TRUE(WaitForPlayer(link)) << ReadFile(instance.LogPath());
  struct stat st {};
  ASSERT_EQ(::stat(instance.ConfigPath().c_str(), &st), 0);
  ASSERT_EQ(::stat((dir / "run/tunorra").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  link.AddFile(dir / "a.mp3");
  link.SetPlayerVolume();
  link.Play();
  EXPECT_TRUE(test::WaitForMpdElapsed(instance.SocketPath()));
  EXPECT_EQ(QueryMpd(instance.SocketPath()).Volume, 90);  // the software mixer works without a sound card
  const pid_t pid = instance.Child();
  ASSERT_GT(pid, 0);

  link.ClosePlayer();
  EXPECT_FALSE(ProcessAlive(pid));
  EXPECT_EQ(instance.Child(), 0);
  EXPECT_FALSE(link.FindPlayer());
  // MPD saved its state on the way out.
  EXPECT_NE(ReadFile(dir / "data/tunorra/mpd.state").find("sw_volume: 90"), std::string::npos);
}

TEST(MpdInstanceTest, AnInstanceAnotherTunorraProcessStartedIsEndedByClosePlayer) {
  TTempDir dir;
  TMpdInstance starter(Options(dir));
  ASSERT_TRUE(starter.Launch());
  const pid_t pid = starter.Child();
  TMpdInstance later(Options(dir));  // knows the instance only by its pid file
  TMpdPlayerLink link({later.SocketPath(), 0, true}, &later);
  ASSERT_TRUE(WaitForPlayer(link)) << ReadFile(later.LogPath());
  link.ClosePlayer();
  EXPECT_FALSE(ProcessAlive(pid));
}

// A stopped process answers nothing and, like a hung MPD, does not act on SIGTERM.
TEST(MpdInstanceTest, AnInstanceSilentFor5SecondsIsEndedAndTheNextLaunchStartsANewOne) {
  TTempDir dir;
  TMpdInstance first(Options(dir));
  ASSERT_TRUE(first.Launch());
  const pid_t wedged = first.Child();
  TMpdPlayerLink firstLink({first.SocketPath(), 0, true}, &first);
  ASSERT_TRUE(WaitForPlayer(firstLink));
  ::kill(wedged, SIGSTOP);

  // Another Tunorra process plays: its link finds the instance silent, and its launch does not join it while it
  // may still answer, but ends it once it has been silent for 5 s and starts a new one.
  TMpdInstance second(Options(dir));
  TMpdPlayerLink link({second.SocketPath(), 0, true}, &second, {.TimeoutMs = 1000});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(link.FindPlayer());
  ASSERT_TRUE(second.Launch()) << second.LastLaunch().Error();
  EXPECT_GE(std::chrono::steady_clock::now() - start, TMpdInstance::kWedgedAfter);
  EXPECT_FALSE(ProcessAlive(wedged));
  ASSERT_GT(second.Child(), 0);
  EXPECT_NE(second.Child(), wedged);
  // The link stops holding off once the instance is a new one. Asked in steps longer than a run of calls: on a
  // loaded machine the new instance's first greeting can itself be late, and a link asked without a pause would
  // rightly go on answering "absent" for as long as it is asked.
  bool found = false;
  for (int i = 0; i < 60 && !found; ++i) {
    found = link.FindPlayer();
    if (!found) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  }
  EXPECT_TRUE(found) << ReadFile(second.LogPath());
  EXPECT_TRUE(second.End());
}

TEST(MpdInstanceTest, AnInstanceThatAnswersIsNotJoinedByASecondOne) {
  TTempDir dir;
  TMpdInstance first(Options(dir));
  ASSERT_TRUE(first.Launch());
  TMpdPlayerLink link({first.SocketPath(), 0, true}, &first);
  ASSERT_TRUE(WaitForPlayer(link));
  TMpdInstance second(Options(dir));
  EXPECT_FALSE(second.Launch());
  EXPECT_NE(second.LastLaunch().Error().find("runs already"), std::string::npos) << second.LastLaunch().Error();
  EXPECT_TRUE(ProcessAlive(first.Child()));
  EXPECT_TRUE(first.End());
}

TEST(MpdInstanceTest, ClosePlayerEndsTunorrasInstanceAlsoWhenItDoesNotAnswer) {
  TTempDir dir;
  TMpdInstance instance(Options(dir));
  ASSERT_TRUE(instance.Launch());
  TMpdPlayerLink link({instance.SocketPath(), 0, true}, &instance, {.TimeoutMs = 1000});
  ASSERT_TRUE(WaitForPlayer(link));
  const pid_t pid = instance.Child();
  ::kill(pid, SIGSTOP);
  EXPECT_EQ(link.PlayState(), kAbsentPlayState);  // the command times out
  link.ClosePlayer();
  EXPECT_FALSE(ProcessAlive(pid));
  EXPECT_EQ(instance.Child(), 0);
}

TEST(MpdInstanceTest, LaunchersAtOnceStartOneInstance) {
  TTempDir dir;
  constexpr int kLaunchers = 3;
  std::vector<std::unique_ptr<TMpdInstance>> instances;
  for (int i = 0; i < kLaunchers; ++i) {
    instances.push_back(std::make_unique<TMpdInstance>(Options(dir)));
  }
  std::vector<std::thread> threads;
  std::atomic<int> launched{0};
  for (auto& instance : instances) {
    threads.emplace_back([&launched, &instance] { launched += instance->Launch() ? 1 : 0; });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  EXPECT_EQ(launched, 1);
  int running = 0;
  for (auto& instance : instances) {
    running += instance->Child() > 0 ? 1 : 0;
  }
  EXPECT_EQ(running, 1);
  for (auto& instance : instances) {
    instance->End();
  }
}

TEST(MpdInstanceTest, AFolderOthersCanWriteToIsRefused) {
  TTempDir dir;
  std::filesystem::create_directories(dir / "run");
  ASSERT_EQ(::chmod((dir / "run").c_str(), 0777), 0);
  TMpdInstance instance(Options(dir));
  EXPECT_EQ(instance.Launch().Error(), "the runtime folder " + dir / "run" + " is not a folder of this user's alone");
  EXPECT_FALSE(instance.LastLaunch());
  EXPECT_EQ(instance.Child(), 0);
}

TEST(MpdInstanceTest, AnMpdTunorraDidNotStartIsOnlyStoppedEvenOnThePrivateSocket) {
  TTempDir dir;
  std::filesystem::create_directories(dir / "run/tunorra");
  TMpdServer foreign(dir / "run/tunorra", dir / "run/tunorra/mpd.socket");
  MakeMp3(dir / "a.mp3", 3);
  TMpdInstance instance(Options(dir));
  TMpdPlayerLink link({instance.SocketPath(), 0, true}, &instance);
  link.AddFile(dir / "a.mp3");
  link.Play();
  // A pid file naming that MPD does not make it Tunorra's: its command line is not Tunorra's.
  test::WriteFile(instance.PidPath(), std::to_string(foreign.Pid()) + "\n");
  link.ClosePlayer();
  EXPECT_TRUE(ProcessAlive(foreign.Pid()));
  EXPECT_EQ(foreign.Query().State, MPD_STATE_STOP);
  EXPECT_FALSE(instance.End());
}

TEST(MpdInstanceTest, ALaunchFailsWhenDisabledOrWhenTheProgramIsMissing) {
  TTempDir dir;
  TMpdInstance disabled(Options(dir), false);
  EXPECT_TRUE(disabled.LastLaunch());
  EXPECT_EQ(disabled.Launch().Error(), "the server is one of the user's, not Tunorra's own");
  rMpdInstanceOptions o = Options(dir);
  o.Binary = dir / "no/mpd";
  TMpdInstance missing(o);
  EXPECT_EQ(missing.Launch().Error(), o.Binary + " cannot be started: No such file or directory");
  EXPECT_EQ(missing.Child(), 0);
  EXPECT_FALSE(missing.End());
}

// Tunorra's own MPD sounds where the master volume is: PulseAudio's output when a PulseAudio server answers.
TEST(MpdInstanceOutputTest, APulseAudioServerThatAnswersGivesThePulseOutputElseMpdChooses) {
  EXPECT_EQ(PulseSocket("unix:/run/user/7/pulse/native", "/run/user/8"), "/run/user/7/pulse/native");
  EXPECT_EQ(PulseSocket("/tmp/pulse.socket", nullptr), "/tmp/pulse.socket");
  EXPECT_EQ(PulseSocket("tcp:music.local", "/run/user/8"), "");
  EXPECT_EQ(PulseSocket(nullptr, "/run/user/8"), "/run/user/8/pulse/native");
  EXPECT_EQ(PulseSocket("", "relative"), "");

  TTempDir dir;
  {
    test::TPulseServer pulse(dir / "pulse");
    const std::string socket = PulseSocket(pulse.Server().c_str(), nullptr);
    EXPECT_EQ(AutomaticOutput(socket), "pulse");
    rMpdInstanceOptions o;
    o.Folder = dir / "run/tunorra";
    o.OutputType = AutomaticOutput(socket);
    EXPECT_NE(TMpdInstance(o).ConfigText().find("  type \"pulse\"\n"), std::string::npos);
  }
  EXPECT_EQ(AutomaticOutput(dir / "pulse/run/pulse/native"), "");  // the server has gone
  EXPECT_EQ(AutomaticOutput(""), "");
}

}  // namespace
}  // namespace tunorra
