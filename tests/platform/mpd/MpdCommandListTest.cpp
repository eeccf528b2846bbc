// The exact commands the MPD link sends, which a real MPD does not show: a stand-in server on a unix socket that
// speaks enough of MPD's protocol for a play (status, the queue, play and pause, idle, command lists) and records
// every line it is sent, each with the number of the connection it came on.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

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
using Lines = std::vector<std::string>;

class TRecordingMpd {
 public:
  explicit TRecordingMpd(const std::string& path) : Server_(path) {
    Server_.Start([this] { Serve(); });
  }
  ~TRecordingMpd() { Server_.Stop(); }

  // The lines received, as "N: line" with N the connection (from 0).
  Lines Received() {
    std::lock_guard<std::mutex> lock(Mutex_);
    return Received_;
  }
  void Forget() {
    std::lock_guard<std::mutex> lock(Mutex_);
    Received_.clear();
  }
  // The server closes the connection, unanswered, on each of the next `times` lines equal to `line`.
  void DropOn(std::string line, int times) {
    std::lock_guard<std::mutex> lock(Mutex_);
    DropLine_ = std::move(line);
    Drops_ = times;
  }
  // An add whose line holds `part` is refused as MPD refuses a file it cannot read.
  void Refuse(std::string part) {
    std::lock_guard<std::mutex> lock(Mutex_);
    Refused_ = std::move(part);
  }
  void SetPlaying(size_t queued) {
    std::lock_guard<std::mutex> lock(Mutex_);
    Queue_ = queued;
    State_ = "play";
  }
  size_t Queue() {
    std::lock_guard<std::mutex> lock(Mutex_);
    return Queue_;
  }
  std::string State() {
    std::lock_guard<std::mutex> lock(Mutex_);
    return State_;
  }

 private:
  // Carries out one command; false when it is refused.
  bool Execute(const std::string& line) {
    if (line == "clear") {
      Queue_ = 0;
      State_ = "stop";
    } else if (line.rfind("add ", 0) == 0) {
      if (!Refused_.empty() && line.find(Refused_) != std::string::npos) {
        return false;
      }
      ++Queue_;
    } else if (line == "play" || line.rfind("play ", 0) == 0) {
      State_ = Queue_ > 0 ? "play" : State_;
    } else if (line == "pause") {
      State_ = State_ == "play" ? "pause" : (State_ == "pause" ? "play" : State_);
    }
    return true;
  }

  // The answer to one line outside a command list; empty for none.
  std::string Answer(const std::string& line) {
    if (line == "status") {
      return "volume: 100\nrepeat: 0\nrandom: 0\nplaylistlength: " + std::to_string(Queue_) + "\nstate: " + State_ +
             (State_ == "play" ? "\nelapsed: 0.100" : "") + "\nOK\n";
    }
    if (line.rfind("idle", 0) == 0) {
      return "changed: player\nOK\n";
    }
    if (line == "noidle") {
      return "";  // the idle was answered at once
    }
    return Execute(line) ? "OK\n" : "ACK [50@0] {add} No such song\n";
  }

  void Serve() {
    for (int connection = 0; !Server_.Stopping(); ++connection) {
      const int client = Server_.Accept();
      if (client < 0) {
        continue;
      }
      bool open = ::send(client, "OK MPD 0.23.5\n", 14, MSG_NOSIGNAL) > 0;
      std::string pending;
      bool inList = false;
      unsigned listIndex = 0;
      bool listFailed = false;
      while (open && Server_.Readable(client)) {
        char buffer[4096];
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) {
          break;
        }
        pending.append(buffer, size_t(n));
        for (size_t eol = pending.find('\n'); open && eol != std::string::npos; eol = pending.find('\n')) {
          const std::string line = pending.substr(0, eol);
          pending.erase(0, eol + 1);
          std::string reply;
          {
            std::lock_guard<std::mutex> lock(Mutex_);
            Received_.push_back(std::to_string(connection) + ": " + line);
            if (Drops_ > 0 && line == DropLine_) {
              --Drops_;
              open = false;
              break;
            }
            if (line == "command_list_begin") {
              inList = true;
              listIndex = 0;
              listFailed = false;
            } else if (line == "command_list_end") {
              inList = false;
              if (!listFailed) {
                reply = "OK\n";
              }
            } else if (inList) {
              if (!listFailed && !Execute(line)) {
                listFailed = true;
                reply = "ACK [50@" + std::to_string(listIndex) + "] {add} No such song\n";
              }
              ++listIndex;
            } else {
              reply = Answer(line);
            }
          }
          if (!reply.empty()) {
            open = ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL) > 0;
          }
        }
      }
      ::close(client);
    }
  }

  std::mutex Mutex_;
  Lines Received_;
  std::string DropLine_;
  int Drops_ = 0;
  std::string Refused_;
  size_t Queue_ = 0;
  std::string State_ = "stop";
  test::TUnixServer Server_;  // last: its thread ends before the fields above go
};

class MpdCommandListTest : public ::testing::Test {
 protected:
  MpdCommandListTest() {
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) {
      test::WriteFile(Dir / name, "audio");
    }
  }
  std::string F(const char* name) { return Dir / name; }
  std::string Add(const char* name) { return "0: add \"" + F(name) + "\""; }
  rPlayContext Context(TMonotonicClock& clock) {
    return {List,  ScanIdle, Stop, [] { return 0x0FFFF7FF; }, [] { return 40; }, "", Status, Mixer, Link, None,
            clock, {},       Files};
  }

  TTempDir Dir;
  TRecordingMpd Server{Dir / "mpd.socket"};
  TMpdPlayerLink Link{{Dir / "mpd.socket", 0, false}, nullptr, {.TimeoutMs = 1000, .HoldOffMs = 0}};
  TLists List;
  std::atomic<int32_t> ScanIdle{kFlagTrue};
  std::atomic<bool> Stop{false};
  TRecordingStatus Status;
  TRecordingVolume Mixer;
  TNoLauncher None;
  TPosixFileSearch Files{0};
};

// The clear, every add and the start of playback go in one command list, and no command is preceded by a ping:
// into a stopped player the list ends by starting playback at the first file, and since MPD answers a play once
// it plays, the wait for playback to begin asks nothing more, and one status tells whether it sounds; into a
// playing one the files are appended and nothing more is asked.
TEST_F(MpdCommandListTest, AnAlbumGoesToMpdAsOneCommandListWithoutAPing) {
  for (const bool playing : {false, true}) {
    SCOPED_TRACE(playing ? "playing" : "stopped");
    if (playing) {
      Server.SetPlaying(1);
    }
    Server.Forget();
    test::TManualClock clock;
    int texts = 0;
    PlayFiles(Context(clock), {F("a.mp3"), F("b.mp3"), F("c.mp3")}, [&] { ++texts; });
    const Lines expected =
        playing ? Lines{"0: status",  "0: command_list_begin", Add("a.mp3"), Add("b.mp3"),
                        Add("c.mp3"), "0: command_list_end"}
                : Lines{"0: status",     "0: command_list_begin", "0: clear", Add("a.mp3"), Add("b.mp3"), Add("c.mp3"),
                        "0: play \"0\"", "0: command_list_end",   "0: status"};
    EXPECT_EQ(Server.Received(), expected);
    EXPECT_EQ(texts, 3);
    EXPECT_EQ(Link.AddsAccepted(), playing ? 6 : 3);
    EXPECT_EQ(clock.Pauses, std::vector<int32_t>{});
  }
  EXPECT_EQ(Server.Queue(), 4u);
}

// A file MPD refuses ends the list there: the files before it are queued and then started, and that file and the
// rest take the file-by-file road: the refused one is offered again until the play gives up on it, the next one
// is added behind the first.
TEST_F(MpdCommandListTest, AFileMpdRefusesInTheListIsLeftToTheFileByFileRoad) {
  Server.Refuse("b.mp3");
  test::TManualClock clock;
  int texts = 0;
  PlayFiles(Context(clock), {F("a.mp3"), F("b.mp3"), F("c.mp3")}, [&] { ++texts; });
  const Lines r = Server.Received();
  ASSERT_GE(r.size(), 7u);
  EXPECT_EQ(Lines(r.begin(), r.begin() + 7), (Lines{"0: status", "0: command_list_begin", "0: clear", Add("a.mp3"),
                                                    Add("b.mp3"), Add("c.mp3"), "0: play \"0\""}));
  EXPECT_EQ(std::count(r.begin(), r.end(), "0: play"), 1);          // the start the list did not reach
  EXPECT_EQ(std::count(r.begin(), r.end(), Add("b.mp3")), 1 + 51);  // the list's, then PlayFile's 51 offers
  EXPECT_EQ(std::count(r.begin(), r.end(), Add("c.mp3")), 2);       // sent in the list, carried out on its own
  EXPECT_EQ(std::count(r.begin(), r.end(), "0: clear"), 1);
  EXPECT_EQ(texts, 3);
  EXPECT_EQ(Server.Queue(), 2u);
  EXPECT_EQ(Server.State(), "play");
  EXPECT_EQ(Link.AddsAccepted(), 2);
  EXPECT_EQ(Link.AddsRefused(), 51);
}

// No ping: a connection the server closed unseen is found out by the command itself, which is made once more on
// a new connection; a second failure gives the absent value, without a third try.
TEST_F(MpdCommandListTest, ACommandOnAConnectionClosedUnseenIsMadeOnceMoreOnANewOne) {
  for (const int drops : {1, 2}) {
    SCOPED_TRACE(drops);
    TMpdPlayerLink link{{Dir / "mpd.socket", 0, false}, nullptr, {.TimeoutMs = 1000, .HoldOffMs = 0}};
    Server.SetPlaying(1);
    ASSERT_EQ(link.PlayState(), 1);  // the connection is held
    Server.Forget();
    Server.DropOn("pause", drops);
    link.Pause();
    const Lines r = Server.Received();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].substr(r[0].find(':')), ": pause");
    EXPECT_EQ(r[1].substr(r[1].find(':')), ": pause");
    EXPECT_NE(r[0].substr(0, r[0].find(':')), r[1].substr(0, r[1].find(':')));  // on two connections
    EXPECT_EQ(Server.State(), drops == 1 ? "pause" : "play");
  }
}

}  // namespace
}  // namespace tunorra
