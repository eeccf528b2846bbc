#include "platform/input/InputSource.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/TempDir.h"
#include "util/Clock.h"

namespace tunorra {
namespace {

constexpr uint8_t kDigit1 = 0x82;
constexpr uint8_t kPlay = 0xB0;
constexpr uint8_t kStop = 0x70;

TEST(InputSourceTest, KernelKeyCodesHaveTheirNamesAndOthersANameTheKeyMapCanUse) {
  EXPECT_EQ(InputKeyName(KEY_PLAY), "KEY_PLAY");
  EXPECT_EQ(InputKeyName(KEY_NUMERIC_0), "KEY_NUMERIC_0");
  EXPECT_EQ(InputKeyName(KEY_KP5), "KEY_KP5");
  EXPECT_EQ(InputKeyName(KEY_1), "KEY_1");
  EXPECT_EQ(InputKeyName(999), "KEY_CODE_999");
  // Auto takes the remote-control core's devices alone.
  EXPECT_TRUE(TakenByAuto({.ReportsScanCodes = true, .RemoteControlCore = true}));
  EXPECT_FALSE(TakenByAuto({.ReportsScanCodes = true, .RemoteControlCore = false}));  // a USB keyboard
  EXPECT_FALSE(TakenByAuto({.ReportsScanCodes = false, .RemoteControlCore = false}));
}

TEST(InputSourceTest, ADeviceOfTheRemoteControlCoreIsToldBySysfs) {
  test::TTempDir dir;
  namespace fs = std::filesystem;
  const fs::path sys = dir.Path() + "/sys";
  fs::create_directories(sys / "class/rc");
  fs::create_directories(sys / "class/input");
  fs::create_directories(sys / "dev/char");
  fs::create_directories(sys / "devices/pci0000:00/usb1/1-1/rc/rc0/input5/event2");
  fs::create_symlink("../../../../../../class/rc", sys / "devices/pci0000:00/usb1/1-1/rc/rc0/subsystem");
  fs::create_symlink("../../../../../../../class/input", sys / "devices/pci0000:00/usb1/1-1/rc/rc0/input5/subsystem");
  fs::create_symlink("../../devices/pci0000:00/usb1/1-1/rc/rc0/input5/event2", sys / "dev/char/13:66");
  fs::create_directories(sys / "devices/platform/i8042/serio0/input/input3/event3");
  fs::create_symlink("../../../../../../class/input", sys / "devices/platform/i8042/serio0/input/input3/subsystem");
  fs::create_symlink("../../devices/platform/i8042/serio0/input/input3/event3", sys / "dev/char/13:67");
  EXPECT_TRUE(RemoteControlCoreNode(sys.string(), 13, 66));
  EXPECT_FALSE(RemoteControlCoreNode(sys.string(), 13, 67));  // a keyboard
  EXPECT_FALSE(RemoteControlCoreNode(sys.string(), 13, 99));  // no such device
}

void WriteEvent(int fd, uint16_t type, uint16_t code, int32_t value) {
  input_event e{};
  e.type = type;
  e.code = code;
  e.value = value;
  ASSERT_EQ(::write(fd, &e, sizeof e), ssize_t(sizeof e));
}

// A named pipe standing in for an event device, with its writing end held open from the start (as a device is
// there until unplugged): real input_event records, and every evdev ioctl failing with ENOTTY.
class TPipeDevice {
 public:
  explicit TPipeDevice(std::string path) : Path(std::move(path)) {
    EXPECT_EQ(::mkfifo(Path.c_str(), 0600), 0);
    Fd = ::open(Path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(Fd, 0);
  }
  ~TPipeDevice() { Unplug(); }
  void Key(uint16_t code, int32_t value) {
    WriteEvent(Fd, EV_MSC, MSC_SCAN, 0x800f0400 + code);
    WriteEvent(Fd, EV_KEY, code, value);
    WriteEvent(Fd, EV_SYN, SYN_REPORT, 0);
  }
  void Unplug() {
    if (Fd >= 0) {
      ::close(Fd);
      Fd = -1;
    }
    ::unlink(Path.c_str());
  }
  std::string Path;
  int Fd = -1;
};

template <class TDone>
bool Poll(TInputSource& source, std::vector<rKeyInput>& keys, TDone done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    source.Read(NowMSecs(), keys);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(InputSourceTest, ANamedDeviceGivesPressRepeatAndReleaseAndIsDroppedQuietlyWhenUnpluggedAndTakenAgainLater) {
  test::TTempDir dir;
  const TKeyMap keys;
  const std::string path = dir / "event5";
  TInputSource source({.Devices = path, .Grab = true, .Folder = dir.Path(), .SysRoot = dir / "sys"}, keys);

  // Not plugged in at the start.
  std::vector<rKeyInput> got;
  source.Read(NowMSecs(), got);
  EXPECT_TRUE(source.OpenDevices().empty());

  // Plugged in: the watched folder tells, and the device is opened (the grab's ENOTTY is let pass).
  auto device = std::make_unique<TPipeDevice>(path);
  ASSERT_TRUE(Poll(source, got, [&] { return !source.OpenDevices().empty(); }));
  device->Key(KEY_PLAY, 1);
  device->Key(KEY_PLAY, 2);
  device->Key(KEY_A, 1);  // no handset key
  device->Key(KEY_PLAY, 0);
  device->Key(KEY_NUMERIC_1, 1);
  ASSERT_TRUE(Poll(source, got, [&] { return got.size() >= 4; }));
  EXPECT_EQ(got, (std::vector<rKeyInput>{{kPlay, kaPress}, {kPlay, kaRepeat}, {kPlay, kaRelease}, {kDigit1, kaPress}}));

  // Unplugged: dropped without a key or a word; its descriptor is no longer waited on.
  device.reset();
  got.clear();
  ASSERT_TRUE(Poll(source, got, [&] { return source.OpenDevices().empty(); }));
  EXPECT_TRUE(got.empty());
  std::vector<int> fds;
  source.WaitFds(fds);
  EXPECT_EQ(fds.size(), 1u);  // the folder's watch alone

  // Back again.
  device = std::make_unique<TPipeDevice>(path);
  ASSERT_TRUE(Poll(source, got, [&] { return !source.OpenDevices().empty(); }));
  device->Key(KEY_STOP, 1);
  ASSERT_TRUE(Poll(source, got, [&] { return !got.empty(); }));
  EXPECT_EQ(got.front(), (rKeyInput{kStop, kaPress}));
}

// Devices the user may not read are counted, with the group that may: run as nobody when the test runs as root,
// who opens every device.
TEST(InputSourceTest, DevicesThatCannotBeOpenedForWantOfPermissionAreCountedWithTheirGroup) {
  test::TTempDir dir;
  ::chmod(dir.Path().c_str(), 0755);
  for (const char* name : {"event1", "event2"}) {
    test::WriteFile(dir / name, "");
    ::chmod((dir / name).c_str(), 0660);
  }
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(2);
    }
    const TKeyMap keys;
    TInputSource source(
        {.Devices = dir / "event1" + " " + dir / "event2", .Folder = dir.Path(), .SysRoot = dir / "sys"}, keys);
    std::vector<rKeyInput> got;
    source.Read(NowMSecs(), got);
    const std::string text = source.RefusalText() + "|" + std::to_string(source.OpenDevices().size());
    (void)!::write(out[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, size_t(n));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "event1").c_str(), &st), 0);
  const group* g = ::getgrgid(st.st_gid);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(text, std::string("2 Input Devices Not Opened - Permission Denied - Join Group ") + g->gr_name + "|0");
}

TEST(InputSourceTest, AutoLeavesAloneWhatIsNoRemoteControlDevice) {
  test::TTempDir dir;
  const TKeyMap keys;
  TPipeDevice keyboard(dir / "event3");
  TInputSource source({.Devices = "auto", .Grab = false, .Folder = dir.Path(), .SysRoot = dir / "sys"}, keys);
  std::vector<rKeyInput> got;
  source.Read(NowMSecs(), got);
  EXPECT_TRUE(source.OpenDevices().empty());
  TPipeDevice later(dir / "event4");
  for (int i = 0; i < 20; ++i) {
    source.Read(NowMSecs(), got);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(source.OpenDevices().empty());
}

// A real kernel input device made through uinput: a keypad named in "Input Devices", its keys read as a remote's.
TEST(InputSourceTest, ARealUinputKeypadNamedInTheSettingsTypesDigits) {
  const int ui = ::open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (ui < 0) {
    GTEST_SKIP() << "no /dev/uinput here (" << std::strerror(errno) << "): the kernel device test needs one";
  }
  ::ioctl(ui, UI_SET_EVBIT, EV_KEY);
  ::ioctl(ui, UI_SET_KEYBIT, KEY_KP1);
  ::ioctl(ui, UI_SET_KEYBIT, KEY_PLAY);
  uinput_setup setup{};
  setup.id.bustype = BUS_USB;
  std::strcpy(setup.name, "Tunorra test keypad");
  ASSERT_EQ(::ioctl(ui, UI_DEV_SETUP, &setup), 0);
  ASSERT_EQ(::ioctl(ui, UI_DEV_CREATE), 0);
  char sysname[64] = {};
  ASSERT_GE(::ioctl(ui, UI_GET_SYSNAME(sizeof sysname), sysname), 0);
  std::string node;
  const std::string sysDir = std::string("/sys/devices/virtual/input/") + sysname;
  for (int i = 0; i < 100 && node.empty(); ++i) {
    for (int n = 0; n < 64; ++n) {
      struct stat st {};
      if (::stat((sysDir + "/event" + std::to_string(n)).c_str(), &st) == 0) {
        node = "/dev/input/event" + std::to_string(n);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(node.empty());
  const TKeyMap keys;
  TInputSource source({.Devices = node, .Grab = true}, keys);
  std::vector<rKeyInput> got;
  ASSERT_TRUE(Poll(source, got, [&] { return !source.OpenDevices().empty(); }));
  for (int value : {1, 0}) {
    WriteEvent(ui, EV_KEY, KEY_KP1, value);
    WriteEvent(ui, EV_SYN, SYN_REPORT, 0);
  }
  ASSERT_TRUE(Poll(source, got, [&] { return got.size() >= 2; }));
  EXPECT_EQ(got, (std::vector<rKeyInput>{{kDigit1, kaPress}, {kDigit1, kaRelease}}));
  ::ioctl(ui, UI_DEV_DESTROY);
  ::close(ui);
}

}  // namespace
}  // namespace tunorra
