#include "PrivateBus.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace tunorra::test {
namespace {

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "private bus: %s\n", why.c_str());
  std::fflush(stderr);
  std::_Exit(3);
}

// Starts `args` with its standard output on a pipe; returns the pid and the pipe's reading end. The child is
// ended with this process however it ends (a crash, a sanitizer's abort), so no bus outlives its tests.
pid_t SpawnReading(const std::vector<std::string>& args, int& out, bool quiet) {
  int fds[2];
  if (::pipe(fds) != 0) {
    Fail("pipe");
  }
  std::vector<char*> argv;
  for (const std::string& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();  // before any thread of this process exists
  if (pid < 0) {
    Fail("fork");
  }
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) {
      ::_exit(1);
    }
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    if (quiet) {  // notes about fd limits and such
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  out = fds[0];
  return pid;
}

std::string ReadLine(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') {
    line += c;
  }
  return line;
}

void Stop(pid_t& pid) {
  if (pid > 0) {
    ::kill(pid, SIGTERM);
    int status;
    ::waitpid(pid, &status, 0);
    pid = -1;
  }
}

}  // namespace

TPrivateBus& ThePrivateBus() {
  static TPrivateBus bus;
  return bus;
}

void TPrivateBus::Start(const std::string& standInBinary) {
  char pattern[] = "/tmp/tunorra-bus-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    Fail("mkdtemp");
  }
  Dir_ = pattern;
  Log_ = Dir_ + "/poweroff.log";
  const std::string config = Dir_ + "/bus.conf";
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig>\n"
                           "  <type>tunorra-test</type>\n"
                           "  <listen>unix:path="
                        << Dir_
                        << "/bus</listen>\n"
                           "  <auth>EXTERNAL</auth>\n"
                           "  <policy context=\"default\">\n"
                           "    <allow user=\"*\"/>\n"
                           "    <allow own=\"*\"/>\n"
                           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                           "    <allow eavesdrop=\"true\"/>\n"
                           "  </policy>\n"
                           "</busconfig>\n";
  int out = -1;
  Daemon_ =
      SpawnReading({"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"}, out, true);
  Address_ = ReadLine(out);
  ::close(out);
  if (Address_.empty()) {
    Fail("dbus-daemon gave no address");
  }
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", Address_.c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", Address_.c_str(), 1);

  StandIn_ = SpawnReading({standInBinary, Log_}, out, false);
  const std::string ready = ReadLine(out);
  ::close(out);
  if (ready != "ready") {
    Fail("the logind stand-in did not come up");
  }
}

TPrivateBus::~TPrivateBus() {
  Stop(StandIn_);
  Stop(Daemon_);
  if (!Dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(Dir_, ignored);
  }
}

}  // namespace tunorra::test
