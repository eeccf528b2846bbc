#include "handset/KeyNames.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "handset/KeyDecoder.h"
#include "shell/TypingState.h"
#include "util/Ascii.h"

namespace tunorra {
namespace {

std::string Upper(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    c = AsciiUpper(c);
  }
  return s;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

TKeyMap::TKeyMap() {
  for (int d = 0; d <= 9; ++d) {
    const std::string n = std::to_string(d);
    Set("KEY_NUMERIC_" + n, HandsetDigitCode(d));
    Set("KEY_" + n, HandsetDigitCode(d));
    Set("KEY_KP" + n, HandsetDigitCode(d));
  }
  const std::pair<const char*, uint8_t> names[] = {
      {"KEY_PLAY", hcPlay},       {"KEY_PLAYPAUSE", hcPlay},      {"KEY_PLAYCD", hcPlay},
      {"KEY_PAUSE", hcPause},     {"KEY_PAUSECD", hcPause},       {"KEY_STOP", hcStop},
      {"KEY_STOPCD", hcStop},     {"KEY_NEXT", hcForward},        {"KEY_NEXTSONG", hcForward},
      {"KEY_PREVIOUS", hcRewind}, {"KEY_PREVIOUSSONG", hcRewind}, {"KEY_FASTFORWARD", hcCue},
      {"KEY_REWIND", hcReview},   {"KEY_VOLUMEUP", hcVolumeUp},   {"KEY_VOLUMEDOWN", hcVolumeDown},
      {"KEY_MUTE", hcMute},       {"KEY_POWER", hcPower},         {"KEY_POWER2", hcPower},
      {"KEY_SLEEP", hcPower},
  };
  for (const auto& [name, code] : names) {
    Set(name, code);
  }
  // Navigation keys: the handset thread hands them to the views, never to the dispatcher.
  const std::pair<const char*, uint8_t> navigation[] = {
      {"KEY_UP", nkUp},
      {"KEY_DOWN", nkDown},
      {"KEY_PAGEUP", nkPageUp},
      {"KEY_PAGEDOWN", nkPageDown},
      {"KEY_CHANNELUP", nkChannelUp},
      {"KEY_CHANNELDOWN", nkChannelDown},
      {"KEY_OK", nkOk},
      {"KEY_ENTER", nkOk},
      {"KEY_SELECT", nkOk},
  };
  for (const auto& [name, code] : navigation) {
    Set(name, code);
  }
}

void TKeyMap::Set(std::string_view name, uint8_t code) {
  Codes_[Upper(name)] = code;
}

uint8_t TKeyMap::CodeOf(std::string_view name) const {
  const auto it = Codes_.find(Upper(name));
  return it == Codes_.end() ? 0 : it->second;
}

bool ParseHandsetKey(std::string_view text, uint8_t& code) {
  std::string key;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '-' && c != '_') {
      key += AsciiLower(c);
    }
  }
  if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') {
    code = HandsetDigitCode(key[0] - '0');
    return true;
  }
  if (key.size() == 7 && key.starts_with("number") && key[6] >= '0' && key[6] <= '9') {
    code = HandsetDigitCode(key[6] - '0');
    return true;
  }
  const std::pair<const char*, uint8_t> keys[] = {
      {"power", hcPower},
      {"volumeup", hcVolumeUp},
      {"volumedown", hcVolumeDown},
      {"volumedwn", hcVolumeDown},
      {"play", hcPlay},
      {"stop", hcStop},
      {"pause", hcPause},
      {"mute", hcMute},
      {"forward", hcForward},
      {"fforward", hcForward},
      {"ffprward", hcForward},  // the name panel 1 once showed, which saved pages and key-map files may still use
      {"rewind", hcRewind},
      {"cue", hcCue},
      {"review", hcReview},
      {"up", nkUp},
      {"down", nkDown},
      {"pageup", nkPageUp},
      {"pagedown", nkPageDown},
      {"channelup", nkChannelUp},
      {"channeldown", nkChannelDown},
      {"ok", nkOk},
      {"none", 0},
  };
  for (const auto& [name, value] : keys) {
    if (key == name) {
      code = value;
      return true;
    }
  }
  return false;
}

std::vector<std::string> TKeyMap::AddLines(std::string_view text, const std::string& fileName) {
  std::vector<std::string> errors;
  int lineNumber = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++lineNumber;
    if (const size_t hash = line.find('#'); hash != std::string_view::npos) {
      line = line.substr(0, hash);
    }
    line = Trim(line);
    if (line.empty()) {
      continue;
    }
    const std::string where = fileName + ":" + std::to_string(lineNumber) + ": ";
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      errors.push_back(where + "no '=' in \"" + std::string(line) + "\"");
      continue;
    }
    const std::string_view name = Trim(line.substr(0, equals));
    const std::string_view value = Trim(line.substr(equals + 1));
    if (name.empty() || name.find_first_of(" \t") != std::string_view::npos) {
      errors.push_back(where + "\"" + std::string(name) + "\" is not a key name");
      continue;
    }
    uint8_t code = 0;
    if (!ParseHandsetKey(value, code)) {
      errors.push_back(where + "\"" + std::string(value) + "\" is not a handset key");
      continue;
    }
    Set(name, code);
  }
  return errors;
}

TKeyMap LoadKeyMap(const std::string& file, std::vector<std::string>& errors) {
  TKeyMap map;
  std::error_code missing;
  if (!std::filesystem::exists(file, missing)) {
    return map;  // no file of the user's: the built-in names alone
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    errors.push_back(file + ": cannot be read");
    return map;
  }
  std::ostringstream text;
  text << in.rdbuf();
  for (std::string& e : map.AddLines(text.str(), file)) {
    errors.push_back(std::move(e));
  }
  return map;
}

}  // namespace tunorra
