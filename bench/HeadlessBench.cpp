// The jukebox without a window at rest: the real `tunorra --headless` with a pseudo-terminal as COM1, in folders
// of its own under $TUNORRA_BENCH_DIR (default /tmp/tunorra-bench), measured for its processor use (user and
// system time of the whole process, every thread) over S seconds once it has settled (T seconds after its start:
// by default past the ten seconds "Remote Handset On COM1" stays on panel 0), and for its size:
//   headless_bench [--idle-seconds S] [--settle-seconds T]
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string BenchDir() {
  const char* d = std::getenv("TUNORRA_BENCH_DIR");
  return d != nullptr && *d != '\0' ? d : "/tmp/tunorra-bench";
}

// User plus system time of `pid` in clock ticks, from /proc/PID/stat; -1 when it is gone.
long long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) {
    return -1;
  }
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  long long utime = 0;
  long long stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) {
      utime = std::stoll(field);
    } else if (i == 15) {
      stime = std::stoll(field);
      break;
    }
  }
  return utime + stime;
}

long ResidentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::atol(line.c_str() + 6);
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  int idleSeconds = 20;
  int settleSeconds = 12;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--idle-seconds") == 0) {
      idleSeconds = std::atoi(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--settle-seconds") == 0) {
      settleSeconds = std::atoi(argv[i + 1]);
    }
  }
  int master = -1;
  int slave = -1;
  char name[256];
  if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    std::perror("openpty");
    return 1;
  }
  const std::string dir = BenchDir() + "/headless";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/config/tunorra");
  std::filesystem::create_directories(dir + "/run");
  std::filesystem::permissions(dir + "/run", std::filesystem::perms::owner_all);
  std::ofstream(dir + "/config/tunorra/Tunorra.reg")
      << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Zarvik Technology Ltd\\Tunorra]\n\"COM1 Device\"=\"" << name
      << "\"\n";

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    const std::string log = dir + "/headless.log";
    std::freopen(log.c_str(), "w", stderr);
    ::execl(TUNORRA_BINARY, TUNORRA_BINARY, "--headless", nullptr);
    std::_Exit(127);
  }
  std::this_thread::sleep_for(std::chrono::seconds(settleSeconds));  // settings and library read, port open
  const long long ticksBefore = CpuTicks(pid);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  const long long ticksAfter = CpuTicks(pid);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long rss = ResidentKiB(pid);
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  ::close(slave);
  if (ticksBefore < 0 || ticksAfter < 0) {
    std::fprintf(stderr, "tunorra --headless did not keep running; see %s/headless.log\n", dir.c_str());
    return 1;
  }
  const double share = 100.0 * double(ticksAfter - ticksBefore) / double(::sysconf(_SC_CLK_TCK)) / seconds;
  std::printf(
      "tunorra --headless at rest: %.3f %% of one core over %.0f s (from %d s after its start; to within %.3f %%), "
      "%ld KiB resident, exit status %d\n",
      share, seconds, settleSeconds, 100.0 / double(::sysconf(_SC_CLK_TCK)) / seconds, rss,
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}
