#include "platform/serial/SerialPort.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "HandsetDoubles.h"
#include "handset/KeyDecoder.h"
#include "handset/ThreadControl.h"
#include "platform/settings/SettingsFile.h"
#include "support/PtyPair.h"
#include "support/TempDir.h"

namespace tunorra {
namespace {

using test::FrameHex;
using test::rStatusPost;
using test::TEventLog;
using test::TManualClock;
using test::TPtyPair;
using test::TRecordingPlayer;
using test::TRecordingStatus;
using TEvents = std::vector<std::string>;
using TPosts = std::vector<rStatusPost>;

// Maps port numbers to devices; the map can change while a port is in use. Any thread.
class TDevices {
 public:
  void Set(int32_t port, std::string device) {
    std::lock_guard<std::mutex> lock(Mutex_);
    Devices_[port] = std::move(device);
  }
  TComDeviceResolver Resolver() {
    return [this](int32_t port) {
      std::lock_guard<std::mutex> lock(Mutex_);
      const auto d = Devices_.find(port);
      return d == Devices_.end() ? std::string("/nonexistent/tty") : d->second;
    };
  }

 private:
  std::mutex Mutex_;
  std::map<int32_t, std::string> Devices_;
};

bool ExclusiveFlagSet(int fd) {
  int excl = 0;
  return ::ioctl(fd, TIOCGEXCL, &excl) == 0 && excl != 0;
}

// Whether some other program could take the device exclusively the way the handset does (open and flock).
bool OthersCanLock(const std::string& device) {
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    return false;
  }
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return locked;
}

TEST(SerialPortTest, OpensThePortRawAt9600EightNoneOneWithoutFlowControlAndExclusively) {
  TPtyPair pty;
  TDevices devices;
  devices.Set(1, pty.SlavePath());
  TSerialPort port(devices.Resolver());
  ASSERT_EQ(port.Open(1, 9600), poOpened);
  EXPECT_EQ(port.Device(), pty.SlavePath());

  termios t{};
  ASSERT_EQ(::tcgetattr(pty.SlaveFd(), &t), 0);
  EXPECT_EQ(::cfgetispeed(&t), speed_t(B9600));
  EXPECT_EQ(::cfgetospeed(&t), speed_t(B9600));
  EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | ISTRIP), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);

  // Exclusive: against a second port of ours, against another program's flock, and by TIOCEXCL.
  TSerialPort second(devices.Resolver());
  EXPECT_EQ(second.Open(1, 9600), poCannotOpen);
  EXPECT_FALSE(OthersCanLock(pty.SlavePath()));
  EXPECT_TRUE(ExclusiveFlagSet(pty.SlaveFd()));

  port.Close();
  EXPECT_FALSE(ExclusiveFlagSet(pty.SlaveFd()));
  EXPECT_TRUE(OthersCanLock(pty.SlavePath()));
  EXPECT_EQ(second.Open(1, 9600), poOpened);
}

TEST(SerialPortTest, OpenFailuresReleaseTheDevice) {
  test::TTempDir dir;
  test::WriteFile(dir / "plain-file", "");
  TPtyPair pty;
  struct rCase {
    const char* Title;
    std::string Device;
    int32_t Baud;
    TPortOpen Expected;
  };
  const rCase cases[] = {
      {"a missing device", dir / "no-such-tty", 9600, poCannotOpen},
      {"a file that is no terminal cannot be had exclusively", dir / "plain-file", 9600, poCannotOpen},
      {"a line speed the line does not take", pty.SlavePath(), 12345, poSettingsRefused},
  };
  for (const rCase& c : cases) {
    SCOPED_TRACE(c.Title);
    TSerialPort port([&](int32_t) { return c.Device; });
    EXPECT_EQ(port.Open(1, c.Baud), c.Expected);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.BytesWaiting(), -1);
  }
  EXPECT_TRUE(OthersCanLock(pty.SlavePath()));
  EXPECT_FALSE(ExclusiveFlagSet(pty.SlaveFd()));
}

// Whether the terminal still has the line discipline it was made with (canonical input, echo): a port that was
// opened and set raw has lost it.
bool StillCooked(int fd) {
  termios t{};
  return ::tcgetattr(fd, &t) == 0 && (t.c_lflag & ICANON) != 0 && (t.c_lflag & ECHO) != 0;
}

std::string BaseName(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

// The console, and a port another program holds by its lock file or TIOCEXCL, are never opened; a stale lock file
// is taken over, and while the port is held its lock file names this process.
TEST(SerialPortTest, PortsThatAreNotOursAreLeftAlone) {
  test::TTempDir dir;
  TPtyPair pty;
  const std::string name = BaseName(pty.SlavePath());
  const rSerialPortPlaces places{dir / "console-active", dir / "consoles", dir.Path()};
  const std::string lock = dir / ("LCK.." + name);
  termios cooked{};
  ASSERT_EQ(::tcgetattr(pty.SlaveFd(), &cooked), 0);
  cooked.c_lflag |= ICANON | ECHO;
  ASSERT_EQ(::tcsetattr(pty.SlaveFd(), TCSANOW, &cooked), 0);
  auto open = [&] {
    TSerialPort port([&](int32_t) { return pty.SlavePath(); }, places);
    const TPortOpen r = port.Open(1, 9600);
    return std::make_pair(r, port.OpenFailure());
  };

  test::WriteFile(dir / "console-active", "tty0 " + name + "\n");
  EXPECT_EQ(open(), std::make_pair(poCannotOpen, "COM1 Is The System Console - " + pty.SlavePath()));
  test::WriteFile(dir / "console-active", "tty0\n");
  test::WriteFile(dir / "consoles", "tty0                 -WU (EC p  )    4:1\n" + name + "  -W- (E  p a) 4:64\n");
  EXPECT_EQ(open(), std::make_pair(poCannotOpen, "COM1 Is The System Console - " + pty.SlavePath()));
  test::WriteFile(dir / "consoles", "tty0                 -WU (EC p  )    4:1\n");
  EXPECT_TRUE(StillCooked(pty.SlaveFd()));

  // A live holder (our parent), in the ten-character form.
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", int(::getppid()));
  test::WriteFile(lock, text);
  EXPECT_EQ(open(), std::make_pair(poCannotOpen, "COM1 In Use By PID " + std::to_string(::getppid())));
  EXPECT_TRUE(StillCooked(pty.SlaveFd()));
  EXPECT_EQ(test::ReadFile(lock), text);

  // Another program's TIOCEXCL.
  ::unlink(lock.c_str());
  ASSERT_EQ(::ioctl(pty.SlaveFd(), TIOCEXCL), 0);
  if (::geteuid() != 0) {  // root passes TIOCEXCL by
    EXPECT_EQ(open(), std::make_pair(poCannotOpen, std::string("COM1 In Use By Another Program")));
    EXPECT_FALSE(std::filesystem::exists(lock));
  }
  ASSERT_EQ(::ioctl(pty.SlaveFd(), TIOCNXCL), 0);

  // A stale lock (its process has ended) is taken over; ours goes with the port.
  const pid_t gone = ::fork();
  if (gone == 0) {
    ::_exit(0);
  }
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  std::snprintf(text, sizeof text, "%10d\n", int(gone));
  test::WriteFile(lock, text);
  {
    TSerialPort port([&](int32_t) { return pty.SlavePath(); }, places);
    ASSERT_EQ(port.Open(1, 9600), poOpened);
    std::snprintf(text, sizeof text, "%10d\n", int(::getpid()));
    EXPECT_EQ(test::ReadFile(lock), text);
    EXPECT_FALSE(StillCooked(pty.SlaveFd()));
    port.Close();
    EXPECT_FALSE(std::filesystem::exists(lock));
  }
}

TEST(SerialPortTest, APermissionRefusalNamesTheGroupThatMayOpenThePort) {
  test::TTempDir dir;
  ::chmod(dir.Path().c_str(), 0755);
  const std::string device = dir / "ttyS9";
  test::WriteFile(device, "");
  ::chmod(device.c_str(), 0660);
  // Root opens every device: the open is made as nobody then, in a process of its own.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(2);
    }
    TSerialPort port([&](int32_t) { return device; }, {dir / "none", dir / "none", dir / "none"});
    const std::string failure = port.Open(1, 9600) == poCannotOpen ? port.OpenFailure() : "opened";
    (void)!::write(out[1], failure.data(), failure.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string failure;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    failure.append(buffer, size_t(n));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(failure, "Permission Denied - Join Group " + DeviceGroup(device));
  EXPECT_FALSE(DeviceGroup(device).empty());
}

TEST(SerialPortTest, TheOpenDiscardsWhatWaitedAndReadsNeverWait) {
  TPtyPair pty;
  TSerialPort port([&](int32_t) { return pty.SlavePath(); });
  pty.Write(FrameHex(0x70) + FrameHex(0x70));
  ASSERT_TRUE(pty.WaitForQueued(10));
  ASSERT_EQ(port.Open(1, 9600), poOpened);
  EXPECT_EQ(port.BytesWaiting(), 0);
  uint8_t byte = 0;
  EXPECT_EQ(port.ReadByte(byte), lrNothing);

  pty.Write("D5 AA");
  ASSERT_TRUE(pty.WaitForQueued(2));
  EXPECT_EQ(port.BytesWaiting(), 2);
  EXPECT_EQ(port.ReadByte(byte), lrByte);
  EXPECT_EQ(byte, 0xD5);
  EXPECT_EQ(port.ReadByte(byte), lrByte);
  EXPECT_EQ(byte, 0xAA);
  EXPECT_EQ(port.ReadByte(byte), lrNothing);
}

TEST(SerialPortTest, AHangUpReportsTheLineLost) {
  TPtyPair pty;
  TSerialPort port([&](int32_t) { return pty.SlavePath(); });
  ASSERT_EQ(port.Open(1, 9600), poOpened);
  pty.HangUp();
  EXPECT_EQ(port.BytesWaiting(), -1);
  uint8_t byte = 0;
  EXPECT_EQ(port.ReadByte(byte), lrLost);
  port.Close();
  EXPECT_FALSE(port.IsOpen());
}

TEST(SerialPortTest, ComPortsNameTheSettingsDeviceElseTtyS) {
  test::TTempDir dir;
  const std::string file = dir / "Tunorra.reg";
  EXPECT_EQ(ComDevicePath(LoadComDevices(file)[0], 1), "/dev/ttyS0");
  EXPECT_EQ(ComDevicePath(LoadComDevices(file)[3], 4), "/dev/ttyS3");

  test::WriteFile(file,
                  "REGEDIT4\n\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\Zarvik Technology Ltd\\Tunorra]\n"
                  "\"com2 device\"=\"/dev/serial/by-id/usb-Receiver-if00\"\n"
                  "\"COM3 Device\"=dword:00000001\n"
                  "\"COM4 Device\"=\"\"\n\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\Someone Else]\n"
                  "\"COM1 Device\"=\"/dev/not-ours\"\n");
  struct rCase {
    int32_t Port;
    const char* Device;
  };
  const rCase cases[] = {
      {1, "/dev/ttyS0"},                           // set under another key only
      {2, "/dev/serial/by-id/usb-Receiver-if00"},  // names match without regard to letter case
      {3, "/dev/ttyS2"},                           // not a text
      {4, "/dev/ttyS3"},                           // empty
  };
  for (const rCase& c : cases) {
    EXPECT_EQ(ComDevicePath(LoadComDevices(file)[size_t(c.Port - 1)], c.Port), c.Device) << c.Port;
  }
}

// The handset thread over a real port on pseudo-terminals, its cycles driven by hand on a clock of the test's.
class TPtyRig : public test::THandsetRig {
 public:
  explicit TPtyRig(TMonotonicClock* clock = nullptr) {
    Devices.Set(1, Com1->SlavePath());
    Devices.Set(2, Com2.SlavePath());
    Make(Port, clock, [this](int32_t reference) { Log.Add("PlayReference " + std::to_string(reference)); });
  }
  ~TPtyRig() { Thread.reset(); }

  std::unique_ptr<TPtyPair> Com1 = std::make_unique<TPtyPair>();
  TPtyPair Com2;
  TDevices Devices;
  TSerialPort Port{Devices.Resolver()};
};

TEST(HandsetOnAPtyTest, OpensWithItsTextsAndReopensOnAPortChange) {
  TPtyRig rig;
  rig.Cycles();
  EXPECT_EQ(rig.Status.Take(), (TPosts{{0, "Opening Remote Handset On COM1", -1}, {0, "Remote Handset On COM1", 100}}));
  EXPECT_TRUE(rig.Thread->PortOpen);
  EXPECT_FALSE(OthersCanLock(rig.Com1->SlavePath()));

  rig.State.ComPort = 2;
  rig.State.PortChanged = kFlagTrue;
  rig.Cycles();
  EXPECT_EQ(rig.Status.Take(), (TPosts{{0, "Closed Remote Handset On COM1", -1},
                                       {0, "Opening Remote Handset On COM2", -1},
                                       {0, "Remote Handset On COM2", 100}}));
  EXPECT_TRUE(OthersCanLock(rig.Com1->SlavePath()));
  EXPECT_FALSE(OthersCanLock(rig.Com2.SlavePath()));

  // A port another program holds.
  const int holder = ::open(rig.Com1->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  rig.State.ComPort = 1;
  rig.State.PortChanged = kFlagTrue;
  rig.Cycles();
  EXPECT_EQ(rig.Status.Take(), (TPosts{{0, "Closed Remote Handset On COM2", -1},
                                       {0, "Opening Remote Handset On COM1", -1},
                                       {0, "COM1 In Use By Another Program", -1}}));
  EXPECT_FALSE(rig.Thread->PortOpen);
  ::close(holder);
}

TEST(HandsetOnAPtyTest, FramesWrittenByteByByteAndInBurstsAndAfterNoise) {
  TPtyRig rig;
  rig.Cycles();
  rig.Log.Take();

  // Byte by byte: nothing is read until the whole frame waits.
  const std::string frame = FrameHex(0x60);
  for (int press = 0; press < 2; ++press) {
    for (int i = 0; i < 5; ++i) {
      rig.Com1->Write(frame.substr(size_t(i) * 2, 2));
      ASSERT_TRUE(rig.Com1->WaitForQueued(i + 1));
      rig.Cycles();
      EXPECT_EQ(rig.Com1->Queued(), i < 4 ? i + 1 : 0);
    }
  }
  EXPECT_EQ(rig.Log.Take(), (TEvents{"FindPlayer", "VolumeUp"}));

  // A burst of three frames: one a cycle.
  rig.Com1->Write(frame + frame + frame);
  ASSERT_TRUE(rig.Com1->WaitForQueued(15));
  rig.Cycles();
  EXPECT_EQ(rig.Log.Take(), (TEvents{"FindPlayer", "VolumeUp"}));
  EXPECT_EQ(rig.Com1->Queued(), 10);
  rig.Cycles(2);
  EXPECT_EQ(rig.Log.Take(), (TEvents{"FindPlayer", "VolumeUp", "FindPlayer", "VolumeUp"}));
  rig.Cycles(8);  // the release
  EXPECT_TRUE(rig.Log.Take().empty());

  // Noise before a press: skipped in the cycle that takes the press's first frame.
  rig.Com1->Write("00 13 37 FF" + FrameHex(0xE0) + FrameHex(0xE0));
  ASSERT_TRUE(rig.Com1->WaitForQueued(14));
  rig.Cycles();
  EXPECT_EQ(rig.Com1->Queued(), 5);
  EXPECT_TRUE(rig.Log.Take().empty());
  rig.Cycles();
  EXPECT_EQ(rig.Log.Take(), (TEvents{"FindPlayer", "VolumeDown"}));
  EXPECT_TRUE(rig.Status.Posted(1, "Volume Dwn"));
}

// Ten seconds of noise at the line's speed (9600 baud, 24 bytes in every 25 ms cycle), half of it the frame's own
// bytes so that near-frames are common, ending in each partial frame; then a key held down, its frames 50 ms
// apart. The decoder keeps up with the noise, and the key is handed on within 200 ms of the burst's end.
TEST(HandsetOnAPtyTest, AKeyIsRecognisedWithin200MsOfTheEndOfANoiseBurst) {
  const std::string tails[] = {"", "\xD5", "\xD5\xAA", "\xD5\xAA\xEE", "\xD5\xAA\xEE\xB0"};
  const unsigned char near[] = {0xD5, 0xAA, 0xEE, 0xAD, 0xB0, 0x70, 0x00};
  std::mt19937 random(9600);
  std::uniform_int_distribution<int> anyByte(0, 255);
  std::uniform_int_distribution<size_t> nearByte(0, sizeof near - 1);
  constexpr int kBurstCycles = 400;
  constexpr int kBytesPerCycle = 24;
  constexpr int kKeyWithinMs = 200;
  for (const std::string& tail : tails) {
    SCOPED_TRACE("burst ending in " + std::to_string(tail.size()) + " bytes of a frame");
    TPtyPair pty;
    TDevices devices;
    devices.Set(1, pty.SlavePath());
    TSerialPort port(devices.Resolver());
    ASSERT_EQ(port.Open(1, 9600), poOpened);
    TManualClock clock;
    TRecordingStatus status;
    TKeyDecoder decoder(port, clock, status);
    uint8_t code = 0;
    int32_t count = 0;
    const auto send = [&](const std::string& bytes) {
      const int before = pty.Queued();
      ASSERT_TRUE(pty.TryWriteBytes(bytes)) << "the queue is full: the decoder does not keep up";
      ASSERT_TRUE(pty.WaitForQueued(before + int(bytes.size())));
    };
    const auto cycle = [&] {
      EXPECT_TRUE(decoder.ReadKeyFrame(code, count));
      decoder.DecodeKey(code, count);
      clock.Advance(kCycleSleepMs);
    };

    for (int i = 0; i < kBurstCycles; ++i) {
      std::string noise;
      for (int b = 0; b < kBytesPerCycle; ++b) {
        noise += char(b % 2 == 0 ? anyByte(random) : near[nearByte(random)]);
      }
      if (i == kBurstCycles - 1) {
        noise += tail;
      }
      send(noise);
      if (::testing::Test::HasFatalFailure()) {
        return;
      }
      cycle();
    }
    EXPECT_LT(pty.Queued(), kFrameLength);

    // The held key: Play, a frame every other cycle, until it is handed on.
    int elapsedMs = 0;
    bool recognised = false;
    for (int i = 0; !recognised && elapsedMs <= kKeyWithinMs; ++i) {
      if (i % 2 == 0) {
        send(std::string("\xD5\xAA\xEE\xB0\xAD", 5));
      }
      cycle();
      recognised = code == kcPlay && count > 0;
      elapsedMs += kCycleSleepMs;
    }
    EXPECT_TRUE(recognised) << "not within " << kKeyWithinMs << " ms";
  }
}

TEST(HandsetOnAPtyTest, AHangUpClosesThePortAndTheReceiverComingBackReopensIt) {
  TPtyRig rig;
  rig.Cycles();
  rig.Status.Take();
  rig.Com1->HangUp();
  rig.Cycles();
  EXPECT_EQ(rig.Status.Take(), (TPosts{{0, "Closed Remote Handset On COM1", -1}}));
  EXPECT_FALSE(rig.Thread->PortOpen);
  EXPECT_FALSE(rig.Port.IsOpen());

  // Gone for a while: quiet tries, no texts, and the grid's requests are played all the same.
  rig.State.PlayRequests[0] = 10001;
  rig.Cycles(200);
  EXPECT_TRUE(rig.Status.Take().empty());
  EXPECT_EQ(rig.Log.Take(), (TEvents{"PlayReference 10001"}));
  EXPECT_EQ(rig.State.PlayRequests[0].load(), 0);

  // The receiver is plugged in again (it comes back on another pseudo-terminal, as a USB device may).
  rig.Com1 = std::make_unique<TPtyPair>();
  rig.Devices.Set(1, rig.Com1->SlavePath());
  rig.Cycles(41);
  EXPECT_EQ(rig.Status.Take(), (TPosts{{0, "Remote Handset On COM1", 100}}));
  EXPECT_TRUE(rig.Log.Take().empty());
  rig.Com1->Write(FrameHex(0xB0) + FrameHex(0xB0));
  ASSERT_TRUE(rig.Com1->WaitForQueued(10));
  rig.Cycles(2);
  EXPECT_EQ(rig.Log.Take(), (TEvents{"FindPlayer", "PlayState", "Play"}));
}

TEST(HandsetOnAPtyTest, TheRunningThreadPlaysAKeyAndClosesThePlayerAndThePortAtTheEnd) {
  TPtyRig rig(&SteadyClock());
  rig.Thread->Start();
  const auto wait = [&](auto done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  };
  ASSERT_TRUE(wait([&] { return rig.Status.Posted(0, "Remote Handset On COM1"); }));
  rig.Com1->Write(FrameHex(0x72));
  rig.Com1->Write(FrameHex(0x72));
  ASSERT_TRUE(wait([&] { return rig.Log.Size() >= 2; }));
  EXPECT_TRUE(wait([&] { return rig.Status.Posted(1, "Pause"); }));

  // Unplugged while it runs: the port closes and the thread goes on.
  rig.Com1->HangUp();
  ASSERT_TRUE(wait([&] { return rig.Status.Posted(0, "Closed Remote Handset On COM1"); }));
  rig.Thread->Terminate();
  rig.Thread->WaitFor();
  EXPECT_EQ(rig.Log.Events(), (TEvents{"FindPlayer", "Pause", "ClosePlayer"}));
  EXPECT_FALSE(rig.Port.IsOpen());
}

}  // namespace
}  // namespace tunorra
