// The programs' --help and --version as a packager's script or a user without a desktop runs them: no display of
// any kind, no platform chosen, and Qt asked to name every plugin it loads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Process.h"
#include "support/TempDir.h"

namespace tunorra::test {
namespace {

std::vector<std::string> NoDisplay(std::map<std::string, std::optional<std::string>> more = {}) {
  more.insert({{"DISPLAY", std::nullopt},
               {"WAYLAND_DISPLAY", std::nullopt},
               {"QT_QPA_PLATFORM", std::nullopt},
               {"QT_DEBUG_PLUGINS", "1"}});
  return EnvironmentWith(more);
}

TEST(CommandLine, HelpAndVersionAnswerWithoutADisplay) {
  struct rCase {
    std::vector<std::string> Argv;
    std::string Out;  // the whole output, or its beginning when it ends with "..."
  };
  const std::vector<rCase> cases = {
      {{TUNORRA_BINARY, "--version"}, "tunorra " TUNORRA_VERSION "\n"},
      {{TUNORRA_BINARY, "--jukebox", "--version"}, "tunorra " TUNORRA_VERSION "\n"},
      {{TUNORRA_LIBRARY_BINARY, "--version"}, "tunorra-library " TUNORRA_VERSION "\n"},
      {{TUNORRA_BINARY, "--help"}, "Usage: tunorra [--jukebox | --headless]\n..."},
      {{TUNORRA_BINARY, "-h"}, "Usage: tunorra [--jukebox | --headless]\n..."},
      {{TUNORRA_BINARY, "--headless", "--help"}, "Usage: tunorra [--jukebox | --headless]\n..."},
  };
  for (const rCase& c : cases) {
    const rRunResult r = RunProcess(c.Argv, NoDisplay());
    const std::string what = c.Argv[0] + " " + c.Argv.back();
    EXPECT_EQ(r.Status, 0) << what << ": " << r.Err;
    EXPECT_EQ(r.Err, "") << what;  // also no plugin named by QT_DEBUG_PLUGINS
    if (c.Out.ends_with("...")) {
      EXPECT_EQ(r.Out.substr(0, c.Out.size() - 3), c.Out.substr(0, c.Out.size() - 3)) << what;
    } else {
      EXPECT_EQ(r.Out, c.Out) << what;
    }
  }
}

// What a start would use, found as the start finds it: the settings under XDG_CONFIG_HOME, the references file the
// settings name (else the one under XDG_DATA_HOME), the player MPD_HOST names, shown without its password.
TEST(CommandLine, PathsNameTheSettingsTheLibraryAndThePlayer) {
  TTempDir home;
  const std::string settings = home / "config/tunorra/Tunorra.reg";
  struct rCase {
    std::string Settings;  // the settings file's content; empty: no file
    std::string Library;
  };
  const std::vector<rCase> cases = {
      {"", home / "data/tunorra/Tunorra.trf"},
      {"REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Zarvik Technology Ltd\\Tunorra]\n"
       "\"Reference File\"=\"/srv/music/Jukebox.trf\"\n",
       "/srv/music/Jukebox.trf"},
  };
  for (const rCase& c : cases) {
    if (!c.Settings.empty()) {
      WriteFile(settings, c.Settings);
    }
    const rRunResult r = RunProcess({TUNORRA_BINARY, "--paths"}, NoDisplay({{"XDG_CONFIG_HOME", home / "config"},
                                                                            {"XDG_DATA_HOME", home / "data"},
                                                                            {"MPD_HOST", "secret@192.0.2.7"},
                                                                            {"MPD_PORT", "6601"}}));
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Out, "Settings : " + settings + "\nLibrary : " + c.Library + "\nPlayer : MPD At 192.0.2.7:6601\n");
  }
}

}  // namespace
}  // namespace tunorra::test
