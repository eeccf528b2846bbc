#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "handset/KeyNames.h"
#include "handset/KeySource.h"

namespace tunorra {

// The kernel's name of key code `code` (KEY_PLAY, KEY_NUMERIC_1, ...); KEY_CODE_<n> for a code without one here,
// so that the key-map file can still name it.
std::string InputKeyName(uint16_t code);

// What "auto" takes of a device: one of the remote-control core (its input device hangs below an rc device in
// sysfs) that reports scan codes (EV_MSC / MSC_SCAN). Ordinary keyboards and mice are taken only when named.
struct rInputTraits {
  bool ReportsScanCodes = false;  // EV_MSC with MSC_SCAN
  bool RemoteControlCore = false;
};
bool TakenByAuto(const rInputTraits& traits);
// Whether the character device major:minor hangs below an rc device in the sysfs tree at `sysRoot`.
bool RemoteControlCoreNode(const std::string& sysRoot, unsigned majorNumber, unsigned minorNumber);

struct rInputOptions {
  // The setting "Input Devices": blank-separated paths (by-id links welcome), and the word "auto" for the
  // remote-control devices found in Folder. Empty means "auto".
  std::string Devices = "auto";
  // The setting "Grab Input": take each device exclusively (EVIOCGRAB), so its keys no longer reach the desktop.
  bool Grab = false;
  std::string Folder = "/dev/input";  // watched for devices plugged in later
  std::string SysRoot = "/sys";
};

// Kernel input devices as handset keys: reads struct input_event records, EV_KEY with value 1 (press), 2
// (auto-repeat) and 0 (release), of the devices the options name. The folder is watched (inotify) so a device
// plugged in later is opened; without a watch the devices are looked for every kRescanMs. A device that goes
// away (read error, end of file) is dropped without a word and opened again when it comes back. An ioctl a
// device does not know (ENOTTY: a pipe, a device of another kind) counts as a feature it lacks.
//
// Threads: the handset thread alone.
class TInputSource final : public TKeySource {
 public:
  static constexpr int64_t kRescanMs = 3000;

  TInputSource(rInputOptions options, const TKeyMap& keys);
  ~TInputSource() override;
  TInputSource(const TInputSource&) = delete;
  TInputSource& operator=(const TInputSource&) = delete;

  bool ReportsRelease() const noexcept override { return true; }
  void Read(int64_t now, std::vector<rKeyInput>& keys) noexcept override;
  void WaitFds(std::vector<int>& fds) const noexcept override;
  void Close() noexcept override;
  bool Due(int64_t now) const noexcept override { return !Started_ || now >= RescanAt_; }
  int64_t DueAt(int64_t now) const noexcept override { return Started_ ? RescanAt_ : now; }

  // The paths of the devices open now (as found: the named path, or the node in Folder).
  std::vector<std::string> OpenDevices() const;
  // The devices that could not be opened for want of permission at the last look, and what the user can do:
  // "N Input Devices Not Opened - Permission Denied - Join Group input" ("" when none). Said on standard error
  // whenever the count grows.
  size_t RefusedDevices() const { return Refused_.size(); }
  std::string RefusalText() const;

 private:
  struct rDevice {
    std::string Path;
    dev_t Id = 0;  // st_rdev, or the inode for what is no device node
    ino_t Inode = 0;
    int Fd = -1;
  };

  void Rescan();
  void TryOpen(const std::string& path, bool named);
  bool Watched();
  void ReadDevice(rDevice& device, std::vector<rKeyInput>& keys, bool& gone);

  rInputOptions Options_;
  const TKeyMap& Keys_;
  bool Auto_ = false;
  std::vector<std::string> Named_;
  std::vector<rDevice> Devices_;
  std::vector<std::string> Refused_;  // of the last rescan
  std::string RefusedGroup_;
  size_t RefusedTold_ = 0;
  int Watch_ = -1;
  int64_t RescanAt_ = 0;
  bool Started_ = false;
};

}  // namespace tunorra
