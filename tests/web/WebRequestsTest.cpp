#include "web/WebRequests.h"

#include <gtest/gtest.h>

namespace tunorra {
namespace {

TEST(WebRequestsTest, PairBodies) {
  const struct {
    const char* Body;
    const char* Error;
    const char* Code;
  } cases[] = {
      {R"({"code":"012345"})", "", "012345"},
      {R"({"code":12345})", "", "012345"},
      {R"({"code":"12345"})", "bad code", ""},
      {R"({"code":"1234567"})", "bad code", ""},
      {R"({"code":"12345a"})", "bad code", ""},
      {R"({"code":1000000})", "bad code", ""},
      {R"({"code":1.5})", "bad code", ""},
      {R"({"code":null})", "bad code", ""},
      {R"({})", "bad code", ""},
      {R"(["012345"])", "bad JSON", ""},
      {R"({"code":"012345")", "bad JSON", ""},
      {"", "bad JSON", ""},
  };
  for (const auto& c : cases) {
    std::string code;
    EXPECT_EQ(ParsePairRequest(c.Body, code), c.Error) << c.Body;
    EXPECT_EQ(code, c.Code) << c.Body;
  }
  std::string code;
  EXPECT_EQ(ParsePairRequest(QByteArray(kMostBodyBytes + 1, ' '), code), "request too large");
}

TEST(WebRequestsTest, PlayBodies) {
  const struct {
    const char* Body;
    const char* Error;
    int32_t Reference;
  } cases[] = {
      {R"({"reference":10001})", "", 10001},
      {R"({"reference":2147483647})", "", 2147483647},
      {R"({"reference":2147483648})", "bad reference", 0},
      {R"({"reference":0})", "bad reference", 0},
      {R"({"reference":-5})", "bad reference", 0},
      {R"({"reference":10001.5})", "bad reference", 0},
      {R"({"reference":"10001"})", "bad reference", 0},
      {R"({"reference":"/etc/passwd"})", "bad reference", 0},
      {R"({"path":"/etc/passwd"})", "bad reference", 0},
      {R"({"reference":1e400})", "bad JSON", 0},
      {"null", "bad JSON", 0},
  };
  for (const auto& c : cases) {
    int32_t reference = 0;
    EXPECT_EQ(ParsePlayRequest(c.Body, reference), c.Error) << c.Body;
    EXPECT_EQ(reference, c.Reference) << c.Body;
  }
}

TEST(WebRequestsTest, KeyBodies) {
  const struct {
    const char* Body;
    const char* Error;
    uint8_t Code;
    TWebKeyAction Action;
  } cases[] = {
      {R"({"key":"Play"})", "", 0xB0, TWebKeyAction::Press},
      {R"({"key":"Number 7"})", "", 0xE2, TWebKeyAction::Press},
      {R"({"key":"Number 0","action":"down"})", "", 0x02, TWebKeyAction::Down},
      {R"({"key":"power","action":"hold"})", "", 0xF0, TWebKeyAction::Hold},
      {R"({"key":"Volume Down","action":"up"})", "", 0xE0, TWebKeyAction::Up},
      {R"({"key":"Forward","action":"press"})", "", 0x40, TWebKeyAction::Press},
      {R"({"key":"Mute","action":null})", "", 0xA0, TWebKeyAction::Press},
      {R"({"key":"F-Forward"})", "", 0x40, TWebKeyAction::Press},  // the names panel 1 shows, as the page sends them
      {R"({"key":"F-Fprward"})", "", 0x40, TWebKeyAction::Press},  // panel 1's old spelling, from a saved page
      {R"({"key":"Volume Dwn"})", "", 0xE0, TWebKeyAction::Press},
      {R"({"key":"None"})", "unknown key", 0, TWebKeyAction::Press},
      {R"({"key":"OK"})", "unknown key", 0, TWebKeyAction::Press},  // the full-screen view's, not the handset's
      {R"({"key":"Banana"})", "unknown key", 0, TWebKeyAction::Press},
      {R"({"key":7})", "unknown key", 0, TWebKeyAction::Press},
      {R"({"key":"Play","action":"twice"})", "unknown action", 0, TWebKeyAction::Press},
      {R"({"key":"Play","action":1})", "unknown action", 0, TWebKeyAction::Press},
  };
  for (const auto& c : cases) {
    uint8_t code = 0;
    TWebKeyAction action = TWebKeyAction::Press;
    EXPECT_EQ(ParseKeyRequest(c.Body, code, action), c.Error) << c.Body;
    EXPECT_EQ(code, c.Code) << c.Body;
    EXPECT_EQ(action, c.Action) << c.Body;
  }
}

TEST(WebRequestsTest, TokensFromHeadersAndTheOriginCheck) {
  const QByteArray token(64, 'f');
  EXPECT_EQ(CookieValue("a=1; tunorra_token=" + token + "; b=2", "tunorra_token"), token);
  EXPECT_EQ(CookieValue("xtunorra_token=1", "tunorra_token"), "");
  EXPECT_EQ(CookieValue("", "tunorra_token"), "");
  EXPECT_EQ(BearerToken("Bearer " + token), token);
  EXPECT_EQ(BearerToken("bearer  " + token + " "), token);
  EXPECT_EQ(BearerToken("Basic " + token), "");
  EXPECT_EQ(BearerToken("Bearer"), "");
  EXPECT_TRUE(IsTokenText(token));
  EXPECT_FALSE(IsTokenText(QByteArray(64, 'F')));
  EXPECT_FALSE(IsTokenText(QByteArray(63, 'f')));
  EXPECT_TRUE(IsJsonContentType("application/json"));
  EXPECT_TRUE(IsJsonContentType("Application/JSON; charset=utf-8"));
  EXPECT_FALSE(IsJsonContentType("text/plain"));
  EXPECT_FALSE(IsJsonContentType("application/x-www-form-urlencoded"));
  EXPECT_FALSE(IsJsonContentType(""));
  EXPECT_TRUE(OriginMatches("http://127.0.0.1:8451", "127.0.0.1:8451"));
  EXPECT_TRUE(OriginMatches("http://Jukebox.local:8451", "jukebox.local:8451"));
  EXPECT_FALSE(OriginMatches("http://evil.example", "127.0.0.1:8451"));
  EXPECT_FALSE(OriginMatches("https://127.0.0.1:8451", "127.0.0.1:8451"));
  EXPECT_FALSE(OriginMatches("null", "127.0.0.1:8451"));
  EXPECT_FALSE(OriginMatches("http://", ""));
  EXPECT_FALSE(IsPlainHost("a b"));
  EXPECT_FALSE(IsPlainHost("a'; script-src *"));
  EXPECT_TRUE(IsPlainHost("[::1]:8451"));
}

}  // namespace
}  // namespace tunorra
