#include "util/Ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace tunorra {
namespace {

TEST(Ascii, FoldsAsciiLettersAndNothingElse) {
  EXPECT_EQ(AsciiUpper('a'), 'A');
  EXPECT_EQ(AsciiUpper('z'), 'Z');
  EXPECT_EQ(AsciiLower('A'), 'a');
  EXPECT_EQ(AsciiLower('Z'), 'z');
  for (char c : std::string("@[`{09 \xC3\xA9\xFF")) {
    EXPECT_EQ(AsciiUpper(c), c) << int(c);
    EXPECT_EQ(AsciiLower(c), c) << int(c);
  }
}

TEST(Ascii, ComparesWithLetterCaseAside) {
  const struct {
    std::string A, B;
    bool Equal;
    bool Starts;  // A begins with B
  } cases[] = {
      {"", "", true, true},
      {"Winamp", "WINAMP", true, true},
      {"winamp", "Winamp ", false, false},
      {"Winamp Setup", "winamp", false, true},
      {"dword:00000005", "DWORD:", false, true},
      {"ab", "abc", false, false},
      {"\xC3\xA9", "\xC3\x89", false, false},  // é and É: only ASCII folds
      {"[", "{", false, false},                // 0x5B and 0x7B differ by the case bit but are no letters
      {"@", "`", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AsciiEqualNoCase(c.A, c.B), c.Equal) << c.A << " / " << c.B;
    EXPECT_EQ(AsciiEqualNoCase(c.B, c.A), c.Equal) << c.B << " / " << c.A;
    EXPECT_EQ(AsciiStartsWithNoCase(c.A, c.B), c.Starts) << c.A << " / " << c.B;
  }
}

TEST(Ascii, IsLowerHexTakesOnlyTheLengthAndLowerCaseDigits) {
  EXPECT_TRUE(IsLowerHex("0123456789abcdef", 16));
  EXPECT_FALSE(IsLowerHex("0123456789abcdef", 15));
  EXPECT_FALSE(IsLowerHex("0123456789ABCDEF", 16));
  EXPECT_FALSE(IsLowerHex("0123456789abcdeg", 16));
  EXPECT_FALSE(IsLowerHex(std::string_view("0123456\0", 8), 8));
  EXPECT_TRUE(IsLowerHex("", 0));
}

}  // namespace
}  // namespace tunorra
