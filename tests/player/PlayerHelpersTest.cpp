#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <future>

#include "player/FileTimeStamp.h"
#include "player/PlayerLink.h"
#include "player/WinampIni.h"
#include "support/TempDir.h"

namespace tunorra {
namespace {

using test::LocalTime;
using test::SetFileTime;
using test::TTempDir;
using test::WriteFile;

TEST(PlayStateFromAnswer, StoppedPausedAndTheRest) {
  const struct {
    int32_t Answer;
    int32_t Read;
  } cases[] = {{-4, 0}, {-2, 0}, {0, 0}, {1, 1}, {3, 2}, {2, 2}, {-1, -1}, {-3, -3}, {4, 4}};
  for (const auto& c : cases) {
    EXPECT_EQ(PlayStateFromAnswer(c.Answer), c.Read) << c.Answer;
  }
}

TEST(NoPlayer, EveryOperationGivesItsAbsentValue) {
  TNoPlayer player;
  EXPECT_FALSE(player.FindPlayer());
  EXPECT_EQ(player.PlayState(), 2);
  EXPECT_EQ(player.ListLength(), 0);
  EXPECT_EQ(player.GetOutputTime(), 0);
}

class FileTimeStampTest : public ::testing::Test {
 protected:
  // The stamps are of local time: a zone far from UTC shows that no UTC conversion slips in.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    OldTz_ = tz != nullptr ? tz : "";
    HadTz_ = tz != nullptr;
    ::setenv("TZ", "Pacific/Auckland", 1);
    ::tzset();
  }
  void TearDown() override {
    if (HadTz_) {
      ::setenv("TZ", OldTz_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::string OldTz_;
  bool HadTz_ = false;
};

TEST_F(FileTimeStampTest, PacksLocalDateAndTime) {
  const struct {
    int Y, M, D, h, m, s;
    int32_t Stamp;
  } cases[] = {
      {1980, 1, 1, 0, 0, 0, (1 << 21) | (1 << 16)},
      {1980, 1, 1, 0, 0, 1, (1 << 21) | (1 << 16)},  // seconds are halved: 0 and 1 share a step
      {2009, 12, 26, 23, 59, 59, (29 << 25) | (12 << 21) | (26 << 16) | (23 << 11) | (59 << 5) | 29},
      {2009, 12, 27, 0, 0, 0, (29 << 25) | (12 << 21) | (27 << 16)},
      {2024, 2, 29, 13, 7, 42, (44 << 25) | (2 << 21) | (29 << 16) | (13 << 11) | (7 << 5) | 21},
      // From 2044 the year's top bit is the sign bit.
      {2044, 6, 1, 12, 0, 0, static_cast<int32_t>((64u << 25) | (6u << 21) | (1u << 16) | (12u << 11))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DosTimeStamp(LocalTime(c.Y, c.M, c.D, c.h, c.m, c.s)), c.Stamp) << c.Y << "-" << c.M << "-" << c.D;
  }
  EXPECT_LT(DosTimeStamp(LocalTime(2044, 6, 1, 12, 0, 0)), 0);
}

TEST_F(FileTimeStampTest, TheDigitCountChangesOn27December2009) {
  EXPECT_EQ(std::to_string(DosTimeStamp(LocalTime(2009, 12, 26, 23, 59, 58))).size(), 9u);
  EXPECT_EQ(std::to_string(DosTimeStamp(LocalTime(2009, 12, 27, 0, 0, 0))).size(), 10u);
}

TEST_F(FileTimeStampTest, TimesOutsideTheFormatAreHeldAtItsEnds) {
  EXPECT_EQ(DosTimeStamp(LocalTime(1975, 5, 5, 5, 5, 5)), (1 << 21) | (1 << 16));
  EXPECT_EQ(DosTimeStamp(0), (1 << 21) | (1 << 16));
}

TEST_F(FileTimeStampTest, ReadsTheFilesLastWrite) {
  TTempDir dir;
  const std::string file = dir / "a.mp3";
  WriteFile(file, "x");
  const std::time_t when = LocalTime(2001, 9, 8, 7, 6, 4);
  const timeval times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimes(file.c_str(), times), 0);
  bool ok = false;
  EXPECT_EQ(FileTimeStamp(file, &ok), (21 << 25) | (9 << 21) | (8 << 16) | (7 << 11) | (6 << 5) | 2);
  EXPECT_TRUE(ok);
  EXPECT_EQ(FileTimeStamp(dir / "missing", &ok), 0);
  EXPECT_FALSE(ok);
}

// A file's stamp holds its year in full beyond 2038, where a signed 32-bit time would have wrapped, and stamps of
// files written in later years are greater also where their decimal texts differ in length (2009 and 2010).
TEST_F(FileTimeStampTest, TimeStampsAfter2038BesideOlderOnes) {
  TTempDir dir;
  const int years[] = {2009, 2010, 2030, 2040, 2043};
  std::vector<int32_t> stamps;
  for (int year : years) {
    const std::string file = dir / (std::to_string(year) + ".mp3");
    WriteFile(file, "x");
    const std::time_t when = LocalTime(year, 3, 4, 5, 6, 8);
    SetFileTime(file, when);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    if (st.st_mtime != when) {
      GTEST_SKIP() << "the file system of " << dir.Path() << " does not keep the time " << when;
    }
    bool ok = false;
    stamps.push_back(FileTimeStamp(file, &ok));
    EXPECT_TRUE(ok) << year;
    EXPECT_EQ(static_cast<uint32_t>(stamps.back()) >> 25, static_cast<uint32_t>(year - 1980)) << year;
    EXPECT_EQ(stamps.back() & 0x1FFFFFF, (3 << 21) | (4 << 16) | (5 << 11) | (6 << 5) | 4) << year;
  }
  for (size_t i = 1; i < stamps.size(); ++i) {
    EXPECT_LT(stamps[i - 1], stamps[i]) << years[i - 1] << " and " << years[i];
  }
}

TEST(WinampIni, ReadsIntegersAsTheSettingsFileIsRead) {
  TTempDir dir;
  const std::string file = dir / "Winamp.ini";
  const struct {
    const char* Content;
    int32_t Repeat;
  } cases[] = {
      {"[Winamp]\nrepeat=1\n", 1},
      {"[winamp]\r\nREPEAT = 7 \r\n", 7},  // names in any letter case, blanks around, CR LF lines
      {"[Winamp]\nshuffle=1\n", 0},        // a missing key gives the default
      {"[Other]\nrepeat=1\n", 0},          // so does a key of another section
      {"[Other]\nrepeat=1\n[Winamp]\nrepeat=2\n", 2},
      {"[Winamp]\nrepeat=abc\n", 0},  // not a number
      {"[Winamp]\nrepeat=1x\n", 0},
      {"[Winamp]\nrepeat=-3\n", -3},
      {"[Winamp]\nrepeat=$10\n", 16},
      {"[Winamp]\nrepeat=0x10\n", 16},
      {"[Winamp]\nrepeat=\"5\"\n", 5},
      {"[Winamp]\n;repeat=1\n", 0},                     // a comment
      {"[Winamp]\nrepeat=\n", 0},                       // empty
      {"[Winamp]\nrepeat=1\nrepeat=0\n", 1},            // the first of a name counts
      {"[Winamp]\nrepeat=0\n[Winamp]\nrepeat=1\n", 0},  // and the first section of a name
  };
  for (const auto& c : cases) {
    WriteFile(file, c.Content);
    EXPECT_EQ(ReadIniInteger(file, "Winamp", "repeat", 0), c.Repeat) << c.Content;
  }
  EXPECT_EQ(ReadIniInteger(dir / "missing.ini", "Winamp", "repeat", 9), 9);
  EXPECT_EQ(ReadIniInteger("", "Winamp", "repeat", 9), 9);

  // A FIFO where the settings file belongs gives the default at once rather than holding the play.
  const std::string fifo = dir / "fifo.ini";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto read = std::async(std::launch::async, [&] { return ReadIniInteger(fifo, "Winamp", "repeat", 9); });
  if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the read waited for a writer";
    ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // lets the blocked open go
  }
  EXPECT_EQ(read.get(), 9);
}

}  // namespace
}  // namespace tunorra
