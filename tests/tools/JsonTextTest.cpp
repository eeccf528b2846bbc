#include "tools/JsonText.h"

#include <gtest/gtest.h>

#include <string>

namespace tunorra {
namespace {

std::string Json(std::string_view text) {
  std::string out;
  AppendJsonString(out, text);
  return out;
}

TEST(JsonTextTest, EscapesWhatJsonAndTerminalsNeedAndReplacesBytesThatAreNotUtf8) {
  const std::pair<std::string_view, const char*> cases[] = {
      {"", R"("")"},
      {"Plain Name.mp3", R"("Plain Name.mp3")"},
      {"Say \"Hi\"", R"("Say \"Hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"/music/", R"("/music/")"},  // a slash needs no escape
      {std::string_view("a\0b", 3), R"("a\u0000b")"},
      {"tab\tline\ncr\r", R"("tab\u0009line\u000acr\u000d")"},
      {"\x1b]2;title\x07", R"("\u001b]2;title\u0007")"},
      {"del\x7f", R"("del\u007f")"},
      {"Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", "\"Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5\""},  // kept whole
      {"\xc2\x9b"
       "31m",
       R"("\u009b31m")"},            // C1 control, a CSI to some terminals
      {"\xc2\xa0", "\"\xc2\xa0\""},  // the first character past the C1 range
      {"x\xffy", R"("x\ufffdy")"},
      {"\xfe\xff", R"("\ufffd\ufffd")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},                      // cut short: each byte replaced
      {"\xe2\x82x", R"("\ufffd\ufffdx")"},                    // cut short before an ASCII byte, which stays
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong '/'
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // a surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // beyond U+10FFFF
      {"\x80", R"("\ufffd")"},                                // a lone continuation byte
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(Json(text), expected) << Json(text);
  }
}

}  // namespace
}  // namespace tunorra
