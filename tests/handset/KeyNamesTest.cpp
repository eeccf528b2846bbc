#include "handset/KeyNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handset/KeyDecoder.h"
#include "shell/TypingState.h"
#include "support/TempDir.h"

namespace tunorra {
namespace {

std::string NameShown(const TKeyMap& map, const char* name) {
  const rHandsetKey* key = FindHandsetKey(map.CodeOf(name));
  return key == nullptr ? "" : key->Name;
}

TEST(KeyNamesTest, TheKernelsRemoteControlNamesAreHandsetKeysWithTheirPanelNames) {
  const TKeyMap map;
  const std::pair<const char*, const char*> cases[] = {
      {"KEY_NUMERIC_0", "Number 0"},
      {"KEY_NUMERIC_9", "Number 9"},
      {"KEY_1", "Number 1"},
      {"KEY_0", "Number 0"},
      {"KEY_KP7", "Number 7"},
      {"KEY_PLAY", "Play"},
      {"KEY_PLAYPAUSE", "Play"},
      {"KEY_PAUSE", "Pause"},
      {"KEY_STOP", "Stop"},
      {"KEY_NEXT", "F-Forward"},
      {"KEY_NEXTSONG", "F-Forward"},
      {"KEY_PREVIOUS", "Rewind"},
      {"KEY_PREVIOUSSONG", "Rewind"},
      {"KEY_FASTFORWARD", "Cue"},
      {"KEY_REWIND", "Review"},
      {"KEY_VOLUMEUP", "Volume Up"},
      {"KEY_VOLUMEDOWN", "Volume Dwn"},
      {"KEY_MUTE", "Mute"},
      {"KEY_POWER", "Power"},
      {"key_play", "Play"},
      {"KEY_A", ""},
      {"", ""},
  };
  for (const auto& [name, shown] : cases) {
    EXPECT_EQ(NameShown(map, name), shown) << name;
  }
}

TEST(KeyNamesTest, NavigationNamesAreNavigationKeysThatNoHandsetKeyShares) {
  const TKeyMap map;
  const std::pair<const char*, uint8_t> cases[] = {
      {"KEY_UP", nkUp},
      {"KEY_DOWN", nkDown},
      {"KEY_PAGEUP", nkPageUp},
      {"KEY_PAGEDOWN", nkPageDown},
      {"KEY_CHANNELUP", nkChannelUp},
      {"KEY_CHANNELDOWN", nkChannelDown},
      {"KEY_OK", nkOk},
      {"KEY_ENTER", nkOk},
  };
  for (const auto& [name, code] : cases) {
    EXPECT_EQ(map.CodeOf(name), code) << name;
    EXPECT_TRUE(IsNavigationKey(map.CodeOf(name))) << name;
  }
  uint8_t mapped = 0;
  EXPECT_TRUE(ParseHandsetKey("Page Down", mapped));
  EXPECT_EQ(mapped, nkPageDown);
  EXPECT_TRUE(ParseHandsetKey("ok", mapped));
  EXPECT_EQ(mapped, nkOk);
  // A handset key taken for navigation would be lost to the dispatcher.
  for (const rHandsetKey& key : HandsetKeys()) {
    EXPECT_FALSE(IsNavigationKey(key.Code)) << key.Name;
  }
}

TEST(KeyNamesTest, TheKeyMapFileAddsAndOverridesNamesAndNamesEachBadLine) {
  test::TTempDir dir;
  const std::string file = dir / "keymap";
  test::WriteFile(file,
                  "# my remote\n"
                  "KEY_OK = Play\n"
                  "  BTN_1=number 1   # trailing comment\n"
                  "KEY_PLAY = Stop\n"
                  "KEY_MUTE = none\n"
                  "\n"
                  "KEY_RED Power\n"
                  "KEY_GREEN = Launch\n"
                  "= Play\n"
                  "KEY_YELLOW = volume down\r\n"
                  "KEY_BLUE = F-Forward\n"
                  "KEY_F2 = f-fprward\n");  // the old spelling of panel 1's name
  std::vector<std::string> errors;
  const TKeyMap map = LoadKeyMap(file, errors);
  EXPECT_EQ(NameShown(map, "KEY_OK"), "Play");
  EXPECT_EQ(NameShown(map, "BTN_1"), "Number 1");
  EXPECT_EQ(NameShown(map, "KEY_PLAY"), "Stop");
  EXPECT_EQ(NameShown(map, "KEY_MUTE"), "");
  EXPECT_EQ(NameShown(map, "KEY_YELLOW"), "Volume Dwn");
  EXPECT_EQ(NameShown(map, "KEY_BLUE"), "F-Forward");
  EXPECT_EQ(NameShown(map, "KEY_F2"), "F-Forward");
  EXPECT_EQ(NameShown(map, "KEY_STOP"), "Stop");  // the built-in names stay
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0].rfind(file + ":7: ", 0), 0u) << errors[0];
  EXPECT_EQ(errors[1].rfind(file + ":8: ", 0), 0u) << errors[1];
  EXPECT_NE(errors[1].find("Launch"), std::string::npos);
  EXPECT_EQ(errors[2].rfind(file + ":9: ", 0), 0u) << errors[2];

  errors.clear();
  const TKeyMap builtIn = LoadKeyMap(dir / "none", errors);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(NameShown(builtIn, "KEY_PLAY"), "Play");
}

}  // namespace
}  // namespace tunorra
