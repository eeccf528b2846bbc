#pragma once

#include <cstdint>
#include <string>

#include "platform/settings/SettingsStore.h"
#include "shell/ShellState.h"

namespace tunorra {

// The program's own key and the foreign key it reads (never writes).
inline constexpr const char* kProgramKey = "\\Software\\Zarvik Technology Ltd\\Tunorra";
inline constexpr const char* kWinampKey = "\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Winamp.exe\\";

// The settings as the window holds them between start-up and close, with the defaults a value takes when it
// cannot be read.
struct rSettings {
  int32_t WindowLeft = 100;  // "Window Position" = left × 10000 + top, default 1000100
  int32_t WindowTop = 100;
  int32_t MasterVolume = 50;                    // "Master Volume", percent; clamped only where it is applied
  int32_t OverrideCode = 52525;                 // "Override Code"
  int32_t ComPort = 1;                          // "COM Port Number", 1 to 4 once read
  int32_t RunSettings = 0x0FFFF7FF;             // "Run Settings"
  std::string ScanPath;                         // "New Scan Path"
  std::string ReferenceFile;                    // "Reference File"; never empty once read
  int32_t LastSelection = 10001;                // "Last Selection" = top row × 10000 + row
  int32_t ReferenceDigits = 5;                  // "Reference Digits", 5 to 7; read only (set by hand in the file)
  std::string TrackTypes = kDefaultTrackTypes;  // "Track Types", blank-separated extensions; read only
  int32_t IdlePlayMinutes = 0;                  // "Idle Play Minutes", 0 (off) or more; read only
  std::string WinampIni;                        // from Winamp's "App Paths" key; found at every start, never stored
};

inline constexpr const char* kIdlePlayMinutesSetting = "Idle Play Minutes";

// Winamp's settings file: "Winamp.ini" in the folder of Winamp's "App Paths" key, "" when that key does not open
// or its "Path" is not a text.
std::string ReadWinampIni(TRegistry& registry);

// The reading half of LoadSettings, in its order: Winamp's settings file, the seven values of the program's key
// up to "Reference File", the default references file, "Last Selection". Every value is read in a
// unit of its own: a missing key, a missing value or one of the wrong type gives that value's default and
// leaves the others alone (ERegistryException is caught per value; any other exception passes on). A
// "COM Port Number" outside 1..4 becomes 1. An empty "Reference File" becomes `defaultReferenceFile`. Then the
// two values a user sets by hand: "Reference Digits" outside 5..7 reads as 5, a blank "Track Types" as
// kDefaultTrackTypes; an "Idle Play Minutes" below 0 as 0.
rSettings ReadSettings(TRegistry& registry, const std::string& defaultReferenceFile);

// Hands what the other threads work by to the shared state: the master volume, the override code, the port,
// the run settings, the digits per reference, the idle play's minutes, the last selection and the files (the references
// file, Winamp's, the track types). The window's and the headless mode's start, before any other
// thread runs.
void ShareSettings(const rSettings& settings, TShellState& state);

// SaveSettings: the eight values in order ("Window Position", "Master Volume", "Override Code",
// "COM Port Number", "Run Settings", "New Scan Path" (also when empty), "Reference File", "Last Selection"),
// each opened with creation and written in a unit of its own; a value that cannot be written is skipped and the
// next one is tried. The file is read and replaced once for all of them. WinampIni is not written. Gives "" when every
// value was written, else one line saying why not (naming the file), for the caller to tell the user, so that settings
// are never lost without a trace.
std::string WriteSettings(TRegistry& registry, const rSettings& settings);

// high × 10000 + low, wrapping as 32-bit words do.
int32_t EncodePair(int32_t high, int32_t low);
// The reverse with division truncating toward zero and a remainder that takes the value's sign, so a negative
// left edge or a low part of 10000 or more does not come back as it went in.
void DecodePair(int32_t value, int32_t& high, int32_t& low);

// Where "Last Selection" puts the grid of `rowCount` rows (the header row included): each part is taken when it
// names an entry row (1 to rowCount − 1), else 1.
struct rGridPosition {
  int32_t Row = 1;
  int32_t TopRow = 1;
};
rGridPosition GridPositionFor(int32_t lastSelection, int32_t rowCount);

}  // namespace tunorra
