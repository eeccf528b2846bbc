// Play benchmark: from PlayReference of a track into a stopped MPD until MPD reports an elapsed time above 0,
// against `mpc clear; mpc add FILE; mpc play` doing the same on the same MPD in the same run:
//   play_bench [--benchmark_* options]
// A private MPD (null output, software mixer) runs in $TUNORRA_BENCH_DIR/play (default /tmp/tunorra-bench/play)
// for the run and is stopped by its process id at the end. Needs mpd, mpc and sox.
#include <benchmark/benchmark.h>
#include <mpd/client.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "library/Scanner.h"
#include "platform/mpd/MpdPlayerLink.h"
#include "player/PlayByReference.h"
#include "support/Doubles.h"

extern char** environ;

namespace {

using tunorra::test::TQuietStatus;

using namespace tunorra;
using Clock = std::chrono::steady_clock;

std::string BenchDir() {
  const char* d = std::getenv("TUNORRA_BENCH_DIR");
  return std::string(d != nullptr && *d != '\0' ? d : "/tmp/tunorra-bench") + "/play";
}
std::string Socket() {
  return BenchDir() + "/mpd.socket";
}
std::string Track() {
  return BenchDir() + "/music/Bench Track.mp3";
}

struct TConnectionFree {
  void operator()(mpd_connection* c) const { mpd_connection_free(c); }
};
using TConnection = std::unique_ptr<mpd_connection, TConnectionFree>;

TConnection Connect() {
  TConnection c(mpd_connection_new(Socket().c_str(), 0, 5000));
  if (c && mpd_connection_get_error(c.get()) != MPD_ERROR_SUCCESS) {
    c.reset();
  }
  return c;
}

// The observer: its own connection, asked every half millisecond.
class TObserver {
 public:
  bool Reset() {
    if (!C_) {
      C_ = Connect();
    }
    return C_ && mpd_run_stop(C_.get()) && mpd_run_clear(C_.get());
  }
  // Waits until MPD plays with an elapsed time above 0; false after 5 s.
  bool WaitForElapsed() {
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < until) {
      mpd_status* s = mpd_run_status(C_.get());
      if (s == nullptr) {
        return false;
      }
      const bool playing = mpd_status_get_state(s) == MPD_STATE_PLAY && mpd_status_get_elapsed_ms(s) > 0;
      mpd_status_free(s);
      if (playing) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
  }

 private:
  TConnection C_;
};

// Times one start of playback: `start` runs on a thread of its own (a play holds its caller past the start of
// playback), the clock stops when MPD reports the position moving.
template <class TStart>
void TimeStarts(benchmark::State& state, TStart start) {
  TObserver observer;
  for (auto _ : state) {
    if (!observer.Reset()) {
      state.SkipWithError("mpd does not answer");
      return;
    }
    const auto t0 = Clock::now();
    std::thread worker(start);
    const bool ok = observer.WaitForElapsed();
    const auto t1 = Clock::now();
    worker.join();
    if (!ok) {
      state.SkipWithError("playback did not begin");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
}

void BM_MpcBaseline(benchmark::State& state) {
  const std::string command = "mpc -q clear; mpc -q add '" + Track() + "'; mpc -q play";
  TimeStarts(state, [&] {
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "mpc failed\n");
    }
  });
}

void BM_PlayReference(benchmark::State& state) {
  TLists list;
  list.AddEntry("Bench Track.mp3", BenchDir() + "/music/", ekTrack)->Reference = 10001;
  std::atomic<int32_t> scanIdle{kFlagTrue};
  std::atomic<bool> stop{false};
  TQuietStatus status;
  TNoVolume mixer;
  TNoLauncher launcher;
  TMpdPlayerLink link({Socket(), 0, false});  // held across plays, as the handset thread holds it
  const rPlayContext context{
      list,     scanIdle,      stop,   [] { return 0x0FFFF7FF; }, [] { return 50; }, "", status, mixer, link,
      launcher, SteadyClock(), nullptr};
  TimeStarts(state, [&] { PlayReference(context, 10001); });
}

BENCHMARK(BM_MpcBaseline)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);
BENCHMARK(BM_PlayReference)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);
BENCHMARK(BM_MpcBaseline)->Name("BM_MpcBaseline_again")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

class TCollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
        Ms[r.run_name.function_name] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> Ms;
};

pid_t StartMpd() {
  std::filesystem::create_directories(BenchDir() + "/music");
  const std::string conf = BenchDir() + "/mpd.conf";
  std::ofstream(conf) << "bind_to_address \"" << Socket() << "\"\n"
                      << "log_file \"" << BenchDir() << "/mpd.log\"\n"
                      << "zeroconf_enabled \"no\"\n"
                      << "audio_output {\n  type \"null\"\n  name \"null\"\n  mixer_type \"software\"\n}\n";
  if (!std::filesystem::exists(Track())) {
    const std::string sox = "sox -n -r 44100 -c 2 -C 128 '" + Track() + "' synth 3 sine 440";
    if (std::system(sox.c_str()) != 0) {
      return -1;
    }
  }
  pid_t pid = -1;
  const char* argv[] = {"mpd", "--no-daemon", conf.c_str(), nullptr};
  if (posix_spawnp(&pid, "mpd", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    return -1;
  }
  for (int i = 0; i < 500; ++i) {
    if (Connect()) {
      return pid;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ::setenv("MPD_HOST", Socket().c_str(), 1);  // for mpc; before any thread starts
  const pid_t mpd = StartMpd();
  if (mpd <= 0) {
    std::fprintf(stderr, "cannot start mpd in %s\n", BenchDir().c_str());
    return 1;
  }
  TCollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  ::kill(mpd, SIGTERM);
  ::waitpid(mpd, nullptr, 0);

  auto& ms = reporter.Ms;
  if (ms.count("BM_MpcBaseline") != 0 && ms.count("BM_PlayReference") != 0) {
    const double baseline = ms.count("BM_MpcBaseline_again") != 0
                                ? (ms["BM_MpcBaseline"] + ms["BM_MpcBaseline_again"]) / 2
                                : ms["BM_MpcBaseline"];
    std::printf("\nSummary: from the play request to MPD reporting elapsed time above 0\n");
    std::printf("  mpc clear; mpc add; mpc play   %7.2f ms (mean of the runs before and after)\n", baseline);
    std::printf("  PlayReference (stopped MPD)    %7.2f ms   ratio to mpc %.2f (target <= 1.2)\n",
                ms["BM_PlayReference"], ms["BM_PlayReference"] / baseline);
  }
  benchmark::Shutdown();
  return 0;
}
