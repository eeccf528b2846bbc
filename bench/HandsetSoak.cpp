// Random bytes on the handset's line for a long while: a pseudo-terminal into the real handset thread (termios
// line, decoder, dispatcher) with a player that counts what it is told. The bytes are random, half of them drawn
// from the frame's own bytes and the key codes so that near-frames are common; the line is kept a little ahead
// of the thread, which reads what it can. Now and then a press of Play or Pause (two whole frames) goes in
// between, so that the decoder is seen to find real keys in the noise. At the end every player operation and
// every typed reference must be explained by a whole frame of its key somewhere in the stream, Play and Pause
// must not have acted more often than they were pressed, and the process's resident memory must not have grown
// beyond the noise.
//   handset_soak [--seconds S] [--seed N]
// Exit status 0 when nothing spurious came and the memory stayed flat, 1 otherwise.
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "handset/KeyDecoder.h"
#include "handset/ThreadControl.h"
#include "platform/files/PosixFileSearch.h"
#include "platform/serial/SerialPort.h"
#include "support/Doubles.h"

namespace {

using tunorra::test::TQuietStatus;

using namespace tunorra;

// One counter per player operation, by the command whose key causes it.
enum TOperation : uint8_t {
  opPlay,
  opStop,
  opFadeStop,
  opPause,
  opNext,
  opPrevious,
  opWindForward,
  opWindBack,
  opUp,
  opDown,
  opClose,
  opOther,
  opCount
};

class TCountingPlayer final : public TPlayerLink {
 public:
  bool FindPlayer() override { return true; }
  void Play() override { ++Counts[opPlay]; }
  void Stop() override { ++Counts[opStop]; }
  void FadeStop() override { ++Counts[opFadeStop]; }
  void Pause() override { ++Counts[opPause]; }
  void NextTrack() override { ++Counts[opNext]; }
  void PreviousTrack() override { ++Counts[opPrevious]; }
  void WindForward() override { ++Counts[opWindForward]; }
  void WindBack() override { ++Counts[opWindBack]; }
  void VolumeUp() override { ++Counts[opUp]; }
  void VolumeDown() override { ++Counts[opDown]; }
  void ClosePlayer() override { ++Counts[opClose]; }
  void ToggleRepeat() override { ++Counts[opOther]; }
  void ToggleShuffle() override { ++Counts[opOther]; }
  void ClearList() override { ++Counts[opOther]; }
  void AddFile(const std::string&) override { ++Counts[opOther]; }
  int32_t PlayState() override { return 1; }  // playing: Stop's count 1 closes nothing, Play starts nothing
  int32_t ListLength() override { return 0; }
  int32_t GetOutputTime() override { return 0; }
  void JumpToTime(int32_t) override { ++Counts[opOther]; }
  void SetPlayerVolume() override { ++Counts[opOther]; }

  std::array<std::atomic<uint64_t>, opCount> Counts{};
};

long ResidentKb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// The operations a whole frame of `code` can lead to.
std::vector<TOperation> OperationsOf(uint8_t code) {
  const rHandsetKey* key = FindHandsetKey(code);
  if (key == nullptr) {
    return {};
  }
  switch (key->Command) {
    case kcPower:
      return {opClose};
    case kcStop:
      return {opStop, opFadeStop, opClose};
    case kcPlay:
      return {opPlay};
    case kcPause:
      return {opPause};
    case kcForward:
      return {opNext};
    case kcRewind:
      return {opPrevious};
    case kcCue:
      return {opWindForward};
    case kcReview:
      return {opWindBack};
    case kcVolumeUp:
      return {opUp};
    case kcVolumeDown:
      return {opDown};
    default:
      return {};
  }
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 600;
  unsigned seed = 20261224;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) {
      seconds = std::atoi(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--seed") == 0) {
      seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
    }
  }

  int master = -1;
  int slave = -1;
  char name[256] = {};
  if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    std::perror("openpty");
    return 1;
  }
  termios raw{};
  ::tcgetattr(slave, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave, TCSANOW, &raw);
  const std::string device = name;

  TShellState state;
  state.RunSettings = 0x0FFFF7FE;  // every key, Shutdown off
  state.OverrideCode = 52525;
  state.ComPort = 1;
  state.PortChanged = kFlagTrue;
  TLists entries;
  TQuietStatus status;
  TNoVolume mixer;
  TSerialPort port([&](int32_t) { return device; });
  TCountingPlayer player;
  TNoLauncher launcher;
  std::atomic<uint64_t> played{0};
  std::vector<int32_t> references;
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
                                        .PlayReference =
                                            [&](int32_t reference) {
                                              references.push_back(reference);
                                              ++played;
                                            },
                                        .Files = files});
  thread.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the first cycle opens the port
  const long rssStart = ResidentKb();

  std::vector<uint8_t> pool = {0xD5, 0xAA, 0xEE, 0xAD};
  for (const rHandsetKey& key : HandsetKeys()) {
    pool.push_back(key.Code);
  }
  std::mt19937 random(seed);
  std::vector<uint8_t> stream;
  uint64_t chunks = 0;
  uint64_t presses = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  long rssMid = 0;
  const auto mid = std::chrono::steady_clock::now() + std::chrono::seconds(seconds / 2);
  while (std::chrono::steady_clock::now() < end) {
    if (rssMid == 0 && std::chrono::steady_clock::now() >= mid) {
      rssMid = ResidentKb();
    }
    int queued = 0;
    ::ioctl(slave, FIONREAD, &queued);
    if (queued < 32 && ++chunks % 8 == 0) {
      const uint8_t code = (random() & 1) != 0 ? 0xB0 : 0x72;
      const uint8_t press[10] = {0xD5, 0xAA, 0xEE, code, 0xAD, 0xD5, 0xAA, 0xEE, code, 0xAD};
      if (::write(master, press, sizeof press) != static_cast<ssize_t>(sizeof press)) {
        std::perror("write");
        return 1;
      }
      stream.insert(stream.end(), press, press + sizeof press);
      ++presses;
    } else if (queued < 32) {
      uint8_t chunk[16];
      for (uint8_t& b : chunk) {
        b = (random() & 1) != 0 ? static_cast<uint8_t>(random()) : pool[random() % pool.size()];
      }
      if (::write(master, chunk, sizeof chunk) != static_cast<ssize_t>(sizeof chunk)) {
        std::perror("write");
        return 1;
      }
      stream.insert(stream.end(), chunk, chunk + sizeof chunk);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the last holds let go
  int left = 0;
  ::ioctl(slave, FIONREAD, &left);
  const long rssEnd = ResidentKb();
  thread.Terminate();
  thread.WaitFor();
  ::close(master);
  ::close(slave);

  // The key codes whose whole frames are in the stream, and the digits among them.
  std::set<uint8_t> framed;
  for (size_t i = 0; i + kFrameLength <= stream.size(); ++i) {
    if (stream[i] == kFrameSync[0] && stream[i + 1] == kFrameSync[1] && stream[i + 2] == kFrameSync[2] &&
        stream[i + 4] == kFrameEnd) {
      framed.insert(stream[i + 3]);
    }
  }
  std::set<TOperation> explained;
  size_t digitKeys = 0;
  for (uint8_t code : framed) {
    for (TOperation op : OperationsOf(code)) {
      explained.insert(op);
    }
    const rHandsetKey* key = FindHandsetKey(code);
    digitKeys += key != nullptr && key->Command >= kcDigit0 && key->Command <= kcDigit9 ? 1 : 0;
  }
  uint64_t commands = 0;
  uint64_t spurious = 0;
  static const char* const kNames[opCount] = {"Play",      "Stop",          "FadeStop",    "Pause",
                                              "NextTrack", "PreviousTrack", "WindForward", "WindBack",
                                              "VolumeUp",  "VolumeDown",    "ClosePlayer", "other"};
  for (int op = 0; op < opCount; ++op) {
    // The thread closes the player once on its way out.
    const uint64_t n = player.Counts[op].load() - (op == opClose ? 1 : 0);
    commands += n;
    if (n != 0 && explained.count(static_cast<TOperation>(op)) == 0) {
      spurious += n;
      std::printf("spurious: %s x %llu\n", kNames[op], static_cast<unsigned long long>(n));
    }
  }
  const uint64_t pressed = player.Counts[opPlay].load() + player.Counts[opPause].load();
  if (pressed > presses) {
    spurious += pressed - presses;
    std::printf("spurious: Play and Pause acted %llu times for %llu presses\n",
                static_cast<unsigned long long>(pressed), static_cast<unsigned long long>(presses));
  }
  commands += played.load();
  if (played.load() != 0 && digitKeys == 0) {
    spurious += played.load();
    std::printf("spurious: %llu references played without a digit frame\n",
                static_cast<unsigned long long>(played.load()));
  }

  std::printf("%d s, %zu bytes written (%d unread at the end), %zu key codes with whole frames in the stream\n",
              seconds, stream.size(), left, framed.size());
  std::printf("presses of Play or Pause put in: %llu; Play and Pause acted: %llu\n",
              static_cast<unsigned long long>(presses), static_cast<unsigned long long>(pressed));
  std::printf("player commands and plays: %llu, spurious: %llu\n", static_cast<unsigned long long>(commands),
              static_cast<unsigned long long>(spurious));
  std::printf("resident memory: %ld kB at the start, %ld kB half-way, %ld kB at the end\n", rssStart, rssMid, rssEnd);
  // The stream itself grows by the bytes written (kept for the check): allow for it and a page or two of noise.
  const long allowedKb = static_cast<long>(stream.capacity() / 1024) + 256;
  const bool flat = rssEnd - rssStart <= allowedKb;
  std::printf("memory %s (growth %ld kB, allowed %ld kB for the recorded stream and noise)\n", flat ? "flat" : "GREW",
              rssEnd - rssStart, allowedKb);
  return spurious == 0 && flat ? 0 : 1;
}
