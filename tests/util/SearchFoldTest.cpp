#include "util/SearchFold.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tunorra {
namespace {

TEST(SearchFold, FoldsCaseAndDiacriticsAndKeepsEverythingElse) {
  const struct {
    const char* Text;
    const char* Folded;
  } cases[] = {
      {"Zo\u00eb Quartet", "zoe quartet"},
      {"CAF\u00c9 caf\u00e9", "cafe cafe"},
      {"\u00c0\u00c1\u00c2\u00c3\u00c4\u00c5 \u00e0\u00e1\u00e2\u00e3\u00e4\u00e5", "aaaaaa aaaaaa"},
      {"\u00c7\u00c8\u00c9\u00ca\u00cb\u00cc\u00cd\u00ce\u00cf\u00d1\u00d2\u00d3\u00d4\u00d5\u00d6\u00d9\u00da\u00db"
       "\u00dc\u00dd\u00ff",
       "ceeeeiiiinooooouuuuyy"},
      {"Stra\u00dfe \u00c6ther \u00e6 \u0152uvre \u0153 \u00d8resund \u00f8", "strasse aether ae oeuvre oe oresund o"},
      {"\u0110\u0111 \u0141\u00f3d\u017a \u0142 \u00de\u00fe \u00d0\u00f0", "dd lodz l thth dd"},
      {"Dvo\u0159\u00e1k \u0160\u010d\u0165\u017e \u011e\u0131\u0130 \u0132 \u017f", "dvorak sctz gii ij s"},
      {"\u01cd\u01ce \u01d3\u01dc \u01fe \u0218\u021b \u01a0\u01b0 \u01c6", "aa uu o st ou dz"},         // Extended-B
      {"\u0392\u03ac\u03a3\u0397 \u0386 \u039f\u03c2", "\u03b2\u03ac\u03c3\u03b7 \u03ac \u03bf\u03c3"},  // Greek
      {"\u041a\u0418\u041d\u041e \u0401\u0436 \u0406", "\u043a\u0438\u043d\u043e \u0435\u0436 \u0456"},  // Cyrillic
      {"Caf\u00e9\u00a0Noir", "cafe noir"},  // a no-break space is a space
      {"\u00d7\u00f7\u00b5 \u65e5\u672c \U0001F3B5", "\u00d7\u00f7\u00b5 \u65e5\u672c \U0001F3B5"},  // kept
      {"03 - Intro.mp3", "03 - intro.mp3"},
      {"a\xff\xc3(b\xc3", "a\xff\xc3(b\xc3"},     // bytes that are no UTF-8 stay as they are
      {"\xc3\x80\xe0\x80\x80", "a\xe0\x80\x80"},  // an overlong form is no character
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SearchFold(c.Text), c.Folded) << "text \"" << c.Text << "\"";
  }
}

TEST(SearchFold, SplitsWordsAtAnythingButLettersAndDigits) {
  const struct {
    const char* Text;
    std::vector<std::string> Words;
  } cases[] = {
      {"Zo\u00eb Quartet", {"zoe", "quartet"}},
      {"Caf\u00e9", {"cafe"}},
      {"03 - Intro.mp3", {"03", "intro", "mp3"}},
      {"  AC/DC_Live--at.the (Hall), 1979!", {"ac", "dc", "live", "at", "the", "hall", "1979"}},
      {"\u65e5\u672c\u00b7x \u041a\u0418\u041d\u041e", {"\u65e5\u672c\u00b7x", "\u043a\u0438\u043d\u043e"}},
      {"a\xff"
       "b",
       {"a\xff"
        "b"}},  // a stray byte counts as a letter
      {" - . / _ ", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words;
    ForEachSearchWord(SearchFold(c.Text), [&](std::string_view w) { words.emplace_back(w); });
    EXPECT_EQ(words, c.Words) << "text \"" << c.Text << "\"";
  }
}

}  // namespace
}  // namespace tunorra
