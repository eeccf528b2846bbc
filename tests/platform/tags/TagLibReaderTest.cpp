#include "platform/tags/TagLibReader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/tags/TagFiles.h"
#include "support/TempDir.h"

namespace tunorra {
namespace {

using test::TTempDir;

struct rTaggedCase {
  const char* Name;
  bool (*Make)(const std::string& path);
  bool Picture;
};

class TTaggedFileTest : public testing::TestWithParam<rTaggedCase> {};

TEST_P(TTaggedFileTest, GivesEveryFieldTrimmedFromFileAndFromMemory) {
  const TTempDir dir;
  const std::string path = dir / GetParam().Name;
  ASSERT_TRUE(GetParam().Make(path));
  rTrackTags want = test::SampleTags();
  want.HasPicture = GetParam().Picture;

  rTrackTags got;
  ASSERT_TRUE(ReadTags(path, got));
  EXPECT_GT(got.LengthMs, 800);
  EXPECT_LT(got.LengthMs, 1300);
  want.LengthMs = got.LengthMs;
  EXPECT_EQ(got, want);

  rTrackTags fromMemory;
  ASSERT_TRUE(ReadTagsFromMemory(test::ReadFile(path), fromMemory));
  EXPECT_EQ(fromMemory, want);
}

INSTANTIATE_TEST_SUITE_P(Formats, TTaggedFileTest,
                         testing::Values(rTaggedCase{"a.mp3", test::MakeTagged, false},
                                         rTaggedCase{"cover.mp3", test::MakeMp3WithCover, true},
                                         rTaggedCase{"a.flac", test::MakeTagged, true},
                                         rTaggedCase{"a.ogg", test::MakeTagged, true},
                                         rTaggedCase{"a.opus", test::MakeTagged, true}),
                         [](const auto& c) {
                           std::string name = c.param.Name;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

TEST(TagLibReaderTest, UntaggedAudioHasItsLengthAndNoText) {
  const TTempDir dir;
  for (const char* name : {"plain.mp3", "plain.flac", "plain.ogg", "plain.opus"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(test::MakeSilence(dir / name));
    rTrackTags got;
    EXPECT_TRUE(ReadTags(dir / name, got));
    EXPECT_GT(got.LengthMs, 800);
    got.LengthMs = 0;
    EXPECT_EQ(got, rTrackTags{});
  }
}

TEST(TagLibReaderTest, WhatIsNoAudioGivesFalseAndEmptyTags) {
  const TTempDir dir;
  ASSERT_TRUE(test::MakeTagged(dir / "whole.flac"));
  ASSERT_TRUE(test::MakeMp3WithCover(dir / "whole.mp3"));
  const std::string flac = test::ReadFile(dir / "whole.flac");
  const std::string mp3 = test::ReadFile(dir / "whole.mp3");
  test::WriteFile(dir / "empty.mp3", "");
  test::WriteFile(dir / "cut.flac", flac.substr(0, 30));
  test::WriteFile(dir / "cut.mp3", mp3.substr(0, 40));
  test::WriteFile(dir / "text.mp3", std::string(4000, 'x'));
  test::WriteFile(dir / "text.ogg", "OggS but not really");
  test::WriteFile(dir / "noext", std::string(3000, '\0'));
  std::filesystem::create_directory(dir / "folder.mp3");
  ASSERT_EQ(::mkfifo((dir / "fifo.mp3").c_str(), 0600), 0);

  for (const char* name :
       {"empty.mp3", "cut.flac", "cut.mp3", "text.mp3", "text.ogg", "noext", "folder.mp3", "fifo.mp3", "missing.mp3"}) {
    SCOPED_TRACE(name);
    rTrackTags got;
    got.Title = "left from before";
    EXPECT_FALSE(ReadTags(dir / name, got));
    EXPECT_EQ(got, rTrackTags{});
    if (std::filesystem::is_regular_file(dir / name)) {
      got.Title = "left from before";
      EXPECT_FALSE(ReadTagsFromMemory(test::ReadFile(dir / name), got));
      EXPECT_EQ(got, rTrackTags{});
    }
  }
}

TEST(TagLibReaderTest, NumbersAreTheDigitsBeforeASlash) {
  const std::pair<const char*, int32_t> cases[] = {
      {"3", 3},          {"03", 3},
      {"3/12", 3},       {" 7 / 9 ", 7},
      {"12/", 12},       {"", 0},
      {"/12", 0},        {"three", 0},
      {"3a", 0},         {"-3", 0},
      {"+3", 0},         {"3.5", 0},
      {"0", 0},          {"2147483647", 2147483647},
      {"2147483648", 0}, {"99999999999999999999", 0},
      {"1 2", 0},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(TagNumber(text), want) << '"' << text << '"';
  }
}

TEST(TagLibReaderTest, JunkAndSlashTrackNumbersInARealFile) {
  const TTempDir dir;
  const std::pair<const char*, int32_t> cases[] = {{"5/12", 5}, {"junk", 0}, {"0007", 7}};
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    const std::string path = dir / (std::string("t") + std::to_string(want) + ".mp3");
    ASSERT_TRUE(test::MakeSilence(path));
    ASSERT_TRUE(test::RunTool({"id3v2", "-2", "-t", "x", "--TRCK", text, "--TPOS", text, path}));
    rTrackTags got;
    ASSERT_TRUE(ReadTags(path, got));
    EXPECT_EQ(got.Track, want);
    EXPECT_EQ(got.Disc, want);
  }
}

}  // namespace
}  // namespace tunorra
