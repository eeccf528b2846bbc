// The programs' --help and --version as a packager's script or a user without a desktop runs them: no display of
// any kind, no platform chosen, and Qt asked to name every plugin it loads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Process.h"

namespace tunorra::test {
namespace {

std::vector<std::string> NoDisplay() {
  return EnvironmentWith({{"DISPLAY", std::nullopt},
                          {"WAYLAND_DISPLAY", std::nullopt},
                          {"QT_QPA_PLATFORM", std::nullopt},
                          {"QT_DEBUG_PLUGINS", "1"}});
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

}  // namespace
}  // namespace tunorra::test
