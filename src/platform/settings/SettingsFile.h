#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/settings/SettingsStore.h"
#include "shell/Settings.h"

// The program's settings as they lie in the settings store: which value of which key each field of rSettings is.
// Only this and the code that builds each program open the store; every other part is handed the fields.

#include "util/Result.h"

namespace tunorra {

// The program's own key and the foreign key it reads (never writes).
inline constexpr const char* kProgramKey = "\\Software\\Zarvik Technology Ltd\\Tunorra";
inline constexpr const char* kWinampKey = "\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Winamp.exe\\";

// Winamp's settings file: "Winamp.ini" in the folder of Winamp's "App Paths" key, "" when that key does not open
// or its "Path" is not a text.
std::string ReadWinampIni(TRegistry& registry);

// "LIRC Socket", "Input Devices" and "Grab Input" of the program's key; a value that is missing, of the wrong type
// or out of range gives its default. The key map is $XDG_CONFIG_HOME/tunorra/keymap.
rKeySourceSettings ReadKeySourceSettings(TRegistry& registry);

// "Web Remote", "Web Address", "Web Port" and "Web Host Names" of the program's key; a value that is missing, of
// the wrong type, empty or out of range gives its default.
rWebSettings ReadWebSettings(TRegistry& registry);

// Every setting, in this order: Winamp's settings file, the seven values of the program's key up to "Reference
// File", the default references file, "Last Selection". Every value is read in a unit of its own: a missing key,
// a missing value or one of the wrong type gives that value's default and leaves the others alone
// (ERegistryException is caught per value; any other exception passes on). A "COM Port Number" outside 1..4
// becomes 1. An empty "Reference File" becomes `defaultReferenceFile`. Then the values a user sets by hand:
// "Reference Digits" outside 5..7 reads as 5, a blank "Track Types" as kDefaultTrackTypes, an "Idle Play Minutes" below
// 0 as 0, and those of the backends (the key sources, the web remote, "Jukebox Screen", "MPD Output", "MPD Music
// Folder").
rSettings ReadSettings(TRegistry& registry, const std::string& defaultReferenceFile);

// The eight values in order ("Window Position", "Master Volume", "Override Code", "COM Port Number", "Run
// Settings", "New Scan Path" (also when empty), "Reference File", "Last Selection"), each opened with creation and
// written in a unit of its own; a value that cannot be written is skipped and the next one is tried. The file is
// read and replaced once for all of them. Nothing else is written. A failure holds one line saying why not (naming
// the file), for the caller to tell the user, so that settings are never lost without a trace.
TStatus WriteSettings(TRegistry& registry, const rSettings& settings);

// ReadSettings and WriteSettings over the file at `settingsFile`: what a program does once at start and once at
// close. Same failures; any thread, one file per call.
rSettings LoadSettings(const std::string& settingsFile, const std::string& defaultReferenceFile);
TStatus SaveSettings(const std::string& settingsFile, const rSettings& settings);

// The devices "COM1 Device" to "COM4 Device" name; empty where a value is missing, empty or not a text. Read
// afresh at each open of a port, so that a device a user names by hand while the program runs is taken at the
// next open, without a restart.
using TComDevices = std::array<std::string, 4>;
TComDevices LoadComDevices(const std::string& settingsFile);

}  // namespace tunorra
