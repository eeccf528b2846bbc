#pragma once

#include <string>

// Where Tunorra keeps its files, after the XDG base directory and user directory conventions. No Qt here: the
// window and the command-line tool must find the same settings and references files, so both ask these
// functions.
//
// Every function reads the environment at the moment of the call (nothing is cached), so a test may change it
// with setenv between calls. Callable from any thread as long as no thread changes the environment at the
// same time. None of them creates a folder or throws; the results never end in a slash (unless they are "/").
namespace tunorra {

// $HOME when set and not empty, else the home folder of the user database entry of the real user id, else
// "/".
std::string HomeDir();

// $XDG_CONFIG_HOME when it is an absolute path, else HomeDir() + "/.config".
std::string ConfigHome();

// $XDG_DATA_HOME when it is an absolute path, else HomeDir() + "/.local/share".
std::string DataHome();

// $XDG_RUNTIME_DIR when it is an absolute path, else "/tmp/tunorra-runtime-<uid>". The fallback lies in a
// folder every user can write to: whoever creates it must do so with mode 0700 and check that it belongs to
// the user.
std::string RuntimeDir();

// The user's desktop folder as `xdg-user-dir DESKTOP` gives it: the last XDG_DESKTOP_DIR line of
// ConfigHome() + "/user-dirs.dirs", quotes and shell escapes removed, a leading $HOME replaced by HomeDir().
// HomeDir() + "/Desktop" when the file, the line or an absolute value is missing.
std::string DesktopDir();

// ConfigHome() + "/tunorra/Tunorra.reg": the settings store.
std::string DefaultSettingsFile();

// DataHome() + "/tunorra/Tunorra.trf": the references file when the settings name none.
std::string DefaultReferenceFile();

// DesktopDir() + "/Albums & Tracks.txt": where the track-list report goes.
std::string DefaultReportFile();

// A path as a user types it, made absolute so that the library never stores a folder that depends on where the
// program was started: a leading "~" or "~/" becomes HomeDir(), a relative path is taken from the current folder,
// "." and ".." steps are resolved by name, trailing slashes go (but for "/"). Wildcards in the last component stay.
// Empty text stays empty.
std::string AbsoluteUserPath(const std::string& typed);

}  // namespace tunorra
