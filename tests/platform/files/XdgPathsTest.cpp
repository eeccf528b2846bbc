#include "platform/files/XdgPaths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace tunorra {
namespace {

using test::TTempDir;
using test::WriteFile;

void SetEnv(const char* name, const char* value) {
  if (value == nullptr) {
    unsetenv(name);
  } else {
    setenv(name, value, 1);
  }
}

// Every test changes the environment the XDG functions read; the fixture puts it back.
class XdgPathsTest : public ::testing::Test {
 protected:
  XdgPathsTest() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      Saved_.emplace_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
    SetEnv("HOME", Home.c_str());
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
      unsetenv(name);
    }
  }
  ~XdgPathsTest() override {
    for (size_t i = 0; i < std::size(kNames); ++i) {
      SetEnv(kNames[i], Saved_[i] ? Saved_[i]->c_str() : nullptr);
    }
  }

  TTempDir Dir;
  std::string Home = Dir / "home/me";

 private:
  static constexpr const char* kNames[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"};
  std::vector<std::optional<std::string>> Saved_;
};

// "~" in an expectation stands for the test's home folder.
std::string Expand(const std::string& pattern, const std::string& home) {
  return pattern.rfind("~", 0) == 0 ? home + pattern.substr(1) : pattern;
}

TEST_F(XdgPathsTest, BaseDirectoriesTakeOnlyAbsoluteVariablesAndFallBack) {
  struct rBase {
    const char* Variable;
    std::function<std::string()> Get;
    std::string Fallback;
  };
  const std::vector<rBase> bases = {
      {"XDG_CONFIG_HOME", ConfigHome, "~/.config"},
      {"XDG_DATA_HOME", DataHome, "~/.local/share"},
      {"XDG_RUNTIME_DIR", RuntimeDir, "/tmp/tunorra-runtime-" + std::to_string(getuid())},
  };
  // nullopt: the fallback.
  const std::vector<std::pair<const char*, std::optional<std::string>>> values = {
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {"relative/dir", std::nullopt},
      {"~/dir", std::nullopt},
      {"/srv/x", "/srv/x"},
      {"/srv/x//", "/srv/x"},
      {"/", "/"},
      {"/with space/é", "/with space/é"},
  };
  for (const rBase& base : bases) {
    for (const auto& [value, expected] : values) {
      SCOPED_TRACE(std::string(base.Variable) + "=" + (value ? value : "(unset)"));
      SetEnv(base.Variable, value);
      EXPECT_EQ(base.Get(), expected.value_or(Expand(base.Fallback, Home)));
    }
    unsetenv(base.Variable);
  }
}

TEST_F(XdgPathsTest, HomeComesFromTheUserDatabaseWhenHomeIsUnsetOrEmpty) {
  const passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  const std::string databaseHome = entry->pw_dir;
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    SetEnv("HOME", value);
    EXPECT_EQ(HomeDir(), databaseHome);
    EXPECT_EQ(ConfigHome(), (databaseHome == "/" ? "" : databaseHome) + "/.config");
  }
  SetEnv("HOME", "/home/trailing/");
  EXPECT_EQ(DataHome(), "/home/trailing/.local/share");
  SetEnv("HOME", "/");
  EXPECT_EQ(ConfigHome(), "/.config");
}

TEST_F(XdgPathsTest, DesktopFollowsUserDirsLikeXdgUserDir) {
  // nullopt content: no user-dirs.dirs at all.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "~/Desktop"},
      {"", "~/Desktop"},
      {"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", "~/Schreibtisch"},
      {"# This file is written by xdg-user-dirs-update\n"
       "# If you want to change or add directories, just edit the line you're\n"
       "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
       "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n"
       "XDG_TEMPLATES_DIR=\"$HOME/\"\n",
       "~/Bureau"},
      {"XDG_DESKTOP_DIR=\"/srv/desk/\"", "/srv/desk"},
      {"XDG_DESKTOP_DIR=\"$HOME\"\n", "~"},
      {"XDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n", "~/Рабочий стол"},
      {"XDG_DESKTOP_DIR=\"$HOME/My \\\"Desk\\\" \\$1 \\\\ \\x\"\n", "~/My \"Desk\" $1 \\ \\x"},
      {"XDG_DESKTOP_DIR='$HOME/single'\n", "~/Desktop"},  // no expansion in single quotes: relative
      {"XDG_DESKTOP_DIR='/single quoted'\n", "/single quoted"},
      {"  XDG_DESKTOP_DIR=\"$HOME/Indented\"\r\n", "~/Indented"},
      {"XDG_DESKTOP_DIR=$HOME/Plain\n", "~/Plain"},
      {"XDG_DESKTOP_DIR=\"$HOME/Commented\" # the desktop\n", "~/Commented"},
      {"XDG_DESKTOP_DIR=\"$HOME/First\"\nXDG_DESKTOP_DIR=\"$HOME/Second\"\n", "~/Second"},
      {"XDG_DESKTOP_DIR=\"$HOME/First\"\nXDG_DESKTOP_DIR=\"Relative\"\n", "~/Desktop"},
      {"XDG_DESKTOP_DIR=\"\"\n", "~/Desktop"},
      {"XDG_DESKTOP_DIR=\"$HOMEDIR/x\"\n", "~/Desktop"},
      {"XDG_DESKTOP_DIR=\"$XDG_DATA_HOME/x\"\n", "~/Desktop"},
      {"XDG_DESKTOP_DIR=\"/unterminated\n", "~/Desktop"},
      {"# XDG_DESKTOP_DIR=\"/commented/out\"\n", "~/Desktop"},
      {"XDG_DESKTOP_DIRS=\"/other/key\"\nMY_XDG_DESKTOP_DIR=\"/other/key\"\n", "~/Desktop"},
  };
  const std::string configHome = Dir / "config";
  SetEnv("XDG_CONFIG_HOME", configHome.c_str());
  for (const auto& [content, expected] : cases) {
    SCOPED_TRACE(content.value_or("(no file)"));
    std::filesystem::remove(configHome + "/user-dirs.dirs");
    if (content) {
      WriteFile(configHome + "/user-dirs.dirs", *content);
    }
    EXPECT_EQ(DesktopDir(), Expand(expected, Home));
  }
}

TEST_F(XdgPathsTest, AFifoForUserDirsGivesTheDefaultDesktopAtOnce) {
  const std::string configHome = Dir / "config";
  SetEnv("XDG_CONFIG_HOME", configHome.c_str());
  std::filesystem::create_directories(configHome);
  const std::string fifo = configHome + "/user-dirs.dirs";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto desktop = std::async(std::launch::async, [] { return DesktopDir(); });
  if (desktop.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the read waited for a writer";
    ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // lets the blocked open go
  }
  EXPECT_EQ(desktop.get(), Expand("~/Desktop", Home));
}

TEST_F(XdgPathsTest, DefaultFilesLieInTheirBaseDirectories) {
  SetEnv("XDG_CONFIG_HOME", (Dir / "config").c_str());
  SetEnv("XDG_DATA_HOME", (Dir / "data").c_str());
  WriteFile(Dir / "config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Escritorio\"\n");
  EXPECT_EQ(DefaultSettingsFile(), Dir / "config/tunorra/Tunorra.reg");
  EXPECT_EQ(DefaultReferenceFile(), Dir / "data/tunorra/Tunorra.trf");
  EXPECT_EQ(DefaultReportFile(), Home + "/Escritorio/Albums & Tracks.txt");

  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(DefaultSettingsFile(), Home + "/.config/tunorra/Tunorra.reg");
  EXPECT_EQ(DefaultReferenceFile(), Home + "/.local/share/tunorra/Tunorra.trf");
  EXPECT_EQ(DefaultReportFile(), Home + "/Desktop/Albums & Tracks.txt");
}

TEST_F(XdgPathsTest, TypedPathsBecomeAbsolute) {
  const std::string cwd = std::filesystem::current_path().string();
  const struct {
    std::string Typed, Expect;
  } cases[] = {
      {"~", Home},
      {"~/Music/", Home + "/Music"},
      {"~/Music/*.mp3", Home + "/Music/*.mp3"},
      {"~other/x", cwd + "/~other/x"},  // only the user's own home is written "~"
      {"Music", cwd + "/Music"},
      {".", cwd},
      {"/srv/music/./a/../b//", "/srv/music/b"},
      {"/", "/"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AbsoluteUserPath(c.Typed), c.Expect) << "typed '" << c.Typed << "'";
  }
}

}  // namespace
}  // namespace tunorra
