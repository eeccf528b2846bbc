#include "platform/files/XdgPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "util/ReadFile.h"

namespace tunorra {
namespace {

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  return path;
}

std::string Join(const std::string& folder, std::string_view name) {
  // Built by appending: the same text through operator+ sets off a false -Wrestrict of GCC 12 at -O3.
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  if (folder != "/") {
    path.append(folder);
  }
  path += '/';
  path.append(name);
  return path;
}

// The XDG conventions say a relative value is invalid and must be ignored, as if the variable were unset.
std::optional<std::string> AbsoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') {
    return std::nullopt;
  }
  return WithoutTrailingSlashes(value);
}

std::string PasswdHome() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return {};
  }
  return found->pw_dir;
}

// Undoes the shell quoting xdg-user-dirs-update writes (the file is meant to be sourced by a shell): double
// and single quotes, backslash escapes. Stops at unquoted blanks, where a shell word would end. Any expansion
// other than the leading $HOME the caller has already taken off is beyond what the file may hold: nullopt.
std::optional<std::string> ShellWord(std::string_view raw) {
  std::string word;
  enum { kPlain, kDouble, kSingle } state = kPlain;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    switch (state) {
      case kPlain:
        if (c == ' ' || c == '\t') {
          return word;
        }
        if (c == '"' || c == '\'') {
          state = c == '"' ? kDouble : kSingle;
          continue;
        }
        if (c == '\\' && i + 1 < raw.size()) {
          word += raw[++i];
          continue;
        }
        break;
      case kDouble:
        if (c == '"') {
          state = kPlain;
          continue;
        }
        if (c == '\\' && i + 1 < raw.size() && std::string_view("$`\"\\").find(raw[i + 1]) != std::string_view::npos) {
          word += raw[++i];
          continue;
        }
        break;
      case kSingle:
        if (c == '\'') {
          state = kPlain;
        } else {
          word += c;
        }
        continue;
    }
    // Unquoted or in double quotes alike: an expansion is beyond what the file may hold.
    if (c == '$' || c == '`') {
      return std::nullopt;
    }
    word += c;
  }
  if (state != kPlain) {
    return std::nullopt;
  }
  return word;
}

// One value of user-dirs.dirs, e.g. `"$HOME/Desktop"`, as a path; nullopt when it is not an absolute one.
std::optional<std::string> UserDirValue(std::string_view raw) {
  std::string prefix;
  std::string body(raw);
  for (std::string_view home : {std::string_view("\"$HOME"), std::string_view("$HOME")}) {
    if (raw.substr(0, home.size()) == home) {
      char next = raw.size() > home.size() ? raw[home.size()] : '\0';
      // "$HOMEX" would be another variable.
      if (next == '/' || next == '"' || next == '\0' || next == ' ' || next == '\t') {
        prefix = HomeDir();
        body.clear();
        if (home[0] == '"') {
          body += '"';
        }
        body.append(raw.substr(home.size()));
      }
      break;
    }
  }
  std::optional<std::string> rest = ShellWord(body);
  if (!rest) {
    return std::nullopt;
  }
  std::string path = prefix + *rest;
  if (path.empty() || path[0] != '/') {
    return std::nullopt;
  }
  return WithoutTrailingSlashes(path);
}

}  // namespace

std::string HomeDir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') {
    return WithoutTrailingSlashes(home);
  }
  std::string fromPasswd = PasswdHome();
  return fromPasswd.empty() ? "/" : WithoutTrailingSlashes(fromPasswd);
}

std::string ConfigHome() {
  return AbsoluteEnv("XDG_CONFIG_HOME").value_or(Join(HomeDir(), ".config"));
}

std::string DataHome() {
  return AbsoluteEnv("XDG_DATA_HOME").value_or(Join(HomeDir(), ".local/share"));
}

std::string RuntimeDir() {
  return AbsoluteEnv("XDG_RUNTIME_DIR").value_or("/tmp/tunorra-runtime-" + std::to_string(::getuid()));
}

std::string DesktopDir() {
  static constexpr std::string_view kKey = "XDG_DESKTOP_DIR=";
  std::optional<std::string> desktop;
  // Never waits on a FIFO; a file that cannot be read names no desktop.
  std::istringstream in(ReadRegularFile(Join(ConfigHome(), "user-dirs.dirs"), 1u << 20).ValueOr(""));
  std::string line;
  while (std::getline(in, line)) {
    std::string_view view(line);
    if (!view.empty() && view.back() == '\r') {
      view.remove_suffix(1);
    }
    while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) {
      view.remove_prefix(1);
    }
    if (view.substr(0, kKey.size()) != kKey) {
      continue;
    }
    // Like a shell sourcing the file, the last assignment counts, also when it is one we cannot use.
    desktop = UserDirValue(view.substr(kKey.size()));
  }
  return desktop.value_or(Join(HomeDir(), "Desktop"));
}

std::string DefaultSettingsFile() {
  return Join(ConfigHome(), "tunorra/Tunorra.reg");
}

std::string DefaultReferenceFile() {
  return Join(DataHome(), "tunorra/Tunorra.trf");
}

std::string DefaultReportFile() {
  return Join(DesktopDir(), "Albums & Tracks.txt");
}

std::string AbsoluteUserPath(const std::string& typed) {
  if (typed.empty()) {
    return typed;
  }
  std::string path = typed;
  if (path == "~" || path.rfind("~/", 0) == 0) {
    path = HomeDir() + path.substr(1);
  }
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) {
    absolute = path;  // no current folder to go by: keep what was typed
  }
  return WithoutTrailingSlashes(absolute.lexically_normal().string());
}

}  // namespace tunorra
