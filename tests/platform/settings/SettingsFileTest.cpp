#include "platform/settings/SettingsFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace tunorra {
namespace {

using test::ReadFile;
using test::TTempDir;
using test::WriteFile;

const std::string kSection = "[HKEY_LOCAL_MACHINE\\Software\\Zarvik Technology Ltd\\Tunorra]\n";

class SettingsTest : public ::testing::Test {
 protected:
  void WriteStore(const std::string& body) { WriteFile(File, "REGEDIT4\n\n" + body); }
  rSettings Read() {
    TRegistry registry(File);
    return ReadSettings(registry, "/data/tunorra/Tunorra.trf");
  }

  TTempDir Dir;
  std::string File = Dir / "config/tunorra/Tunorra.reg";
};

TEST_F(SettingsTest, AFirstStartGivesEveryDefault) {
  const rSettings s = Read();
  EXPECT_EQ(s.WindowLeft, 100);
  EXPECT_EQ(s.WindowTop, 100);
  EXPECT_EQ(s.MasterVolume, 50);
  EXPECT_EQ(s.OverrideCode, 52525);
  EXPECT_EQ(s.ComPort, 1);
  EXPECT_EQ(s.RunSettings, 0x0FFFF7FF);
  EXPECT_EQ(s.ScanPath, "");
  EXPECT_EQ(s.ReferenceFile, "/data/tunorra/Tunorra.trf");
  EXPECT_EQ(s.LastSelection, 10001);
  EXPECT_EQ(s.WinampIni, "");
  EXPECT_FALSE(std::filesystem::exists(File));  // reading creates nothing
}

TEST_F(SettingsTest, WrittenSettingsReadBackAndAllEightValuesExist) {
  rSettings s;
  s.WindowLeft = 321;
  s.WindowTop = 45;
  s.MasterVolume = 73;
  s.OverrideCode = 12345;
  s.ComPort = 3;
  s.RunSettings = int32_t(0xF0000004u);  // bits without a box survive
  s.ScanPath = "/home/me/Music \"live\" \\ rare";
  s.ReferenceFile = "/home/me/lib.trf";
  s.LastSelection = 120034;
  s.WinampIni = "/not/stored";
  {
    TRegistry registry(File);
    ASSERT_TRUE(WriteSettings(registry, s));
  }
  const rSettings back = Read();
  EXPECT_EQ(back.WindowLeft, 321);
  EXPECT_EQ(back.WindowTop, 45);
  EXPECT_EQ(back.MasterVolume, 73);
  EXPECT_EQ(back.OverrideCode, 12345);
  EXPECT_EQ(back.ComPort, 3);
  EXPECT_EQ(back.RunSettings, int32_t(0xF0000004u));
  EXPECT_EQ(back.ScanPath, s.ScanPath);
  EXPECT_EQ(back.ReferenceFile, "/home/me/lib.trf");
  EXPECT_EQ(back.LastSelection, 120034);
  EXPECT_EQ(back.WinampIni, "");

  TRegistry registry(File);
  ASSERT_TRUE(registry.OpenKeyReadOnly(kProgramKey));
  EXPECT_EQ(registry.ReadInteger("Window Position"), 3210045);
  for (const char* name :
       {"Window Position", "Master Volume", "Override Code", "COM Port Number", "Run Settings", "Last Selection"}) {
    EXPECT_NO_THROW(registry.ReadInteger(name)) << name;
  }
  EXPECT_EQ(registry.ReadString("New Scan Path"), s.ScanPath);
  EXPECT_EQ(registry.ReadString("Reference File"), s.ReferenceFile);
  const std::string text = ReadFile(File);
  EXPECT_NE(text.find("\"Run Settings\"=dword:f0000004"), std::string::npos) << text;
  EXPECT_EQ(text.find("/not/stored"), std::string::npos);
}

TEST_F(SettingsTest, AnEmptyScanPathIsWrittenToo) {
  WriteStore(kSection + "\"New Scan Path\"=\"/old\"\n");
  rSettings s = Read();
  s.ScanPath.clear();
  TRegistry registry(File);
  ASSERT_TRUE(WriteSettings(registry, s));
  ASSERT_TRUE(registry.OpenKeyReadOnly(kProgramKey));
  EXPECT_EQ(registry.ReadString("New Scan Path"), "");
  EXPECT_NE(ReadFile(File).find("\"New Scan Path\"=\"\""), std::string::npos);
}

TEST_F(SettingsTest, AComPortOutsideOneToFourReadsAsOne) {
  for (const char* stored : {"00000000", "00000005", "fffffffd", "80000000"}) {
    WriteStore(kSection + "\"COM Port Number\"=dword:" + stored + "\n");
    EXPECT_EQ(Read().ComPort, 1) << stored;
  }
  for (int port = 1; port <= 4; ++port) {
    WriteStore(kSection + "\"COM Port Number\"=dword:0000000" + std::to_string(port) + "\n");
    EXPECT_EQ(Read().ComPort, port);
  }
}

TEST_F(SettingsTest, ReferenceDigitsAndTrackTypesWithTheirDefaults) {
  EXPECT_EQ(Read().ReferenceDigits, 5);
  EXPECT_EQ(Read().TrackTypes, "mp3 flac ogg oga opus m4a");
  const struct {
    const char* Stored;
    int32_t Digits;
  } digits[] = {{"dword:00000005", 5}, {"dword:00000006", 6}, {"dword:00000007", 7}, {"dword:00000004", 5},
                {"dword:00000008", 5}, {"dword:ffffffff", 5}, {"\"6\"", 5}};
  for (const auto& d : digits) {
    WriteStore(kSection + "\"Reference Digits\"=" + d.Stored + "\n\"Track Types\"=\"mp3 flac ogg\"\n");
    EXPECT_EQ(Read().ReferenceDigits, d.Digits) << d.Stored;
    EXPECT_EQ(Read().TrackTypes, "mp3 flac ogg");
  }
  for (const char* blank : {"\"\"", "\"  \"", "dword:00000001"}) {
    WriteStore(kSection + "\"Track Types\"=" + blank + "\n");
    EXPECT_EQ(Read().TrackTypes, "mp3 flac ogg oga opus m4a") << blank;
  }
}

TEST_F(SettingsTest, IdlePlayMinutesIsOffUnlessSetAndReachesTheSharedState) {
  EXPECT_EQ(Read().IdlePlayMinutes, 0);
  const struct {
    const char* Stored;
    int32_t Minutes;
  } cases[] = {
      {"dword:00000001", 1}, {"dword:0000003c", 60}, {"dword:00000000", 0}, {"dword:ffffffff", 0}, {"\"5\"", 0}};
  for (const auto& c : cases) {
    WriteStore(kSection + "\"Idle Play Minutes\"=" + c.Stored + "\n\"Override Code\"=dword:00000007\n");
    const rSettings s = Read();
    EXPECT_EQ(s.IdlePlayMinutes, c.Minutes) << c.Stored;
    EXPECT_EQ(s.OverrideCode, 7);
    TShellState state;
    ShareSettings(s, state);
    EXPECT_EQ(state.IdlePlayMinutes.load(), c.Minutes);
  }
}

TEST_F(SettingsTest, AValueOfTheWrongTypeGivesItsDefaultAndLeavesTheOthersAlone) {
  WriteStore(kSection +
             "\"Master Volume\"=\"fifty\"\n"
             "\"Override Code\"=dword:00003039\n"
             "\"Run Settings\"=hex:01,02\n"
             "\"New Scan Path\"=dword:00000001\n"
             "\"Reference File\"=hex(2):2f,00\n"
             "\"Last Selection\"=\"10005\"\n");
  const rSettings s = Read();
  EXPECT_EQ(s.MasterVolume, 50);
  EXPECT_EQ(s.OverrideCode, 12345);
  EXPECT_EQ(s.RunSettings, 0x0FFFF7FF);
  EXPECT_EQ(s.ScanPath, "");
  EXPECT_EQ(s.ReferenceFile, "/");  // an expandable string is taken unexpanded
  EXPECT_EQ(s.LastSelection, 10001);
}

TEST_F(SettingsTest, WinampsSettingsFileComesFromItsOwnKey) {
  const std::string apps =
      "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Winamp.exe]\n";
  const std::string windows = "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion]\n";
  struct rCase {
    std::string Body;
    std::string WinampIni;
  };
  const rCase cases[] = {
      {apps + "\"Path\"=\"/opt/winamp/\"\n", "/opt/winamp/Winamp.ini"},
      {apps + "\"Path\"=\"/opt/winamp\"\n", "/opt/winamp/Winamp.ini"},
      {apps, "/Winamp.ini"},
      {apps + "\"Path\"=dword:00000001\n", ""},
      {windows + "\"SystemRoot\"=\"/srv/windows\"\n", ""},  // the key above Winamp's names no Winamp
  };
  for (const rCase& c : cases) {
    WriteStore(c.Body);
    const rSettings s = Read();
    EXPECT_EQ(s.WinampIni, c.WinampIni) << c.Body;
    EXPECT_EQ(s.ReferenceFile, "/data/tunorra/Tunorra.trf");
  }
}

TEST_F(SettingsTest, AStoreThatCannotBeWrittenIsLeftAloneAndTheWriteSaysWhy) {
  WriteFile(File, "not a settings file\n");
  rSettings s;
  s.MasterVolume = 80;
  TRegistry registry(File);
  std::string error;
  EXPECT_NO_THROW(error = WriteSettings(registry, s).Error());
  EXPECT_NE(error.find(File), std::string::npos) << error;
  EXPECT_EQ(ReadFile(File), "not a settings file\n");
  EXPECT_EQ(Read().MasterVolume, 50);
}

TEST(PairEncodingTest, FoldsAsTheDivisionDoes) {
  struct rCase {
    int32_t High, Low;
    int32_t Encoded;
    int32_t BackHigh, BackLow;
  };
  const rCase cases[] = {
      {100, 100, 1000100, 100, 100}, {-8, 100, -79900, -7, -9900},  // a negative left edge does not come back
      {5, 10000, 60000, 6, 0},                                      // a low part of 10000 folds into the high part
      {0, 20000, 20000, 2, 0},       {1, 1, 10001, 1, 1},          {0, 0, 0, 0, 0},
  };
  for (const rCase& c : cases) {
    EXPECT_EQ(EncodePair(c.High, c.Low), c.Encoded);
    int32_t high = 0;
    int32_t low = 0;
    DecodePair(c.Encoded, high, low);
    EXPECT_EQ(high, c.BackHigh) << c.Encoded;
    EXPECT_EQ(low, c.BackLow) << c.Encoded;
  }
  EXPECT_EQ(EncodePair(300000, 5), int32_t(uint32_t(int64_t(300000) * 10000 + 5)));  // wraps, no overflow
}

TEST(GridPositionTest, EachPartIsTakenOnlyWhenItNamesAnEntryRow) {
  struct rCase {
    int32_t LastSelection, RowCount;
    int32_t Row, TopRow;
  };
  const rCase cases[] = {
      {10001, 2, 1, 1},   {20000, 3, 1, 2},  {20000, 2, 1, 1},  {30005, 10, 5, 3},
      {10010, 10, 1, 1},  {10009, 10, 9, 1}, {90009, 10, 9, 9}, {100009, 10, 9, 1},
      {-10001, 10, 1, 1}, {5, 10, 5, 1},     {0, 100000, 1, 1}, {99999, 100001, 9999, 9},
  };
  for (const rCase& c : cases) {
    const rGridPosition p = GridPositionFor(c.LastSelection, c.RowCount);
    EXPECT_EQ(p.Row, c.Row) << c.LastSelection << " in " << c.RowCount;
    EXPECT_EQ(p.TopRow, c.TopRow) << c.LastSelection << " in " << c.RowCount;
  }
}

TEST_F(SettingsTest, AFileOverFourMegabytesIsReadButNeverRewritten) {
  const std::string body = kSection + "\"Master Volume\"=dword:00000041\n; " + std::string(5 << 20, 'x') + "\n";
  WriteStore(body);
  const std::string before = ReadFile(File);
  rSettings s = Read();
  EXPECT_EQ(s.MasterVolume, 65);
  s.MasterVolume = 12;
  TRegistry registry(File);
  const std::string error = WriteSettings(registry, s).Error();
  EXPECT_NE(error.find(File), std::string::npos) << error;
  EXPECT_NE(error.find("larger than 4 MB"), std::string::npos) << error;
  EXPECT_EQ(ReadFile(File), before);
  EXPECT_EQ(Read().MasterVolume, 65);

  // Just under the limit it is an ordinary file.
  WriteStore(kSection + "; " + std::string((4 << 20) - 200, 'x') + "\n");
  TRegistry small(File);
  EXPECT_TRUE(WriteSettings(small, s));
  EXPECT_EQ(Read().MasterVolume, 12);
}

// Every value the program reads, as a user's file holds them (some in other letter case, a CRLF file too): a start
// reads them into the value, each part's field as the file says, and a close writes the file back byte for byte.
TEST_F(SettingsTest, AFileWithEveryValueComesThroughAStartAndACloseByteForByte) {
  const std::string body =
      "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Winamp.exe]\n"
      "\"Path\"=\"/opt/winamp/\"\n\n" +
      kSection +
      "\"Window Position\"=dword:00c38860\n"
      "\"master volume\"=dword:00000049\n"
      "\"Override Code\"=dword:00003039\n"
      "\"COM Port Number\"=dword:00000002\n"
      "\"Run Settings\"=dword:f0000004\n"
      "\"New Scan Path\"=\"/home/me/Music \\\"live\\\"\"\n"
      "\"Reference File\"=\"/home/me/lib.trf\"\n"
      "\"Last Selection\"=dword:0001d4f2\n"
      "\"Reference Digits\"=dword:00000006\n"
      "\"Track Types\"=\"mp3 wav\"\n"
      "\"COM2 Device\"=\"/dev/ttyUSB0\"\n"
      "\"COM4 Device\"=\"/dev/serial/by-id/usb-Receiver\"\n"
      "\"LIRC Socket\"=\"/run/lirc/other\"\n"
      "\"Input Devices\"=\"/dev/input/event3\"\n"
      "\"Grab Input\"=dword:00000001\n"
      "\"Web Remote\"=dword:00000001\n"
      "\"Web Address\"=\"0.0.0.0\"\n"
      "\"Web Port\"=dword:00002100\n"
      "\"Web Host Names\"=\"Jukebox.lan, bar\"\n"
      "\"Jukebox Screen\"=dword:00000001\n"
      "\"MPD Output\"=\"pulse\"\n"
      "\"MPD Music Folder\"=\"/srv/music\"\n";
  for (const bool crlf : {false, true}) {
    SCOPED_TRACE(crlf ? "CRLF" : "LF");
    std::string text = "REGEDIT4\n\n" + body;
    if (crlf) {
      std::string converted;
      for (const char c : text) {
        converted += c == '\n' ? std::string("\r\n") : std::string(1, c);
      }
      text = converted;
    }
    WriteFile(File, text);
    const rSettings s = LoadSettings(File, "/default.trf");
    EXPECT_EQ(s.WinampIni, "/opt/winamp/Winamp.ini");
    EXPECT_EQ(s.WindowLeft, 1281);
    EXPECT_EQ(s.WindowTop, 4432);
    EXPECT_EQ(s.MasterVolume, 73);
    EXPECT_EQ(s.OverrideCode, 12345);
    EXPECT_EQ(s.ComPort, 2);
    EXPECT_EQ(s.RunSettings, int32_t(0xF0000004u));
    EXPECT_EQ(s.ScanPath, "/home/me/Music \"live\"");
    EXPECT_EQ(s.ReferenceFile, "/home/me/lib.trf");
    EXPECT_EQ(s.LastSelection, 120050);
    EXPECT_EQ(s.ReferenceDigits, 6);
    EXPECT_EQ(s.TrackTypes, "mp3 wav");
    EXPECT_EQ(s.KeySources.LircSocket, "/run/lirc/other");
    EXPECT_EQ(s.KeySources.InputDevices, "/dev/input/event3");
    EXPECT_TRUE(s.KeySources.GrabInput);
    EXPECT_TRUE(s.Web.Enabled);
    EXPECT_EQ(s.Web.Address, "0.0.0.0");
    EXPECT_EQ(s.Web.Port, 8448);
    EXPECT_EQ(s.Web.HostNames, (std::vector<std::string>{"jukebox.lan", "bar"}));
    EXPECT_TRUE(s.JukeboxScreen);
    EXPECT_EQ(s.MpdOutput, std::optional<std::string>("pulse"));
    EXPECT_EQ(s.MpdMusicFolder, "/srv/music");
    EXPECT_EQ(LoadComDevices(File), (TComDevices{"", "/dev/ttyUSB0", "", "/dev/serial/by-id/usb-Receiver"}));

    EXPECT_TRUE(SaveSettings(File, s));
    EXPECT_EQ(ReadFile(File), text);
  }
}

}  // namespace
}  // namespace tunorra
