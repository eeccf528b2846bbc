// Keys on a real serial line (a pseudo-terminal) while a play waits on a real MPD that is frozen or gone: the key
// is read and named before the play is over.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "handset/ThreadControl.h"
#include "platform/files/PosixFileSearch.h"
#include "platform/mpd/MpdPlayerLink.h"
#include "platform/serial/SerialPort.h"
#include "support/Doubles.h"
#include "support/MpdServer.h"
#include "support/Process.h"
#include "support/PtyPair.h"
#include "support/TempDir.h"

namespace tunorra {
namespace {

using test::rStatusPost;

// The place of the first post of `text` on `panel`, or -1.
int PlaceOf(const std::vector<rStatusPost>& posts, int32_t panel, const std::string& text) {
  for (size_t i = 0; i < posts.size(); ++i) {
    if (posts[i].Panel == panel && posts[i].Text == text) {
      return int(i);
    }
  }
  return -1;
}

TEST(KeysBehindAPlayTest, AKeyIsReadAndNamedWhileAPlayWaitsOnAFrozenOrKilledMpd) {
  for (const int signal : {SIGSTOP, SIGKILL}) {
    SCOPED_TRACE(signal == SIGSTOP ? "frozen" : "killed");
    test::TTempDir dir;
    test::MakeMp3(dir / "Song.mp3", 3);
    test::TMpdServer server(dir.Path());
    test::TPtyPair pty;
    TShellState state;
    state.RunSettings = 0x0FFFF7FF;
    state.ComPort = 1;
    state.PortChanged = kFlagTrue;
    TLists entries;
    entries.AddEntry("Song.mp3", dir.Path() + "/", ekTrack)->Reference = 10001;
    test::TRecordingStatus status;
    TNoVolume mixer;
    TSerialPort port([&](int32_t) { return pty.SlavePath(); }, {dir / "none", dir / "none", ""});
    TMpdPlayerLink link({server.Socket(), 0, false});
    TNoLauncher launcher;
    TPosixFileSearch files(0);
    TThreadControl thread(rHandsetContext{.State = state,
                                          .EntryList = entries,
                                          .Status = status,
                                          .Mixer = mixer,
                                          .Line = port,
                                          .Player = link,
                                          .Launcher = launcher,
                                          .Clock = SteadyClock(),
                                          .PlayClock = SteadyClock(),
                                          .BringToFront = {},
                                          .PlayReference = {},
                                          .Files = files});
    thread.Start();
    while (!status.Posted(0, "Remote Handset On COM1")) {
      std::this_thread::yield();
    }
    if (signal == SIGSTOP) {
      server.Freeze();
    } else {
      server.Stop();
    }
    state.PlayRequests[0] = 10001;
    state.HandsetWake.Signal();
    // The play begins in the next cycle and, on a frozen MPD, waits a whole timeout (two seconds) for its greeting.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pty.Write(test::FrameHex(0xB0));
    std::this_thread::sleep_for(std::chrono::milliseconds(35));
    pty.Write(test::FrameHex(0xB0));
    while (state.PlayRequests[0].load() != 0 || !status.Posted(1, "Play")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    thread.Terminate();
    thread.WaitFor();
    const std::vector<rStatusPost> posts = status.Posts();
    const int key = PlaceOf(posts, 1, "Play");
    const int played = PlaceOf(posts, 0, "Player Not Answering");
    ASSERT_GE(played, 0);
    if (signal == SIGSTOP) {
      // The frozen player holds the play for its timeout; the key did not wait for it.
      EXPECT_LT(key, played);
    }
    EXPECT_GE(key, 0);
    EXPECT_EQ(PlaceOf(posts, 0, "Play 10001 - Song"), -1);  // never a play text for a player that is not there
    if (signal == SIGSTOP) {
      server.Thaw();
    }
  }
}

}  // namespace
}  // namespace tunorra
