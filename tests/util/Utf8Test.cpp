#include "util/Utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace tunorra {
namespace {

TEST(Utf8, SequenceAtTakesWholeValidCharactersOnly) {
  const struct {
    std::string Bytes;
    size_t Length;
    char32_t CodePoint;
  } cases[] = {
      {"", 0, 0},
      {"a\xC3\xA9", 0, 0},               // ASCII first
      {"\xC3\xA9x", 2, 0xE9},            // é, then more
      {"\xE2\x82\xAC", 3, 0x20AC},       // €
      {"\xF0\x9F\x8E\xB5", 4, 0x1F3B5},  // a musical note
      {"\xC3", 0, 0},                    // cut short
      {"\xE2\x82", 0, 0},                // cut short
      {"\xC3\x28", 0, 0},                // no continuation byte
      {"\xA9", 0, 0},                    // a continuation byte alone
      {"\xC0\xAF", 0, 0},                // overlong
      {"\xED\xA0\x80", 0, 0},            // a surrogate
      {"\xF4\x90\x80\x80", 0, 0},        // beyond Unicode
      {"\xFF", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Bytes);
    char32_t cp = 0;
    EXPECT_EQ(Utf8SequenceAt(c.Bytes, cp), c.Length);
    if (c.Length != 0) {
      EXPECT_EQ(cp, c.CodePoint);
    }
  }
}

}  // namespace
}  // namespace tunorra
