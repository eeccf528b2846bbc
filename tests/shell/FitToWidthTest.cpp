#include <gtest/gtest.h>

#include <random>
#include <string>

#include "shell/StatusLine.h"

namespace tunorra {
namespace {

// Six pixels per character, a UTF-8 sequence counting as one character and any other byte as one.
int32_t SixPerCharacter(std::string_view s) {
  int32_t chars = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) {
      ++chars;
    }
  }
  return chars * 6;
}

struct rFitCase {
  const char* Label;
  std::string Text;
  int32_t Width;
  std::string Expected;
};

TEST(FitToWidthTest, KeepsAFittingTextAndOtherwiseTheLongestTrimmedTailBehindDots) {
  const rFitCase cases[] = {
      {"fits exactly", "abcdefghij", 60, "abcdefghij"},
      {"fits with room", "abc", 380, "abc"},
      {"one pixel short", "abcdefghij", 59, "...efghij"},  // 18 px of dots + 6 characters
      {"a path keeps its last folders", "/home/me/Music/Artist/Album/", 102, ".../Artist/Album/"},
      {"blanks after a cut are trimmed", "abcdefgh   ijk", 48, "...ijk"},
      {"trailing blanks and controls are trimmed", "abcdefghij \t\r\n", 59, "...efghij"},
      {"a fitting text keeps its blanks", " ab \t", 60, " ab \t"},
      {"two-byte characters stay whole", "\xC3\xA9t\xC3\xA9 d\xC3\xA9j\xC3\xA0 vu", 60, "...d\xC3\xA9j\xC3\xA0 vu"},
      {"four-byte characters stay whole",
       "\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB6\xF0\x9F\x8E\xB7\xF0\x9F\x8E\xB8\xF0\x9F\x8E\xB9\xF0\x9F\x8E\xBA", 30,
       "...\xF0\x9F\x8E\xB9\xF0\x9F\x8E\xBA"},
      {"a broken sequence counts as one byte",
       "abcd\xC3"
       "efgh",
       53,
       "...\xC3"
       "efgh"},
      {"nothing but dots fits", "abcdef", 20, "..."},
      {"narrower than the dots", "abcdef", 5, "..."},
      {"an empty text that does not fit", "", -1, "..."},
      {"only blanks", "          ", 30, "..."},
  };
  for (const rFitCase& c : cases) {
    EXPECT_EQ(FitToWidth(c.Text, c.Width, SixPerCharacter), c.Expected) << c.Label;
  }
}

TEST(FitToWidthTest, ALongTextKeepsItsEndWhateverItsLength) {
  std::string text;
  for (int i = 0; i < 200; ++i) {
    text += "/folder" + std::to_string(i);
  }
  text += "/The Last Album/";
  ASSERT_GT(text.size(), 1000u);
  const std::string fitted = FitToWidth(text, 360, SixPerCharacter);
  EXPECT_EQ(fitted.substr(0, 3), "...");
  EXPECT_EQ(fitted.substr(fitted.size() - 16), "/The Last Album/");
  EXPECT_LE(SixPerCharacter(fitted), 360);
  EXPECT_GT(SixPerCharacter(fitted), 360 - 6);
}

TEST(FitToWidthTest, NeverHangsWhenNothingEverFits) {
  auto huge = [](std::string_view) { return int32_t{1} << 30; };
  EXPECT_EQ(FitToWidth(std::string(5000, 'x'), 340, huge), "...");
}

// The step-by-step shortening, one character at a time: what the fast search must agree with.
std::string StepByStep(std::string text, int32_t width, const TMeasureText& measure) {
  if (measure(text) <= width) {
    return text;
  }
  auto isTrimmed = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (true) {
    if (text.empty()) {
      return "...";
    }
    size_t len = 1;
    const auto lead = static_cast<unsigned char>(text[0]);
    const size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (want > 1 && text.size() >= want) {
      bool ok = true;
      for (size_t k = 1; k < want; ++k) {
        ok = ok && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80;
      }
      len = ok ? want : 1;
    }
    text.erase(0, len);
    while (!text.empty() && isTrimmed(text.front())) {
      text.erase(0, 1);
    }
    while (!text.empty() && isTrimmed(text.back())) {
      text.pop_back();
    }
    if (measure("..." + text) <= width) {
      return "..." + text;
    }
  }
}

TEST(FitToWidthTest, AgreesWithStepByStepShorteningOnRandomTexts) {
  // Characters of different widths, as a proportional font has them.
  auto proportional = [](std::string_view s) {
    int32_t w = 0;
    for (unsigned char c : s) {
      w += c == ' ' ? 3 : c == 'i' ? 2 : c == 'W' ? 11 : c >= 0x80 ? ((c & 0xC0) == 0x80 ? 0 : 7) : 6;
    }
    return w;
  };
  const std::string alphabet[] = {"a", "i", "W", " ", "\t", "/", "\xC3\xA9", "\xE2\x82\xAC", "."};
  std::mt19937 random(12345);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int length = int(random() % 60);
    for (int i = 0; i < length; ++i) {
      text += alphabet[random() % std::size(alphabet)];
    }
    const int32_t width = int32_t(random() % 200) - 5;
    ASSERT_EQ(FitToWidth(text, width, proportional), StepByStep(text, width, proportional))
        << "text '" << text << "' width " << width;
  }
}

TEST(FitToWidthTest, TheStatusLineUsesItsMeasureAndKeepsTextsWithoutOne) {
  TStatusLine status;
  EXPECT_EQ(status.FitToWidth(std::string(500, 'x'), 10), std::string(500, 'x'));
  status.SetMeasure(SixPerCharacter);
  EXPECT_EQ(status.FitToWidth("abcdefghij", 59), "...efghij");
}

}  // namespace
}  // namespace tunorra
