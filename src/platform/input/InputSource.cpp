#include "platform/input/InputSource.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/input.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "util/UniqueFd.h"

namespace tunorra {
namespace {

#define TUNORRA_KEY(name) \
  { name, #name }
constexpr std::pair<uint16_t, const char*> kKeyNames[] = {
    TUNORRA_KEY(KEY_0),
    TUNORRA_KEY(KEY_1),
    TUNORRA_KEY(KEY_2),
    TUNORRA_KEY(KEY_3),
    TUNORRA_KEY(KEY_4),
    TUNORRA_KEY(KEY_5),
    TUNORRA_KEY(KEY_6),
    TUNORRA_KEY(KEY_7),
    TUNORRA_KEY(KEY_8),
    TUNORRA_KEY(KEY_9),
    TUNORRA_KEY(KEY_KP0),
    TUNORRA_KEY(KEY_KP1),
    TUNORRA_KEY(KEY_KP2),
    TUNORRA_KEY(KEY_KP3),
    TUNORRA_KEY(KEY_KP4),
    TUNORRA_KEY(KEY_KP5),
    TUNORRA_KEY(KEY_KP6),
    TUNORRA_KEY(KEY_KP7),
    TUNORRA_KEY(KEY_KP8),
    TUNORRA_KEY(KEY_KP9),
    TUNORRA_KEY(KEY_NUMERIC_0),
    TUNORRA_KEY(KEY_NUMERIC_1),
    TUNORRA_KEY(KEY_NUMERIC_2),
    TUNORRA_KEY(KEY_NUMERIC_3),
    TUNORRA_KEY(KEY_NUMERIC_4),
    TUNORRA_KEY(KEY_NUMERIC_5),
    TUNORRA_KEY(KEY_NUMERIC_6),
    TUNORRA_KEY(KEY_NUMERIC_7),
    TUNORRA_KEY(KEY_NUMERIC_8),
    TUNORRA_KEY(KEY_NUMERIC_9),
    TUNORRA_KEY(KEY_NUMERIC_STAR),
    TUNORRA_KEY(KEY_NUMERIC_POUND),
    TUNORRA_KEY(KEY_PLAY),
    TUNORRA_KEY(KEY_PLAYPAUSE),
    TUNORRA_KEY(KEY_PLAYCD),
    TUNORRA_KEY(KEY_PAUSE),
    TUNORRA_KEY(KEY_PAUSECD),
    TUNORRA_KEY(KEY_STOP),
    TUNORRA_KEY(KEY_STOPCD),
    TUNORRA_KEY(KEY_NEXT),
    TUNORRA_KEY(KEY_NEXTSONG),
    TUNORRA_KEY(KEY_PREVIOUS),
    TUNORRA_KEY(KEY_PREVIOUSSONG),
    TUNORRA_KEY(KEY_FASTFORWARD),
    TUNORRA_KEY(KEY_REWIND),
    TUNORRA_KEY(KEY_VOLUMEUP),
    TUNORRA_KEY(KEY_VOLUMEDOWN),
    TUNORRA_KEY(KEY_MUTE),
    TUNORRA_KEY(KEY_POWER),
    TUNORRA_KEY(KEY_POWER2),
    TUNORRA_KEY(KEY_SLEEP),
    TUNORRA_KEY(KEY_RECORD),
    TUNORRA_KEY(KEY_EJECTCD),
    TUNORRA_KEY(KEY_OK),
    TUNORRA_KEY(KEY_SELECT),
    TUNORRA_KEY(KEY_ENTER),
    TUNORRA_KEY(KEY_KPENTER),
    TUNORRA_KEY(KEY_UP),
    TUNORRA_KEY(KEY_PAGEUP),
    TUNORRA_KEY(KEY_PAGEDOWN),
    TUNORRA_KEY(KEY_DOWN),
    TUNORRA_KEY(KEY_LEFT),
    TUNORRA_KEY(KEY_RIGHT),
    TUNORRA_KEY(KEY_CHANNELUP),
    TUNORRA_KEY(KEY_CHANNELDOWN),
    TUNORRA_KEY(KEY_RED),
    TUNORRA_KEY(KEY_GREEN),
    TUNORRA_KEY(KEY_YELLOW),
    TUNORRA_KEY(KEY_BLUE),
    TUNORRA_KEY(KEY_MENU),
    TUNORRA_KEY(KEY_BACK),
    TUNORRA_KEY(KEY_EXIT),
    TUNORRA_KEY(KEY_INFO),
    TUNORRA_KEY(KEY_HOME),
    TUNORRA_KEY(KEY_EPG),
    TUNORRA_KEY(KEY_MEDIA),
    TUNORRA_KEY(KEY_ESC),
    TUNORRA_KEY(KEY_SPACE),
    TUNORRA_KEY(KEY_BACKSPACE),
    TUNORRA_KEY(KEY_DELETE),
    TUNORRA_KEY(KEY_KPPLUS),
    TUNORRA_KEY(KEY_KPMINUS),
    TUNORRA_KEY(KEY_KPASTERISK),
    TUNORRA_KEY(KEY_KPSLASH),
    TUNORRA_KEY(KEY_KPDOT),
    TUNORRA_KEY(KEY_TAB),
};
#undef TUNORRA_KEY

bool TestBit(const unsigned long* bits, unsigned bit) {
  constexpr unsigned kLong = sizeof(unsigned long) * CHAR_BIT;
  return (bits[bit / kLong] >> (bit % kLong)) & 1UL;
}

// EV_MSC with MSC_SCAN. An ioctl the descriptor does not know (ENOTTY) means no.
bool ReportsScanCodes(int fd) {
  unsigned long types[(EV_MAX + CHAR_BIT * sizeof(unsigned long)) / (CHAR_BIT * sizeof(unsigned long))] = {};
  if (::ioctl(fd, EVIOCGBIT(0, sizeof types), types) < 0 || !TestBit(types, EV_MSC)) {
    return false;
  }
  unsigned long msc[(MSC_MAX + CHAR_BIT * sizeof(unsigned long)) / (CHAR_BIT * sizeof(unsigned long))] = {};
  return ::ioctl(fd, EVIOCGBIT(EV_MSC, sizeof msc), msc) >= 0 && TestBit(msc, MSC_SCAN);
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == ',')) {
      ++i;
    }
    const size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != ',') {
      ++i;
    }
    if (i > start) {
      words.push_back(text.substr(start, i - start));
    }
  }
  return words;
}

}  // namespace

std::string InputKeyName(uint16_t code) {
  for (const auto& [value, name] : kKeyNames) {
    if (value == code) {
      return name;
    }
  }
  return "KEY_CODE_" + std::to_string(code);
}

bool RemoteControlCoreNode(const std::string& sysRoot, unsigned majorNumber, unsigned minorNumber) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path dir =
      fs::canonical(sysRoot + "/dev/char/" + std::to_string(majorNumber) + ":" + std::to_string(minorNumber), ec);
  if (ec) {
    return false;
  }
  // eventN lies in inputM, which lies in rcK for a device of the remote-control core.
  for (int level = 0; level < 4 && dir.has_parent_path(); ++level) {
    const fs::path subsystem = fs::canonical(dir / "subsystem", ec);
    if (!ec && subsystem.filename() == "rc") {
      return true;
    }
    dir = dir.parent_path();
  }
  return false;
}

bool TakenByAuto(const rInputTraits& traits) {
  return traits.ReportsScanCodes && traits.RemoteControlCore;
}

TInputSource::TInputSource(rInputOptions options, const TKeyMap& keys) : Options_(std::move(options)), Keys_(keys) {
  for (std::string& word : Words(Options_.Devices)) {
    if (word == "auto") {
      Auto_ = true;
    } else {
      Named_.push_back(std::move(word));
    }
  }
  if (Named_.empty()) {
    Auto_ = true;
  }
}

TInputSource::~TInputSource() {
  Close();
}

void TInputSource::Close() noexcept {
  for (rDevice& d : Devices_) {
    ::close(d.Fd);
  }
  Devices_.clear();
  if (Watch_ >= 0) {
    ::close(Watch_);
    Watch_ = -1;
  }
  Started_ = false;
}

std::vector<std::string> TInputSource::OpenDevices() const {
  std::vector<std::string> paths;
  for (const rDevice& d : Devices_) {
    paths.push_back(d.Path);
  }
  return paths;
}

bool TInputSource::Watched() {
  if (Watch_ >= 0) {
    return true;
  }
  TUniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd) {
    return false;
  }
  if (::inotify_add_watch(fd.Get(), Options_.Folder.c_str(), IN_CREATE | IN_ATTRIB | IN_MOVED_TO) < 0) {
    return false;  // no such folder (yet): looked for again at the next rescan
  }
  Watch_ = fd.Release();
  return true;
}

void TInputSource::TryOpen(const std::string& path, bool named) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return;
  }
  const dev_t id = S_ISCHR(st.st_mode) ? st.st_rdev : st.st_dev;
  for (const rDevice& d : Devices_) {
    if (d.Id == id && d.Inode == st.st_ino) {
      return;  // open already, perhaps under another name
    }
  }
  // What is no remote-control device is not even opened: a keyboard's keys are nobody's business here.
  const bool remoteControl =
      !named && S_ISCHR(st.st_mode) && RemoteControlCoreNode(Options_.SysRoot, major(st.st_rdev), minor(st.st_rdev));
  if (!named && !remoteControl) {
    return;
  }
  TUniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) {
    if (errno == EACCES || errno == EPERM) {
      // Not ours to read: the user hears which group would help.
      Refused_.push_back(path);
      if (const group* g = ::getgrgid(st.st_gid)) {
        RefusedGroup_ = g->gr_name;
      }
    }
    return;  // or gone again
  }
  if (!named && !TakenByAuto({.ReportsScanCodes = ReportsScanCodes(fd.Get()), .RemoteControlCore = remoteControl})) {
    return;
  }
  if (Options_.Grab) {
    (void)::ioctl(fd.Get(), EVIOCGRAB, 1);  // a device that cannot be grabbed is read all the same
  }
  Devices_.push_back({path, id, st.st_ino, fd.Get()});
  fd.Release();
}

std::string TInputSource::RefusalText() const {
  if (Refused_.empty()) {
    return "";
  }
  return std::to_string(Refused_.size()) + (Refused_.size() == 1 ? " Input Device" : " Input Devices") +
         " Not Opened - Permission Denied - Join Group " + (RefusedGroup_.empty() ? "input" : RefusedGroup_);
}

void TInputSource::Rescan() {
  Refused_.clear();
  RefusedGroup_.clear();
  struct rTell {
    TInputSource& Source;
    ~rTell() {
      if (Source.Refused_.size() > Source.RefusedTold_) {
        std::fprintf(stderr, "tunorra: %s\n", Source.RefusalText().c_str());
      }
      Source.RefusedTold_ = Source.Refused_.size();
    }
  } tell{*this};
  if (Auto_) {
    if (DIR* dir = ::opendir(Options_.Folder.c_str())) {
      while (const dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, "event", 5) == 0) {
          TryOpen(Options_.Folder + "/" + entry->d_name, false);
        }
      }
      ::closedir(dir);
    }
  }
  for (const std::string& path : Named_) {
    TryOpen(path, true);
  }
}

void TInputSource::ReadDevice(rDevice& device, std::vector<rKeyInput>& keys, bool& gone) {
  input_event events[64];
  for (;;) {
    const ssize_t n = ::read(device.Fd, events, sizeof events);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    }
    if (n <= 0) {
      gone = true;  // unplugged (ENODEV), or the far end closed
      return;
    }
    // The kernel hands over whole records only; a stray tail from anything else is dropped.
    const size_t count = size_t(n) / sizeof(input_event);
    for (size_t i = 0; i < count; ++i) {
      const input_event& e = events[i];
      if (e.type != EV_KEY || e.value < 0 || e.value > 2) {
        continue;
      }
      const uint8_t code = Keys_.CodeOf(InputKeyName(e.code));
      if (code == 0) {
        continue;
      }
      keys.push_back({code, e.value == 1 ? kaPress : e.value == 2 ? kaRepeat : kaRelease});
    }
  }
}

void TInputSource::Read(int64_t now, std::vector<rKeyInput>& keys) noexcept {
  bool rescan = false;
  if (!Started_) {
    Started_ = true;
    rescan = true;
    (void)Watched();
    RescanAt_ = now + kRescanMs;
  }
  if (Watch_ >= 0) {
    alignas(inotify_event) char buffer[4096];
    while (::read(Watch_, buffer, sizeof buffer) > 0) {
      rescan = true;
    }
  }
  if (now >= RescanAt_) {
    RescanAt_ = now + kRescanMs;
    bool missing = false;
    for (const std::string& path : Named_) {
      bool open = false;
      for (const rDevice& d : Devices_) {
        open = open || d.Path == path;
      }
      missing = missing || !open;
    }
    // Without a watch (no folder yet, no inotify) devices are looked for on the clock; so are named devices
    // that are missing, which may live outside the watched folder.
    if (!Watched() || missing) {
      rescan = true;
    }
  }
  if (rescan) {
    Rescan();
  }
  for (size_t i = 0; i < Devices_.size();) {
    bool gone = false;
    ReadDevice(Devices_[i], keys, gone);
    if (gone) {
      ::close(Devices_[i].Fd);
      Devices_.erase(Devices_.begin() + ptrdiff_t(i));
    } else {
      ++i;
    }
  }
}

void TInputSource::WaitFds(std::vector<int>& fds) const noexcept {
  for (const rDevice& d : Devices_) {
    fds.push_back(d.Fd);
  }
  if (Watch_ >= 0) {
    fds.push_back(Watch_);
  }
}

}  // namespace tunorra
