#include "platform/settings/SettingsFile.h"

#include <algorithm>
#include <cstdio>

#include "platform/files/XdgPaths.h"
#include "platform/mpd/MpdInstance.h"
#include "platform/mpd/MpdPlayerLink.h"
#include "util/Ascii.h"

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
    if (const TStatus opened = registry.OpenKey(kProgramKey, true); opened) {
      write();
    } else if (error.empty()) {
      error = opened.Error();
    }
  } catch (const ERegistryException& e) {
    if (error.empty()) {
      error = e.what();
    }
  }
  registry.CloseKey();
}

void ReadBackendSettings(TRegistry& registry, rSettings& s) {
  s.KeySources = ReadKeySourceSettings(registry);
  s.Web = ReadWebSettings(registry);
  // Missing, of the wrong type or unreadable: the default, the window.
  s.JukeboxScreen = ReadSettingInteger(registry, kProgramKey, "Jukebox Screen") == 1;
  s.MpdOutput = ReadSettingString(registry, kProgramKey, kMpdOutputSetting);
  s.MpdMusicFolder = ReadStringUnit(registry, kProgramKey, kMpdMusicFolderSetting);
}

}  // namespace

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

rKeySourceSettings ReadKeySourceSettings(TRegistry& registry) {
  rKeySourceSettings s;
  s.KeyMapFile = ConfigHome() + "/tunorra/keymap";
  s.LircSocket = ReadSettingString(registry, kProgramKey, "LIRC Socket").value_or(s.LircSocket);
  const std::string devices = ReadSettingString(registry, kProgramKey, "Input Devices").value_or("");
  if (!devices.empty()) {
    s.InputDevices = devices;
  }
  // Missing or not a dword: no grab.
  s.GrabInput = ReadSettingInteger(registry, kProgramKey, "Grab Input") == 1;
  return s;
}

rWebSettings ReadWebSettings(TRegistry& registry) {
  rWebSettings s;
  // Missing or not a dword: off.
  s.Enabled = ReadSettingInteger(registry, kProgramKey, "Web Remote") == 1;
  const std::string address = ReadSettingString(registry, kProgramKey, "Web Address").value_or("");
  if (!address.empty()) {
    s.Address = address;
  }
  const std::string names = ReadSettingString(registry, kProgramKey, "Web Host Names").value_or("");
  std::string name;
  for (size_t i = 0; i <= names.size(); ++i) {
    const char c = i < names.size() ? names[i] : ',';
    if (c == ',' || c == ' ' || c == '\t') {
      if (!name.empty()) {
        s.HostNames.push_back(name);
      }
      name.clear();
    } else {
      name += AsciiLower(c);
    }
  }
  const std::optional<int32_t> port = ReadSettingInteger(registry, kProgramKey, "Web Port");
  if (port && *port >= 1 && *port <= 65535) {
    s.Port = *port;
  }
  return s;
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
  ReadBackendSettings(registry, s);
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

TStatus WriteSettings(TRegistry& registry, const rSettings& s) {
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
  const TStatus written = registry.EndUpdate();
  if (!error.empty()) {
    return Fail(error);
  }
  return written;
}

rSettings LoadSettings(const std::string& settingsFile, const std::string& defaultReferenceFile) {
  TRegistry registry(settingsFile);
  return ReadSettings(registry, defaultReferenceFile);
}

TStatus SaveSettings(const std::string& settingsFile, const rSettings& settings) {
  TRegistry registry(settingsFile);
  return WriteSettings(registry, settings);
}

TComDevices LoadComDevices(const std::string& settingsFile) {
  TRegistry registry(settingsFile);
  TComDevices devices;
  for (size_t i = 0; i < devices.size(); ++i) {
    // A value of another type names no device.
    devices[i] = ReadStringUnit(registry, kProgramKey, ("COM" + std::to_string(i + 1) + " Device").c_str());
  }
  return devices;
}

}  // namespace tunorra
