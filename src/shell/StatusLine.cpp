#include "shell/StatusLine.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "util/Format.h"
#include "util/Utf8.h"

namespace tunorra {
namespace {

// Byte length of the character starting at `s[i]`: a whole valid UTF-8 sequence, else one byte.
size_t CharLength(std::string_view s, size_t i) {
  char32_t codePoint;
  const size_t len = Utf8SequenceAt(s.substr(i), codePoint);
  return len == 0 ? 1 : len;
}

// Blanks and control characters, as a trim removes them.
inline bool IsTrimmed(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

}  // namespace

std::string FitToWidth(std::string_view text, int32_t width, const TMeasureText& measure) {
  if (measure(text) <= width) {
    return std::string(text);
  }
  // Each step drops the first character and trims both ends. The end is trimmed by the first step and stays
  // so; the later steps only move the start. So the candidates are the tails of `rest` that begin after a
  // dropped character, past any blanks, and they shrink one character at a time.
  std::string_view rest = text.empty() ? text : text.substr(CharLength(text, 0));
  while (!rest.empty() && IsTrimmed(rest.back())) {
    rest.remove_suffix(1);
  }
  std::vector<size_t> starts;
  size_t pos = 0;
  while (true) {
    while (pos < rest.size() && IsTrimmed(rest[pos])) {
      ++pos;
    }
    starts.push_back(pos);  // the last one, rest.size(), is the empty tail
    if (pos >= rest.size()) {
      break;
    }
    pos += CharLength(rest, pos);
  }
  auto fits = [&](size_t start) {
    std::string candidate = "...";
    candidate.append(rest.substr(start));
    return measure(candidate) <= width;
  };
  // The first (longest) tail that fits; the empty tail when none does, since "..." has nothing left to drop.
  size_t lo = 0;
  size_t hi = starts.size() - 1;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (fits(starts[mid])) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return "..." + std::string(rest.substr(starts[lo]));
}

void TStatusLine::SetStatus(int32_t panel, const std::string& text, int32_t duration) {
  if (panel < 0 || panel >= kSlots) {
    return;
  }
  std::lock_guard lock(Mutex_);
  rStatus& slot = Slots_[panel];
  slot.Text = text;
  slot.Pending = -1;
  slot.Duration = duration;
}

std::string TStatusLine::FitToWidth(const std::string& text, int32_t width) const {
  if (!Measure_) {
    return text;
  }
  return tunorra::FitToWidth(text, width, Measure_);
}

rStatus TStatusLine::Slot(int32_t index) const {
  std::lock_guard lock(Mutex_);
  return Slots_[index];
}

std::string TStatusLine::IdleText(int32_t panel, TStatusPanels& panels) {
  if (panel != 0) {
    return kReadyText;
  }
  IdleCount_ = int32_t(uint32_t(IdleCount_) + 1);
  if (IdleCount_ % 10 == 0) {
    return kCreditText;
  }
  return FormatText(kEntryCountFormat, panels.EntryCount());
}

void TStatusLine::Tick(TStatusPanels& panels) {
  for (int32_t panel = 0; panel < 2; ++panel) {
    std::string shown;
    bool show = false;
    bool idle = false;
    {
      std::lock_guard lock(Mutex_);
      rStatus& slot = Slots_[panel];
      if (slot.Pending != 0) {
        shown = slot.Text;
        show = true;
        if (slot.Duration == 0) {
          slot.Duration = 15;
        }
        slot.Remaining = slot.Duration;
        slot.Pending = 0;
      }
      if (slot.Remaining > 0) {
        --slot.Remaining;
      } else if (slot.Remaining == 0) {
        idle = true;
        slot.Remaining = -1;
      }
    }
    if (show) {
      panels.ShowPanelText(panel, shown);
    }
    if (idle) {
      panels.ShowIdleText(panel, IdleText(panel, panels));
    }
  }
}

}  // namespace tunorra
