#include "shell/Settings.h"

namespace tunorra {
namespace {

// One read unit: open the key read-only, read if it opened, close. A registry failure anywhere gives `fallback`.
template <class T, class TRead>
T ReadUnit(TRegistry& registry, const char* key, T fallback, TRead read) {
  T value = fallback;
  try {
    if (registry.OpenKeyReadOnly(key)) {
      value = read();
    }
  } catch (const ERegistryException&) {
    value = fallback;
  }
  registry.CloseKey();
  return value;
}

int32_t ReadIntegerUnit(TRegistry& registry, const char* name, int32_t fallback) {
  return ReadUnit(registry, kProgramKey, fallback, [&] { return registry.ReadInteger(name); });
}

std::string ReadStringUnit(TRegistry& registry, const char* key, const char* name) {
  return ReadUnit(registry, key, std::string(), [&] { return registry.ReadString(name); });
}

template <class TWrite>
void WriteUnit(TRegistry& registry, TWrite write) {
  try {
    if (registry.OpenKey(kProgramKey, true)) {
      write();
    }
  } catch (const ERegistryException&) {
    // lost without a word; the next start reads the old value or the default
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

rSettings ReadSettings(TRegistry& registry, const std::string& defaultReferenceFile) {
  rSettings s;

  // Winamp's settings file; stays empty when the key does not open or the read fails.
  s.WinampIni = ReadUnit(registry, kWinampKey, std::string(), [&] {
    std::string path = registry.ReadString("Path");
    if (!path.empty() && path.back() == '/') {
      path.pop_back();
    }
    return path + "/Winamp.ini";
  });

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
  s.WindowsDir = ReadStringUnit(registry, kWindowsKey, "SystemRoot");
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
    s.TrackTypes = "mp3";
  }
  return s;
}

void WriteSettings(TRegistry& registry, const rSettings& s) {
  WriteUnit(registry, [&] { registry.WriteInteger("Window Position", EncodePair(s.WindowLeft, s.WindowTop)); });
  WriteUnit(registry, [&] { registry.WriteInteger("Master Volume", s.MasterVolume); });
  WriteUnit(registry, [&] { registry.WriteInteger("Override Code", s.OverrideCode); });
  WriteUnit(registry, [&] { registry.WriteInteger("COM Port Number", s.ComPort); });
  WriteUnit(registry, [&] { registry.WriteInteger("Run Settings", s.RunSettings); });
  WriteUnit(registry, [&] { registry.WriteString("New Scan Path", s.ScanPath); });
  WriteUnit(registry, [&] { registry.WriteString("Reference File", s.ReferenceFile); });
  WriteUnit(registry, [&] { registry.WriteInteger("Last Selection", s.LastSelection); });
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
