// Handset benchmarks with the real handset thread, its real key sources and a player that only notes when it is
// told something. The serial receiver is a pseudo-terminal on the real termios line; LIRC is a socket of the
// bench's own speaking lircd's line protocol to the real LIRC client; an input device is a named pipe carrying
// real input_event records to the real evdev reader; the window's keyboard is the real inbox.
//   - latency, per source: from the moment a key's decisive input is written (the serial second frame, the LIRC
//     line, the input record, the inbox post) to the player operation it causes, p50 and p99 over N presses
//     (Play and Pause by turns, so that no press waits for a release);
//   - the latency after a burst of noise on the serial line: S seconds of random bytes at the line's speed (9600
//     baud, half of them the frame's own bytes so that near-frames are common), then a key held down (a frame
//     every 50 ms): from the last byte of the burst to the player operation the key causes;
//   - the process's processor use while the thread idles with every source open, and after the receiver has
//     gone (the port closed and tried again every second), over S seconds each. The main thread sleeps
//     meanwhile, so the figure is the handset thread's.
//   - the latency of a key typed while a play waits on a dead (SIGKILLed) and on a frozen (SIGSTOPped) MPD: a real
//     MPD link and the real play, a reference requested and a Play press written 20 ms later; from the press's
//     second frame to its name on panel 1, p50 and p99 over M presses each.
//   handset_bench [--presses N] [--noise-seconds S] [--idle-seconds S] [--mpd-presses M]
#include <fcntl.h>
#include <linux/input.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "handset/ThreadControl.h"
#include "platform/files/PosixFileSearch.h"
#include "platform/input/InputSource.h"
#include "platform/lirc/LircSource.h"
#include "platform/mpd/MpdConnection.h"
#include "platform/mpd/MpdPlayerLink.h"
#include "platform/serial/SerialPort.h"
#include "support/Doubles.h"

extern char** environ;

namespace {

using tunorra::test::TQuietStatus;
using tunorra::test::TStampingPlayer;

using namespace tunorra;
using TClock = std::chrono::steady_clock;

double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double IdleShare(int seconds) {
  const double cpu0 = CpuSeconds();
  const TClock::time_point t0 = TClock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double wall = std::chrono::duration<double>(TClock::now() - t0).count();
  return 100.0 * (CpuSeconds() - cpu0) / wall;
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const size_t i = std::min(values.size() - 1, size_t(p / 100.0 * double(values.size())));
  return values[i];
}

struct rSourceFigures {
  std::vector<double> Latencies;
  int Missed = 0;
};

// Presses of Play and Pause by turns through `send`, which writes the decisive input of press `i` and gives the
// time it did so.
rSourceFigures MeasurePresses(TStampingPlayer& player, size_t& acted, int presses,
                              const std::function<TClock::time_point(int i)>& send) {
  std::mt19937 random(20240601);
  std::uniform_int_distribution<int> jitterUs(0, 25000);
  rSourceFigures f;
  for (int i = 0; i < presses; ++i) {
    const TClock::time_point written = send(i);
    TClock::time_point at;
    if (!player.WaitFor(acted + 1, at)) {
      ++f.Missed;
      continue;
    }
    ++acted;
    f.Latencies.push_back(std::chrono::duration<double, std::milli>(at - written).count());
    // At a random point of the cycle for the next one, after this key's release by silence.
    std::this_thread::sleep_for(std::chrono::milliseconds(160) + std::chrono::microseconds(jitterUs(random)));
  }
  return f;
}

void Report(const char* source, const rSourceFigures& f) {
  if (f.Latencies.empty()) {
    std::printf("%-22s no key press reached the player\n", source);
    return;
  }
  std::printf("%-22s key to player over %zu presses (%d missed): p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", source,
              f.Latencies.size(), f.Missed, Percentile(f.Latencies, 50), Percentile(f.Latencies, 99),
              *std::max_element(f.Latencies.begin(), f.Latencies.end()));
}

void WriteKey(int fd, uint16_t code, int32_t value) {
  input_event e[2]{};
  e[0].type = EV_KEY;
  e[0].code = code;
  e[0].value = value;
  e[1].type = EV_SYN;
  if (::write(fd, e, sizeof e) != ssize_t(sizeof e)) {
    std::perror("write input");
  }
}

// Notes when panel 1 names a key. Any thread.
class TKeyNameStamps final : public TStatusSink {
 public:
  void SetStatus(int32_t panel, const std::string& text, int32_t) override {
    if (panel != 1 || text != "Play") {
      return;
    }
    std::lock_guard lock(Mutex_);
    Stamps_.push_back(TClock::now());
    Changed_.notify_all();
  }
  bool WaitFor(size_t count, TClock::time_point& at, std::chrono::milliseconds limit) {
    std::unique_lock lock(Mutex_);
    if (!Changed_.wait_for(lock, limit, [&] { return Stamps_.size() >= count; })) {
      return false;
    }
    at = Stamps_[count - 1];
    return true;
  }

 private:
  std::mutex Mutex_;
  std::condition_variable Changed_;
  std::vector<TClock::time_point> Stamps_;
};

pid_t StartMpd(const std::string& folder) {
  const std::string config = folder + "/mpd.conf";
  FILE* f = std::fopen(config.c_str(), "w");
  std::fprintf(f,
               "bind_to_address \"%s/mpd.socket\"\nlog_file \"%s/mpd.log\"\nzeroconf_enabled \"no\"\n"
               "audio_output {\n  type \"null\"\n  name \"null\"\n}\n",
               folder.c_str(), folder.c_str());
  std::fclose(f);
  std::vector<char*> argv{const_cast<char*>("mpd"), const_cast<char*>("--no-daemon"), const_cast<char*>(config.c_str()),
                          nullptr};
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "mpd", nullptr, nullptr, argv.data(), environ) != 0) {
    return -1;
  }
  const std::string socket = folder + "/mpd.socket";
  for (int i = 0; i < 500; ++i) {
    TMpdConnection c;
    if (c.Open(socket.c_str(), 0, 1000)) {
      return pid;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pid;
}

// Plays wait on an MPD that `spoil` kills or freezes, while Play presses arrive on a pseudo-terminal.
void MeasureBehindPlay(const std::string& folder, int presses, const char* title, int signal) {
  const std::string music = folder + "/Song.mp3";
  const std::string sox = "sox -n -r 44100 -c 2 -C 128 '" + music + "' synth 3 sine 440 2>/dev/null";
  if (std::system(sox.c_str()) != 0) {
    std::printf("%-22s sox cannot make a track\n", title);
    return;
  }
  const pid_t mpd = StartMpd(folder);
  if (mpd <= 0) {
    std::printf("%-22s mpd cannot be started\n", title);
    return;
  }
  int master = -1;
  int slave = -1;
  char name[256] = {};
  ::openpty(&master, &slave, name, nullptr, nullptr);
  const std::string device = name;
  TShellState state;
  state.RunSettings = 0x0FFFF7FF;
  state.ComPort = 1;
  state.PortChanged = kFlagTrue;
  TLists entries;
  entries.AddEntry("Song.mp3", folder + "/", ekTrack)->Reference = 10001;
  TKeyNameStamps status;
  TNoVolume mixer;
  TSerialPort port([&](int32_t) { return device; });
  TMpdPlayerLink link({folder + "/mpd.socket", 0, false});
  TNoLauncher launcher;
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
                                        .Sources = {},
                                        .PortHint = {}});
  thread.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ::kill(mpd, signal);
  rSourceFigures f;
  for (int i = 0; i < presses; ++i) {
    state.PlayRequests[0] = 10001;
    state.HandsetWake.Signal();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const unsigned char frame[5] = {0xD5, 0xAA, 0xEE, 0xB0, 0xAD};
    (void)!::write(master, frame, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(35));
    (void)!::write(master, frame, 5);
    const TClock::time_point written = TClock::now();
    TClock::time_point at;
    if (status.WaitFor(size_t(i + 1 - f.Missed), at, std::chrono::seconds(30))) {
      f.Latencies.push_back(std::chrono::duration<double, std::milli>(at - written).count());
    } else {
      ++f.Missed;
    }
    // The play over, and the key released, before the next.
    for (int w = 0; w < 3000 && state.PlayRequests[0].load() != 0; ++w) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  Report(title, f);
  ::kill(mpd, SIGCONT);
  ::kill(mpd, SIGKILL);
  ::waitpid(mpd, nullptr, 0);
  thread.Terminate();
  thread.WaitFor();
  ::close(master);
  ::close(slave);
}

}  // namespace

int main(int argc, char** argv) {
  int presses = 300;
  int idleSeconds = 10;
  int noiseSeconds = 10;
  int mpdPresses = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--presses") == 0) {
      presses = std::atoi(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--noise-seconds") == 0) {
      noiseSeconds = std::atoi(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--idle-seconds") == 0) {
      idleSeconds = std::atoi(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--mpd-presses") == 0) {
      mpdPresses = std::atoi(argv[i + 1]);
    }
  }

  int master = -1;
  int slave = -1;
  char name[256] = {};
  if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    std::perror("openpty");
    return 1;
  }
  const std::string device = name;

  // lircd's socket, spoken by the bench; an input device as a named pipe.
  char folderTemplate[] = "/tmp/tunorra-handset-bench-XXXXXX";
  if (::mkdtemp(folderTemplate) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string folder = folderTemplate;
  const std::string lircPath = folder + "/lircd";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, lircPath.c_str(), sizeof address.sun_path - 1);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 4) != 0) {
    std::perror("lircd socket");
    return 1;
  }
  const std::string inputPath = folder + "/event0";
  ::mkfifo(inputPath.c_str(), 0600);
  const int inputFd = ::open(inputPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);

  TShellState state;
  state.RunSettings = 0x0FFFF7FF;
  state.ComPort = 1;
  state.PortChanged = kFlagTrue;
  TLists entries;
  TQuietStatus status;
  TNoVolume mixer;
  TSerialPort port([&](int32_t) { return device; });
  TStampingPlayer player;
  TNoLauncher launcher;
  const TKeyMap keys;
  TLircSource lirc(lircPath, keys);
  TInputSource input({.Devices = inputPath, .Grab = false, .Folder = folder}, keys);
  TKeyInbox inbox;
  TInboxKeySource window(inbox);
  TPosixFileSearch files(0);
  TThreadControl thread(rHandsetContext{.State = state,
                                        .EntryList = entries,
                                        .Status = status,
                                        .Mixer = mixer,
                                        .Line = port,
                                        .Player = player,
                                        .Launcher = launcher,
                                        .Clock = SteadyClock(),
                                        .PlayClock = SteadyClock(),
                                        .BringToFront = {},
                                        .PlayReference = [](int32_t) {},
                                        .Files = files,
                                        .Sources = {&lirc, &input, &window},
                                        .PortHint = {}});
  thread.Start();
  const int lircClient = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);  // the first cycle connects
  std::this_thread::sleep_for(std::chrono::milliseconds(200));                 // and opens the port

  size_t acted = 0;
  Report("serial receiver", MeasurePresses(player, acted, presses, [&](int i) {
           const unsigned char code = i % 2 == 0 ? 0xB0 : 0x72;
           const unsigned char frame[5] = {0xD5, 0xAA, 0xEE, code, 0xAD};
           (void)!::write(master, frame, 5);
           std::this_thread::sleep_for(std::chrono::milliseconds(35));
           (void)!::write(master, frame, 5);
           return TClock::now();
         }));
  Report("LIRC", MeasurePresses(player, acted, presses, [&](int i) {
           const std::string line =
               std::string("0000000000000001 00 ") + (i % 2 == 0 ? "KEY_PLAY" : "KEY_PAUSE") + " remote\n";
           (void)!::write(lircClient, line.data(), line.size());
           return TClock::now();
         }));
  Report("input device", MeasurePresses(player, acted, presses, [&](int i) {
           const uint16_t code = i % 2 == 0 ? KEY_PLAY : KEY_PAUSE;
           WriteKey(inputFd, code, 1);
           const TClock::time_point at = TClock::now();
           WriteKey(inputFd, code, 0);
           return at;
         }));
  Report("window keyboard", MeasurePresses(player, acted, presses, [&](int i) {
           const uint8_t code = i % 2 == 0 ? 0xB0 : 0x72;
           inbox.Post({code, kaPress});
           const TClock::time_point at = TClock::now();
           inbox.Post({code, kaRelease});
           return at;
         }));

  if (noiseSeconds > 0) {
    std::mt19937 random(20240602);
    const unsigned char near[] = {0xD5, 0xAA, 0xEE, 0xAD, 0xB0, 0x70, 0x00};
    std::uniform_int_distribution<int> anyByte(0, 255);
    std::uniform_int_distribution<size_t> nearByte(0, sizeof near - 1);
    const size_t before = player.Count();
    // 9600 baud with 8N1 is 960 bytes a second: 24 every 25 ms.
    const TClock::time_point start = TClock::now();
    for (int chunk = 0; chunk < noiseSeconds * 40; ++chunk) {
      unsigned char noise[24];
      for (size_t b = 0; b < sizeof noise; ++b) {
        noise[b] = static_cast<unsigned char>(b % 2 == 0 ? anyByte(random) : near[nearByte(random)]);
      }
      if (::write(master, noise, sizeof noise) != static_cast<ssize_t>(sizeof noise)) {
        std::perror("write");
        return 1;
      }
      std::this_thread::sleep_until(start + std::chrono::milliseconds(25 * (chunk + 1)));
    }
    const TClock::time_point burstEnd = TClock::now();
    const unsigned char frame[5] = {0xD5, 0xAA, 0xEE, 0xB0, 0xAD};
    TClock::time_point actedAt;
    bool recognised = false;
    for (int i = 0; i < 40 && !recognised; ++i) {
      if (::write(master, frame, 5) != 5) {
        std::perror("write");
        return 1;
      }
      recognised = player.WaitFor(before + 1, actedAt, std::chrono::milliseconds(50));
    }
    const size_t spurious = player.Count() - before - (recognised ? 1 : 0);
    if (!recognised) {
      std::printf("after %d s of noise: the key was not recognised within 2 s\n", noiseSeconds);
    } else {
      std::printf("after %d s of noise: key recognised %.2f ms after the burst's end (%zu spurious operations)\n",
                  noiseSeconds, std::chrono::duration<double, std::milli>(actedAt - burstEnd).count(), spurious);
    }
  }

  std::printf("idle with every source open: %.3f %% of one core over %d s\n", IdleShare(idleSeconds), idleSeconds);
  ::close(master);  // the receiver goes away
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::printf("idle with the receiver gone: %.3f %% of one core over %d s\n", IdleShare(idleSeconds), idleSeconds);

  thread.Terminate();
  thread.WaitFor();
  ::close(slave);
  ::close(lircClient);
  ::close(listener);
  ::close(inputFd);
  ::unlink(inputPath.c_str());
  ::unlink(lircPath.c_str());
  if (mpdPresses > 0) {
    MeasureBehindPlay(folder, mpdPresses, "behind a play, killed", SIGKILL);
    MeasureBehindPlay(folder, mpdPresses, "behind a play, frozen", SIGSTOP);
  }
  std::filesystem::remove_all(folder);
  return 0;
}
