#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "library/StatusSink.h"

namespace tunorra {

// One status slot.
struct rStatus {
  std::string Text;
  int32_t Duration = 0;   // ticks of 100 ms; 0 means 15; negative: until the next text
  int32_t Remaining = 0;  // ticks before the idle text; 0: idle text due; negative: nothing to count
  int32_t Pending = 0;    // flag: posted, not yet shown
};

// The width of a text in pixels of the status bar's font. Must be callable on every thread that calls
// FitToWidth.
using TMeasureText = std::function<int32_t(std::string_view utf8)>;

// Shortens `text` from the left so that it fits `width` pixels: when the whole text measures more than
// `width`, the result is "..." followed by the longest tail of it that fits, the tail starting at a character
// boundary (a UTF-8 character is never cut) and trimmed of blanks and control characters at both ends. A text
// whose last character alone does not fit ends as "..." by itself. Measures O(log n) times, on the
// understanding that a shorter tail never measures wider than a longer one.
std::string FitToWidth(std::string_view text, int32_t width, const TMeasureText& measure);

// What the status step puts its texts on: the two panels of the window's status bar.
class TStatusPanels {
 public:
  virtual ~TStatusPanels() = default;
  virtual void ShowPanelText(int32_t panel, const std::string& text) = 0;
  // An idle text (the entry count, the credit line, "Ready"); shown like any other unless a sink tells them apart.
  virtual void ShowIdleText(int32_t panel, const std::string& text) { ShowPanelText(panel, text); }
  // The number of entries in the library, for panel 0's idle text.
  virtual int32_t EntryCount() = 0;
};

// The status line: eleven slots (0 feeds panel 0, 1 feeds panel 1, 2 to 10 are never shown), the idle texts and
// the tick-driven display times.
//
// Threads: SetStatus and FitToWidth on any thread; Tick, IdleCount and SetMeasure on the window's thread. A slot
// is written and read under one mutex, so a text always reaches the tick whole together with its duration; the
// mutex is never held while a panel is written or the entry count is asked for.
class TStatusLine : public TStatusSink {
 public:
  static constexpr int32_t kSlots = 11;

  // Replaces the slot's text; shown from the next tick on. A panel outside 0..10 is ignored.
  void SetStatus(int32_t panel, const std::string& text, int32_t duration) override;
  // FitToWidth over the measure given to SetMeasure; the text unchanged while there is none.
  std::string FitToWidth(const std::string& text, int32_t width) const override;

  // Set once, before any other thread may call FitToWidth.
  void SetMeasure(TMeasureText measure) { Measure_ = std::move(measure); }

  // The status step of one tick: slot 0 onto panel 0, then slot 1 onto panel 1.
  void Tick(TStatusPanels& panels);

  // Idle refreshes of panel 0 so far.
  int32_t IdleCount() const { return IdleCount_; }
  // A copy of a slot, for inspection.
  rStatus Slot(int32_t index) const;

 private:
  std::string IdleText(int32_t panel, TStatusPanels& panels);

  mutable std::mutex Mutex_;
  rStatus Slots_[kSlots];
  int32_t IdleCount_ = 0;  // window's thread only
  TMeasureText Measure_;
};

// Status texts of the shell.
inline constexpr const char* kEntryCountFormat = "Total Album & Track Entries = %d";
inline constexpr const char* kReadyText = "Ready";
inline constexpr const char* kCreditText = "Tunorra - Music by Reference - Zarvik Technology Ltd";
inline constexpr const char* kVolumeFormat = "Volume %d%%";

}  // namespace tunorra
