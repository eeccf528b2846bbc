// Play benchmarks against a private MPD (null output, software mixer), each beside its peer in the same run:
//   - the whole `tunorra-library play` of a 20-track album into a stopped MPD, to its exit, against one `mpc add`
//     of the same 20 files and an `mpc play`, to their exit;
//   - the same for one track against `mpc add FILE; mpc play`;
//   - a Pause typed right after an album's reference, from the Pause key to MPD reporting "pause", against the
//     same Pause while a track plays (the handset thread with the window's key inbox and the real MPD link);
//   - key to player command: the Pause key to MPD's state change, p50 and p99.
//   play_bench [--runs N] [--presses N]
// Every process is started directly (no shell) and timed from its start to its exit; the figures are medians of
// N runs taken by turns with the peer's. The MPD runs in $TUNORRA_BENCH_DIR/play (default
// /tmp/tunorra-bench/play) for the run and is stopped by its process id at the end. Needs mpd, mpc and sox.
#include <fcntl.h>
#include <mpd/client.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "handset/ThreadControl.h"
#include "platform/files/PosixFileSearch.h"
#include "platform/mpd/MpdPlayerLink.h"
#include "platform/serial/SerialPort.h"
#include "player/PlayByReference.h"

extern char** environ;

namespace {

using namespace tunorra;
using Clock = std::chrono::steady_clock;

constexpr int kAlbumTracks = 20;

std::string BenchDir() {
  const char* d = std::getenv("TUNORRA_BENCH_DIR");
  return std::string(d != nullptr && *d != '\0' ? d : "/tmp/tunorra-bench") + "/play";
}
std::string Socket() {
  return BenchDir() + "/mpd.socket";
}
std::string Music() {
  return BenchDir() + "/music/";
}
std::string Track() {
  return Music() + "Bench Track.mp3";
}
std::string AlbumTrack(int i) {
  char name[64];
  std::snprintf(name, sizeof name, "Bench Album - %02d.mp3", i);
  return Music() + name;
}
std::string Refs() {
  return BenchDir() + "/library.trf";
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

// The bench's own view of MPD, on a connection of its own.
class TObserver {
 public:
  bool Reset() {
    if (!C_) {
      C_ = Connect();
    }
    return C_ && mpd_run_stop(C_.get()) && mpd_run_clear(C_.get());
  }
  // The state (enum mpd_state) and the queue's length; state 0 when MPD does not answer.
  std::pair<int, unsigned> State() {
    mpd_status* s = mpd_run_status(C_.get());
    if (s == nullptr) {
      return {0, 0};
    }
    const std::pair<int, unsigned> r{mpd_status_get_state(s), mpd_status_get_queue_length(s)};
    mpd_status_free(s);
    return r;
  }
  // Waits (asking every 100 us) until MPD is in `state`; the time it first saw it, or nothing after 5 s.
  bool WaitForState(int state, Clock::time_point& at) {
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < until) {
      if (State().first == state) {
        at = Clock::now();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return false;
  }
  mpd_connection* Get() { return C_.get(); }

 private:
  TConnection C_;
};

// Runs `argv` to its exit, output to /dev/null; its duration in ms, or -1 when it could not run or failed.
double RunMs(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string output = BenchDir() + "/stdout.txt";
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string errors = BenchDir() + "/stderr.txt";
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const auto t0 = Clock::now();
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    return -1;
  }
  int status = 0;
  pid_t r = 0;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  const auto t1 = Clock::now();
  if (r != pid) {
    std::fprintf(stderr, "%s: cannot wait for it: %s\n", argv[0].c_str(), std::strerror(errno));
    return -1;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::ifstream in(errors);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "%s: status %d: %s\n", argv[0].c_str(), WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                 text.c_str());
    return -1;
  }
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) {
    return 0;
  }
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p / 100.0 * double(v.size())))];
}

struct rPair {
  std::vector<double> Ours;
  std::vector<double> Peer;
};

// `runs` of ours and of the peer by turns, each from a stopped, empty MPD; ours is checked to have queued
// `queued` songs and to play.
bool ProcessPair(TObserver& observer, int runs, unsigned queued, const std::vector<std::string>& ours,
                 const std::vector<std::vector<std::string>>& peer, rPair& out) {
  for (int i = 0; i < runs; ++i) {
    if (!observer.Reset()) {
      return false;
    }
    double total = 0;
    for (const auto& command : peer) {
      const double ms = RunMs(command);
      if (ms < 0) {
        std::fprintf(stderr, "%s failed\n", command[0].c_str());
        return false;
      }
      total += ms;
    }
    out.Peer.push_back(total);
    if (!observer.Reset()) {
      return false;
    }
    const double ms = RunMs(ours);
    const auto [state, length] = observer.State();
    if (ms < 0 || state != MPD_STATE_PLAY || length != queued) {
      std::ifstream in(BenchDir() + "/stdout.txt");
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::fprintf(stderr, "tunorra-library play failed (run %d, %.2f ms, state %d, %u queued): %s\n", i, ms, state,
                   length, text.c_str());
      return false;
    }
    out.Ours.push_back(ms);
  }
  return true;
}

void ReportPair(const char* what, const char* peer, const rPair& p) {
  const double ours = Percentile(p.Ours, 50);
  const double theirs = Percentile(p.Peer, 50);
  std::printf("%-34s median %7.2f ms (min %6.2f)   %-34s median %7.2f ms (min %6.2f)   ratio %.2f\n", what, ours,
              *std::min_element(p.Ours.begin(), p.Ours.end()), peer, theirs,
              *std::min_element(p.Peer.begin(), p.Peer.end()), ours / theirs);
}

class TQuietStatus final : public TStatusSink {
 public:
  void SetStatus(int32_t, const std::string&, int32_t) override {}
};

// The handset codes the window's keyboard posts.
constexpr uint8_t kPauseCode = 0x72;
constexpr uint8_t kDigitCodes[10] = {0x02, 0x82, 0x42, 0xC2, 0x22, 0xA2, 0x62, 0xE2, 0x12, 0x92};

void Press(TKeyInbox& inbox, uint8_t code) {
  inbox.Post({code, kaPress});
  inbox.Post({code, kaRelease});
}

// The library's references, from `tunorra-library list`: the album's and the track's.
bool FindReferences(int32_t& album, int32_t& track) {
  const std::string command = std::string(TUNORRA_LIBRARY_BINARY) + " list --refs '" + Refs() + "'";
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) {
    return false;
  }
  char line[4096];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    int32_t reference = 0;
    char kind[16] = {};
    if (std::sscanf(line, "%d %15s", &reference, kind) != 2) {
      continue;
    }
    if (std::strcmp(kind, "Album") == 0) {
      album = reference;
    } else if (std::strstr(line, "Bench Track") != nullptr) {
      track = reference;
    }
  }
  return ::pclose(p) == 0 && album > 0 && track > 0;
}

pid_t StartMpd() {
  std::filesystem::create_directories(Music());
  const std::string conf = BenchDir() + "/mpd.conf";
  std::ofstream(conf) << "bind_to_address \"" << Socket() << "\"\n"
                      << "log_file \"" << BenchDir() << "/mpd.log\"\n"
                      << "zeroconf_enabled \"no\"\n"
                      << "audio_output {\n  type \"null\"\n  name \"null\"\n  mixer_type \"software\"\n}\n";
  std::vector<std::string> files{Track()};
  for (int i = 1; i <= kAlbumTracks; ++i) {
    files.push_back(AlbumTrack(i));
  }
  for (const std::string& file : files) {
    if (!std::filesystem::exists(file)) {
      const std::string sox = "sox -n -r 44100 -c 2 -C 128 '" + file + "' synth 3 sine 440";
      if (std::system(sox.c_str()) != 0) {
        return -1;
      }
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

// The Pause figures: the real handset thread, reading the window's key inbox, playing on the real MPD link.
void PauseFigures(TObserver& observer, int presses, int32_t album, int32_t track) {
  TShellState state;
  state.RunSettings = 0x0FFFF7FF;
  TLists entries;
  entries.AddEntry("Bench Album - ", Music(), ekAlbum)->Reference = album;
  entries.AddEntry("Bench Track.mp3", Music(), ekTrack)->Reference = track;
  TQuietStatus status;
  TNoVolume mixer;
  TSerialPort port([](int32_t) { return std::string("/nonexistent/tty"); });  // never opened
  TMpdPlayerLink link({Socket(), 0, false});
  TNoLauncher launcher;
  TKeyInbox inbox;
  TInboxKeySource window(inbox);
  TPosixFileSearch files(0);
  TThreadControl thread(rHandsetContext{.State = state,
                                        .EntryList = entries,
                                        .Status = status,
                                        .Mixer = mixer,
                                        .Line = port,
                                        .Player = link,
                                        .Launcher = launcher,
                                        .Clock = SteadyClock(),
                                        .PlayClock = SteadyClock(),
                                        .BringToFront = {},
                                        .PlayReference = {},
                                        .Files = files,
                                        .Sources = {&window},
                                        .PortHint = {}});
  thread.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  const auto digits = [](int32_t reference) {
    char text[16];
    std::snprintf(text, sizeof text, "%05d", reference);
    return std::string(text);
  };
  std::vector<double> normal;
  std::vector<double> afterAlbum;
  std::vector<double> floor;
  for (int i = 0; i < presses; ++i) {
    // The floor: MPD's own time for the album's clear, adds and start, asked by the bench on its connection.
    observer.Reset();
    const auto f0 = Clock::now();
    bool listed = mpd_command_list_begin(observer.Get(), false) && mpd_send_clear(observer.Get());
    for (int t = 1; listed && t <= kAlbumTracks; ++t) {
      listed = mpd_send_add(observer.Get(), AlbumTrack(t).c_str());
    }
    if (listed && mpd_send_play_pos(observer.Get(), 0) && mpd_command_list_end(observer.Get()) &&
        mpd_response_finish(observer.Get())) {
      floor.push_back(std::chrono::duration<double, std::milli>(Clock::now() - f0).count());
    }

    // A normal key: Pause while a track plays.
    observer.Reset();
    mpd_run_add(observer.Get(), Track().c_str());
    mpd_run_play(observer.Get());
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    auto t0 = Clock::now();
    Press(inbox, kPauseCode);
    Clock::time_point at;
    if (observer.WaitForState(MPD_STATE_PAUSE, at)) {
      normal.push_back(std::chrono::duration<double, std::milli>(at - t0).count());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));

    // Pause right after the album's reference.
    observer.Reset();
    for (char d : digits(album)) {
      Press(inbox, kDigitCodes[d - '0']);
    }
    t0 = Clock::now();
    Press(inbox, kPauseCode);
    if (observer.WaitForState(MPD_STATE_PAUSE, at)) {
      afterAlbum.push_back(std::chrono::duration<double, std::milli>(at - t0).count());
    }
    if (observer.State().second != unsigned(kAlbumTracks)) {
      std::fprintf(stderr, "the album was not queued whole\n");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  thread.Terminate();
  thread.WaitFor();

  if (normal.empty() || afterAlbum.empty()) {
    std::printf("Pause: no press reached MPD\n");
    return;
  }
  std::printf("%-34s median %7.2f ms  p99 %6.2f   %-34s median %7.2f ms  p99 %6.2f   ratio %.2f (target 30 ms)\n",
              "Pause right after an album", Percentile(afterAlbum, 50), Percentile(afterAlbum, 99),
              "Pause while a track plays", Percentile(normal, 50), Percentile(normal, 99),
              Percentile(afterAlbum, 50) / Percentile(normal, 50));
  std::printf("%-34s median %7.2f ms  p99 %6.2f   (the part of the Pause's wait that is MPD's own)\n",
              "MPD's clear, 20 adds and play", Percentile(floor, 50), Percentile(floor, 99));
  std::printf("%-34s p50 %.2f ms, p99 %.2f ms over %zu presses (target p99 under 5 ms)\n",
              "key to player command (Pause)", Percentile(normal, 50), Percentile(normal, 99), normal.size());
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 15;
  int presses = 30;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--runs") == 0) {
      runs = std::max(1, std::atoi(argv[i + 1]));
    } else if (std::strcmp(argv[i], "--presses") == 0) {
      presses = std::max(1, std::atoi(argv[i + 1]));
    }
  }
  // For mpc and tunorra-library; before any thread starts. The settings and data folders are the bench's, so that
  // no setting of the user's counts.
  ::setenv("MPD_HOST", Socket().c_str(), 1);
  ::unsetenv("MPD_PORT");
  ::setenv("XDG_CONFIG_HOME", (BenchDir() + "/config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (BenchDir() + "/data").c_str(), 1);
  const pid_t mpd = StartMpd();
  if (mpd <= 0) {
    std::fprintf(stderr, "cannot start mpd in %s\n", BenchDir().c_str());
    return 1;
  }
  std::filesystem::remove(Refs());
  int32_t album = 0;
  int32_t track = 0;
  if (RunMs({TUNORRA_LIBRARY_BINARY, "scan", "--refs", Refs(), Music()}) < 0 || !FindReferences(album, track)) {
    std::fprintf(stderr, "cannot scan %s\n", Music().c_str());
    ::kill(mpd, SIGTERM);
    ::waitpid(mpd, nullptr, 0);
    return 1;
  }

  TObserver observer;
  std::vector<std::string> albumAdd{"mpc", "-q", "add"};
  for (int i = 1; i <= kAlbumTracks; ++i) {
    albumAdd.push_back(AlbumTrack(i));
  }
  const std::vector<std::string> mpcPlay{"mpc", "-q", "play"};
  rPair albumPair;
  rPair trackPair;
  const bool ok =
      ProcessPair(observer, runs, kAlbumTracks,
                  {TUNORRA_LIBRARY_BINARY, "play", "--refs", Refs(), std::to_string(album)}, {albumAdd, mpcPlay},
                  albumPair) &&
      ProcessPair(observer, runs, 1, {TUNORRA_LIBRARY_BINARY, "play", "--refs", Refs(), std::to_string(track)},
                  {{"mpc", "-q", "add", Track()}, mpcPlay}, trackPair);
  if (ok) {
    std::printf("Whole processes into a stopped MPD, to their exit, %d runs each by turns:\n", runs);
    ReportPair("tunorra-library play (20 tracks)", "mpc add (20 files); mpc play", albumPair);
    ReportPair("tunorra-library play (1 track)", "mpc add FILE; mpc play", trackPair);
    std::printf("\n");
    PauseFigures(observer, presses, album, track);
  }
  observer.Reset();
  ::kill(mpd, SIGTERM);
  ::waitpid(mpd, nullptr, 0);
  return ok ? 0 : 1;
}
