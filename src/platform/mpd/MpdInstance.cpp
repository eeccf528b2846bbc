#include "platform/mpd/MpdInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/files/XdgPaths.h"
#include "platform/mpd/MpdConnection.h"
#include "util/AtomicFile.h"
#include "util/UniqueFd.h"

extern char** environ;

namespace tunorra {
namespace {

constexpr auto kKillWait = std::chrono::seconds(2);
// The longest a wait sleeps before it looks again: waits wake on the event they wait for (the socket appearing, the
// process ending) and look at least this often for what no event tells (the socket's bind before its listen).
constexpr auto kPollStep = std::chrono::milliseconds(10);
// How long a launch waits for another launch's lock, and for the instance it started to listen. The other
// launch may be ending a wedged instance: its silence limit, the grace and the kill, and the start.
constexpr auto kLockWait = std::chrono::seconds(15);
constexpr auto kListenWait = std::chrono::seconds(5);
// Each question a launch asks a silent instance waits this long for its greeting.
constexpr unsigned kProbeTimeoutMs = 1000;
constexpr auto kProbePause = std::chrono::milliseconds(100);

// A quoted value of MPD's configuration syntax.
std::string Quoted(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  return out + '"';
}

// The folder holds a socket that takes commands: it must be the user's own and closed to others. `why` says what
// is wrong when it is not.
TStatus MakePrivateFolder(const std::string& folder) {
  const std::filesystem::path p(folder);
  std::error_code ec;
  if (p.has_parent_path()) {
    // The runtime folder above it (the fallback under /tmp among others) must be the user's too, or another user
    // could swap the folder away.
    const std::string parentName = p.parent_path().string();
    if (!std::filesystem::exists(p.parent_path(), ec)) {
      std::filesystem::create_directories(p.parent_path(), ec);
      ::chmod(parentName.c_str(), 0700);
    }
    struct stat parent {};
    if (::stat(parentName.c_str(), &parent) != 0) {
      return Fail("the runtime folder " + parentName + " cannot be made: " + std::strerror(errno));
    }
    if (!S_ISDIR(parent.st_mode) || parent.st_uid != ::geteuid() || (parent.st_mode & 022) != 0) {
      return Fail("the runtime folder " + parentName + " is not a folder of this user's alone");
    }
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return Fail("the folder " + folder + " cannot be made: " + std::strerror(errno));
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return Fail("the folder " + folder + " is not a folder of this user's");
  }
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return Fail("the folder " + folder + " cannot be closed to others: " + std::strerror(errno));
  }
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return Fail("the folder " + folder + " cannot be written: " + std::strerror(errno));
  }
  return {};
}

// Whether something listens on the unix socket at `path` (a bare connect; nothing is read or written).
bool Listening(const std::string& path) {
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) {
    return false;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  const bool up = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return up;
}

// A descriptor that becomes readable when process `pid` ends; invalid where the kernel has none.
TUniqueFd ProcessFd(pid_t pid) {
  return TUniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

// Sleeps until one of `fds` is readable or `limit` (at most kPollStep) has passed.
void SleepOn(std::initializer_list<int> fds, std::chrono::milliseconds limit) {
  std::vector<pollfd> p;
  for (int fd : fds) {
    if (fd >= 0) {
      p.push_back({fd, POLLIN, 0});
    }
  }
  const auto ms = std::clamp<int64_t>(limit.count(), 0, kPollStep.count());
  if (::poll(p.data(), p.size(), static_cast<int>(ms)) > 0) {
    for (const pollfd& q : p) {
      if ((q.revents & POLLIN) != 0) {
        // An inotify descriptor is drained; a process descriptor stays readable, which ends the wait anyway.
        alignas(inotify_event) char buffer[4096];
        while (::read(q.fd, buffer, sizeof buffer) > 0) {
        }
      }
    }
  }
}

std::chrono::milliseconds Left(std::chrono::steady_clock::time_point until) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
}

// An exclusive lock on a file, taken with a bounded wait and released on destruction.
class TLaunchLock {
 public:
  TLaunchLock() = default;
  ~TLaunchLock() {
    if (Fd_ >= 0) {
      ::close(Fd_);
    }
  }
  TLaunchLock(const TLaunchLock&) = delete;
  TLaunchLock& operator=(const TLaunchLock&) = delete;

  TStatus Take(const std::string& path, std::chrono::milliseconds limit) {
    Fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (Fd_ < 0) {
      return Fail("the lock " + path + " cannot be opened: " + std::strerror(errno));
    }
    const auto until = std::chrono::steady_clock::now() + limit;
    while (::flock(Fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        return Fail("the lock " + path + " cannot be taken: " + std::strerror(errno));
      }
      if (std::chrono::steady_clock::now() >= until) {
        return Fail("another launch of Tunorra's MPD holds " + path);
      }
      std::this_thread::sleep_for(kPollStep);
    }
    return {};
  }

 private:
  int Fd_ = -1;
};

std::vector<std::string> CommandLine(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) {
    args.push_back(arg);
  }
  return args;
}

// Gone, or a zombie waiting for a parent that is not us.
bool ProcessGone(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) {
    return true;
  }
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

}  // namespace

TResult<std::string> CheckMpdOutput(const std::string& value) {
  for (char c : value) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      return Fail(std::string("the setting \"") + kMpdOutputSetting +
                  "\" holds a line break or another control character; MPD chooses its audio output itself");
    }
  }
  return value;
}

std::string PulseSocket(const char* pulseServer, const char* runtimeDir) {
  if (pulseServer != nullptr && *pulseServer != '\0') {
    std::string server = pulseServer;
    if (server.rfind("unix:", 0) == 0) {
      server = server.substr(5);
    }
    return server.front() == '/' ? server : "";  // a TCP server or a list is not looked for here
  }
  if (runtimeDir != nullptr && runtimeDir[0] == '/') {
    return std::string(runtimeDir) + "/pulse/native";
  }
  return "";
}

std::string AutomaticOutput(const std::string& pulseSocket) {
  // The master volume is PulseAudio's (PipeWire's pulse server's) anyway; MPD's own choice may be an output
  // nobody hears (JACK on a desktop), and a play then stays paused.
  return !pulseSocket.empty() && Listening(pulseSocket) ? "pulse" : "";
}

rMpdInstanceOptions DefaultMpdInstanceOptions(const std::string& outputType) {
  rMpdInstanceOptions options;
  options.Folder = RuntimeDir() + "/tunorra";
  options.StateFile = DataHome() + "/tunorra/mpd.state";
  options.OutputType = outputType;
  if (options.OutputType.empty()) {
    options.OutputType = AutomaticOutput(PulseSocket(std::getenv("PULSE_SERVER"), std::getenv("XDG_RUNTIME_DIR")));
  }
  return options;
}

TMpdInstance::TMpdInstance(rMpdInstanceOptions options, bool enabled)
    : Options_(std::move(options)), Enabled_(enabled) {}

TMpdInstance::~TMpdInstance() {
  Child();
}

pid_t TMpdInstance::Child() {
  if (Child_ > 0) {
    int status = 0;
    const pid_t r = ::waitpid(Child_, &status, WNOHANG);
    if (r == Child_ || (r < 0 && errno == ECHILD)) {
      Child_ = 0;
    }
  }
  return Child_;
}

std::string TMpdInstance::ConfigText() const {
  std::ostringstream c;
  c << "# Written by Tunorra at each launch of its own MPD; changes here are lost.\n"
    << "bind_to_address " << Quoted(SocketPath()) << "\n"
    << "pid_file " << Quoted(PidPath()) << "\n"
    << "state_file " << Quoted(Options_.StateFile) << "\n"
    << "log_file " << Quoted(LogPath())
    << "\n"
    // A restored queue must not start to sound before Tunorra has cleared it.
    << "restore_paused \"yes\"\n"
    << "zeroconf_enabled \"no\"\n"
    << "mixer_type \"software\"\n";
  if (!CheckMpdOutput(Options_.OutputType).ValueOr("").empty()) {
    c << "audio_output {\n"
      << "  type " << Quoted(Options_.OutputType) << "\n"
      << "  name \"Tunorra\"\n"
      << "  mixer_type \"software\"\n"
      << "}\n";
  }
  return c.str();
}

void TMpdInstance::NoteSilence(std::chrono::steady_clock::time_point since) {
  // Silence counts only while it is seen without a break as long as the limit: one seen long ago, with nobody
  // asking since, says nothing about now.
  if (!SilentSince_ || since - LastSilence_ > kWedgedAfter) {
    SilentSince_ = since;
  }
  LastSilence_ = std::chrono::steady_clock::now();
}

bool TMpdInstance::Wedged() {
  // Launch is asked for only when the player did not answer: that is where the silence begins when the link saw
  // none (it may have found nobody listening, or held off).
  NoteSilence(std::chrono::steady_clock::now());
  for (;;) {
    TMpdConnection probe;
    TMpdFailure failure = mfNone;
    if (probe.Open(SocketPath().c_str(), 0, kProbeTimeoutMs, &failure)) {
      SilentSince_.reset();
      return false;
    }
    LastSilence_ = std::chrono::steady_clock::now();
    if (LastSilence_ - *SilentSince_ >= kWedgedAfter) {
      return true;
    }
    if (failure == mfAbsent) {
      std::this_thread::sleep_for(kProbePause);  // not listening: a question costs nothing, so pace them
    }
  }
}

TStatus TMpdInstance::Launch() {
  LastLaunch_ = TryLaunch();
  return LastLaunch_;
}

TStatus TMpdInstance::TryLaunch() {
  if (!Enabled_) {
    return Fail("the server is one of the user's, not Tunorra's own");
  }
  if (TStatus folder = MakePrivateFolder(Options_.Folder); !folder) {
    return folder;
  }
  TLaunchLock lock;
  if (TStatus locked = lock.Take(LockPath(), kLockWait); !locked) {
    return locked;
  }
  if (const pid_t running = TunorraInstancePid(); running > 0) {
    // Never a second instance beside one that may still answer: it would take the socket from it.
    if (!Wedged()) {
      return Fail("Tunorra's MPD (process " + std::to_string(running) + ") runs already");
    }
    // A wedged MPD does not act on SIGTERM (its main loop is the part that hangs): a short grace only.
    End(kWedgedTermWait);
    if (TunorraInstancePid() > 0) {
      return Fail("Tunorra's MPD (process " + std::to_string(running) + ") does not answer and does not end");
    }
  } else if (Listening(SocketPath())) {
    // An MPD that is not Tunorra's listens on the socket (or one whose pid file is not written yet): a second
    // would not get the socket.
    return Fail("another MPD listens on " + SocketPath());
  }
  if (TStatus spawned = Spawn(); !spawned) {
    return spawned;
  }
  ++Launches_;
  SilentSince_.reset();
  // The lock is held until the instance listens, so that a launcher waiting for the lock finds it running. The wait
  // wakes when the socket appears in the folder or the process ends.
  const auto until = std::chrono::steady_clock::now() + kListenWait;
  TUniqueFd folder(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (folder && ::inotify_add_watch(folder.Get(), Options_.Folder.c_str(), IN_CREATE | IN_ATTRIB | IN_MOVED_TO) < 0) {
    folder.Reset();
  }
  const TUniqueFd process = ProcessFd(Child_);
  while (!Listening(SocketPath()) && Child() > 0 && std::chrono::steady_clock::now() < until) {
    SleepOn({folder.Get(), process.Get()}, Left(until));
  }
  return {};
}

TStatus TMpdInstance::Spawn() {
  std::error_code ec;
  const std::filesystem::path stateFolder = std::filesystem::path(Options_.StateFile).parent_path();
  if (!stateFolder.empty()) {
    std::filesystem::create_directories(stateFolder, ec);
  }
  if (TStatus written = WriteFileAtomically(ConfigPath(), ConfigText()); !written) {
    return written;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) {
    sigaddset(&defaults, sig);
  }
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // A session of its own: a terminal closing, or Ctrl-C in it, must not end the music a script started.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string config = ConfigPath();
  std::vector<char*> argv{const_cast<char*>(Options_.Binary.c_str()), const_cast<char*>("--no-daemon"),
                          const_cast<char*>(config.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, Options_.Binary.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    return Fail(Options_.Binary + " cannot be started: " + std::strerror(rc));
  }
  Child_ = pid;
  return {};
}

pid_t TMpdInstance::TunorraInstancePid() {
  if (Child() > 0) {
    return Child_;
  }
  std::ifstream in(PidPath());
  long pid = 0;
  if (!(in >> pid) || pid <= 1) {
    return 0;
  }
  const std::vector<std::string> args = CommandLine(static_cast<pid_t>(pid));
  if (args.size() < 3 || args[1] != "--no-daemon" || args[2] != ConfigPath() ||
      std::filesystem::path(args[0]).filename().string().find("mpd") == std::string::npos) {
    return 0;
  }
  return static_cast<pid_t>(pid);
}

bool TMpdInstance::End(std::chrono::milliseconds termWait) {
  const pid_t pid = TunorraInstancePid();
  if (pid <= 0) {
    return false;
  }
  const bool own = pid == Child_;
  auto gone = [&]() {
    if (own) {
      int status = 0;
      const pid_t r = ::waitpid(pid, &status, WNOHANG);
      return r == pid || (r < 0 && errno == ECHILD);
    }
    return ProcessGone(pid);
  };
  const TUniqueFd process = ProcessFd(pid);
  auto waitFor = [&](auto limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!gone()) {
      if (std::chrono::steady_clock::now() >= until) {
        return false;
      }
      SleepOn({process.Get()}, Left(until));
    }
    return true;
  };
  ::kill(pid, SIGTERM);
  if (!waitFor(termWait)) {
    ::kill(pid, SIGKILL);
    waitFor(kKillWait);
  }
  if (own) {
    Child_ = 0;
  }
  SilentSince_.reset();
  return true;
}

}  // namespace tunorra
