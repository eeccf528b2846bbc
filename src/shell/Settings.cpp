#include "shell/Settings.h"

#include <algorithm>

namespace tunorra {
namespace {

int32_t ReadIntegerUnit(TRegistry& registry, const char* name, int32_t fallback) {
  return ReadSettingInteger(registry, kProgramKey, name).value_or(fallback);
}

std::string ReadStringUnit(TRegistry& registry, const char* key, const char* name) {
  return ReadSettingString(registry, key, name).value_or(std::string());
}

// One write unit: open the key with creation, write if it opened, close. A registry failure loses this value
// only (the next start reads the old value or the default); the first one is noted in `error`.
template <class TWrite>
void WriteUnit(TRegistry& registry, std::string& error, TWrite write) {
  try {
    if (registry.OpenKey(kProgramKey, true)) {
      write();
    } else if (error.empty()) {
      error = registry.LastError();
    }
  } catch (const ERegistryException& e) {
    if (error.empty()) {
      error = e.what();
    }
  }
  registry.CloseKey();
}

}  // namespace

int32_t EncodePair(int32_t high, int32_t low) {
  return static_cast<int32_t>(static_cast<uint32_t>(int64_t(high) * 10000 + int64_t(low)));
}

void DecodePair(int32_t value, int32_t& high, int32_t& low) {
  high = value / 10000;
  low = value % 10000;
}

std::string ReadWinampIni(TRegistry& registry) {
  std::optional<std::string> path = ReadSettingString(registry, kWinampKey, "Path");
  if (!path) {
    return std::string();
  }
  if (!path->empty() && path->back() == '/') {
    path->pop_back();
  }
  return *path + "/Winamp.ini";
}

rSettings ReadSettings(TRegistry& registry, const std::string& defaultReferenceFile) {
  rSettings s;

  // Winamp's settings file; stays empty when the key does not open or the read fails.
  s.WinampIni = ReadWinampIni(registry);

  DecodePair(ReadIntegerUnit(registry, "Window Position", 1000100), s.WindowLeft, s.WindowTop);
  s.MasterVolume = ReadIntegerUnit(registry, "Master Volume", 50);
  s.OverrideCode = ReadIntegerUnit(registry, "Override Code", 52525);
  s.ComPort = ReadIntegerUnit(registry, "COM Port Number", 1);
  if (s.ComPort < 1 || s.ComPort > 4) {
    s.ComPort = 1;
  }
  s.RunSettings = ReadIntegerUnit(registry, "Run Settings", 0x0FFFF7FF);
  s.ScanPath = ReadStringUnit(registry, kProgramKey, "New Scan Path");
  s.ReferenceFile = ReadStringUnit(registry, kProgramKey, "Reference File");
  if (s.ReferenceFile.empty()) {
    s.ReferenceFile = defaultReferenceFile;
  }
  s.LastSelection = ReadIntegerUnit(registry, "Last Selection", 10001);
  s.ReferenceDigits = ReadIntegerUnit(registry, "Reference Digits", 5);
  if (s.ReferenceDigits < 5 || s.ReferenceDigits > 7) {
    s.ReferenceDigits = 5;
  }
  s.TrackTypes = ReadStringUnit(registry, kProgramKey, "Track Types");
  if (s.TrackTypes.find_first_not_of(" \t") == std::string::npos) {
    s.TrackTypes = kDefaultTrackTypes;
  }
  // A dword: one written as 0xFFFFFFFF reads as -1 here, which means off as 0 does.
  s.IdlePlayMinutes = std::max(ReadIntegerUnit(registry, kIdlePlayMinutesSetting, 0), 0);
  return s;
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

std::string WriteSettings(TRegistry& registry, const rSettings& s) {
  std::string error;
  registry.BeginUpdate();
  WriteUnit(registry, error, [&] { registry.WriteInteger("Window Position", EncodePair(s.WindowLeft, s.WindowTop)); });
  WriteUnit(registry, error, [&] { registry.WriteInteger("Master Volume", s.MasterVolume); });
  WriteUnit(registry, error, [&] { registry.WriteInteger("Override Code", s.OverrideCode); });
  WriteUnit(registry, error, [&] { registry.WriteInteger("COM Port Number", s.ComPort); });
  WriteUnit(registry, error, [&] { registry.WriteInteger("Run Settings", s.RunSettings); });
  WriteUnit(registry, error, [&] { registry.WriteString("New Scan Path", s.ScanPath); });
  WriteUnit(registry, error, [&] { registry.WriteString("Reference File", s.ReferenceFile); });
  WriteUnit(registry, error, [&] { registry.WriteInteger("Last Selection", s.LastSelection); });
  std::string written = registry.EndUpdate();
  return error.empty() ? written : error;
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
