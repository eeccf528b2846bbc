#include "platform/mpd/MpdInstance.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/XdgPaths.h"
#include "util/AtomicFile.h"

extern char** environ;

namespace tunorra {
namespace {

constexpr auto kTermWait = std::chrono::seconds(5);
constexpr auto kKillWait = std::chrono::seconds(2);
constexpr auto kPollStep = std::chrono::milliseconds(10);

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

// The folder holds a socket that takes commands: it must be the user's own and closed to others.
bool MakePrivateFolder(const std::string& folder) {
  const std::filesystem::path p(folder);
  std::error_code ec;
  if (p.has_parent_path()) {
    // The runtime folder above it (the fallback under /tmp among others) must be the user's too, or another user
    // could swap the folder away.
    if (!std::filesystem::exists(p.parent_path(), ec)) {
      std::filesystem::create_directories(p.parent_path(), ec);
      ::chmod(p.parent_path().c_str(), 0700);
    }
    struct stat parent {};
    if (::stat(p.parent_path().c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode) || parent.st_uid != ::geteuid() ||
        (parent.st_mode & 022) != 0) {
      return false;
    }
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return false;
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return false;
  }
  if ((st.st_mode & 077) != 0) {
    return ::chmod(folder.c_str(), 0700) == 0;
  }
  return true;
}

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

std::string CheckMpdOutput(const std::string& value, std::string& error) {
  error.clear();
  for (char c : value) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      error = std::string("the setting \"") + kMpdOutputSetting +
              "\" holds a line break or another control character; MPD chooses its audio output itself";
      return "";
    }
  }
  return value;
}

rMpdInstanceOptions DefaultMpdInstanceOptions(const std::string& outputType) {
  rMpdInstanceOptions options;
  options.Folder = RuntimeDir() + "/tunorra";
  options.StateFile = DataHome() + "/tunorra/mpd.state";
  options.OutputType = outputType;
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
  std::string unusable;
  if (!CheckMpdOutput(Options_.OutputType, unusable).empty()) {
    c << "audio_output {\n"
      << "  type " << Quoted(Options_.OutputType) << "\n"
      << "  name \"Tunorra\"\n"
      << "  mixer_type \"software\"\n"
      << "}\n";
  }
  return c.str();
}

bool TMpdInstance::Launch() {
  // One that runs but did not answer in time is not joined by a second.
  if (!Enabled_ || TunorraInstancePid() > 0) {
    return false;
  }
  if (!MakePrivateFolder(Options_.Folder)) {
    return false;
  }
  std::error_code ec;
  const std::filesystem::path stateFolder = std::filesystem::path(Options_.StateFile).parent_path();
  if (!stateFolder.empty()) {
    std::filesystem::create_directories(stateFolder, ec);
  }
  if (!WriteFileAtomically(ConfigPath(), ConfigText())) {
    return false;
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
    return false;
  }
  Child_ = pid;
  return true;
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

bool TMpdInstance::End() {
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
  auto waitFor = [&](auto limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!gone()) {
      if (std::chrono::steady_clock::now() >= until) {
        return false;
      }
      std::this_thread::sleep_for(kPollStep);
    }
    return true;
  };
  ::kill(pid, SIGTERM);
  if (!waitFor(kTermWait)) {
    ::kill(pid, SIGKILL);
    waitFor(kKillWait);
  }
  if (own) {
    Child_ = 0;
  }
  return true;
}

}  // namespace tunorra
