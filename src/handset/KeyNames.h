#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tunorra {

// The handset key a key name stands for: the names of the kernel's remote-control key table, which LIRC's
// namespace shares (KEY_NUMERIC_1, KEY_PLAY, ...), and the user's key-map file on top. Names match without
// regard to letter case. A name maps to the code the serial receiver sends for that key, so that its name shows
// on panel 1 and it decodes as the receiver's key does.
//
// Built in: KEY_NUMERIC_0 to 9, KEY_0 to 9 and KEY_KP0 to 9 the digits; KEY_PLAY, KEY_PLAYPAUSE, KEY_PLAYCD Play;
// KEY_PAUSE, KEY_PAUSECD Pause; KEY_STOP, KEY_STOPCD Stop; KEY_NEXT, KEY_NEXTSONG Forward; KEY_PREVIOUS,
// KEY_PREVIOUSSONG Rewind; KEY_FASTFORWARD Cue; KEY_REWIND Review; KEY_VOLUMEUP, KEY_VOLUMEDOWN; KEY_MUTE Mute;
// KEY_POWER, KEY_POWER2 and KEY_SLEEP (the Media Center remote's power button) Power. Navigation keys, which move
// the full-screen view and never reach the dispatcher: KEY_UP, KEY_DOWN, KEY_PAGEUP, KEY_PAGEDOWN, KEY_CHANNELUP,
// KEY_CHANNELDOWN, and KEY_OK, KEY_ENTER, KEY_SELECT (play the selection).
//
// The key-map file: one `NAME = HANDSET_KEY` per line, `#` starts a comment, blank lines are skipped. NAME is a
// key name without blanks or `=`; HANDSET_KEY one of Power, Play, Stop, Pause, Mute, Forward, Rewind, Cue, Review,
// "Volume Up", "Volume Down", 0 to 9, the names panel 1 shows ("Number 5", "Volume Dwn", "F-Forward", and the old
// spelling "F-Fprward" that saved pages and files may hold), the navigation keys Up, Down, "Page Up", "Page Down",
// "Channel Up", "Channel Down" and OK, or None, which takes the name out. Letter case, blanks and hyphens in
// HANDSET_KEY do not count.
//
// Threads: filled before the handset thread starts, then only read.
class TKeyMap {
 public:
  TKeyMap();

  // The handset code of `name`, 0 when it names no handset key.
  uint8_t CodeOf(std::string_view name) const;

  // Adds the lines of a key-map file's text. Returns one message per line it could not use ("keymap:3: ..."),
  // with `fileName` in front; the other lines are used.
  std::vector<std::string> AddLines(std::string_view text, const std::string& fileName);

  void Set(std::string_view name, uint8_t code);

 private:
  std::map<std::string, uint8_t, std::less<>> Codes_;  // by upper-case name; 0 for a name taken out
};

// The handset code a HANDSET_KEY of the key-map file stands for; false when it is none of them. None gives 0.
bool ParseHandsetKey(std::string_view text, uint8_t& code);

// The built-in names with the file `file` (when it exists) added; each line it cannot use is reported on
// `errors`, one line each.
TKeyMap LoadKeyMap(const std::string& file, std::vector<std::string>& errors);

}  // namespace tunorra
