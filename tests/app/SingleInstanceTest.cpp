#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <unistd.h>
#include <cstring>
#include <filesystem>

#include <sys/stat.h>
#include <QLocalSocket>
#include <QLockFile>
#include <QTest>
#include <atomic>
#include <chrono>
#include <thread>

#include "AppTestSupport.h"
#include "app/SingleInstance.h"

extern char** environ;

namespace tunorra::test {
namespace {

// Starts the real program (offscreen, in this test's folders, on the private bus), its output into `log`.
pid_t StartTunorra(const std::string& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  char* argv[] = {const_cast<char*>(TUNORRA_BINARY), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, TUNORRA_BINARY, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The exit status of `pid` once it has ended, or -1 when it is still running after half a minute.
int WaitForExit(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

bool Running(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == 0;
}

// The process that holds the instance lock, or 0.
qint64 LockHolder() {
  QLockFile lock(QString::fromStdString(InstanceLockFile()));
  qint64 pid = 0;
  QString host;
  QString app;
  return lock.getLockInfo(&pid, &host, &app) ? pid : 0;
}

class SingleInstanceTest : public TAppTest {
 protected:
  void TearDown() override {
    for (pid_t pid : Started) {
      if (Running(pid)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  }
  pid_t Start(const std::string& name) {
    const pid_t pid = StartTunorra(Dir / name);
    Started.push_back(pid);
    return pid;
  }
  bool WaitHolds(pid_t pid) {
    return WaitUntil([&] { return LockHolder() == pid || !Running(pid); }) && LockHolder() == pid;
  }
  std::vector<pid_t> Started;
};

TEST_F(SingleInstanceTest, ASecondStartEndsAtOnceSilentlyAndLeavesTheFirstAlone) {
  const pid_t first = Start("first.log");
  ASSERT_TRUE(WaitHolds(first));
  const pid_t second = Start("second.log");
  EXPECT_EQ(WaitForExit(second), 0);
  EXPECT_EQ(ReadFile(Dir / "second.log"), "");
  EXPECT_TRUE(Running(first));
  EXPECT_EQ(LockHolder(), first);
}

// Asks on a thread of its own: the server answers from this thread's event loop.
bool AskFromAnotherThread(const std::string& socket) {
  bool answered = false;
  std::atomic<bool> done{false};
  std::thread asker([&] {
    answered = AskRunningToRaise(socket, 5000);
    done = true;
  });
  WaitUntil([&] { return done.load(); });
  asker.join();
  return answered;
}

TEST_F(SingleInstanceTest, ASecondStartAsksTheRunningOneToRaiseItsWindowOnASocketOfTheUsersOwn) {
  const std::string socket = Dir / "run/knock.socket";
  WriteFile(socket, "");  // left behind by a run that crashed
  TInstanceServer server;
  int raised = 0;
  QObject::connect(&server, &TInstanceServer::RaiseRequested, [&] { ++raised; });
  ASSERT_TRUE(server.Listen(socket));
  struct stat st {};
  ASSERT_EQ(::stat(socket.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << st.st_mode;  // nobody else may knock

  EXPECT_TRUE(AskFromAnotherThread(socket));
  EXPECT_TRUE(WaitUntil([&] { return raised == 1; }));

  // Anything but the request is no request.
  std::thread stranger([&] {
    QLocalSocket peer;
    peer.connectToServer(QString::fromStdString(socket));
    if (peer.waitForConnected(5000)) {
      peer.write("shutdown\n" + QByteArray(200, 'x'));
      peer.waitForBytesWritten(5000);
      peer.waitForDisconnected(5000);
    }
  });
  QTest::qWait(300);
  stranger.join();
  EXPECT_EQ(raised, 1);
  EXPECT_FALSE(AskFromAnotherThread(Dir / "run/nobody.socket"));
}

TEST_F(SingleInstanceTest, TheRunningProgramAnswersASecondStartWhichStillEndsAtOnceWithZero) {
  const pid_t first = Start("first.log");
  ASSERT_TRUE(WaitHolds(first));
  EXPECT_TRUE(WaitUntil([&] { return AskFromAnotherThread(InstanceSocketFile()); }));
  const pid_t second = Start("second.log");
  EXPECT_EQ(WaitForExit(second), 0);
  EXPECT_TRUE(Running(first));
}

TEST_F(SingleInstanceTest, ALockLeftByACrashedRunDoesNotBlockTheNextStart) {
  const pid_t crashed = Start("crashed.log");
  ASSERT_TRUE(WaitHolds(crashed));
  ::kill(crashed, SIGKILL);
  EXPECT_EQ(WaitForExit(crashed), 128 + SIGKILL);
  ASSERT_EQ(LockHolder(), crashed);  // its lock file is still there

  const pid_t next = Start("next.log");
  ASSERT_TRUE(WaitHolds(next));
  EXPECT_TRUE(Running(next));
  const pid_t another = Start("another.log");
  EXPECT_EQ(WaitForExit(another), 0);
  EXPECT_TRUE(Running(next));
}

TEST_F(SingleInstanceTest, TermAndInterruptCloseTheWindowAsTheCloseBoxDoesWithTheSettingsSaved) {
  for (int signalNumber : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signalNumber));
    std::filesystem::remove(SettingsFile());
    const pid_t pid = Start(std::string("signal-") + std::to_string(signalNumber) + ".log");
    ASSERT_TRUE(WaitHolds(pid));
    ::kill(pid, signalNumber);
    EXPECT_EQ(WaitForExit(pid), 0);
    const std::string settings = ReadFile(SettingsFile());
    EXPECT_NE(settings.find("\"Window Position\"=dword:000f42a4"), std::string::npos) << settings;
    EXPECT_NE(settings.find("\"Last Selection\"=dword:00002711"), std::string::npos) << settings;
    EXPECT_EQ(LockHolder(), 0);
  }
}

}  // namespace
}  // namespace tunorra::test
