// Something that is not MPD on the player's socket, answering slowly: garbage or an error in place of the greeting,
// or a greeting and then garbage or "unknown command" for every command. A real MPD cannot show this, so the
// server here is a stand-in. A play against it must not reconnect for every call: it takes the waits the play
// names and one connection timeout, and the handset is free again.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "library/Scanner.h"
#include "platform/files/PosixFileSearch.h"
#include "platform/mpd/MpdPlayerLink.h"
#include "player/PlayByReference.h"
#include "support/PlayStandIns.h"
#include "support/TempDir.h"
#include "support/UnixServer.h"

namespace tunorra {
namespace {

using test::TRecordingStatus;
using test::TRecordingVolume;
using test::TTempDir;

// A unix socket that greets each client with `greeting` and answers each line it receives with `reply`. With no
// reply the greeting is the foreign part and comes after `delayMs`; else the replies do. One client at a time;
// counts the clients it accepted.
class TForeignServer {
 public:
  TForeignServer(std::string path, std::string greeting, std::string reply, int delayMs)
      : Greeting_(std::move(greeting)), Reply_(std::move(reply)), DelayMs_(delayMs), Server_(path) {
    Server_.Start([this] { Serve(); });
  }
  ~TForeignServer() { Server_.Stop(); }

  int Accepted() const { return Accepted_; }

 private:
  void Pause(bool foreign) {
    for (int waited = 0; foreign && waited < DelayMs_ && !Server_.Stopping(); waited += 10) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  void Serve() {
    while (!Server_.Stopping()) {
      const int client = Server_.Accept(100);
      if (client < 0) {
        continue;
      }
      ++Accepted_;
      Pause(Reply_.empty());
      bool open = ::send(client, Greeting_.data(), Greeting_.size(), MSG_NOSIGNAL) >= 0;
      std::string pending;
      while (open && !Server_.Stopping()) {
        if (!Server_.Readable(client, 60000)) {
          break;
        }
        char buffer[512];
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) {
          break;
        }
        pending.append(buffer, size_t(n));
        for (size_t eol = pending.find('\n'); open && eol != std::string::npos; eol = pending.find('\n')) {
          pending.erase(0, eol + 1);
          Pause(true);
          open = ::send(client, Reply_.data(), Reply_.size(), MSG_NOSIGNAL) >= 0;
        }
      }
      ::close(client);
    }
  }

  std::string Greeting_;
  std::string Reply_;
  int DelayMs_;
  std::atomic<int> Accepted_{0};
  test::TUnixServer Server_;  // last: its thread ends before the fields above go
};

struct rForeign {
  const char* Title;
  const char* Greeting;
  const char* Reply;
};

void PrintTo(const rForeign& f, std::ostream* out) {
  *out << f.Title;
}

class MpdForeignServerTest : public ::testing::TestWithParam<rForeign> {};

TEST_P(MpdForeignServerTest, APlayTakesItsWaitsAndOneTimeoutAndAsksNoMoreDuringTheHoldOff) {
  TTempDir dir;
  const rForeign& f = GetParam();
  constexpr int kDelayMs = 600;
  TForeignServer server(dir / "foreign.socket", f.Greeting, f.Reply, kDelayMs);
  const rMpdLinkOptions options{.TimeoutMs = 1000, .HoldOffMs = 5000};
  TMpdPlayerLink link({dir / "foreign.socket", 0, false}, nullptr, options);
  test::WriteFile(dir / "a.mp3", "not played");

  TLists list;
  std::atomic<int32_t> scanIdle{kFlagTrue};
  std::atomic<bool> stop{false};
  TRecordingStatus status;
  TRecordingVolume mixer;
  TNoLauncher none;
  TPosixFileSearch files(0);
  const rPlayContext context{
      list,          scanIdle, stop, [] { return 0x0FFFF7FF; }, [] { return 40; }, "", status, mixer, link, none,
      SteadyClock(), {},       files};
  const auto start = std::chrono::steady_clock::now();
  PlayFile(context, dir / "a.mp3");
  const auto took = std::chrono::steady_clock::now() - start;

  // One connection for the whole play: after the first fault every call is answered "absent" at once.
  EXPECT_EQ(server.Accepted(), 1);
  EXPECT_EQ(link.AddsAccepted(), 0);
  // The waits of a play against an absent player (10 ms after the hand-over, 50 pauses of 100 ms), one answer
  // that took the server's delay, and room for a loaded machine.
  EXPECT_LT(took, std::chrono::milliseconds(10 + 50 * 100 + options.TimeoutMs + 2000));
  // Still held off right after the play: the handset's next key does not wait for the server either.
  const auto key = std::chrono::steady_clock::now();
  link.Pause();
  EXPECT_LT(std::chrono::steady_clock::now() - key, std::chrono::milliseconds(kDelayMs));
}

INSTANTIATE_TEST_SUITE_P(Servers, MpdForeignServerTest,
                         ::testing::Values(rForeign{"GarbageGreeting", "HTTP/1.0 400 Bad Request\r\n\r\n", ""},
                                           rForeign{"ErrorForAGreeting", "ACK [5@0] {} unknown command \"\"\n", ""},
                                           rForeign{"GarbageReplies", "OK MPD 0.23.5\n", "<html>\n"},
                                           rForeign{"UnknownCommandForEveryCommand", "OK MPD 0.23.5\n",
                                                    "ACK [5@0] {status} unknown command \"status\"\n"}),
                         [](const ::testing::TestParamInfo<rForeign>& param) {
                           return std::string(param.param.Title);
                         });

}  // namespace
}  // namespace tunorra
