#include "shell/Settings.h"

namespace tunorra {

int32_t EncodePair(int32_t high, int32_t low) {
  return static_cast<int32_t>(static_cast<uint32_t>(int64_t(high) * 10000 + int64_t(low)));
}

void DecodePair(int32_t value, int32_t& high, int32_t& low) {
  high = value / 10000;
  low = value % 10000;
}

void ShareSettings(const rSettings& s, TShellState& state) {
  state.MasterVolume = s.MasterVolume;
  state.OverrideCode = s.OverrideCode;
  state.ComPort = s.ComPort;
  state.RunSettings = s.RunSettings;
  state.ReferenceFile = s.ReferenceFile;
  state.WinampIni = s.WinampIni;
  state.LastSelection = s.LastSelection;
  state.ReferenceDigits = s.ReferenceDigits;
  state.TrackTypes = s.TrackTypes;
  state.IdlePlayMinutes = s.IdlePlayMinutes;
}

rGridPosition GridPositionFor(int32_t lastSelection, int32_t rowCount) {
  int32_t top = 0;
  int32_t row = 0;
  DecodePair(lastSelection, top, row);
  rGridPosition p;
  p.Row = row >= 1 && row <= rowCount - 1 ? row : 1;
  p.TopRow = top >= 1 && top <= rowCount - 1 ? top : 1;
  return p;
}

}  // namespace tunorra
