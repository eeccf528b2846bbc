#include "platform/settings/SettingsStore.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "support/TempDir.h"

namespace tunorra {
namespace {

using test::ReadFile;
using test::TTempDir;
using test::WriteFile;

const std::string kKey = "\\Software\\Zarvik Technology Ltd\\Tunorra";

std::string WithCrLf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += '\r';
    }
    out += c;
  }
  return out;
}

std::string WithoutFinalLineBreak(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

// The shapes of line ends a file edited on either system may have.
struct rLineEnds {
  const char* Label;
  std::function<std::string(std::string_view)> Apply;
};
const rLineEnds kLineEnds[] = {
    {"LF", [](std::string_view s) { return std::string(s); }},
    {"CRLF", [](std::string_view s) { return WithCrLf(s); }},
    {"CRLF, no final line break", [](std::string_view s) { return WithoutFinalLineBreak(WithCrLf(s)); }},
    {"LF with byte order mark", [](std::string_view s) { return "\xEF\xBB\xBF" + std::string(s); }},
    {"CRLF cut after the CR", [](std::string_view s) { return WithoutFinalLineBreak(WithCrLf(s)) + "\r"; }},
};

const char* const kSettingFile =
    "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Zarvik Technology Ltd\\Tunorra]\n\"Volume\"=dword:00000032\n"
    "\"Path\"=\"/music\"\n\"Bytes\"=hex:00,01\n\n[HKEY_LOCAL_MACHINE\\Software\\Other]\n\"Volume\"=dword:00000007\n";

class SettingsStoreTest : public ::testing::Test {
 protected:
  TTempDir Dir;
  std::string File = Dir / "config/tunorra/Tunorra.reg";
};

// A value as the settings code sees it: what each of the two reads gives, nullopt where the read throws.
struct rReadResult {
  std::optional<int32_t> Integer;
  std::optional<std::string> String;
};

rReadResult ReadBoth(TRegistry& registry, const std::string& name) {
  rReadResult result;
  try {
    result.Integer = registry.ReadInteger(name);
  } catch (const ERegistryException&) {
  }
  try {
    result.String = registry.ReadString(name);
  } catch (const ERegistryException&) {
  }
  return result;
}

struct rRoundTrip {
  std::string Name;
  std::optional<int32_t> Integer;  // written with WriteInteger when set, else Text with WriteString
  std::string Text;
};

TEST_F(SettingsStoreTest, ValuesComeBackAsWritten) {
  const std::vector<rRoundTrip> cases = {
      {"Master Volume", 10, ""},
      {"Zero", 0, ""},
      {"Minus One", -1, ""},
      {"Window Position", -8 * 10000 + 100, ""},
      {"Lowest", std::numeric_limits<int32_t>::min(), ""},
      {"Highest", std::numeric_limits<int32_t>::max(), ""},
      {"Empty", std::nullopt, ""},
      {"Windows Path", std::nullopt, "C:\\Program Files\\Winamp\\"},
      {"Quotes", std::nullopt, "say \"hi\" \\\" \\\\"},
      {"UTF-8", std::nullopt, "/Musik/Björk – Homogenic/日本語 é"},
      {"Brackets", std::nullopt, "[a];b=c@,\\"},
      {"Line Breaks", std::nullopt,
       "one\n[HKEY_LOCAL_MACHINE\\Injected]\r\n\"Evil\"=dword:00000001\n" + std::string(200, 'x') + "\n"},
      {"", std::nullopt, "the default value"},
  };
  auto writeAll = [&] {
    for (const rRoundTrip& c : cases) {
      TRegistry registry(File);
      ASSERT_TRUE(registry.OpenKey(kKey, true));
      if (c.Integer) {
        registry.WriteInteger(c.Name, *c.Integer);
      } else {
        registry.WriteString(c.Name, c.Text);
      }
      registry.CloseKey();
    }
  };
  writeAll();
  const std::string written = ReadFile(File);

  TRegistry registry(File);
  ASSERT_TRUE(registry.OpenKeyReadOnly(kKey));
  for (const rRoundTrip& c : cases) {
    SCOPED_TRACE("value \"" + c.Name + "\"");
    rReadResult read = ReadBoth(registry, c.Name);
    if (c.Integer) {
      EXPECT_EQ(read.Integer, c.Integer);
      EXPECT_EQ(read.String, std::nullopt);
    } else {
      EXPECT_EQ(read.Integer, std::nullopt);
      EXPECT_EQ(read.String, c.Text);
    }
  }
  EXPECT_FALSE(registry.OpenKeyReadOnly("\\Injected"));

  // Writing the same values again replaces their lines in place instead of adding lines.
  writeAll();
  EXPECT_EQ(ReadFile(File), written);
}

TEST_F(SettingsStoreTest, FirstWritesCreateFolderAndFileInRegedit4Form) {
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  const std::optional<std::string> oldConfigHome = saved ? std::optional<std::string>(saved) : std::nullopt;
  ASSERT_EQ(setenv("XDG_CONFIG_HOME", (Dir / "fresh config").c_str(), 1), 0);
  TRegistry registry;
  if (oldConfigHome) {
    setenv("XDG_CONFIG_HOME", oldConfigHome->c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
  ASSERT_EQ(registry.FilePath(), Dir / "fresh config/tunorra/Tunorra.reg");

  ASSERT_FALSE(registry.OpenKeyReadOnly(kKey));
  ASSERT_FALSE(registry.OpenKey(kKey, false));
  ASSERT_TRUE(registry.OpenKey(kKey, true));
  registry.WriteInteger("Master Volume", 50);
  registry.WriteInteger("Run Settings", 0x0FFFF7FF);
  registry.WriteInteger("Window Position", -79900);
  registry.WriteString("New Scan Path", "C:\\Music \"new\"");
  registry.CloseKey();

  EXPECT_EQ(ReadFile(registry.FilePath()),
            "REGEDIT4\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Zarvik Technology Ltd\\Tunorra]\n"
            "\"Master Volume\"=dword:00000032\n"
            "\"Run Settings\"=dword:0ffff7ff\n"
            "\"Window Position\"=dword:fffec7e4\n"
            "\"New Scan Path\"=\"C:\\\\Music \\\"new\\\"\"\n");
}

// A file as a user might have edited it: duplicates, odd spacing, types the store does not read, garbage.
constexpr std::string_view kHandFile = R"(REGEDIT4

; written by hand
[HKEY_LOCAL_MACHINE\Software\Zarvik Technology Ltd\Tunorra]
"Dword"=dword:0000000a
"Negative"=dword:fffffff8
"Short"=dword:1F
"Too Long"=dword:123456789
"Not Hex"=dword:xyz
"Text"="a\\b\"c"
"Unknown Escape"="C:\Music"
"Unterminated"="abc
"Trailing"="abc" junk
"Expand"=hex(2):25,53,79,73,74,65,6d,52,6f,6f,74,25,00
"Expand Wrapped"=hex(2):25,53,79,73,\
  74,65,6d,52,6f,6f,74,25,00
"Hex Text"=hex(1):61,62,00,63
"Binary"=hex:01,02
"Multi"=hex(7):61,00,00,00
"Hex Dword"=hex(4):0a,00,00,00
"Short Hex Dword"=hex(4):0a,00
"Bad Hex"=hex(2):zz,00
"MiXeD CaSe"=dword:00000007
"Twice"=dword:00000001
"Deleted"=dword:00000005
"Deleted"=-
@="default"
  "Indented" = dword:00000003
garbage line here ] [
"Twice"=dword:00000002
"Dangling"=hex(2):41,00,\
"After Dangling"=dword:00000004
[HKEY_LOCAL_MACHINE\Software\Zarvik Technology Ltd\Other
"After Broken Header"=dword:00000001
[HKEY_LOCAL_MACHINE\Software\Zarvik Technology Ltd\Other]
"Elsewhere"=dword:00000009
[HKEY_LOCAL_MACHINE\Software\Zarvik Technology Ltd\Tunorra]
"Second Section"="last line")";

struct rReadCase {
  std::string Name;
  std::optional<int32_t> Integer;
  std::optional<std::string> String;
};

TEST_F(SettingsStoreTest, ReadsGiveTheTypeRulesForEveryLineShape) {
  const std::optional<int32_t> throws;
  const std::optional<std::string> throwsString;
  const std::vector<rReadCase> cases = {
      {"Dword", 10, throwsString},
      {"Negative", -8, throwsString},
      {"Short", 31, throwsString},
      {"Too Long", throws, throwsString},
      {"Not Hex", throws, throwsString},
      {"Text", throws, "a\\b\"c"},
      {"Unknown Escape", throws, "C:\\Music"},
      {"Unterminated", throws, throwsString},
      {"Trailing", throws, throwsString},
      {"Expand", throws, "%SystemRoot%"},
      {"Expand Wrapped", throws, "%SystemRoot%"},
      {"Hex Text", throws, "ab"},
      {"Binary", throws, throwsString},
      {"Multi", throws, throwsString},
      {"Hex Dword", 10, throwsString},
      {"Short Hex Dword", throws, throwsString},
      {"Bad Hex", throws, throwsString},
      {"mixed case", 7, throwsString},
      {"Twice", 2, throwsString},
      {"Deleted", throws, ""},
      {"", throws, "default"},
      {"Indented", 3, throwsString},
      {"Dangling", throws, "A"},
      {"After Dangling", 4, throwsString},
      {"Elsewhere", throws, ""},
      {"After Broken Header", throws, ""},
      {"Second Section", throws, "last line"},
      {"Missing", throws, ""},
  };
  for (const rLineEnds& ends : kLineEnds) {
    SCOPED_TRACE(ends.Label);
    WriteFile(File, ends.Apply(kHandFile));
    TRegistry registry(File);
    ASSERT_TRUE(registry.OpenKeyReadOnly("\\SOFTWARE\\zarvik technology ltd\\TUNORRA\\"));
    for (const rReadCase& c : cases) {
      SCOPED_TRACE("value \"" + c.Name + "\"");
      rReadResult read = ReadBoth(registry, c.Name);
      EXPECT_EQ(read.Integer, c.Integer);
      EXPECT_EQ(read.String, c.String);
    }
  }
}

constexpr std::string_view kKeysFile = R"(REGEDIT4

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\App Paths\Winamp.exe]
"Path"="C:\\Program Files\\Winamp\\"
[HKEY_CURRENT_USER\Software\Only User]
[-HKEY_LOCAL_MACHINE\Software\Removed]
[HKEY_LOCAL_MACHINE\\Software\Broken]
[HKEY_LOCAL_MACHINE\Software\Zarvik Technology Ltd\Tunorra]
)";

TEST_F(SettingsStoreTest, ASettingIsReadInAUnitOfItsOwnAndGivesNothingWhereTheReadFails) {
  const struct {
    const char* Content;  // nullptr: no file
    std::string Key;
    std::string Name;
    std::optional<int32_t> Integer;
    std::optional<std::string> String;
  } cases[] = {
      {kSettingFile, kKey, "Volume", 50, std::nullopt},
      {kSettingFile, kKey, "volume", 50, std::nullopt},  // names without regard to case
      {kSettingFile, kKey, "Path", std::nullopt, "/music"},
      {kSettingFile, kKey, "Missing", std::nullopt, ""},  // a missing text is "", a missing integer nothing
      {kSettingFile, kKey, "Bytes", std::nullopt, std::nullopt},
      {kSettingFile, "\\Software\\Other", "Volume", 7, std::nullopt},
      {kSettingFile, "\\Software\\Absent", "Volume", std::nullopt, std::nullopt},
      {"not a settings file\n\"Volume\"=dword:00000032\n", kKey, "Volume", std::nullopt, std::nullopt},
      {nullptr, kKey, "Volume", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(File);
    if (c.Content != nullptr) {
      WriteFile(File, c.Content);
    }
    TRegistry registry(File);
    ASSERT_TRUE(registry.OpenKeyReadOnly(kKey) || c.Content != kSettingFile);
    EXPECT_EQ(ReadSettingInteger(registry, c.Key, c.Name), c.Integer) << c.Key << " " << c.Name;
    EXPECT_EQ(ReadSettingString(registry, c.Key, c.Name), c.String) << c.Key << " " << c.Name;
    // Each read closes its key, whichever key was open before.
    EXPECT_THROW(registry.ReadString("Path"), ERegistryException) << c.Key << " " << c.Name;
  }
}

TEST_F(SettingsStoreTest, KeysOpenByPathWithoutRegardToCase) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Winamp.exe\\", true},
      {"\\software\\MICROSOFT\\windows\\currentversion\\app paths\\winamp.EXE", true},
      {"\\Software\\Microsoft\\Windows\\CurrentVersion", true},  // only a key below it has a section
      {"\\Software", true},
      {"Software\\Zarvik Technology Ltd\\Tunorra", true},  // relative to the root while no key is open
      {"\\Software\\Zarvik", false},
      {"\\Software\\Zarvik Technology Ltd\\Tunorra\\Sub", false},
      {"\\Software\\Only User", false},
      {"\\Software\\Removed", false},
      {"\\Software\\Broken", false},
      {"\\Software\\\\Zarvik Technology Ltd", false},
      {"\\Software\\Missing", false},
  };
  WriteFile(File, kKeysFile);
  for (const auto& [path, opens] : cases) {
    SCOPED_TRACE(path);
    TRegistry reader(File);
    EXPECT_EQ(reader.OpenKeyReadOnly(path).ok(), opens);
    TRegistry writer(File);
    EXPECT_EQ(writer.OpenKey(path, false).ok(), opens);
  }

  TRegistry registry(File);
  ASSERT_TRUE(registry.OpenKeyReadOnly("\\Software\\Microsoft\\Windows\\CurrentVersion"));
  ASSERT_TRUE(registry.OpenKeyReadOnly("App Paths\\Winamp.exe\\"));
  EXPECT_EQ(registry.ReadString("PATH"), "C:\\Program Files\\Winamp\\");
  // A failed open leaves the open key as it was.
  EXPECT_FALSE(registry.OpenKeyReadOnly("\\Software\\Missing"));
  EXPECT_EQ(registry.ReadString("Path"), "C:\\Program Files\\Winamp\\");
}

struct rFileCase {
  const char* Label;
  std::optional<std::string> Content;  // nullopt: no file
  bool CanWrite;                       // OpenKey with creation succeeds
  std::string AfterWrite;              // the file after OpenKey and WriteInteger("V", 1), when CanWrite
};

TEST_F(SettingsStoreTest, FilesWithoutKeysReadAsDefaultsAndForeignFilesAreNeverReplaced) {
  const std::string created =
      "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Zarvik Technology Ltd\\Tunorra]\n\"V\"=dword:00000001\n";
  const std::string regedit5 =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Zarvik Technology Ltd\\Tunorra]\r\n\"V\"=dword:00000005\r\n";
  const std::vector<rFileCase> cases = {
      {"no file", std::nullopt, true, created},
      {"empty file", "", true, created},
      {"blank file", "\n \r\n", true, created},
      {"REGEDIT4 alone", "REGEDIT4", true, created},
      {"REGEDIT4 in CRLF", "REGEDIT4\r\n\r\n", true,
       WithCrLf("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Zarvik Technology "
                "Ltd\\Tunorra]\n\"V\"=dword:00000001\n")},
      {"regedit 5 file", regedit5, false, ""},
      {"binary garbage", std::string("\0\x01\xff[\"\\\n\n", 8), false, ""},
      {"shell script", "#!/bin/sh\nexit 0\n", false, ""},
  };
  for (const rFileCase& c : cases) {
    SCOPED_TRACE(c.Label);
    std::filesystem::remove(File);
    if (c.Content) {
      WriteFile(File, *c.Content);
    }
    TRegistry registry(File);
    EXPECT_FALSE(registry.OpenKeyReadOnly(kKey));
    EXPECT_FALSE(registry.OpenKey(kKey, false));
    ASSERT_EQ(registry.OpenKey(kKey, true).ok(), c.CanWrite);
    if (c.CanWrite) {
      registry.WriteInteger("V", 1);
      EXPECT_EQ(ReadFile(File), c.AfterWrite);
    } else {
      EXPECT_THROW(registry.WriteInteger("V", 1), ERegistryException);
      EXPECT_EQ(ReadFile(File), *c.Content);
    }
  }

  // A directory where the file belongs: nothing to read, nothing written.
  std::filesystem::remove(File);
  std::filesystem::create_directories(File);
  TRegistry registry(File);
  EXPECT_FALSE(registry.OpenKeyReadOnly(kKey));
  EXPECT_FALSE(registry.OpenKey(kKey, true));
  EXPECT_TRUE(std::filesystem::is_empty(File));
}

TEST_F(SettingsStoreTest, FileThatStopsBeingRegedit4AfterOpeningIsLeftAlone) {
  WriteFile(File, "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Zarvik Technology Ltd\\Tunorra]\n");
  TRegistry registry(File);
  ASSERT_TRUE(registry.OpenKey(kKey, false));
  const std::string foreign = "my notes, not settings\n";
  WriteFile(File, foreign);
  EXPECT_THROW(registry.WriteInteger("Master Volume", 50), ERegistryException);
  EXPECT_THROW(registry.WriteString("New Scan Path", "/music"), ERegistryException);
  EXPECT_EQ(ReadFile(File), foreign);
}

constexpr std::string_view kSharedFile = R"(REGEDIT4

; Tunorra settings, edited by hand
[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\App Paths\Winamp.exe]
"Path"="C:\\Program Files\\Winamp\\"

[HKEY_LOCAL_MACHINE\Software\Zarvik Technology Ltd\Tunorra]
"COM1 Device"="/dev/ttyUSB0"
"master volume" = dword:00000010
"Blob"=hex:00,01,02,\
  03,04
   odd line that is not a value
"Last Selection"=dword:00002711

; the next key is someone else's
[HKEY_CURRENT_USER\Software\Other]
"Master Volume"=dword:00000001
)";

constexpr std::string_view kSharedFileAfterWrites = R"(REGEDIT4

; Tunorra settings, edited by hand
[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\App Paths\Winamp.exe]
"Path"="C:\\Program Files\\Winamp\\"

[HKEY_LOCAL_MACHINE\Software\Zarvik Technology Ltd\Tunorra]
"COM1 Device"="/dev/ttyUSB0"
"master volume" = dword:0000004b
"Blob"="b"
   odd line that is not a value
"Last Selection"=dword:00002711
"Override Code"=dword:0000cd2d
"Reference File"="/home/me/Tunorra.trf"

; the next key is someone else's
[HKEY_CURRENT_USER\Software\Other]
"Master Volume"=dword:00000001

[HKEY_LOCAL_MACHINE\Software\Zarvik Technology Ltd\Tunorra\Sub]
"X"=dword:00000001
)";

TEST_F(SettingsStoreTest, WritesChangeOnlyTheirOwnLines) {
  for (bool gathered : {false, true})
    for (const rLineEnds& ends : kLineEnds) {
      SCOPED_TRACE(std::string(ends.Label) + (gathered ? ", in one update" : ", one by one"));
      WriteFile(File, ends.Apply(kSharedFile));
      TRegistry registry(File);
      if (gathered) {
        registry.BeginUpdate();
      }
      ASSERT_TRUE(registry.OpenKey(kKey, true));
      registry.WriteInteger("Master Volume", 75);
      registry.WriteString("Blob", "b");
      registry.WriteInteger("Override Code", 1);
      registry.WriteString("Reference File", "/home/me/Tunorra.trf");
      registry.WriteInteger("Override Code", 52525);  // the same value again: its last data wins, in its place
      registry.CloseKey();
      ASSERT_TRUE(registry.OpenKey(kKey + "\\Sub", true));
      registry.WriteInteger("X", 1);
      EXPECT_EQ(registry.ReadInteger("X"), 1);  // read back before the file has it
      registry.CloseKey();
      if (gathered) {
        EXPECT_EQ(ReadFile(File), ends.Apply(kSharedFile));
        EXPECT_TRUE(registry.EndUpdate());
      }

      std::string expected = ends.Apply(kSharedFileAfterWrites);
      // The line break the file lacked comes before the added section; the added lines end in one.
      if (expected.back() == '\r') {
        expected += '\n';
      } else if (expected.back() != '\n') {
        expected += "\r\n";
      }
      EXPECT_EQ(ReadFile(File), expected);
    }
}

// Makes writes to regular files fail beyond `bytes` for the time it lives; unlike permission bits, this holds
// for root too.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t bytes) {
    OldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &Old_);
    rlimit limit = Old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &Old_);
    std::signal(SIGXFSZ, OldHandler_);
  }

 private:
  rlimit Old_{};
  void (*OldHandler_)(int);
};

TEST_F(SettingsStoreTest, FailedWriteThrowsAndLeavesTheOldFile) {
  const std::string old = WithCrLf(kSharedFile);
  WriteFile(File, old);
  TRegistry registry(File);
  ASSERT_TRUE(registry.OpenKey(kKey, false));
  {
    TFileSizeLimit limit(64);
    EXPECT_THROW(registry.WriteInteger("Master Volume", 75), ERegistryException);
    EXPECT_THROW(registry.WriteString("New Scan Path", "/music"), ERegistryException);
  }
  EXPECT_EQ(ReadFile(File), old);
  std::vector<std::string> left;
  for (const auto& item : std::filesystem::directory_iterator(std::filesystem::path(File).parent_path())) {
    left.push_back(item.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"Tunorra.reg"});
  // The accessor still reads what the file holds.
  EXPECT_EQ(registry.ReadInteger("Master Volume"), 16);

  // The folder the file belongs in is a regular file: the key cannot be created.
  WriteFile(Dir / "blocked", "a file, not a folder");
  TRegistry blocked(Dir / "blocked/tunorra/Tunorra.reg");
  EXPECT_FALSE(blocked.OpenKey(kKey, true));
  EXPECT_THROW(blocked.WriteInteger("Master Volume", 75), ERegistryException);
  EXPECT_EQ(ReadFile(Dir / "blocked"), "a file, not a folder");
}

TEST_F(SettingsStoreTest, MisusesAndUnrepresentableWritesThrowWithoutTouchingTheFile) {
  const std::string old = std::string(kSharedFile);
  const std::vector<std::pair<const char*, std::function<void(TRegistry&)>>> cases = {
      {"read with no key open", [](TRegistry& r) { r.ReadString("Path"); }},
      {"integer read with no key open", [](TRegistry& r) { r.ReadInteger("Path"); }},
      {"write with no key open", [](TRegistry& r) { r.WriteInteger("Master Volume", 1); }},
      {"write after the key was closed",
       [](TRegistry& r) {
         ASSERT_TRUE(r.OpenKey(kKey, false));
         r.CloseKey();
         r.WriteInteger("Master Volume", 1);
       }},
      {"write to a key opened read-only",
       [](TRegistry& r) {
         ASSERT_TRUE(r.OpenKeyReadOnly(kKey));
         r.WriteInteger("Master Volume", 1);
       }},
      {"NUL in a text",
       [](TRegistry& r) {
         ASSERT_TRUE(r.OpenKey(kKey, false));
         r.WriteString("Reference File", std::string("a\0b", 3));
       }},
      {"line break in a name",
       [](TRegistry& r) {
         ASSERT_TRUE(r.OpenKey(kKey, false));
         r.WriteInteger("Master\nVolume", 1);
       }},
  };
  WriteFile(File, old);
  for (const auto& [label, action] : cases) {
    SCOPED_TRACE(label);
    TRegistry registry(File);
    EXPECT_THROW(action(registry), ERegistryException);
    EXPECT_EQ(ReadFile(File), old);
  }
  TRegistry registry(File);
  EXPECT_FALSE(registry.OpenKey(kKey + "\\Bad\nName", true));
  EXPECT_EQ(ReadFile(File), old);
}

TEST_F(SettingsStoreTest, AccessorsOnSeveralThreadsKeepEachOthersValues) {
  constexpr int kThreads = 4;
  constexpr int kValues = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kValues; ++i) {
        TRegistry registry(File);
        ASSERT_TRUE(registry.OpenKey(kKey, true));
        registry.WriteInteger(std::string("T").append(std::to_string(t)).append(" V").append(std::to_string(i)),
                              t * 1000 + i);
        registry.CloseKey();
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  TRegistry registry(File);
  ASSERT_TRUE(registry.OpenKeyReadOnly(kKey));
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kValues; ++i) {
      EXPECT_EQ(registry.ReadInteger(std::string("T").append(std::to_string(t)).append(" V").append(std::to_string(i))),
                t * 1000 + i);
    }
  }
  EXPECT_EQ(ParseRegFile(ReadFile(File)).Keys.size(), 1u);
}

struct rFlatValue {
  std::string Key;
  rRegValue Value;
};

std::vector<rFlatValue> Flatten(const rRegFile& file, bool skipProbe) {
  std::vector<rFlatValue> flat;
  for (const rRegKey& key : file.Keys) {
    std::string path = key.Root;
    for (const std::string& part : key.Path) {
      path += "\\" + part;
    }
    for (const rRegValue& value : key.Values) {
      if (!(skipProbe && value.Name.rfind("Probe", 0) == 0)) {
        flat.push_back({path, value});
      }
    }
  }
  return flat;
}

// Random damage to a real file: the parser stays inside the bytes, and a write changes nothing it read but
// the value written.
TEST_F(SettingsStoreTest, DamagedFilesParseSafelyAndWritesKeepWhatTheyRead) {
  const std::string base = WithCrLf(kHandFile) + "\n" + std::string(kSharedFile);
  const std::string alphabet = std::string("\\\"[]=,:@;-\r\n \t0aFxhex(2)dword", 29) + std::string(1, '\0');
  std::mt19937 rng(20240601);
  for (int round = 0; round < 150; ++round) {
    std::string text = base;
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      size_t at = rng() % text.size();
      switch (rng() % 3) {
        case 0:
          text[at] = alphabet[rng() % alphabet.size()];
          break;
        case 1:
          text.erase(at, 1 + rng() % 4);
          break;
        default:
          text.insert(at, 1, alphabet[rng() % alphabet.size()]);
          break;
      }
    }
    if (rng() % 4 == 0) {
      text.resize(rng() % text.size());
    }
    SCOPED_TRACE("round " + std::to_string(round));
    rRegFile parsed = ParseRegFile(text);
    for (const rRegKey& key : parsed.Keys) {
      ASSERT_LE(key.Begin, key.ContentEnd);
      ASSERT_LE(key.ContentEnd, text.size());
      for (const rRegValue& value : key.Values) {
        ASSERT_LE(key.Begin, value.Begin);
        ASSERT_LE(value.Begin, value.DataBegin);
        ASSERT_LE(value.DataBegin, value.End);
        ASSERT_LE(value.End, key.ContentEnd);
      }
    }

    WriteFile(File, text);
    TRegistry registry(File);
    // Every other round gathers its writes in one update, with a second value and a key of its own.
    const bool gathered = round % 2 == 1;
    if (gathered) {
      registry.BeginUpdate();
    }
    bool writable = parsed.IsRegedit4 || text.find_first_not_of(" \t\r\n") == std::string::npos;
    ASSERT_EQ(registry.OpenKey(kKey, true).ok(), writable);
    if (!writable) {
      EXPECT_TRUE(registry.EndUpdate());  // nothing was gathered
      EXPECT_EQ(ReadFile(File), text);
      continue;
    }
    const std::string probe = "p\"\\ [x]\n\"y\"=z";
    registry.WriteString("Probe", probe);
    if (gathered) {
      registry.WriteInteger("Probe Count", round);
      registry.WriteString("Probe", probe + "!");
      registry.CloseKey();
      ASSERT_TRUE(registry.OpenKey(kKey + "\\Probe Key", true));
      registry.WriteInteger("Probe Sub", -round);
      ASSERT_TRUE(registry.EndUpdate());
    }
    TRegistry reader(File);
    ASSERT_TRUE(reader.OpenKeyReadOnly(kKey));
    EXPECT_EQ(reader.ReadString("Probe"), gathered ? probe + "!" : probe);
    if (gathered) {
      EXPECT_EQ(reader.ReadInteger("Probe Count"), round);
      reader.CloseKey();
      ASSERT_TRUE(reader.OpenKeyReadOnly(kKey + "\\Probe Key"));
      EXPECT_EQ(reader.ReadInteger("Probe Sub"), -round);
    }

    std::vector<rFlatValue> before = Flatten(parsed, false);
    std::vector<rFlatValue> after = Flatten(ParseRegFile(ReadFile(File)), true);
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(before[i].Key, after[i].Key);
      EXPECT_EQ(before[i].Value.Name, after[i].Value.Name);
      EXPECT_EQ(before[i].Value.Type, after[i].Value.Type);
      EXPECT_EQ(before[i].Value.Deleted, after[i].Value.Deleted);
      EXPECT_EQ(before[i].Value.Text, after[i].Value.Text);
      EXPECT_EQ(before[i].Value.Dword, after[i].Value.Dword);
    }
  }
}

}  // namespace
}  // namespace tunorra
