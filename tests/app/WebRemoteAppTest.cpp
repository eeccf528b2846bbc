// The web remote as the window and the headless mode start it: "Web Remote"=dword:1 in the settings, the pairing
// code on the status line, the window's library in the catalogue, its plays in the window's play slots, and a port
// that cannot be had told without stopping the program.
#include <signal.h>
#include <sys/wait.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>

#include "AppTestSupport.h"
#include "app/JukeboxScreen.h"
#include "app/MainWindow.h"
#include "support/Process.h"
#include "web/WebRemote.h"
#include "web/WebStore.h"

namespace tunorra::test {
namespace {

// A port that was free a moment ago.
uint16_t FreePort() {
  QTcpServer probe;
  EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
  return probe.serverPort();
}

std::string WebSettings(uint16_t port) {
  char text[96];
  std::snprintf(text, sizeof text, "\"Web Remote\"=dword:00000001\n\"Web Port\"=dword:%08x\n", unsigned(port));
  return text;
}

// One HTTP exchange on the event loop of this thread (the window's server runs on it too); the answer's status
// and body.
std::pair<int, QByteArray> Http(uint16_t port, const QByteArray& method, const QByteArray& path,
                                const QByteArray& body = {}, const QByteArray& token = {}) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  QByteArray request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                       "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
                       "\r\n";
  if (!token.isEmpty()) {
    request += "Authorization: Bearer " + token + "\r\n";
  }
  socket.write(request + "\r\n" + body);
  QByteArray answer;
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < 10000) {
    ProcessEvents();
    answer += socket.readAll();
    const qsizetype end = answer.indexOf("\r\n\r\n");
    const qsizetype length = answer.indexOf("Content-Length: ");
    if (end > 0 && length > 0 && length < end) {
      const qsizetype bytes = answer.mid(length + 16, answer.indexOf("\r\n", length) - length - 16).toLongLong();
      if (answer.size() >= end + 4 + bytes) {
        return {answer.mid(9, 3).toInt(), answer.mid(end + 4, bytes)};
      }
    }
  }
  ADD_FAILURE() << "no answer to " << path.constData();
  return {0, {}};
}

class WebRemoteAppTest : public TAppTest {
 protected:
  // Settings with the web remote on, and a device paired already, so that pairing starts closed; gives the port.
  uint16_t WebRemoteWithADevicePaired() {
    TTokenStore store(WebDevicesFile(SettingsFile()));
    store.Refresh();
    EXPECT_TRUE(store.Add(std::string(64, 'a')));
    const uint16_t port = FreePort();
    WriteFile(SettingsFile(), kStoreHead + WebSettings(port));
    return port;
  }
  // The code pairing is open with, as six digits.
  static std::string CodeOf(TZarvikTunorra& window) {
    char code[8];
    std::snprintf(code, sizeof code, "%06d", int(window.WebRemote()->PairingCode()));
    return code;
  }
};

TEST_F(WebRemoteAppTest, TheWindowShowsThePairingCodeServesItsLibraryAndQueuesPlaysAsADoubleClick) {
  WriteReferences(ReferenceFile(),
                  {{"Abba - Waterloo.mp3", "/m/", ekTrack, 10001}, {"Beatles - Help.mp3", "/m/", ekTrack, 10002}});
  const uint16_t port = FreePort();
  WriteFile(SettingsFile(), kStoreHead + WebSettings(port));
  TEventLog log;
  rWindowOptions options;
  options.HandsetFactory = [&](const rShellContext& context) {
    return std::make_unique<TTestHandset>(log, context, true);
  };
  TZarvikTunorra window(options);
  ShowActive(window);
  ASSERT_NE(window.WebRemote(), nullptr);
  Ticks(window, 2);
  const std::string code = CodeOf(window);
  EXPECT_EQ(window.StatusLine().Slot(0).Text, std::string("Web Remote Pairing Code ") + code);

  const auto [paired, reply] = Http(port, "POST", "/api/pair", QByteArray(R"({"code":")") + code.c_str() + R"("})");
  ASSERT_EQ(paired, 200) << reply.constData();
  const QByteArray token = QJsonDocument::fromJson(reply).object().value(QStringLiteral("token")).toString().toLatin1();
  const auto [found, list] = Http(port, "GET", "/api/catalogue?q=help", {}, token);
  EXPECT_EQ(found, 200);
  EXPECT_EQ(QJsonDocument::fromJson(list).array().size(), 1);
  // A play goes the double-click's road, through the handset thread, and is answered with what it came to.
  const auto [playStatus, played] = Http(port, "POST", "/api/play", R"({"reference":10002})", token);
  EXPECT_EQ(playStatus, 200) << played.constData();
  EXPECT_TRUE(played.contains("Play 10002 - /m/Beatles - Help.mp3")) << played.constData();
  // Keys go to the handset thread's web inbox, not the keyboard's.
  EXPECT_EQ(Http(port, "POST", "/api/key", R"({"key":"Number 3"})", token).first, 202);
  EXPECT_EQ(window.WebKeys().Take().size(), 2u);
  EXPECT_TRUE(window.WindowKeys().Take().empty());

  window.close();  // the server goes with the window
  EXPECT_EQ(window.WebRemote(), nullptr);
  QTcpServer again;
  EXPECT_TRUE(again.listen(QHostAddress::LocalHost, port));
}

TEST_F(WebRemoteAppTest, OffByDefault) {
  TZarvikTunorra window;
  ShowActive(window);
  EXPECT_EQ(window.WebRemote(), nullptr);
  EXPECT_FALSE(Find<QPushButton>(window, "ButtonPair")->isEnabled());
}

TEST_F(WebRemoteAppTest, ThePairButtonOpensPairingOnceADeviceIsPaired) {
  const uint16_t port = WebRemoteWithADevicePaired();
  TZarvikTunorra window;
  ShowActive(window);
  ASSERT_NE(window.WebRemote(), nullptr);
  Ticks(window, 2);
  EXPECT_FALSE(window.WebRemote()->PairingOpen());  // a device is paired: no code on its own
  EXPECT_EQ(Http(port, "POST", "/api/pair", R"({"code":"000000"})").first, 403);
  auto* button = Find<QPushButton>(window, "ButtonPair");
  ASSERT_TRUE(button->isEnabled());

  Find<QTabWidget>(window, "PagesControl")->setCurrentIndex(1);
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(window.WebRemote()->PairingOpen());
  Ticks(window, 2);
  const std::string code = CodeOf(window);
  EXPECT_EQ(window.StatusLine().Slot(0).Text.rfind(std::string("Web Remote Pairing Code ") + code, 0), 0u)
      << window.StatusLine().Slot(0).Text;
  const auto [paired, reply] = Http(port, "POST", "/api/pair", QByteArray(R"({"code":")") + code.c_str() + R"("})");
  EXPECT_EQ(paired, 200) << reply.constData();

  window.close();
  EXPECT_FALSE(button->isEnabled());
}

TEST_F(WebRemoteAppTest, POnTheJukeboxScreenOpensPairingAndTheScreenShowsTheCode) {
  const uint16_t port = WebRemoteWithADevicePaired();
  TZarvikTunorra window;
  ShowActive(window);
  ASSERT_NE(window.WebRemote(), nullptr);
  window.OpenJukebox();
  ASSERT_NE(window.Jukebox(), nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.Jukebox()));
  window.Jukebox()->showNormal();
  window.Jukebox()->setGeometry(0, 0, 1920, 1080);
  EXPECT_FALSE(window.WebRemote()->PairingOpen());
  QTest::keyClick(window.Jukebox(), Qt::Key_P, Qt::ShiftModifier);  // a capital P is some other key's
  EXPECT_FALSE(window.WebRemote()->PairingOpen());
  QTest::keyClick(window.Jukebox(), Qt::Key_P);
  ASSERT_TRUE(window.WebRemote()->PairingOpen());
  Ticks(window, 2);
  const std::string code = CodeOf(window);
  EXPECT_TRUE(window.Jukebox()->Label("JukeboxMessage")->text().contains(QString::fromStdString(code)))
      << window.Jukebox()->Label("JukeboxMessage")->text().toStdString();
  const auto [paired, reply] = Http(port, "POST", "/api/pair", QByteArray(R"({"code":")") + code.c_str() + R"("})");
  EXPECT_EQ(paired, 200) << reply.constData();
  window.close();
}

TEST_F(WebRemoteAppTest, ThePairButtonStaysDisabledWhenThePortIsTaken) {
  QTcpServer taken;
  ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
  WriteFile(SettingsFile(), kStoreHead + WebSettings(taken.serverPort()));
  TZarvikTunorra window;
  ShowActive(window);
  EXPECT_FALSE(Find<QPushButton>(window, "ButtonPair")->isEnabled());
}

TEST_F(WebRemoteAppTest, TheHeadlessModeLogsTheCodeAndGoesOnWhenThePortIsTaken) {
  const uint16_t port = FreePort();
  WriteFile(SettingsFile(), kStoreHead + WebSettings(port) + "\"COM1 Device\"=\"" + (Dir / "no-port") + "\"\n");
  const std::vector<std::string> env = EnvironmentWith({{"MPD_HOST", Dir / "no-mpd"},
                                                        {"MPD_PORT", std::nullopt},
                                                        {"DISPLAY", std::nullopt},
                                                        {"WAYLAND_DISPLAY", std::nullopt}});
  auto run = [&](const std::string& log, const std::function<void(const std::string&)>& check) {
    const pid_t pid = SpawnProcess({TUNORRA_BINARY, "--headless"}, env, log);
    ASSERT_GT(pid, 0);
    std::string text;
    const bool shown = WaitUntil([&] {
      text = ReadFile(log);
      return text.find("[0] Web Remote") != std::string::npos &&
             text.find('\n', text.find("[0] Web Remote")) != std::string::npos;
    });
    EXPECT_TRUE(shown) << text;
    check(text);
    EXPECT_EQ(StopProcess(pid), 0) << ReadFile(log);
  };
  run(Dir / "first.log", [&](const std::string& log) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, std::regex("\\[0\\] Web Remote Pairing Code ([0-9]{6})\n"))) << log;
    const auto [status, body] =
        Http(port, "POST", "/api/pair", QByteArray(R"({"code":")") + m[1].str().c_str() + R"("})");
    EXPECT_EQ(status, 200) << body.constData();
  });
  QTcpServer squatter;
  ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, port));
  run(Dir / "second.log", [&](const std::string& log) {
    EXPECT_NE(log.find("[0] Web Remote Not Started : cannot listen on 127.0.0.1:" + std::to_string(port) +
                       " (in use, or not an address of this machine)\n"),
              std::string::npos)
        << log;
  });
}

}  // namespace
}  // namespace tunorra::test
