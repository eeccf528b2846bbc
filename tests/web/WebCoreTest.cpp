#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/settings/SettingsFile.h"
#include "support/TempDir.h"
#include "web/WebCatalogue.h"
#include "web/WebStore.h"

namespace tunorra {
namespace {

using test::ReadFile;
using test::TTempDir;
using test::WriteFile;

void Add(TLists& list, const std::string& name, const std::string& path, TEntryKind kind, int32_t reference) {
  list.AddEntry(name, path, kind);
  list.SetCurrentReference(reference);
}

class WebCatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Add(List_, "Abba - Waterloo.mp3", "/m/", ekTrack, 10001);
    Add(List_, "The Beatles - Help.mp3", "/m/", ekTrack, 10002);
    Add(List_, "Party.m3u", "/m/", ekPlaylist, 10003);
    Add(List_, "Queen - Live - ", "/m/live/", ekAlbum, 10100);
    Add(List_, "Queen - Live - 01 - Intro.mp3", "/m/live/", ekTrack, 10101);
    Add(List_, "Queen - Live - 02 - Outro.mp3", "/m/live/", ekTrack, 10102);
    Add(List_, "Zoe - Caf\xc3\xa9 Song.mp3", "/m/", ekTrack, 20001);
    Catalogue_.Build(List_);
  }
  std::vector<int32_t> Found(std::string_view query, size_t limit = 500) {
    bool truncated = false;
    std::vector<int32_t> refs;
    for (const rCatalogueRow* row : Catalogue_.Search(query, limit, truncated)) {
      refs.push_back(row->Reference);
    }
    return refs;
  }

  TLists List_;
  TWebCatalogue Catalogue_;
};

TEST_F(WebCatalogueTest, FindsByReferencePrefixOrTheWordsOfItsNamesInTheGridsOrder) {
  const struct {
    const char* Query;
    std::vector<int32_t> Refs;
  } cases[] = {
      {"", {10001, 10002, 10003, 10100, 10101, 10102, 20001}},
      {"1010", {10100, 10101, 10102}},
      {"20", {20001}},           // a prefix of the reference; "20" stands in no name
      {"0001", {}},              // the digits must begin the reference
      {"waterloo", {10001}},     // letter case aside
      {"  HELP ", {10002}},      // blanks at the ends aside
      {"the beatles", {10002}},  // "The " is not part of the shown name, but of the file name
      {"play list", {10003}},    // a playlist shows with " (Play List)"
      {"live", {10100, 10101, 10102}},
      {"live - 01", {10101}},
      {"caf\xc3\xa9", {20001}},
      {"CAF\xc3\x89", {20001}},                       // letter case aside, accented letters too
      {".mp3", {10001, 10002, 10101, 10102, 20001}},  // the file name's extension is one of its words
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Found(c.Query), c.Refs) << "query \"" << c.Query << "\"";
  }
}

TEST_F(WebCatalogueTest, ShowsNamesAndKindsAsTheGridDoesAndCutsAtTheLimit) {
  bool truncated = false;
  const auto rows = Catalogue_.Search("", 3, truncated);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(truncated);
  EXPECT_EQ(rows[1]->Name, "Beatles - Help");
  EXPECT_EQ(rows[2]->Name, "Party (Play List)");
  EXPECT_STREQ(CatalogueKindName(rows[2]->Kind), "playlist");
  EXPECT_STREQ(CatalogueKindName(Catalogue_.Find(10100)->Kind), "album");
  EXPECT_EQ(Catalogue_.Find(10100)->Name, "Queen - Live");
  EXPECT_STREQ(CatalogueKindName(TEntryKind(7)), "track");
  (void)Catalogue_.Search("", 7, truncated);
  EXPECT_FALSE(truncated);
  EXPECT_EQ(Catalogue_.Find(10004), nullptr);
}

TEST_F(WebCatalogueTest, PreviewsTypedDigitsAsTheFullScreenViewDoes) {
  EXPECT_EQ(Catalogue_.Preview(10000, 4, 5, false, false), "3 entries from 10001 to 10003");
  EXPECT_EQ(Catalogue_.Preview(10100, 4, 5, false, false), "3 entries from 10100 to 10102 \u00b7 Album Queen - Live");
  EXPECT_EQ(Catalogue_.Preview(10002, 5, 5, false, false), "10002 \u00b7 Track \u00b7 Beatles - Help");
  EXPECT_EQ(Catalogue_.Preview(10003, 5, 5, true, false), "No entry");  // Tracks Only: a playlist is no play
  EXPECT_EQ(Catalogue_.Preview(10000, 4, 5, true, false), "2 entries from 10001 to 10002");
  EXPECT_EQ(Catalogue_.Preview(10000, 1, 5, false, true), "No entry");  // during a scan nothing plays
  EXPECT_EQ(Catalogue_.Preview(30000, 1, 5, false, false), "No entry");
}

TEST_F(WebCatalogueTest, NamesWhatThePlayerPlaysByTheLibrary) {
  EXPECT_EQ(Catalogue_.Describe("/m/Abba - Waterloo.mp3"), "10001  Abba - Waterloo");
  EXPECT_EQ(Catalogue_.Describe("/m/live/queen - live - 03 - Encore.mp3"),
            "10100  Queen - Live  \u00b7  queen - live - 03 - Encore.mp3");
  EXPECT_EQ(Catalogue_.Describe("/elsewhere/x.mp3"), "");
  EXPECT_EQ(Catalogue_.Describe("relative.mp3"), "");
}

// Tracks of one file name in different folder albums stand apart by their albums' names, and the album's name
// finds them.
TEST(WebCatalogueFolderAlbums, NamesAndFindsAFolderAlbumsTracksByTheAlbum) {
  TLists list;
  const std::string echo = "/m/Nova Lights/Midnight Echo/";
  Add(list, "", echo, ekAlbum, 10100);
  Add(list, "01 - Intro.mp3", echo, ekTrack, 10101);
  Add(list, "02 - Outro.mp3", echo, ekTrack, 10102);
  Add(list, "Guest - Mix - ", echo, ekAlbum, 10400);  // a prefix album beside it keeps its own files
  Add(list, "", "/m/Solo/", ekAlbum, 10200);
  Add(list, "01 - Intro.mp3", "/m/Solo/", ekTrack, 10201);
  Add(list, "", "/m/Band/Set/", ekAlbum, 10300);
  Add(list, "03 - Encore.mp3", "/m/Band/Set/CD2/", ekTrack, 10301);
  Add(list, "Song.mp3", "/m/", ekTrack, 10001);
  TWebCatalogue catalogue;
  catalogue.Build(list);
  auto found = [&](std::string_view query) {
    bool truncated = false;
    std::vector<int32_t> refs;
    for (const rCatalogueRow* row : catalogue.Search(query, 100, truncated)) {
      refs.push_back(row->Reference);
    }
    return refs;
  };
  const struct {
    const char* Query;
    std::vector<int32_t> Refs;
  } cases[] = {
      {"Midnight Echo", {10100, 10101, 10102}}, {"intro", {10101, 10201}}, {"solo - 01", {10201}},
      {"band - set - cd2 - 03", {10301}},  // a disc folder's track: the album of the folder holding it, its disc
      {"1010", {10100, 10101, 10102}},          {"guest", {10400}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(found(c.Query), c.Refs) << "query \"" << c.Query << "\"";
  }
  EXPECT_EQ(catalogue.Find(10100)->Name, "Nova Lights - Midnight Echo");
  EXPECT_EQ(catalogue.Find(10201)->Name, "Solo - 01 - Intro");
  EXPECT_EQ(catalogue.Preview(10100, 4, 5, false, false),
            "3 entries from 10100 to 10102 \u00b7 Album Nova Lights - Midnight Echo");
  EXPECT_EQ(catalogue.Describe(echo + "01 - Intro.mp3"), "10101  Nova Lights - Midnight Echo - 01 - Intro");
  EXPECT_EQ(catalogue.Describe(echo + "03 - New.mp3"), "10100  Nova Lights - Midnight Echo  \u00b7  03 - New.mp3");
  EXPECT_EQ(catalogue.Describe(echo + "guest - mix - 02.mp3"), "10400  Guest - Mix  \u00b7  guest - mix - 02.mp3");
  EXPECT_EQ(catalogue.Describe("/m/Band/Set/CD1/01 - New.mp3"), "10300  Band - Set  \u00b7  01 - New.mp3");
  EXPECT_EQ(catalogue.Describe("/m/Elsewhere/01 - New.mp3"), "");
}

TEST(WebStoreTest, KeepsOnlyHashesInAFileOnlyItsUserMayReadAndSeesOtherWriters) {
  TTempDir dir;
  const std::string file = dir / "cfg/Tunorra.web-devices";
  const std::string hash(64, 'a');
  TTokenStore store(file);
  store.Refresh();
  EXPECT_EQ(store.Count(), 0u);
  const TStatus added = store.Add(hash);
  ASSERT_TRUE(added) << added.Error();
  EXPECT_TRUE(store.Contains(hash));
  EXPECT_FALSE(store.Contains(std::string(64, 'b')));
  EXPECT_FALSE(store.Contains(hash.substr(1)));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFile(file), "Tunorra Web Devices 1\n" + hash + "\n");

  TTokenStore again(file);  // a restart
  again.Refresh();
  EXPECT_TRUE(again.Contains(hash));

  const TResult<int32_t> forgotten = ForgetWebDevices(file);
  ASSERT_TRUE(forgotten) << forgotten.Error();
  EXPECT_EQ(forgotten.value(), 1);
  store.Refresh();
  EXPECT_FALSE(store.Contains(hash));
  EXPECT_EQ(ForgetWebDevices(file).ValueOr(-1), 0);
  EXPECT_EQ(ForgetWebDevices(dir / "none").ValueOr(-1), 0);
}

TEST(WebStoreTest, AFileThatIsNotOursIsNeverReplacedAndAWideModeIsNarrowed) {
  TTempDir dir;
  const std::string file = dir / "Tunorra.web-devices";
  WriteFile(file, std::string(64, 'a') + "\n");  // no header: not ours
  TTokenStore store(file);
  store.Refresh();
  EXPECT_FALSE(store.Contains(std::string(64, 'a')));
  const TStatus added = store.Add(std::string(64, 'c'));
  EXPECT_FALSE(added);
  EXPECT_EQ(added.Error(), file + ": not a file of paired devices (its first line is not \"Tunorra Web Devices 1\")");
  EXPECT_FALSE(store.Readable());
  EXPECT_EQ(store.Readable().Error(), added.Error());
  EXPECT_EQ(ReadFile(file), std::string(64, 'a') + "\n");

  WriteFile(file, "Tunorra Web Devices 1\n");
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  ASSERT_TRUE(store.Add(std::string(64, 'c')));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WebStoreTest, RefusesANewDeviceWhenFullInsteadOfDroppingTheOldest) {
  TTempDir dir;
  TTokenStore store(dir / "d");
  auto hash = [](size_t i) {
    char text[65];
    std::snprintf(text, sizeof text, "%064zx", i);
    return std::string(text);
  };
  for (size_t i = 0; i < TTokenStore::kMostDevices; ++i) {
    ASSERT_TRUE(store.Add(hash(i)));
  }
  const std::string before = ReadFile(dir / "d");
  EXPECT_EQ(store.Add(hash(TTokenStore::kMostDevices)).Error(),
            "the list of paired devices is full (256): forget them with tunorra-library web-forget");
  EXPECT_EQ(store.Count(), TTokenStore::kMostDevices);
  EXPECT_TRUE(store.Contains(hash(0)));
  EXPECT_FALSE(store.Contains(hash(TTokenStore::kMostDevices)));
  EXPECT_EQ(ReadFile(dir / "d"), before);
}

TEST(WebSettingsTest, ReadsTheValuesWithTheirDefaults) {
  const std::string head = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Zarvik Technology Ltd\\Tunorra]\n";
  const struct {
    const char* Values;
    bool Enabled;
    const char* Address;
    int32_t Port;
    std::vector<std::string> HostNames = {};
  } cases[] = {
      {"", false, "127.0.0.1", 8451},
      {"\"Web Host Names\"=\"Jukebox.lan, party  box\"\n", false, "127.0.0.1", 8451, {"jukebox.lan", "party", "box"}},
      {"\"Web Host Names\"=dword:00000001\n", false, "127.0.0.1", 8451},
      {"\"Web Remote\"=dword:00000001\n", true, "127.0.0.1", 8451},
      {"\"Web Remote\"=dword:00000002\n", false, "127.0.0.1", 8451},
      {"\"Web Remote\"=\"1\"\n", false, "127.0.0.1", 8451},
      {"\"Web Address\"=\"0.0.0.0\"\n\"Web Port\"=dword:00001f90\n", false, "0.0.0.0", 8080},
      {"\"Web Address\"=\"\"\n\"Web Port\"=dword:00010000\n", false, "127.0.0.1", 8451},
      {"\"Web Port\"=dword:00000000\n", false, "127.0.0.1", 8451},
  };
  for (const auto& c : cases) {
    TTempDir dir;
    WriteFile(dir / "Tunorra.reg", head + c.Values);
    TRegistry registry(dir / "Tunorra.reg");
    const rWebSettings s = ReadWebSettings(registry);
    EXPECT_EQ(s.Enabled, c.Enabled) << c.Values;
    EXPECT_EQ(s.Address, c.Address) << c.Values;
    EXPECT_EQ(s.Port, c.Port) << c.Values;
    EXPECT_EQ(s.HostNames, c.HostNames) << c.Values;
  }
  EXPECT_EQ(WebDevicesFile("/home/u/.config/tunorra/Tunorra.reg"), "/home/u/.config/tunorra/Tunorra.web-devices");
}

TEST(WebStoreTest, RandomBytesAndTheConstantTimeComparison) {
  unsigned char a[32] = {};
  unsigned char b[32] = {};
  ASSERT_TRUE(RandomBytes(a, sizeof a));
  ASSERT_TRUE(RandomBytes(b, sizeof b));
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), 32), std::string(reinterpret_cast<char*>(b), 32));
  EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "ab"));
  EXPECT_TRUE(ConstantTimeEqual("", ""));
}

}  // namespace
}  // namespace tunorra
