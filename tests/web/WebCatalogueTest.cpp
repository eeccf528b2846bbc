// The catalogue's search by words: what a query finds over a small library, with tags for some of its tracks, and
// over a larger one, against the rule written out plainly, so that the index's short cuts find what it says.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "library/Tags.h"
#include "util/SearchFold.h"
#include "web/WebCatalogue.h"

namespace tunorra {
namespace {

void Add(TLists& list, const std::string& name, const std::string& path, TEntryKind kind, int32_t reference) {
  list.AddEntry(name, path, kind);
  list.SetCurrentReference(reference);
}

std::vector<int32_t> Found(const TWebCatalogue& catalogue, std::string_view query, size_t limit, bool& truncated) {
  std::vector<int32_t> refs;
  for (const rCatalogueRow* row : catalogue.Search(query, limit, truncated)) {
    refs.push_back(row->Reference);
  }
  return refs;
}

class WebCatalogueSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Add(List_, "03 - Intro.mp3", "/m/", ekTrack, 10005);
    Add(List_, "1999 - Party.mp3", "/m/", ekTrack, 20001);
    Add(List_, "Abba - Waterloo.mp3", "/m/", ekTrack, 10001);
    Add(List_, "The Beatles - Help.mp3", "/m/", ekTrack, 10002);
    Add(List_, "Party Mix.m3u", "/m/", ekPlaylist, 10003);
    Add(List_, "Prince - Purple Rain.mp3", "/m/", ekTrack, 19990);
    Add(List_, "Track 05.mp3", "/m/", ekTrack, 10004);
    Add(List_, "Zoe Quartet - Night Train.mp3", "/m/", ekTrack, 10007);
    Add(List_, "Zo\u00eb Quartet - Caf\u00e9 Blue.mp3", "/m/", ekTrack, 10006);
    Tags_["/m/Track 05.mp3"] = {
        .Title = "Hidden Gem", .Artist = "Mystery Band", .Album = "Deep Cuts", .AlbumArtist = "Various Artists"};
    Catalogue_.Build(List_, [this](const Block& entry) -> const rTrackTags* {
      auto it = Tags_.find(entry.Path + entry.Name);
      return it != Tags_.end() ? &it->second : nullptr;
    });
  }
  std::vector<int32_t> Found(std::string_view query, size_t limit = 500) {
    bool truncated = false;
    return tunorra::Found(Catalogue_, query, limit, truncated);
  }

  TLists List_;
  std::map<std::string, rTrackTags> Tags_;
  TWebCatalogue Catalogue_;
};

TEST_F(WebCatalogueSearchTest, FindsEntriesWhoseWordsEveryQueryWordBegins) {
  const std::vector<int32_t> all = {10005, 20001, 10001, 10002, 10003, 19990, 10004, 10007, 10006};
  const struct {
    const char* Query;
    std::vector<int32_t> Refs;
  } cases[] = {
      {"", all},
      {" - ", all},  // no word: nothing to ask of an entry
      {"WATERLOO", {10001}},
      {"zoe", {10007, 10006}},       // an accent in the name, none in the query
      {"ZO\u00cb", {10007, 10006}},  // and the other way round
      {"caf\u00e9", {10006}},
      {"CAFE", {10006}},
      {"quart", {10007, 10006}},  // a word's beginning
      {"uartet", {}},             // but not its middle
      {"zoe night", {10007}},
      {"train zoe", {10007}},    // words in any order
      {"zoe rain", {}},          // each query word must begin a word of the same entry
      {"the beatles", {10002}},  // "The " only in the file name
      {"m3u", {10003}},          // the file name's extension
      {"play list", {10003}},    // the shown name's " (Play List)"
      {"intro.mp3", {10005}},
      {"gem", {10004}},  // tags only: title, artist, album, album artist
      {"mystery hidden", {10004}},
      {"deep cuts", {10004}},
      {"various", {10004}},
      {"track 05", {10004}},
      {"1999", {20001, 19990}},  // a word of a name, and the beginning of a reference
      {"1000", {10005, 10001, 10002, 10003, 10004, 10007, 10006}},
      {" 2000 ", {20001}},  // blanks at the ends aside
      {"03", {10005}},      // a word; no reference begins with 0
      {"0001", {}},
      {"10 01", {}},  // two words, neither begun anywhere, and no reference for blanks inside
      {"xyz", {}},
      {"zoe xyz", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Found(c.Query), c.Refs) << "query \"" << c.Query << "\"";
  }
}

TEST_F(WebCatalogueSearchTest, CutsAtTheLimitAndSaysWhetherMoreWereFound) {
  const struct {
    const char* Query;
    size_t Limit;
    std::vector<int32_t> Refs;
    bool Truncated;
  } cases[] = {
      {"zoe", 1, {10007}, true},  {"zoe", 2, {10007, 10006}, false},
      {"1999", 1, {20001}, true}, {"", 8, {10005, 20001, 10001, 10002, 10003, 19990, 10004, 10007}, true},
      {"gem", 0, {}, true},       {"xyz", 0, {}, false},
  };
  for (const auto& c : cases) {
    bool truncated = !c.Truncated;
    EXPECT_EQ(tunorra::Found(Catalogue_, c.Query, c.Limit, truncated), c.Refs) << "query \"" << c.Query << "\"";
    EXPECT_EQ(truncated, c.Truncated) << "query \"" << c.Query << "\" limit " << c.Limit;
  }
}

TEST_F(WebCatalogueSearchTest, AnEntryWithoutTagsHasOnlyItsNamesWords) {
  TWebCatalogue untagged;
  untagged.Build(List_);
  bool truncated = false;
  EXPECT_EQ(tunorra::Found(untagged, "gem", 500, truncated), std::vector<int32_t>{});
  EXPECT_EQ(tunorra::Found(untagged, "track", 500, truncated), std::vector<int32_t>{10004});
  untagged.Build(List_, [](const Block&) -> const rTrackTags* { return nullptr; });
  EXPECT_EQ(tunorra::Found(untagged, "mystery", 500, truncated), std::vector<int32_t>{});
}

// A library large enough that rare words are read from the index and common ones by a walk of the rows: both find
// exactly what the rule says, in order, up to the limit.
TEST(WebCatalogueSearchLarge, FindsWhatTheRuleSaysWhicheverWayItLooks) {
  const char* const words[] = {"alpha", "Alpine", "b\u00eata", "Beta", "gamma", "delta", "\u00c9cho", "echo",
                               "x",     "07",     "1",         "zulu", "Zoë",   "zoo",   "straße",    "strasse"};
  TLists list;
  std::vector<std::string> names;
  uint64_t state = 7;
  auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(state >> 33);
  };
  int32_t reference = 10001;
  for (int i = 0; i < 3000; ++i) {
    // The first words often, the last ones seldom.
    std::string name = words[std::min(next() % 16, next() % 16)];
    for (uint32_t n = next() % 3; n > 0; --n) {
      name += (next() % 2 == 0 ? " " : " - ") + std::string(words[std::min(next() % 16, next() % 16)]);
    }
    name += " " + std::to_string(i) + ".mp3";
    Add(list, name, "/m/", ekTrack, reference++);
  }
  TWebCatalogue catalogue;
  catalogue.Build(list);

  // The rule, plainly: every query word begins a word of the shown name or the file name, or digits begin the
  // reference.
  struct rEntry {
    int32_t Reference;
    std::vector<std::string> Words;
  };
  std::vector<rEntry> entries;
  bool truncated = false;
  for (const rCatalogueRow* row : catalogue.Search("", 100000, truncated)) {
    rEntry e{row->Reference, {}};
    ForEachSearchWord(SearchFold(row->Name + " " + row->Name + ".mp3"),
                      [&](std::string_view w) { e.Words.emplace_back(w); });
    entries.push_back(std::move(e));
  }
  ASSERT_EQ(entries.size(), 3000u);
  auto expected = [&](const std::string& query, size_t limit, bool& more) {
    std::vector<std::string> queryWords;
    ForEachSearchWord(SearchFold(query), [&](std::string_view w) { queryWords.emplace_back(w); });
    const bool digits = query.find_first_not_of("0123456789") == std::string::npos;
    std::vector<int32_t> refs;
    more = false;
    for (const rEntry& e : entries) {
      bool all = true;
      for (const std::string& q : queryWords) {
        all =
            all && std::any_of(e.Words.begin(), e.Words.end(), [&](const std::string& w) { return w.starts_with(q); });
      }
      if (all || (digits && std::to_string(e.Reference).starts_with(query))) {
        if (refs.size() == limit) {
          more = true;
          break;
        }
        refs.push_back(e.Reference);
      }
    }
    return refs;
  };
  for (const char* query :
       {"zulu", "zo",   "zoe",    "ZOO",        "strasse", "stra\u00dfe",    "echo",    "e",
        "a",    "x",    "x zulu", "alpha beta", "alp 07",  "delta zoo echo", "07",      "1",
        "11",   "1234", "12345",  "2999",       "99",      "13001",          "nothing", "beta nothing"}) {
    for (const size_t limit : {size_t(5), size_t(500), size_t(5000)}) {
      bool more = false;
      const std::vector<int32_t> want = expected(query, limit, more);
      EXPECT_EQ(tunorra::Found(catalogue, query, limit, truncated), want) << "query \"" << query << "\" " << limit;
      EXPECT_EQ(truncated, more) << "query \"" << query << "\" " << limit;
    }
  }
}

}  // namespace
}  // namespace tunorra
