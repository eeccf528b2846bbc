// The web remote's HTTP API and its live push, against the real server on loopback.
#include "web/WebRemote.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSysInfo>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "covers/TestPictures.h"
#include "platform/tags/Id3v2Writer.h"
#include "shell/StatusLine.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "tools/LibraryTool.h"
#include "web/WebRequests.h"
#include "web/WebStore.h"

namespace tunorra {
namespace {

using test::TTempDir;

struct rReply {
  int Status = 0;
  QByteArray Body;
  std::map<QByteArray, QByteArray> Headers;  // names in lower case
  QJsonDocument Json() const { return QJsonDocument::fromJson(Body); }
  QString Error() const { return Json().object().value(QStringLiteral("error")).toString(); }
};

// Runs the event loop until `done` holds or `ms` ran out; true when it held.
bool SpinUntil(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) {
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

class WebRemoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto add = [this](const char* name, const char* path, TEntryKind kind, int32_t reference) {
      List_.AddEntry(name, path, kind);
      List_.SetCurrentReference(reference);
    };
    add("Abba - Waterloo.mp3", "/m/", ekTrack, 10001);
    add("Beatles - Help.mp3", "/m/", ekTrack, 10002);
    add("Party.m3u", "/m/", ekPlaylist, 10003);
    Remote_ = Make();
    ASSERT_TRUE(Remote_->Start());
  }

  std::unique_ptr<TWebRemote> Make(rWebRemoteOptions options = {}) {
    options.Port = 0;
    options.TokenFile = TokenFile();
    options.PlayAnswerMs = std::min(options.PlayAnswerMs, 1500);  // nobody plays here: a wait ends soon
    options.ControlSocket = WebControlSocket(Dir_ / "cfg/tunorra/Tunorra.reg");
    return std::make_unique<TWebRemote>(
        rWebRemoteContext{.State = State_, .Status = Status_, .Keys = Keys_, .EntryList = [this] { return &List_; }},
        std::move(options));
  }
  std::string TokenFile() const { return Dir_ / "cfg/tunorra/Tunorra.web-devices"; }
  QByteArray Base() const { return "http://127.0.0.1:" + QByteArray::number(Remote_->Port()); }

  rReply Send(const QByteArray& method, const QByteArray& path, const QByteArray& body = {},
              const std::vector<std::pair<QByteArray, QByteArray>>& headers = {}) {
    QNetworkAccessManager manager;  // one per request: its cookie jar keeps nothing from an earlier one
    QNetworkRequest request(QUrl(QString::fromLatin1(Base() + path)));
    for (const auto& [name, value] : headers) {
      request.setRawHeader(name, value);
    }
    QNetworkReply* reply = manager.sendCustomRequest(request, method, body);
    const bool done = SpinUntil([reply] { return reply->isFinished(); });
    EXPECT_TRUE(done) << "no answer to " << path.constData();
    rReply r;
    r.Status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.Body = reply->readAll();
    for (const auto& [name, value] : reply->rawHeaderPairs()) {
      r.Headers[name.toLower()] = value;
    }
    reply->deleteLater();
    return r;
  }
  // A POST as a script sends it: the token as Bearer, a JSON body.
  rReply PostAs(const QByteArray& token, const QByteArray& path, const QByteArray& body,
                std::vector<std::pair<QByteArray, QByteArray>> headers = {}) {
    headers.emplace_back("Authorization", "Bearer " + token);
    headers.emplace_back("Content-Type", "application/json");
    return Send("POST", path, body, headers);
  }
  rReply GetAs(const QByteArray& token, const QByteArray& path) {
    return Send("GET", path, {}, {{"Authorization", "Bearer " + token}});
  }
  QByteArray CodeText() const {
    char code[8];
    std::snprintf(code, sizeof code, "%06d", int(Remote_->PairingCode()));
    return code;
  }
  QByteArray Pair() {
    const rReply r =
        Send("POST", "/api/pair", R"({"code":")" + CodeText() + R"("})", {{"Content-Type", "application/json"}});
    EXPECT_EQ(r.Status, 200) << r.Body.constData();
    return r.Json().object().value(QStringLiteral("token")).toString().toLatin1();
  }
  std::string StatusText() const { return Status_.Slot(0).Text; }
  // The command line's tool on the same settings folder, run while the server's loop turns (web-pair waits for
  // its answer); its exit status, and what it printed.
  int RunTool(const std::vector<std::string>& args, std::string& out, std::string& err) {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old != nullptr ? old : "";
    ::setenv("XDG_CONFIG_HOME", (Dir_ / "cfg").c_str(), 1);
    std::ostringstream o;
    std::ostringstream e;
    std::atomic<int> status{-1};  // read while the tool's thread runs
    std::thread tool([&] { status = RunLibraryTool(args, o, e); });
    SpinUntil([&] { return status.load() != -1; });
    tool.join();
    if (old != nullptr) {
      ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    out = o.str();
    err = e.str();
    return status;
  }
  // A pairing attempt with `code` from the loopback address `from`; its status and error.
  std::pair<int, QByteArray> PairFrom(const QString& from, const QByteArray& code) {
    QTcpSocket socket;
    EXPECT_TRUE(socket.bind(QHostAddress(from)));
    socket.connectToHost(QHostAddress::LocalHost, Remote_->Port());
    const QByteArray body = R"({"code":")" + code + R"("})";
    socket.write("POST /api/pair HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray in;
    SpinUntil([&] {
      in += socket.readAll();
      return in.endsWith("}");
    });
    const qsizetype start = in.indexOf("\r\n\r\n");
    return {in.mid(9, 3).toInt(),
            QJsonDocument::fromJson(in.mid(start + 4)).object().value("error").toString().toUtf8()};
  }

  TTempDir Dir_;
  TShellState State_;
  TStatusLine Status_;
  TKeyInbox Keys_;
  TLists List_;
  std::unique_ptr<TWebRemote> Remote_;
};

TEST_F(WebRemoteTest, PairsWithTheCodeShownAndGivesAStrictHttpOnlyCookie) {
  EXPECT_EQ(StatusText(), "Web Remote Pairing Code " + CodeText().toStdString());
  const rReply r =
      Send("POST", "/api/pair", R"({"code":")" + CodeText() + R"("})", {{"Content-Type", "application/json"}});
  ASSERT_EQ(r.Status, 200) << r.Body.constData();
  const QByteArray token = r.Json().object().value(QStringLiteral("token")).toString().toLatin1();
  EXPECT_TRUE(IsTokenText(token));
  EXPECT_EQ(r.Headers.at("set-cookie"),
            "tunorra_token=" + token + "; HttpOnly; SameSite=Strict; Path=/; Max-Age=315360000");
  // Only the token's hash is on disk.
  const std::string stored = test::ReadFile(TokenFile());
  EXPECT_EQ(stored.find(token.toStdString()), std::string::npos);
  EXPECT_NE(stored.find(QCryptographicHash::hash(token, QCryptographicHash::Sha256).toHex().toStdString()),
            std::string::npos);
  // The cookie alone is enough for a GET, and the session gives the page its token back after a reload.
  const rReply session = Send("GET", "/api/session", {}, {{"Cookie", "tunorra_token=" + token}});
  ASSERT_EQ(session.Status, 200);
  EXPECT_EQ(session.Json().object().value(QStringLiteral("token")).toString().toLatin1(), token);
}

// Guesses from ever new addresses: the code never changes under them, and all of them together get
// kMostWrongCodes tries per opening.
TEST_F(WebRemoteTest, WrongCodesFromAllAddressesTogetherCloseThePairingAndNeverChangeTheCode) {
  const QByteArray code = CodeText();
  const QByteArray wrong = code == "000000" ? "000001" : "000000";
  for (int i = 1; i < kMostWrongCodes; ++i) {
    const auto [status, error] = PairFrom(QStringLiteral("127.0.1.%1").arg(i), wrong);
    EXPECT_EQ(status, 401);
    EXPECT_EQ(error, "wrong code");
  }
  EXPECT_EQ(CodeText(), code);
  EXPECT_EQ(StatusText(), "Web Remote Pairing Code " + code.toStdString());
  // A guest pairs in between; pairing stays open for the next one, with the same code.
  EXPECT_EQ(PairFrom(QStringLiteral("127.0.2.1"), code).first, 200);
  EXPECT_EQ(PairFrom(QStringLiteral("127.0.2.2"), code).first, 200);
  EXPECT_TRUE(Remote_->PairingOpen());
  // The last wrong code: closed, and the code is dead.
  EXPECT_EQ(PairFrom(QStringLiteral("127.0.1.200"), wrong).first, 401);
  EXPECT_FALSE(Remote_->PairingOpen());
  EXPECT_EQ(Remote_->PairingCode(), -1);
  EXPECT_EQ(StatusText(), kPairingClosedText);
  for (const QByteArray& guess : {code, wrong}) {
    const auto [status, error] = PairFrom(QStringLiteral("127.0.3.1"), guess);
    EXPECT_EQ(status, 403);
    EXPECT_EQ(error, "pairing closed");
  }
}

// With a device paired, pairing opens only when someone at the jukebox asks: web-pair over the user-only socket.
TEST_F(WebRemoteTest, PairingOpensOnlyFromTheJukeboxAndWebForgetKillsTheCode) {
  const QByteArray first = Pair();
  Remote_.reset();
  std::string out;
  std::string err;
  EXPECT_EQ(RunTool({"web-pair"}, out, err), 1);  // no program runs
  EXPECT_EQ(err, "tunorra-library: no running Tunorra with its web remote on\n");
  Remote_ = Make();
  ASSERT_TRUE(Remote_->Start());
  EXPECT_FALSE(Remote_->PairingOpen());
  EXPECT_EQ(PairFrom(QStringLiteral("127.0.0.1"), "123456"), (std::pair<int, QByteArray>{403, "pairing closed"}));
  EXPECT_EQ(GetAs(first, "/api/now").Status, 200);

  ASSERT_EQ(RunTool({"web-pair"}, out, err), 0) << err;
  ASSERT_TRUE(Remote_->PairingOpen());
  const QByteArray code = CodeText();
  EXPECT_EQ(out, "Web Remote Pairing Code " + code.toStdString() + " (open for 10 minutes)\n");
  EXPECT_EQ(StatusText(), "Web Remote Pairing Code " + code.toStdString());
  // Asked again while open: the same code.
  ASSERT_EQ(RunTool({"web-pair"}, out, err), 0) << err;
  EXPECT_EQ(out, "Web Remote Pairing Code " + code.toStdString() + " (open for 10 minutes)\n");
  const QByteArray second = Pair();
  EXPECT_FALSE(second.isEmpty());

  // web-forget: every token stops working, pairing closes and its code is dead.
  ASSERT_EQ(RunTool({"web-forget"}, out, err), 0) << err;
  EXPECT_EQ(out, "2 web devices forgotten\n");
  EXPECT_EQ(GetAs(second, "/api/now").Status, 401);
  EXPECT_FALSE(Remote_->PairingOpen());
  EXPECT_EQ(PairFrom(QStringLiteral("127.0.0.1"), code), (std::pair<int, QByteArray>{403, "pairing closed"}));
  // A forget written while no program listens on the socket is seen in the file as well.
  ASSERT_EQ(RunTool({"web-pair"}, out, err), 0) << err;
  EXPECT_EQ(PairFrom(QStringLiteral("127.0.0.1"), CodeText()).first, 200);
  ASSERT_EQ(ForgetWebDevices(TokenFile()).ValueOr(-1), 1);
  EXPECT_EQ(GetAs(second, "/api/now").Status, 401);
  EXPECT_FALSE(Remote_->PairingOpen());
}

TEST_F(WebRemoteTest, AFullDeviceListRefusesANewPairingAndKeepsEveryDevice) {
  const QByteArray token = Pair();
  std::string text = test::ReadFile(TokenFile());
  for (size_t i = 1; i < TTokenStore::kMostDevices; ++i) {
    char hash[65];
    std::snprintf(hash, sizeof hash, "%064zx", i);
    text += std::string(hash) + "\n";
  }
  test::WriteFile(TokenFile(), text);
  const auto [status, error] = PairFrom(QStringLiteral("127.0.0.1"), CodeText());
  EXPECT_EQ(status, 507);
  EXPECT_EQ(error, "the list of paired devices is full: forget them with tunorra-library web-forget");
  EXPECT_EQ(test::ReadFile(TokenFile()), text);
  EXPECT_EQ(GetAs(token, "/api/now").Status, 200);
}

TEST_F(WebRemoteTest, WithoutAValidTokenEveryApiRequestIsRefusedAndDoesNothing) {
  const QByteArray stranger(64, 'a');
  const struct {
    QByteArray Method;
    QByteArray Path;
    QByteArray Body;
  } requests[] = {
      {"GET", "/api/now", {}},
      {"GET", "/api/session", {}},
      {"GET", "/api/catalogue?q=", {}},
      {"POST", "/api/play", R"({"reference":10001})"},
      {"POST", "/api/key", R"({"key":"Play"})"},
      {"GET", "/api/nothing", {}},
  };
  for (const auto& r : requests) {
    for (const auto& headers : std::vector<std::vector<std::pair<QByteArray, QByteArray>>>{
             {},
             {{"Authorization", "Bearer " + stranger}, {"X-Tunorra-Token", stranger}},
             {{"Cookie", "tunorra_token=" + stranger}, {"X-Tunorra-Token", stranger}},
             {{"Cookie", "tunorra_token=../../etc/passwd"}}}) {
      auto all = headers;
      all.emplace_back("Content-Type", "application/json");
      const rReply reply = Send(r.Method, r.Path, r.Body, all);
      EXPECT_EQ(reply.Status, 401) << r.Path.constData();
      EXPECT_EQ(reply.Error(), QStringLiteral("not paired")) << r.Path.constData();
    }
  }
  EXPECT_TRUE(Keys_.Take().empty());
  EXPECT_EQ(State_.PlayRequests[0].load(), 0);
  // The page itself loads without a token, so that a guest can pair, with the headers every answer carries.
  const rReply page = Send("GET", "/");
  EXPECT_EQ(page.Status, 200);
  EXPECT_TRUE(page.Body.contains("<html"));
  EXPECT_EQ(Send("GET", "/app.js").Status, 200);
  EXPECT_EQ(Send("GET", "/style.css").Headers.at("content-type"), "text/css; charset=utf-8");
  for (const rReply& reply : {page, Send("GET", "/api/now"), Send("GET", "/nothing")}) {
    EXPECT_EQ(reply.Headers.at("content-security-policy"),
              "default-src 'self'; connect-src 'self' ws://127.0.0.1:" + QByteArray::number(Remote_->Port()));
    EXPECT_EQ(reply.Headers.at("x-content-type-options"), "nosniff");
    EXPECT_EQ(reply.Headers.at("cache-control"), "no-store");
    EXPECT_EQ(reply.Headers.at("referrer-policy"), "no-referrer");
  }
  EXPECT_EQ(Send("GET", "/nothing").Error(), QStringLiteral("not found"));
}

TEST_F(WebRemoteTest, APostNeedsTheTokenHeaderAndOurOriginOrBearer) {
  const QByteArray token = Pair();
  const QByteArray cookie = "tunorra_token=" + token;
  const QByteArray ours = Base();
  const struct {
    std::vector<std::pair<QByteArray, QByteArray>> Headers;
    int Status;
    const char* Error;
  } cases[] = {
      {{{"Cookie", cookie}}, 403, "bad token header"},  // what a cross-site form could send, were the cookie sent
      {{{"Cookie", cookie}, {"X-Tunorra-Token", QByteArray(64, 'a')}}, 403, "bad token header"},
      {{{"Cookie", cookie}, {"X-Tunorra-Token", token}, {"Origin", "http://evil.example"}}, 403, "bad origin"},
      {{{"Authorization", "Bearer " + token}, {"Origin", "http://evil.example"}}, 403, "bad origin"},
      {{{"Authorization", "Bearer " + token}, {"Origin", "null"}}, 403, "bad origin"},
      {{{"Cookie", cookie}, {"X-Tunorra-Token", token}, {"Origin", ours}}, 202, ""},
      {{{"Cookie", cookie}, {"X-Tunorra-Token", token}}, 202, ""},
      {{{"Authorization", "Bearer " + token}}, 202, ""},
  };
  for (const auto& c : cases) {
    auto headers = c.Headers;
    headers.emplace_back("Content-Type", "application/json");
    const rReply r = Send("POST", "/api/key", R"({"key":"Stop"})", headers);
    EXPECT_EQ(r.Status, c.Status) << r.Body.constData();
    if (c.Status != 202) {
      EXPECT_EQ(r.Error(), QString::fromUtf8(c.Error));
      EXPECT_TRUE(Keys_.Take().empty());
    } else {
      EXPECT_EQ(Keys_.Take().size(), 2u);
    }
  }
  // A removal from the queue changes the jukebox as a POST does, and is refused the same way.
  for (const auto& c : cases) {
    if (c.Status == 202) {
      continue;
    }
    const rReply r = Send("DELETE", "/api/queue/5", {}, c.Headers);
    EXPECT_EQ(r.Status, c.Status) << r.Body.constData();
    EXPECT_EQ(r.Error(), QString::fromUtf8(c.Error));
    EXPECT_FALSE(State_.RemoveRequestsWaiting());
  }
  // A pairing from another site's page is refused too.
  EXPECT_EQ(Send("POST", "/api/pair", R"({"code":")" + CodeText() + R"("})",
                 {{"Content-Type", "application/json"}, {"Origin", "http://evil.example"}})
                .Status,
            403);
}

TEST_F(WebRemoteTest, BadOversizedAndMistypedBodiesAreRefusedWithJsonErrors) {
  const QByteArray token = Pair();
  const struct {
    QByteArray Path;
    QByteArray Body;
    QByteArray ContentType;
    int Status;
    const char* Error;
  } cases[] = {
      {"/api/key", "{not json", "application/json", 400, "bad JSON"},
      {"/api/key", R"({"key":"Banana"})", "application/json", 400, "unknown key"},
      {"/api/key", R"({"key":"Play"})", "text/plain", 415, "JSON expected"},
      {"/api/key", R"({"key":"Play"})", "application/x-www-form-urlencoded", 415, "JSON expected"},
      {"/api/key", R"({"key":"Play","pad":")" + QByteArray(4100, 'x') + R"("})", "application/json", 413,
       "request too large"},
      {"/api/play", R"({"reference":"/etc/passwd"})", "application/json", 400, "bad reference"},
      {"/api/play", R"({"reference":10009})", "application/json", 404, "no such reference"},
      {"/api/pair", "[]", "application/json", 400, "bad JSON"},
      {"/api/pair", R"({"code":"123456"})", "text/plain", 415, "JSON expected"},
      {"/api/pair", QByteArray(5000, ' '), "application/json", 413, "request too large"},
  };
  for (const auto& c : cases) {
    const rReply r =
        Send("POST", c.Path, c.Body, {{"Authorization", "Bearer " + token}, {"Content-Type", c.ContentType}});
    EXPECT_EQ(r.Status, c.Status) << c.Path.constData() << " " << c.Body.left(40).constData();
    EXPECT_EQ(r.Error(), QString::fromUtf8(c.Error)) << c.Path.constData();
    EXPECT_EQ(r.Headers.at("content-type"), "application/json");
  }
  EXPECT_TRUE(Keys_.Take().empty());
  EXPECT_EQ(State_.PlayRequests[0].load(), 0);
  EXPECT_EQ(GetAs(token, "/api/play").Status, 405);
  EXPECT_EQ(PostAs(token, "/api/now", "{}").Status, 405);
}

// The answers that came whole on `socket` until `answers` of them are in (or `ms` ran out, or it closed): status
// and body, in order. `in` keeps what came beyond them.
std::vector<std::pair<int, QByteArray>> TakeAnswers(QTcpSocket& socket, QByteArray& in, size_t answers,
                                                    int ms = 10000) {
  std::vector<std::pair<int, QByteArray>> taken;
  SpinUntil(
      [&] {
        in += socket.readAll();
        for (;;) {
          const qsizetype end = in.indexOf("\r\n\r\n");
          const qsizetype length = in.indexOf("Content-Length: ");
          if (end < 0 || length < 0 || length > end) {
            break;
          }
          const qsizetype bytes = in.mid(length + 16, in.indexOf("\r\n", length) - length - 16).toLongLong();
          if (in.size() < end + 4 + bytes) {
            break;
          }
          taken.emplace_back(in.mid(9, 3).toInt(), in.mid(end + 4, bytes));
          in.remove(0, end + 4 + bytes);
        }
        return taken.size() >= answers || socket.state() == QAbstractSocket::UnconnectedState;
      },
      ms);
  return taken;
}

// The raw bytes of whole requests on one connection, and the statuses of the answers, in order.
std::vector<int> RawExchange(uint16_t port, const QByteArray& requests, size_t answers) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  socket.write(requests);
  QByteArray in;
  std::vector<int> statuses;
  for (const auto& [status, body] : TakeAnswers(socket, in, answers)) {
    statuses.push_back(status);
  }
  return statuses;
}

TEST_F(WebRemoteTest, ABodyTooLargeIsRefusedBeforeItIsReadOnANewConnectionAndAfterwardsOnAKeptOne) {
  const QByteArray token = Pair();
  const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(Remote_->Port()) + "\r\n";
  const QByteArray auth = "Authorization: Bearer " + token + "\r\nContent-Type: application/json\r\n";
  const QByteArray big(5000, ' ');
  // The first request's head announces too much: answered at once, the body never waited for.
  EXPECT_EQ(
      RawExchange(Remote_->Port(), "POST /api/key HTTP/1.1\r\n" + host + auth + "Content-Length: 100000000\r\n\r\n", 1),
      std::vector<int>{413});
  EXPECT_EQ(
      RawExchange(Remote_->Port(),
                  "POST /api/key HTTP/1.1\r\n" + host + auth + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", 1),
      std::vector<int>{413});
  // A later request on a kept-alive connection: refused by the handler.
  EXPECT_EQ(RawExchange(Remote_->Port(),
                        "GET /api/now HTTP/1.1\r\n" + host + auth + "\r\n" + "POST /api/key HTTP/1.1\r\n" + host +
                            auth + "Content-Length: 5000\r\n\r\n" + big,
                        2),
            (std::vector<int>{200, 413}));
  EXPECT_TRUE(Keys_.Take().empty());
}

// The process's resident memory now, in bytes, from /proc/self/status.
int64_t ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) {
      return std::stoll(line.substr(6)) * 1024;
    }
  }
  ADD_FAILURE() << "no VmRSS in /proc/self/status";
  return 0;
}

constexpr int64_t kMostGrowth = 64 << 20;

// Streams `total` bytes of `pattern` over `socket` as fast as the other end takes them, never reading what comes
// back, until the server closes the connection or all is sent; gives the most the process's memory grew meanwhile.
int64_t Flood(QTcpSocket& socket, const QByteArray& pattern, int64_t total) {
  const int64_t start = ResidentBytes();
  int64_t most = 0;
  QByteArray chunk;
  while (chunk.size() < (1 << 20)) {
    chunk += pattern;
  }
  int64_t sent = 0;
  QElapsedTimer timer;
  timer.start();
  while (sent < total && socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < 60000) {
    if (socket.bytesToWrite() < (1 << 20)) {
      socket.write(chunk);
      sent += chunk.size();
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (sent % (16 << 20) < chunk.size()) {
      most = std::max(most, ResidentBytes() - start);
    }
  }
  SpinUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 3000);
  most = std::max(most, ResidentBytes() - start);
  ::testing::Test::RecordProperty("growth_kib", std::to_string(most / 1024));
  ::testing::Test::RecordProperty("sent_kib", std::to_string(sent / 1024));
  return most;
}

// Every request of a kept-alive connection is held to the limits, before its bytes are read.
TEST_F(WebRemoteTest, TheLimitsHoldForEveryRequestOfAKeptConnection) {
  const QByteArray token = Pair();
  const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(Remote_->Port()) + "\r\n";
  const QByteArray auth = "Authorization: Bearer " + token + "\r\nContent-Type: application/json\r\n";
  const QByteArray first = "GET /api/now HTTP/1.1\r\n" + host + auth + "\r\n";
  const QByteArray key = R"({"key":"Stop"})";
  const struct {
    QByteArray Head;
    QByteArray Body;
    int Status;
  } cases[] = {
      {"Content-Length: 4096\r\n", key + QByteArray(4096 - key.size(), ' '), 202},
      {"Content-Length: 4097\r\n", key + QByteArray(4097 - key.size(), ' '), 413},
      {"Content-Length: 4097\r\n", {}, 413},  // refused on the head alone
      {"Content-Length: 9999999999\r\n", {}, 413},
      {"Content-Length: 14\r\nContent-Length: 5000\r\n", key, 413},
      {"Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n", 413},
      {"X-Pad: " + QByteArray(16384, 'x') + "\r\n", {}, 431},
  };
  for (const auto& c : cases) {
    const QByteArray request = "POST /api/key HTTP/1.1\r\n" + host + auth + c.Head + "\r\n" + c.Body;
    // Alone on a new connection, and after a first request on a kept one (sent once its answer is in, so that
    // the second is a later read of the connection).
    EXPECT_EQ(RawExchange(Remote_->Port(), request, 1), std::vector<int>{c.Status}) << c.Head.left(60).constData();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, Remote_->Port());
    socket.write(first);
    QByteArray in;
    ASSERT_TRUE(SpinUntil([&] {
      in += socket.readAll();
      return in.contains("}");
    }));
    EXPECT_TRUE(in.startsWith("HTTP/1.1 200"));
    in.clear();
    socket.write(request);
    ASSERT_TRUE(SpinUntil([&] {
      in += socket.readAll();
      return in.contains("}");
    })) << c.Head.left(60).constData();
    EXPECT_EQ(in.mid(9, 3).toInt(), c.Status) << c.Head.left(60).constData();
    if (c.Status != 202) {
      EXPECT_TRUE(SpinUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 5000))
          << c.Head.left(60).constData();
    }
  }
  EXPECT_EQ(Keys_.Take().size(), 4u);  // the two taps of the one body of 4096 bytes, on each connection
}

TEST_F(WebRemoteTest, AHugeBodyOnAKeptConnectionIsNotTakenIntoMemory) {
  const QByteArray token = Pair();
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, Remote_->Port());
  const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(Remote_->Port()) + "\r\n";
  socket.write("GET /api/now HTTP/1.1\r\n" + host + "Authorization: Bearer " + token + "\r\n\r\n");
  ASSERT_TRUE(SpinUntil([&] { return socket.bytesAvailable() > 0; }));
  socket.write("POST /api/key HTTP/1.1\r\n" + host + "Authorization: Bearer " + token +
               "\r\nContent-Type: application/json\r\nContent-Length: 536870912\r\n\r\n");
  const int64_t growth = Flood(socket, QByteArray(4096, ' '), int64_t(512) << 20);
  EXPECT_LT(growth, kMostGrowth);
  EXPECT_EQ(socket.state(), QAbstractSocket::UnconnectedState);
  EXPECT_TRUE(socket.readAll().contains("HTTP/1.1 413"));
}

TEST_F(WebRemoteTest, AWebSocketThatPingsAndNeverReadsIsClosedBeforeItCostsMemory) {
  const QByteArray token = Pair();
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, Remote_->Port());
  socket.write("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(Remote_->Port()) +
               "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
               "Sec-WebSocket-Version: 13\r\nCookie: tunorra_token=" +
               token + "\r\n\r\n");
  QByteArray in;
  ASSERT_TRUE(SpinUntil([&] {
    in += socket.readAll();
    return in.contains("\r\n\r\n");
  }));
  ASSERT_TRUE(in.startsWith("HTTP/1.1 101")) << in.constData();
  // Masked pings of 125 bytes each, as a client must send them; each asks for a pong of as many bytes.
  QByteArray ping("\x89\xfd\x01\x02\x03\x04", 6);
  ping += QByteArray(125, 'p');
  const int64_t growth = Flood(socket, ping, int64_t(256) << 20);
  EXPECT_LT(growth, kMostGrowth);
  EXPECT_EQ(socket.state(), QAbstractSocket::UnconnectedState);
}

// A page of another site whose name a name server points at this machine (DNS rebinding) sends that name as its
// Host, and an Origin that matches it: refused, whatever it asks.
TEST_F(WebRemoteTest, OnlyTheNamesOfThisMachineAreServed) {
  rWebRemoteOptions options;
  options.HostNames = {"jukebox.lan"};
  Remote_ = Make(options);
  ASSERT_TRUE(Remote_->Start());
  const QByteArray token = Pair();
  const QByteArray port = ":" + QByteArray::number(Remote_->Port());
  const QByteArray machine = QSysInfo::machineHostName().toLatin1();
  const struct {
    QByteArray Host;
    int Status;
  } cases[] = {
      {"127.0.0.1" + port, 202},
      {"127.0.0.2" + port, 202},
      {"localhost" + port, 202},
      {"LOCALHOST", 202},
      {machine + port, 202},
      {machine + ".local" + port, 202},
      {"jukebox.lan" + port, 202},
      {"evil.example" + port, 421},
      {"evil.example", 421},
      {"127.0.0.1.evil.example" + port, 421},
      {"jukebox.lan.evil.example" + port, 421},
      {"", 421},
      {"127.0.0.1 evil", 421},
  };
  for (const auto& c : cases) {
    const QByteArray host = c.Host.isEmpty() ? QByteArray() : "Host: " + c.Host + "\r\n";
    const QByteArray origin = c.Host.isEmpty() ? QByteArray() : "Origin: http://" + c.Host + "\r\n";
    EXPECT_EQ(RawExchange(Remote_->Port(),
                          "POST /api/key HTTP/1.1\r\n" + host + origin + "Authorization: Bearer " + token +
                              "\r\nContent-Type: application/json\r\nContent-Length: 14\r\n\r\n" + R"({"key":"Stop"})",
                          1),
              std::vector<int>{c.Status})
        << c.Host.constData();
    EXPECT_EQ(Keys_.Take().size(), c.Status == 202 ? 2u : 0u) << c.Host.constData();
  }
  // The page and the pairing too; the WebSocket is closed.
  EXPECT_EQ(RawExchange(Remote_->Port(), "GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n", 1), std::vector<int>{421});
  QWebSocket socket;
  QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1%1/api/events").arg(QString::fromLatin1(port))));
  request.setRawHeader("Host", "evil.example" + port);
  request.setRawHeader("Cookie", "tunorra_token=" + token);
  bool message = false;
  QObject::connect(&socket, &QWebSocket::textMessageReceived, [&message](const QString&) { message = true; });
  socket.open(request);
  EXPECT_TRUE(SpinUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));
  EXPECT_EQ(int(socket.closeCode()), 4421);
  EXPECT_FALSE(message);
}

TEST_F(WebRemoteTest, ATokenInTheAddressIsRefusedOnEveryRoute) {
  const QByteArray token = Pair();
  for (const QByteArray path :
       {"/api/now?token=", "/api/catalogue?q=a&token=", "/?tunorra_token=", "/api/key?x=1&%74oken="}) {
    const rReply r = Send(path.endsWith("key?x=1&%74oken=") ? "POST" : "GET", path + token, R"({"key":"Stop"})",
                          {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}});
    EXPECT_EQ(r.Status, 400) << path.constData();
  }
  EXPECT_TRUE(Keys_.Take().empty());
  EXPECT_EQ(GetAs(token, "/api/catalogue?q=tokens").Status, 200);
}

TEST_F(WebRemoteTest, EachPeerHasABudgetOfRequests) {
  rWebRemoteOptions options;
  options.RequestBurst = 8;
  options.RequestsPerSecond = 0.01;
  Remote_ = Make(options);
  ASSERT_TRUE(Remote_->Start());
  int refused = 0;
  for (int i = 0; i < 12; ++i) {
    const rReply r = Send("GET", "/api/now");
    if (r.Status == 429) {
      EXPECT_EQ(r.Error(), QStringLiteral("slow down"));
      ++refused;
    } else {
      EXPECT_EQ(r.Status, 401);
    }
  }
  EXPECT_EQ(refused, 4);
  EXPECT_EQ(Send("GET", "/").Status, 429);  // the page too: a flood is a flood
}

// Kept-alive connections: a peer may hold only so many, and one that idles is closed; when one closes, room is
// made for the next.
TEST_F(WebRemoteTest, KeptConnectionsAreCappedPerPeerAndClosedWhenIdle) {
  rWebRemoteOptions options;
  options.MostConnectionsPerPeer = 2;
  options.IdleConnectionMs = 1500;
  Remote_ = Make(options);
  ASSERT_TRUE(Remote_->Start());
  const QByteArray request =
      "GET /api/now HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(Remote_->Port()) + "\r\n\r\n";
  // Each sends one request and keeps its connection; the status of its first answer, or 0.
  struct rClient {
    QTcpSocket Socket;
    QByteArray In;
    int Status() const { return In.startsWith("HTTP/1.1 ") ? In.mid(9, 3).toInt() : 0; }
  };
  std::vector<std::unique_ptr<rClient>> clients;
  const auto open = [&] {
    auto c = std::make_unique<rClient>();
    c->Socket.connectToHost(QHostAddress::LocalHost, Remote_->Port());
    c->Socket.write(request);
    rClient* raw = c.get();
    EXPECT_TRUE(SpinUntil([raw] {
      raw->In += raw->Socket.readAll();
      return raw->In.contains("\r\n\r\n");
    }));
    clients.push_back(std::move(c));
    return raw;
  };
  const auto closed = [](rClient* c) {
    c->In += c->Socket.readAll();
    return c->Socket.state() == QAbstractSocket::UnconnectedState;
  };
  rClient* first = open();
  rClient* second = open();
  EXPECT_EQ(first->Status(), 401);
  EXPECT_EQ(second->Status(), 401);
  rClient* third = open();
  EXPECT_EQ(third->Status(), 503);
  EXPECT_TRUE(third->In.contains(R"({"error":"too many connections"})"));
  EXPECT_TRUE(SpinUntil([&] { return closed(third); }));
  EXPECT_FALSE(closed(first));
  EXPECT_FALSE(closed(second));

  // The first goes: the next connection is served.
  first->Socket.disconnectFromHost();
  EXPECT_TRUE(SpinUntil([&] { return closed(first); }));
  rClient* fourth = open();
  EXPECT_EQ(fourth->Status(), 401);

  // Left idle, the connections are closed by the server, and a new one is served again.
  EXPECT_TRUE(SpinUntil([&] { return closed(second) && closed(fourth); }));
  EXPECT_EQ(open()->Status(), 401);
}

// Slow partial requests from many addresses, some on connections that were served once and kept: a real request
// is still answered (the oldest unfinished head gives way, and so does the quietest kept connection).
TEST_F(WebRemoteTest, SlowPartialRequestsFromManyAddressesLeaveRoomForARealOne) {
  rWebRemoteOptions options;
  options.MostConnections = 100;
  Remote_ = Make(options);
  ASSERT_TRUE(Remote_->Start());
  const QByteArray whole = "GET /api/now HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const QByteArray partial = "GET /api/now HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
  std::vector<std::unique_ptr<QTcpSocket>> slow;
  const auto open = [&](const QString& from, const QByteArray& bytes) {
    auto socket = std::make_unique<QTcpSocket>();
    EXPECT_TRUE(socket->bind(QHostAddress(from)));
    socket->connectToHost(QHostAddress::LocalHost, Remote_->Port());
    socket->write(bytes);
    slow.push_back(std::move(socket));
  };
  for (int i = 1; i <= 150; ++i) {
    open(QStringLiteral("127.0.5.%1").arg(i), partial);
  }
  SpinUntil([] { return false; }, 500);  // a pause, for them to be in first
  for (int i = 1; i <= 150; ++i) {
    open(QStringLiteral("127.0.6.%1").arg(i), whole + partial);  // served once, then a head that never ends
  }
  SpinUntil(
      [&] {
        int answered = 0;
        for (const auto& s : slow) {
          answered += s->bytesAvailable() > 0 ? 1 : 0;
        }
        return answered >= 100;
      },
      3000);
  QTcpSocket real;
  real.connectToHost(QHostAddress::LocalHost, Remote_->Port());
  real.write(whole);
  QByteArray in;
  EXPECT_TRUE(SpinUntil(
      [&] {
        in += real.readAll();
        return in.contains("}");
      },
      3000));
  EXPECT_TRUE(in.startsWith("HTTP/1.1 401")) << in.left(40).constData();
}

TEST_F(WebRemoteTest, PairingAttemptsHaveABudgetOfTheirOwn) {
  rWebRemoteOptions options;
  options.PairBurst = 3;
  options.PairsPerSecond = 0.001;
  Remote_ = Make(options);
  ASSERT_TRUE(Remote_->Start());
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(Send("POST", "/api/pair", R"({"code":"x"})", {{"Content-Type", "application/json"}}).Status, 429);
  }
  // Even the right code waits: a guesser cannot run through codes at the pace of the network.
  EXPECT_EQ(
      Send("POST", "/api/pair", R"({"code":")" + CodeText() + R"("})", {{"Content-Type", "application/json"}}).Status,
      429);
}

TEST_F(WebRemoteTest, KeysEnterTheHandsetsKeyInboxAsTapsHoldsAndReleases) {
  const QByteArray token = Pair();
  ASSERT_EQ(PostAs(token, "/api/key", R"({"key":"Number 7"})").Status, 202);
  EXPECT_EQ(Keys_.Take(), (std::deque<rKeyInput>{{0xE2, kaPress}, {0xE2, kaRelease}}));
  ASSERT_EQ(PostAs(token, "/api/key", R"({"key":"Power","action":"down"})").Status, 202);
  ASSERT_EQ(PostAs(token, "/api/key", R"({"key":"Power","action":"hold"})").Status, 202);
  ASSERT_EQ(PostAs(token, "/api/key", R"({"key":"Power","action":"up"})").Status, 202);
  EXPECT_EQ(Keys_.Take(), (std::deque<rKeyInput>{{0xF0, kaPress}, {0xF0, kaRepeat}, {0xF0, kaRelease}}));
  const rReply r = PostAs(token, "/api/key", R"({"key":"Play"})");
  EXPECT_EQ(r.Body, R"({"ok":true})");
}

TEST_F(WebRemoteTest, APlayIsAnsweredOnceTheHandsetThreadSaysWhatItCameToAndAnswersBehindItKeepTheirOrder) {
  const QByteArray token = Pair();
  const QByteArray head = "Host: 127.0.0.1:" + QByteArray::number(Remote_->Port()) + "\r\nAuthorization: Bearer " +
                          token + "\r\nContent-Type: application/json\r\n";
  const auto play = [&](int32_t reference) {
    const QByteArray body = R"({"reference":)" + QByteArray::number(reference) + "}";
    return "POST /api/play HTTP/1.1\r\n" + head + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
           body;
  };
  using TEnd = TShellState::TPlayEnd;
  // This test is the handset thread: it ends each play as the thread would, with what the play came to.
  const struct {
    TEnd End;
    const char* Text;
    int Status;
    const char* Field;
  } cases[] = {
      {TEnd::Played, "Play 10002 - Beatles - Help", 200, "text"},
      {TEnd::PlayerFailed, "Player Not Answering", 502, "error"},
      {TEnd::PlayerFailed, "Player Error : no audio output", 502, "error"},
      {TEnd::NothingToPlay, "Error 10002 - Beatles - Help", 409, "error"},
  };
  for (const auto& c : cases) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, Remote_->Port());
    // A play, and a request behind it on the same connection.
    socket.write(play(10002) + "GET /api/now HTTP/1.1\r\n" + head + "\r\n");
    ASSERT_TRUE(SpinUntil([&] { return State_.PlayRequests[0].load() == 10002; }));
    QByteArray in;
    EXPECT_TRUE(TakeAnswers(socket, in, 1, 300).empty()) << "answered before the play was over";
    const TShellState::TPlayReply reply = State_.EndPlayRequest(0);
    ASSERT_TRUE(reply);
    reply(c.End, c.Text);
    const auto answers = TakeAnswers(socket, in, 2);
    ASSERT_EQ(answers.size(), 2u) << c.Text;
    EXPECT_EQ(answers[0].first, c.Status) << c.Text;
    EXPECT_EQ(QJsonDocument::fromJson(answers[0].second).object().value(QString::fromLatin1(c.Field)).toString(),
              QString::fromUtf8(c.Text));
    EXPECT_EQ(answers[1].first, 200) << "the answer behind the play";
    EXPECT_TRUE(answers[1].second.contains("\"playing\"")) << answers[1].second.constData();
  }
  EXPECT_EQ(State_.PlayRequests[0].load(), 0);
}

TEST_F(WebRemoteTest, APlayWithEverySlotTakenIsRefusedAndOneNeverEndedIsAnsweredInTime) {
  const QByteArray token = Pair();
  const QByteArray head = "Host: 127.0.0.1:" + QByteArray::number(Remote_->Port()) + "\r\nAuthorization: Bearer " +
                          token + "\r\nContent-Type: application/json\r\n";
  const QByteArray body = R"({"reference":10001})";
  const QByteArray play =
      "POST /api/play HTTP/1.1\r\n" + head + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
  // Nobody serves the slots here: three plays wait, and the options' wait (short in this test) ends each.
  std::vector<std::unique_ptr<QTcpSocket>> waiting;
  for (int i = 0; i < TShellState::kPlayRequestSlots; ++i) {
    waiting.push_back(std::make_unique<QTcpSocket>());
    waiting.back()->connectToHost(QHostAddress::LocalHost, Remote_->Port());
    waiting.back()->write(play);
    ASSERT_TRUE(SpinUntil([&] { return State_.PlayRequests[i].load() == 10001; }));
  }
  EXPECT_EQ(RawExchange(Remote_->Port(), play, 1), std::vector<int>{503});
  for (auto& socket : waiting) {
    QByteArray in;
    const auto answers = TakeAnswers(*socket, in, 1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].first, 504);
  }
}

TEST_F(WebRemoteTest, SearchesTheCatalogueAndFollowsTheLibrary) {
  const QByteArray token = Pair();
  rReply r = GetAs(token, "/api/catalogue?q=" + QUrl::toPercentEncoding("HELP"));
  ASSERT_EQ(r.Status, 200);
  EXPECT_EQ(r.Json().array(), QJsonArray({QJsonObject{{QStringLiteral("reference"), 10002},
                                                      {QStringLiteral("kind"), QStringLiteral("track")},
                                                      {QStringLiteral("name"), QStringLiteral("Beatles - Help")}}}));
  r = GetAs(token, "/api/catalogue?q=1000");
  EXPECT_EQ(r.Json().array().size(), 3);
  EXPECT_EQ(r.Json().array()[2].toObject().value(QStringLiteral("kind")).toString(), QStringLiteral("playlist"));
  EXPECT_EQ(r.Headers.count("x-tunorra-truncated"), 0u);
  // A library of more than the answer holds: cut, and said so.
  {
    std::lock_guard lock(List_.Mutex());
    for (int i = 0; i < 600; ++i) {
      List_.AddEntry("Song " + std::to_string(1000 + i) + ".mp3", "/n/", ekTrack);
      List_.SetCurrentReference(30000 + i);
    }
  }
  Remote_->LibraryChanged();
  r = GetAs(token, "/api/catalogue");
  EXPECT_EQ(r.Json().array().size(), int(kMostCatalogueRows));
  EXPECT_EQ(r.Headers.at("x-tunorra-truncated"), "1");
  EXPECT_EQ(GetAs(token, "/api/catalogue?q=" + QByteArray(300, 'a')).Status, 400);
}

TEST_F(WebRemoteTest, NowAndTheLivePushCarryTheStatusTheDigitsAndThePreview) {
  const QByteArray token = Pair();
  Remote_->PanelText(0, "Play 10001 - Abba - Waterloo");
  State_.Typing.PublishEntry(3, 10000, 5, 1, false);
  Remote_->TypingChanged();
  const QJsonObject now = GetAs(token, "/api/now").Json().object();
  EXPECT_EQ(now.value(QStringLiteral("status")).toString(), QStringLiteral("Play 10001 - Abba - Waterloo"));
  EXPECT_EQ(now.value(QStringLiteral("digits")).toString(), QStringLiteral("100_ _"));
  EXPECT_EQ(now.value(QStringLiteral("preview")).toString(), QStringLiteral("3 entries from 10001 to 10003"));
  EXPECT_EQ(now.value(QStringLiteral("playing")).toString(), QString());
  EXPECT_TRUE(now.value(QStringLiteral("volume")).isNull());
  EXPECT_FALSE(now.value(QStringLiteral("pairing")).toBool());

  QWebSocket socket;
  std::vector<QJsonObject> messages;
  QObject::connect(&socket, &QWebSocket::textMessageReceived, [&messages](const QString& text) {
    messages.push_back(QJsonDocument::fromJson(text.toUtf8()).object());
  });
  QNetworkRequest request(
      QUrl(QString::fromLatin1("ws://127.0.0.1:" + QByteArray::number(Remote_->Port()) + "/api/events")));
  request.setRawHeader("Cookie", "tunorra_token=" + token);
  socket.open(request);
  ASSERT_TRUE(SpinUntil([&] { return !messages.empty(); }));
  EXPECT_EQ(messages[0].value(QStringLiteral("type")).toString(), QStringLiteral("now"));
  EXPECT_EQ(messages[0].value(QStringLiteral("digits")).toString(), QStringLiteral("100_ _"));
  // A change is pushed at once; nothing is sent while nothing changes.
  State_.Typing.PublishEntry(5, 10002, 5, 2, false);
  Remote_->TypingChanged();
  ASSERT_TRUE(SpinUntil([&] { return messages.size() >= 2; }));
  EXPECT_EQ(messages[1].value(QStringLiteral("preview")).toString(),
            QStringLiteral("10002 \u00b7 Track \u00b7 Beatles - Help"));
  Remote_->TypingChanged();
  Remote_->PanelText(0, "Play 10001 - Abba - Waterloo");
  // The pairing code is for the room, not for the devices: it is not pushed.
  Remote_->PanelText(0, "Web Remote Pairing Code 123456");
  ASSERT_TRUE(SpinUntil([&] { return messages.size() >= 3; }));
  EXPECT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[2].value(QStringLiteral("status")).toString(), QStringLiteral("Web Remote Pairing Code ------"));
  EXPECT_TRUE(messages[2].value(QStringLiteral("pairing")).toBool());

  // Forgotten devices lose their socket too.
  ASSERT_EQ(ForgetWebDevices(TokenFile()).ValueOr(-1), 1);
  ASSERT_TRUE(SpinUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 5000));
  EXPECT_EQ(int(socket.closeCode()), 4401);
}

TEST_F(WebRemoteTest, AWebSocketWithoutATokenOrFromAnotherSiteIsClosedAtOnce) {
  const QByteArray token = Pair();
  const QByteArray url = "ws://127.0.0.1:" + QByteArray::number(Remote_->Port()) + "/api/events";
  const struct {
    QByteArray Query;
    QByteArray Cookie;
    QString Origin;
    bool Accepted;
  } cases[] = {
      {"", "", QString(), false},
      {"?token=" + QByteArray(64, 'a'), "", QString(), false},
      {"", "tunorra_token=" + token, QStringLiteral("http://evil.example"), false},
      {"?token=" + token, "", QString(), false},
      {"?Token=" + token, "tunorra_token=" + token, QString(), false},
      {"", "tunorra_token=" + token, QString::fromLatin1(Base()), true},
  };
  for (const auto& c : cases) {
    QWebSocket socket(c.Origin);
    bool message = false;
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [&message](const QString&) { message = true; });
    QNetworkRequest request(QUrl(QString::fromLatin1(url + c.Query)));
    if (!c.Cookie.isEmpty()) {
      request.setRawHeader("Cookie", c.Cookie);
    }
    socket.open(request);
    if (c.Accepted) {
      EXPECT_TRUE(SpinUntil([&] { return message; })) << c.Query.constData();
    } else {
      EXPECT_TRUE(SpinUntil([&] {
        return socket.state() == QAbstractSocket::UnconnectedState &&
               (socket.closeCode() == QWebSocketProtocol::CloseCode(4401) ||
                socket.closeCode() == QWebSocketProtocol::CloseCode(4400));
      })) << c.Query.constData()
          << " " << int(socket.closeCode());
      EXPECT_FALSE(message);
    }
  }
}

TEST_F(WebRemoteTest, PairedDevicesSurviveARestartUntilWebForgetRevokesThemAll) {
  const QByteArray first = Pair();
  const QByteArray second = Pair();
  Remote_.reset();
  Remote_ = Make();
  ASSERT_TRUE(Remote_->Start());
  EXPECT_EQ(GetAs(first, "/api/now").Status, 200);
  EXPECT_EQ(GetAs(second, "/api/now").Status, 200);

  // The command line's web-forget, on the same settings folder, while the server runs.
  std::string out;
  std::string err;
  EXPECT_EQ(RunTool({"web-forget"}, out, err), 0) << err;
  EXPECT_EQ(out, "2 web devices forgotten\n");
  EXPECT_EQ(GetAs(first, "/api/now").Status, 401);
  EXPECT_EQ(GetAs(second, "/api/now").Status, 401);
}

// Only a missing devices file holds no device: one that cannot be read as ours keeps the remote from starting and
// is never replaced, neither by a pairing nor by web-forget.
TEST_F(WebRemoteTest, ADevicesFileThatIsNotOursIsLeftUntouchedAndTheRemoteDoesNotStart) {
  Remote_.reset();
  const std::string hash(64, 'a');
  const std::string header = "Tunorra Web Devices 1\n";
  const struct {
    std::string Text;
    const char* Reason;
  } cases[] = {
      {"Tunorra Web Devices 1\r\n" + hash + "\r\n",
       "not a file of paired devices (its first line is not \"Tunorra Web Devices 1\")"},
      {header + hash + "\r\n", "line 2 is not a device (64 lower-case hex digits)"},
      {header + std::string(64, 'A') + "\n", "line 2 is not a device (64 lower-case hex digits)"},
      {header + hash, "line 2 has no line end"},
      {"# my notes\n", "not a file of paired devices (its first line is not \"Tunorra Web Devices 1\")"},
      {header + std::string(1 << 20, '\n'), nullptr},  // over 1 MB: the reading says so
  };
  for (const auto& c : cases) {
    test::WriteFile(TokenFile(), c.Text);
    auto remote = Make();
    EXPECT_FALSE(remote->Start());
    const std::string prefix = "Web Remote Not Started : " + TokenFile() + ": ";
    EXPECT_TRUE(StatusText().starts_with(prefix)) << StatusText();
    if (c.Reason != nullptr) {
      EXPECT_EQ(StatusText(), prefix + c.Reason);
    }
    std::string out;
    std::string err;
    EXPECT_EQ(RunTool({"web-forget"}, out, err), 1);
    EXPECT_TRUE(err.starts_with("tunorra-library: " + TokenFile() + ": ")) << err;
    EXPECT_EQ(test::ReadFile(TokenFile()), c.Text);
  }
  // A missing file is an empty one.
  ::unlink(TokenFile().c_str());
  Remote_ = Make();
  EXPECT_TRUE(Remote_->Start());
  EXPECT_FALSE(Pair().isEmpty());
}

TEST_F(WebRemoteTest, AnAddressThatCannotBeHadIsToldOnTheStatusLine) {
  rWebRemoteOptions options;
  options.Port = Remote_->Port();
  options.TokenFile = TokenFile();
  auto second = std::make_unique<TWebRemote>(
      rWebRemoteContext{.State = State_, .Status = Status_, .Keys = Keys_, .EntryList = [this] { return &List_; }},
      options);
  EXPECT_FALSE(second->Start());
  EXPECT_EQ(StatusText(), "Web Remote Not Started : cannot listen on 127.0.0.1:" + std::to_string(Remote_->Port()) +
                              " (in use, or not an address of this machine)");
  rWebRemoteOptions badOptions;
  badOptions.Address = "jukebox; rm -rf /";
  auto bad = Make(badOptions);
  EXPECT_FALSE(bad->Start());
  EXPECT_EQ(StatusText(), "Web Remote Not Started : \"jukebox; rm -rf /\" is no address");
  EXPECT_EQ(Send("GET", "/").Status, 200);  // the first one goes on
}

// Pictures of entries, from real files: a folder album's folder.jpg, a track's embedded JPEG (before its folder's
// picture), and pictures too large or cut short.
class WebArtTest : public WebRemoteTest {
 protected:
  void SetUp() override {
    WebRemoteTest::SetUp();
    test::WriteFile(Dir_ / "album/folder.jpg", test::Jpeg(1000, 1000, Qt::blue));
    std::filesystem::create_directories(Dir_ / "single");
    test::MakeMp3(Dir_ / "single/Pictured.mp3", 1);
    test::TId3v2Writer tag;
    tag.Text("TIT2", "Pictured").Picture("image/jpeg", test::Jpeg(800, 400, Qt::red));
    test::WriteFile(Dir_ / "single/Pictured.mp3", tag.Bytes() + test::ReadFile(Dir_ / "single/Pictured.mp3"));
    test::WriteFile(Dir_ / "single/folder.jpg", test::Jpeg(100, 100, Qt::green));
    test::WriteFile(Dir_ / "huge/cover.png", test::PngHeader(20000, 20000));
    const std::string whole = test::Jpeg(900, 900, Qt::red);
    test::WriteFile(Dir_ / "cut/cover.jpg", whole.substr(0, whole.size() / 2));
    {
      std::lock_guard lock(List_.Mutex());
      const auto add = [this](const std::string& name, const std::string& path, TEntryKind kind, int32_t reference) {
        Block* e = List_.AddEntry(name, path, kind);
        List_.SetCurrentReference(reference);
        return e;
      };
      add("", Dir_ / "album/", ekAlbum, 10100);
      add("01 - One.mp3", Dir_ / "album/", ekTrack, 10101);
      rTrackTags pictured;
      pictured.Title = "Pictured";
      pictured.HasPicture = true;
      List_.SetTags(*add("Pictured.mp3", Dir_ / "single/", ekTrack, 10201), pictured);
      add("Huge.mp3", Dir_ / "huge/", ekTrack, 10301);
      add("Cut.mp3", Dir_ / "cut/", ekTrack, 10302);
    }
    Remote_->LibraryChanged();
  }
  // The picture an answer holds, as a browser would decode it.
  static QImage Picture(const rReply& r) { return QImage::fromData(r.Body); }
};

TEST_F(WebArtTest, AnEntrysPictureIsServedScaledCacheableAndRevalidatedByItsTag) {
  EXPECT_EQ(Send("GET", "/api/art/10100").Status, 401);  // unpaired
  const QByteArray token = Pair();
  const struct {
    int32_t Reference;
    QSize Size;
    QColor Colour;
  } cases[] = {
      {10100, {600, 600}, Qt::blue},  // the album's folder.jpg
      {10101, {600, 600}, Qt::blue},  // its track, without a picture of its own: the folder's
      {10201, {600, 300}, Qt::red},   // the embedded picture, before its folder's
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Reference);
    const rReply r = GetAs(token, "/api/art/" + QByteArray::number(c.Reference));
    ASSERT_EQ(r.Status, 200) << r.Body.left(200).constData();
    EXPECT_EQ(r.Headers.at("content-type"), "image/jpeg");
    EXPECT_EQ(r.Headers.at("cache-control"), "private, max-age=86400");
    const QImage picture = Picture(r);
    EXPECT_EQ(picture.size(), c.Size);
    EXPECT_TRUE(test::Near(picture.pixel(picture.width() / 2, picture.height() / 2), c.Colour));

    const QByteArray tag = r.Headers.at("etag");
    const rReply again = Send("GET", "/api/art/" + QByteArray::number(c.Reference), {},
                              {{"Authorization", "Bearer " + token}, {"If-None-Match", "\"other\", " + tag}});
    EXPECT_EQ(again.Status, 304);
    EXPECT_TRUE(again.Body.isEmpty());
    EXPECT_EQ(again.Headers.at("etag"), tag);
    EXPECT_EQ(Send("GET", "/api/art/" + QByteArray::number(c.Reference), {},
                   {{"Authorization", "Bearer " + token}, {"If-None-Match", "\"other\""}})
                  .Status,
              200);
  }
}

TEST_F(WebArtTest, NoPictureABadReferenceAndAnUnknownOneAreToldApart) {
  const QByteArray token = Pair();
  const struct {
    const char* Path;
    int Status;
    const char* Error;
  } cases[] = {
      {"/api/art/10001", 404, "no picture"},  // a track whose folder has none
      {"/api/art/10003", 404, "no picture"},  // a playlist
      {"/api/art/99999", 404, "no such reference"},  {"/api/art/abc", 400, "bad reference"},
      {"/api/art/", 400, "bad reference"},           {"/api/art/10100x", 400, "bad reference"},
      {"/api/art/1234567890", 400, "bad reference"},
  };
  for (const auto& c : cases) {
    const rReply r = GetAs(token, c.Path);
    EXPECT_EQ(r.Status, c.Status) << c.Path;
    EXPECT_EQ(r.Error(), QString::fromLatin1(c.Error)) << c.Path;
  }
}

TEST_F(WebArtTest, AHugeOrCutShortPictureIsRefusedAndTheRequestsBehindItAreAnsweredInOrder) {
  const QByteArray token = Pair();
  const QByteArray head = " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(Remote_->Port()) +
                          "\r\nAuthorization: Bearer " + token + "\r\n\r\n";
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, Remote_->Port());
  socket.write("GET /api/art/10301" + head + "GET /api/art/10302" + head + "GET /api/now" + head +
               "GET /api/art/10201" + head);
  QByteArray in;
  const auto answers = TakeAnswers(socket, in, 4);
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0].first, 404);
  EXPECT_EQ(answers[1].first, 404);
  EXPECT_EQ(answers[2].first, 200);
  EXPECT_TRUE(QJsonDocument::fromJson(answers[2].second).object().contains(QStringLiteral("status")));
  EXPECT_EQ(answers[3].first, 200);
  EXPECT_EQ(QImage::fromData(answers[3].second).size(), QSize(600, 300));
}

}  // namespace
}  // namespace tunorra
