#pragma once

#include <cstdint>
#include <vector>

#include "handset/KeySource.h"
#include "shell/KeyInput.h"

namespace tunorra {

// The web remote's keys as a source. A page cannot hold a key down over HTTP, so it posts a press (kaPress), then
// a keep-alive (kaRepeat) every few hundred milliseconds while the finger stays down, and a release (kaRelease);
// a tap is a press and a release together. While a key is held this source repeats it itself at the pace of an
// infra-red handset (kWebRepeatMs), so that Power, Volume and Forward behave as a held handset key does, and it
// lets the key go by itself when no keep-alive came for kWebHoldLapseMs (a phone locked or out of reach with a
// finger on the key), so it reports every release.
//
// Threads: the handset thread alone; the inbox is posted to from any thread.
class TWebKeySource final : public TKeySource {
 public:
  static constexpr int64_t kWebRepeatMs = 110;
  static constexpr int64_t kWebHoldLapseMs = 1000;

  explicit TWebKeySource(TKeyInbox& inbox) : Inbox_(inbox) {}

  bool ReportsRelease() const noexcept override { return true; }
  void Read(int64_t now, std::vector<rKeyInput>& keys) noexcept override;
  void WaitFds(std::vector<int>& fds) const noexcept override;
  bool Due(int64_t now) const noexcept override;
  int64_t DueAt(int64_t now) const noexcept override;
  void Close() noexcept override;

 private:
  void Press(uint8_t code, int64_t now, std::vector<rKeyInput>& keys);

  TKeyInbox& Inbox_;
  bool Held_ = false;
  uint8_t Code_ = 0;
  int64_t LastSeen_ = 0;    // the last press or keep-alive of the held key
  int64_t NextRepeat_ = 0;  // when the held key repeats next
};

}  // namespace tunorra
