#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "handset/KeyNames.h"
#include "handset/KeySource.h"
#include "util/UniqueFd.h"

namespace tunorra {

// Where lircd's socket is: LIRC_SOCKET_PATH when set and not empty (LIRC's client convention), else the setting
// "LIRC Socket" when not empty, else /run/lirc/lircd.
std::string LircSocketPath(const std::string& setting);

// One line lircd sends its clients, "code repeat button remote" (code and repeat in hexadecimal), as a key
// input: repeat 0 is a press, any other a repeat; a button named NAME_UP (lircd --release) the release of NAME.
// False for a line that is no button or a button that names no handset key.
bool ParseLircLine(std::string_view line, const TKeyMap& keys, rKeyInput& input);

// The buttons of a LIRC daemon: a client of lircd's socket. It connects at its first Read and, whenever the
// socket cannot be reached or lircd goes away (restarted, stopped), again every kLircRetryMs, without a word.
// lircd reports no releases: a hold ends after the receiver's release limit without a button line.
//
// Threads: the handset thread alone.
class TLircSource final : public TKeySource {
 public:
  static constexpr int64_t kLircRetryMs = 2000;

  TLircSource(std::string socketPath, const TKeyMap& keys);
  ~TLircSource() override;
  TLircSource(const TLircSource&) = delete;
  TLircSource& operator=(const TLircSource&) = delete;

  bool ReportsRelease() const noexcept override { return false; }
  void Read(int64_t now, std::vector<rKeyInput>& keys) noexcept override;
  void WaitFds(std::vector<int>& fds) const noexcept override;
  void Close() noexcept override;
  bool Due(int64_t now) const noexcept override { return !Fd_ && now >= RetryAt_; }
  int64_t DueAt(int64_t) const noexcept override { return !Fd_ ? RetryAt_ : kNeverDue; }

  bool Connected() const { return Fd_.Valid(); }

 private:
  void Connect(int64_t now);
  void Lose(int64_t now);
  void TakeLines(std::vector<rKeyInput>& keys);

  // A line longer than this is no line of lircd's; it is dropped.
  static constexpr size_t kMaxLine = 1024;

  std::string Path_;
  const TKeyMap& Keys_;
  TUniqueFd Fd_;
  int64_t RetryAt_ = 0;
  std::string Pending_;   // bytes of a line not ended yet
  bool InReply_ = false;  // between BEGIN and END of a reply or a broadcast
};

}  // namespace tunorra
