#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/ShellState.h"

namespace tunorra {

// The settings the key sources are made from, with their defaults.
struct rKeySourceSettings {
  std::string LircSocket;             // "LIRC Socket"; empty: LIRC_SOCKET_PATH, else /run/lirc/lircd
  std::string InputDevices = "auto";  // "Input Devices"
  bool GrabInput = false;             // "Grab Input" = 1
  std::string KeyMapFile;             // $XDG_CONFIG_HOME/tunorra/keymap
};

// The web remote's settings, with their defaults.
struct rWebSettings {
  bool Enabled = false;               // "Web Remote" = 1
  std::string Address = "127.0.0.1";  // "Web Address"
  int32_t Port = 8451;                // "Web Port", 1 to 65535
  // "Web Host Names": names by which the jukebox is reached beyond its own (its addresses, "localhost", its host
  // name and HOSTNAME.local), such as a name a router gives it; separated by commas or blanks, in lower case.
  std::vector<std::string> HostNames;
};

// Every setting the program reads, as read once at start (LoadSettings of platform/settings), with the defaults a
// value takes when it is missing, of the wrong type or out of range. The parts are handed the fields they need as
// values; at close only the window's eight values are written back (SaveSettings).
struct rSettings {
  // What the backends are made with; set by hand in the file, read at start, never written.
  rKeySourceSettings KeySources;
  rWebSettings Web;
  bool JukeboxScreen = false;            // "Jukebox Screen" = 1: the window starts in its full-screen view
  std::optional<std::string> MpdOutput;  // "MPD Output"; nothing when it is not a text
  std::string MpdMusicFolder;            // "MPD Music Folder"; empty when missing or not a text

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

// Hands what the other threads work by to the shared state: the master volume, the override code, the port,
// the run settings, the digits per reference, the idle play's minutes, the last selection and the files (the references
// file, Winamp's, the track types). The window's and the headless mode's start, before any other
// thread runs.
void ShareSettings(const rSettings& settings, TShellState& state);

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
