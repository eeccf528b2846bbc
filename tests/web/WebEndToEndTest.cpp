// The web remote over the real handset thread and Tunorra's own MPD: what a phone does reaches the player by the
// handset's road.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <cstdlib>
#include <string>

#include "player/PlayByReference.h"
#include "shell/StatusLine.h"
#include "support/MpdServer.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "web/WebRemote.h"
#include "wiring/LinuxHandset.h"

namespace tunorra {
namespace {

using test::TTempDir;

bool Spin(const std::function<bool()>& done, int ms = 15000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) {
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

class WebEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir((Dir_ / "run").c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", (Dir_ / "run").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (Dir_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (Dir_ / "config").c_str(), 1);
    ::unsetenv("MPD_HOST");
    ::unsetenv("MPD_PORT");
    test::WriteFile(Dir_ / "music/Artist - Song.mp3", "");
    test::MakeMp3(Dir_ / "music/Artist - Song.mp3", 5);
    test::WriteFile(Dir_ / "music/Band - Other.mp3", "");
    test::MakeMp3(Dir_ / "music/Band - Other.mp3", 5);
    test::WriteFile(Settings(),
                    "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Zarvik Technology Ltd\\Tunorra]\n"
                    "\"COM1 Device\"=\"" +
                        (Dir_ / "no-port") + "\"\n\"MPD Output\"=\"null\"\n");
    State_.RunSettings = 0x0FFFF7FF & ~1;  // Power closes the program; no shutdown
    State_.ComPort = 1;
    BeforeHandset();
    State_.PortChanged = kFlagTrue;
    Entries_.AddEntry("Artist - Song.mp3", Dir_ / "music/", ekTrack)->Reference = 10001;
    Entries_.AddEntry("Band - Other.mp3", Dir_ / "music/", ekTrack)->Reference = 10002;
    Handset_ = MakeLinuxHandsetThread(
        rShellContext{.State = State_, .EntryList = Entries_, .Status = Status_, .Mixer = Mixer_, .WebKeys = &Keys_},
        {.SettingsFile = Settings(),
         .BringToFront = {},
         .KeySettings = rKeySourceSettings{
             .LircSocket = Dir_ / "no-lirc", .InputDevices = Dir_ / "no-input", .GrabInput = false, .KeyMapFile = ""}});
    Handset_->Start();
    rWebRemoteOptions options;
    options.Port = 0;
    options.TokenFile = Dir_ / "config/tunorra/Tunorra.web-devices";
    options.Player = MpdAddressFromEnvironment();
    // The test asks for /api/now as fast as loopback answers (on an idle machine about as often as 1000 a
    // second), so neither the rate nor the burst may run dry before a key is posted.
    options.RequestsPerSecond = 1e6;
    options.RequestBurst = 1e6;
    Remote_ = std::make_unique<TWebRemote>(
        rWebRemoteContext{.State = State_, .Status = Status_, .Keys = Keys_, .EntryList = [this] { return &Entries_; }},
        options);
    ASSERT_TRUE(Remote_->Start());
    char code[8];
    std::snprintf(code, sizeof code, "%06d", int(Remote_->PairingCode()));
    const QJsonObject paired = Post("/api/pair", QByteArray(R"({"code":")") + code + R"("})", false);
    Token_ = paired.value(QStringLiteral("token")).toString().toLatin1();
    ASSERT_FALSE(Token_.isEmpty());
  }
  // What a test changes of the machine before the handset thread makes its player.
  virtual void BeforeHandset() {}
  void TearDown() override {
    Remote_.reset();
    Handset_->Terminate();
    Handset_->WaitFor();
  }
  std::string Settings() const { return Dir_ / "Tunorra.reg"; }
  std::string Socket() const { return Dir_ / "run/tunorra/mpd.socket"; }

  QJsonObject Send(const QByteArray& method, const QByteArray& path, const QByteArray& body, bool bearer) {
    QNetworkAccessManager manager;
    QNetworkRequest request(
        QUrl(QStringLiteral("http://127.0.0.1:%1").arg(Remote_->Port()) + QString::fromLatin1(path)));
    request.setRawHeader("Content-Type", "application/json");
    if (bearer) {
      request.setRawHeader("Authorization", "Bearer " + Token_);
    }
    QNetworkReply* reply = manager.sendCustomRequest(request, method, body);
    EXPECT_TRUE(Spin([reply] { return reply->isFinished(); }, 60000));
    LastStatus_ = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QJsonObject object = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return object;
  }
  QJsonObject Post(const QByteArray& path, const QByteArray& body, bool bearer = true) {
    return Send("POST", path, body, bearer);
  }
  QJsonObject Now() { return Send("GET", "/api/now", {}, true); }

  TTempDir Dir_;
  TShellState State_;
  TStatusLine Status_;
  TNoVolume Mixer_;
  TLists Entries_;
  TKeyInbox Keys_;
  std::unique_ptr<THandsetThread> Handset_;
  std::unique_ptr<TWebRemote> Remote_;
  QByteArray Token_;
  int LastStatus_ = 0;
};

TEST_F(WebEndToEndTest, ACatalogueTapAndATypedReferencePlayOnMpdAndAHeldPowerEndsIt) {
  // A tap on a catalogue entry: queued as a double-click is, played by the handset thread, and answered once the
  // player has it.
  const QJsonObject played = Post("/api/play", R"({"reference":10002})");
  EXPECT_EQ(LastStatus_, 200);
  EXPECT_TRUE(played.value(QStringLiteral("played")).toBool());
  EXPECT_EQ(played.value(QStringLiteral("text")).toString(), QStringLiteral("Play 10002 - Band - Other"));
  ASSERT_TRUE(test::WaitForMpdElapsed(Socket(), 1, 15000));
  EXPECT_EQ(test::QueryMpd(Socket()).Queue, std::vector<std::string>{Dir_ / "music/Band - Other.mp3"});
  // What plays comes back as the library names it, from the remote's own watch on MPD.
  EXPECT_TRUE(
      Spin([&] { return Now().value(QStringLiteral("playing")).toString() == QStringLiteral("10002  Band - Other"); }));

  // Five digits tapped on the keypad: the handset's digit entry, with its preview, then the play.
  for (const char* key : {"Number 1", "Number 0", "Number 0", "Number 0"}) {
    const QJsonObject reply = Post("/api/key", QByteArray(R"({"key":")") + key + R"("})");
    EXPECT_TRUE(reply.value(QStringLiteral("ok")).toBool()) << QJsonDocument(reply).toJson().constData();
  }
  EXPECT_TRUE(Spin([&] { return Now().value(QStringLiteral("digits")).toString() == QStringLiteral("1000_"); }));
  EXPECT_EQ(Now().value(QStringLiteral("preview")).toString(), QStringLiteral("2 entries from 10001 to 10002"));
  Post("/api/key", R"({"key":"Number 1"})");
  // The handset's play: the typed reference goes to MPD's queue as a play from the handset does.
  EXPECT_TRUE(Spin([&] {
    const test::rMpdState mpd = test::QueryMpd(Socket());
    return !mpd.Queue.empty() && mpd.Queue.back() == Dir_ / "music/Artist - Song.mp3";
  }));
  EXPECT_EQ(Status_.Slot(0).Text, "Play 10001 - Artist - Song");

  // Power as the page holds it: down, then a keep-alive every 300 ms, until the handset's hold has counted out.
  Post("/api/key", R"({"key":"Power","action":"down"})");
  for (int i = 0; i < 30 && !IsSet(State_.CloseRequested); ++i) {
    Spin([] { return false; }, 300);
    Post("/api/key", R"({"key":"Power","action":"hold"})");
  }
  EXPECT_TRUE(IsSet(State_.CloseRequested));
  EXPECT_TRUE(Spin([&] { return !test::QueryMpd(Socket()).Answered; }));
}

TEST_F(WebEndToEndTest, ATappedPowerDoesNothingAndDisabledKeysStayDisabled) {
  State_.ClearRunSetting(rsNumbers);
  for (const char* key : {"Number 1", "Number 0", "Number 0", "Number 0", "Number 1", "Power"}) {
    Post("/api/key", QByteArray(R"({"key":")") + key + R"("})");
  }
  // The entry ends (all five typed, or lapsed), and nothing came of it.
  EXPECT_TRUE(Spin([&] { return Now().value(QStringLiteral("digits")).toString().isEmpty(); }, 5000));
  Spin([] { return false; }, 500);
  EXPECT_FALSE(IsSet(State_.CloseRequested));
  EXPECT_FALSE(test::QueryMpd(Socket()).Answered);  // nothing was played: the private MPD never started
}

TEST_F(WebEndToEndTest, APlayWithNothingToPlayIsAnsweredWithItsText) {
  Entries_.AddEntry("Gone.mp3", Dir_ / "music/", ekTrack)->Reference = 10003;
  Remote_->LibraryChanged();
  const QJsonObject reply = Post("/api/play", R"({"reference":10003})");
  EXPECT_EQ(LastStatus_, 409);
  EXPECT_TRUE(reply.value(QStringLiteral("error")).toString().startsWith(QStringLiteral("Error 10003")))
      << QJsonDocument(reply).toJson().constData();
}

// One request as the device of `token` makes it: its status and its body as JSON.
struct rAnswerOf {
  int Status = 0;
  QJsonDocument Body;
};

TEST_F(WebEndToEndTest, TheQueueSaysWhoChoseEachSongAndADeviceTakesOutOnlyItsOwn) {
  test::MakeMp3(Dir_ / "music/Long.mp3", 60);
  Entries_.AddEntry("Long.mp3", Dir_ / "music/", ekTrack)->Reference = 10003;
  Remote_->LibraryChanged();
  // A second device pairs while pairing is open.
  char code[8];
  std::snprintf(code, sizeof code, "%06d", int(Remote_->PairingCode()));
  const QByteArray phoneA = Token_;
  const QByteArray phoneB = Post("/api/pair", QByteArray(R"({"code":")") + code + R"("})", false)
                                .value(QStringLiteral("token"))
                                .toString()
                                .toLatin1();
  ASSERT_FALSE(phoneB.isEmpty());
  const auto as = [&](const QByteArray& token, const QByteArray& method, const QByteArray& path,
                      const QByteArray& body = {}) {
    QNetworkAccessManager manager;
    QNetworkRequest request(
        QUrl(QStringLiteral("http://127.0.0.1:%1").arg(Remote_->Port()) + QString::fromLatin1(path)));
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Authorization", "Bearer " + token);
    QNetworkReply* reply = manager.sendCustomRequest(request, method, body);
    EXPECT_TRUE(Spin([reply] { return reply->isFinished(); }, 60000));
    rAnswerOf answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                     QJsonDocument::fromJson(reply->readAll())};
    reply->deleteLater();
    return answer;
  };

  ASSERT_EQ(as(phoneA, "POST", "/api/play", R"({"reference":10003})").Status, 200);  // plays: not in the queue
  ASSERT_EQ(as(phoneA, "POST", "/api/play", R"({"reference":10001})").Status, 200);
  ASSERT_EQ(as(phoneB, "POST", "/api/play", R"({"reference":10002})").Status, 200);
  for (const char* key : {"Number 1", "Number 0", "Number 0", "Number 0", "Number 2"}) {
    Post("/api/key", QByteArray(R"({"key":")") + key + R"("})");
  }
  ASSERT_TRUE(Spin([&] { return test::QueryMpd(Socket()).Queue.size() == 4; }));

  QJsonArray rows;
  ASSERT_TRUE(Spin([&] {
    rows = as(phoneA, "GET", "/api/queue").Body.array();
    return rows.size() == 3;
  }));
  struct rRow {
    int Reference;
    const char* Name;
    const char* By;
    bool Mine;
  };
  const rRow expected[] = {{10001, "Artist - Song", "device", true},
                           {10002, "Band - Other", "device", false},
                           {10002, "Band - Other", "handset", false}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const QJsonObject row = rows[i].toObject();
    EXPECT_EQ(row.value(QStringLiteral("reference")).toInt(), expected[i].Reference);
    EXPECT_EQ(row.value(QStringLiteral("name")).toString().toStdString(), expected[i].Name);
    EXPECT_EQ(row.value(QStringLiteral("by")).toString().toStdString(), expected[i].By);
    EXPECT_EQ(row.value(QStringLiteral("mine")).toBool(), expected[i].Mine);
  }
  // The other device sees phone B's selection as its own and phone A's as another's.
  const QJsonArray seenByB = as(phoneB, "GET", "/api/queue").Body.array();
  ASSERT_EQ(seenByB.size(), 3);
  EXPECT_FALSE(seenByB[0].toObject().value(QStringLiteral("mine")).toBool());
  EXPECT_TRUE(seenByB[1].toObject().value(QStringLiteral("mine")).toBool());

  const QByteArray mine = QByteArray::number(rows[0].toObject().value(QStringLiteral("id")).toInt());
  const QByteArray another = QByteArray::number(rows[1].toObject().value(QStringLiteral("id")).toInt());
  EXPECT_EQ(as(phoneA, "DELETE", "/api/queue/" + another).Status, 403);
  EXPECT_EQ(as(phoneA, "DELETE", "/api/queue/99999").Status, 404);
  EXPECT_EQ(as(phoneA, "DELETE", "/api/queue/-1").Status, 404);
  EXPECT_EQ(as(phoneA, "GET", "/api/queue/" + mine).Status, 405);
  EXPECT_EQ(as(phoneA, "DELETE", "/api/queue/" + mine).Status, 200);
  EXPECT_EQ(test::QueryMpd(Socket()).Queue,
            (std::vector<std::string>{Dir_ / "music/Long.mp3", Dir_ / "music/Band - Other.mp3",
                                      Dir_ / "music/Band - Other.mp3"}));
  EXPECT_EQ(as(phoneA, "DELETE", "/api/queue/" + mine).Status, 404);
}

// The user's MPD, named by MPD_HOST, is not running: no instance of our own stands in for it.
class WebDeadPlayerTest : public WebEndToEndTest {
 protected:
  void BeforeHandset() override { ::setenv("MPD_HOST", (Dir_ / "no-mpd.socket").c_str(), 1); }
  void TearDown() override {
    WebEndToEndTest::TearDown();
    ::unsetenv("MPD_HOST");
  }
};

TEST_F(WebDeadPlayerTest, APlayThatNoPlayerTakesSaysSoOnThePageAndTheStatusLine) {
  const QJsonObject reply = Post("/api/play", R"({"reference":10001})");
  EXPECT_EQ(LastStatus_, 502);
  EXPECT_EQ(reply.value(QStringLiteral("error")).toString().toStdString(), Status_.Slot(0).Text);
  EXPECT_EQ(Status_.Slot(0).Text, kPlayerNotAnsweringText);
  // The connection goes on answering after the wait.
  Now();
  EXPECT_EQ(LastStatus_, 200);
}

}  // namespace
}  // namespace tunorra
