// Handset benchmarks on a pseudo-terminal standing in for the receiver's serial port, with the real handset
// thread, the real termios line and a player that only notes when it is told something:
//   - latency: from the last byte of a key's second frame written on the pseudo-terminal to the player operation
//     it causes, p50 and p99 over N key presses (Play and Pause by turns, so that no press waits for a release);
//   - the latency after a burst of noise: S seconds of random bytes at the line's speed (9600 baud, half of them the
//     frame's own bytes so that near-frames are common), then a key held down (a frame every 50 ms): from the last
//     byte of the burst to the player operation the key causes;
//   - the process's processor use while the thread idles with the port open, and after the receiver has gone
//     (the port closed and tried again every second), over S seconds each. The main thread sleeps meanwhile, so
//     the figure is the handset thread's.
//   handset_bench [--presses N] [--noise-seconds S] [--idle-seconds S]
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "handset/ThreadControl.h"
#include "platform/serial/SerialPort.h"

namespace {

using namespace tunorra;
using TClock = std::chrono::steady_clock;

// Notes the time of every Play and Pause; answers as a stopped player that is there.
class TStampingPlayer final : public TIdlePlayer {
 public:
  void Play() override { Stamp(); }
  void Pause() override { Stamp(); }

  // Waits up to `limit` for operation number `n` (from 1) and gives its time.
  bool WaitFor(size_t n, TClock::time_point& at, std::chrono::milliseconds limit = std::chrono::seconds(1)) {
    std::unique_lock<std::mutex> lock(Mutex_);
    if (!Changed_.wait_for(lock, limit, [&] { return Stamps_.size() >= n; })) {
      return false;
    }
    at = Stamps_[n - 1];
    return true;
  }

  size_t Count() {
    std::lock_guard<std::mutex> lock(Mutex_);
    return Stamps_.size();
  }

 private:
  void Stamp() {
    const TClock::time_point now = TClock::now();
    std::lock_guard<std::mutex> lock(Mutex_);
    Stamps_.push_back(now);
    Changed_.notify_all();
  }

  std::mutex Mutex_;
  std::condition_variable Changed_;
  std::vector<TClock::time_point> Stamps_;
};

class TQuietStatus final : public TStatusSink {
 public:
  void SetStatus(int32_t, const std::string&, int32_t) override {}
};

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

}  // namespace

int main(int argc, char** argv) {
  int presses = 1000;
  int idleSeconds = 10;
  int noiseSeconds = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--presses") == 0) {
      presses = std::atoi(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--noise-seconds") == 0) {
      noiseSeconds = std::atoi(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--idle-seconds") == 0) {
      idleSeconds = std::atoi(argv[i + 1]);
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
  TThreadControl thread(rHandsetContext{.State = state,
                                        .EntryList = entries,
                                        .Status = status,
                                        .Mixer = mixer,
                                        .Line = port,
                                        .Player = player,
                                        .Launcher = launcher,
                                        .Clock = SteadyHandsetClock(),
                                        .PlayClock = SteadyPlayClock(),
                                        .BringToFront = {},
                                        .PlayReference = [](int32_t) {}});
  thread.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the first cycle opens the port

  std::mt19937 random(20240601);
  std::uniform_int_distribution<int> jitterUs(0, 25000);
  std::vector<double> latencies;
  int missed = 0;
  for (int i = 0; i < presses; ++i) {
    const unsigned char code = i % 2 == 0 ? 0xB0 : 0x72;
    const unsigned char frame[5] = {0xD5, 0xAA, 0xEE, code, 0xAD};
    if (::write(master, frame, 5) != 5) {
      std::perror("write");
      return 1;
    }
    // Long enough for a cycle to take the first frame, and at a random point of the cycle for the second.
    std::this_thread::sleep_for(std::chrono::milliseconds(35) + std::chrono::microseconds(jitterUs(random)));
    if (::write(master, frame, 5) != 5) {
      std::perror("write");
      return 1;
    }
    const TClock::time_point written = TClock::now();
    TClock::time_point acted;
    if (!player.WaitFor(size_t(i + 1 - missed), acted)) {
      ++missed;
      continue;
    }
    latencies.push_back(std::chrono::duration<double, std::milli>(acted - written).count());
  }
  if (latencies.empty()) {
    std::fprintf(stderr, "no key press reached the player\n");
    return 1;
  }
  std::printf("key press latency over %zu presses (%d missed): p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
              latencies.size(), missed, Percentile(latencies, 50), Percentile(latencies, 99),
              *std::max_element(latencies.begin(), latencies.end()));

  if (noiseSeconds > 0) {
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
    TClock::time_point acted;
    bool recognised = false;
    for (int i = 0; i < 40 && !recognised; ++i) {
      if (::write(master, frame, 5) != 5) {
        std::perror("write");
        return 1;
      }
      recognised = player.WaitFor(before + 1, acted, std::chrono::milliseconds(50));
    }
    const size_t spurious = player.Count() - before - (recognised ? 1 : 0);
    if (!recognised) {
      std::printf("after %d s of noise: the key was not recognised within 2 s\n", noiseSeconds);
      missed = std::max(missed, 1);
    } else {
      std::printf("after %d s of noise: key recognised %.2f ms after the burst's end (%zu spurious operations)\n",
                  noiseSeconds, std::chrono::duration<double, std::milli>(acted - burstEnd).count(), spurious);
    }
  }

  std::printf("idle with the port open: %.3f %% of one core over %d s\n", IdleShare(idleSeconds), idleSeconds);
  ::close(master);  // the receiver goes away
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::printf("idle with the receiver gone: %.3f %% of one core over %d s\n", IdleShare(idleSeconds), idleSeconds);

  thread.Terminate();
  thread.WaitFor();
  ::close(slave);
  return missed == 0 ? 0 : 1;
}
