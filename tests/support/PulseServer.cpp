#include "support/PulseServer.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "support/Process.h"
#include "support/TempDir.h"

namespace tunorra::test {

TPulseServer::TPulseServer(std::string folder) : Folder_(std::move(folder)) {
  Start();
}

TPulseServer::~TPulseServer() {
  Stop();
}

bool TPulseServer::Start() {
  if (Pid_ > 0) {
    return true;
  }
  WriteFile(Folder_ + "/run/.keep", "");
  // Nothing of the user's session may leak in: no session bus, no display, no configuration but the folder's.
  const std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + Folder_,
                                        "XDG_RUNTIME_DIR=" + Folder_ + "/run",
                                        "XDG_CONFIG_HOME=" + Folder_ + "/.config", "LANG=C"};
  Pid_ = SpawnProcess(
      {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--realtime=no",
       "--high-priority=no", "--log-target=stderr", "-L", "module-null-sink", "-L", "module-native-protocol-unix"},
      env, Folder_ + "/pulseaudio.log");
  if (Pid_ <= 0) {
    ADD_FAILURE() << "cannot start pulseaudio";
    return false;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    if (ProcessEnded(Pid_)) {
      Pid_ = -1;
      ADD_FAILURE() << "pulseaudio ended at start:\n" << Log();
      return false;
    }
    if (DefaultSinkIndex() >= 0) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "pulseaudio did not answer within 10 s:\n" << Log();
  Stop();
  return false;
}

void TPulseServer::Stop() {
  if (Pid_ > 0) {
    StopProcess(Pid_);
    Pid_ = -1;
  }
}

void TPulseServer::Freeze() {
  ::kill(Pid_, SIGSTOP);
}
void TPulseServer::Thaw() {
  ::kill(Pid_, SIGCONT);
}

std::string TPulseServer::Log() const {
  return ReadFile(Folder_ + "/pulseaudio.log");
}

std::string TPulseServer::Pactl(const std::vector<std::string>& args, bool* ok) const {
  std::vector<std::string> argv = {"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  const rRunResult r = RunProcess(argv,
                                  {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + Folder_,
                                   "XDG_RUNTIME_DIR=" + Folder_ + "/run", "PULSE_SERVER=" + Server(), "LANG=C"},
                                  10000);
  if (ok != nullptr) {
    *ok = r.Status == 0;
  }
  return r.Status == 0 ? r.Out : std::string();
}

int64_t TPulseServer::DefaultSinkIndex() const {
  bool ok = false;
  std::string name = Pactl({"get-default-sink"}, &ok);
  while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) {
    name.pop_back();
  }
  if (!ok || name.empty()) {
    return -1;
  }
  std::istringstream sinks(Pactl({"list", "short", "sinks"}));
  std::string line;
  while (std::getline(sinks, line)) {
    std::istringstream fields(line);
    int64_t index = -1;
    std::string sinkName;
    if (fields >> index >> sinkName && sinkName == name) {
      return index;
    }
  }
  return -1;
}

std::vector<uint32_t> TPulseServer::SinkVolume() const {
  // "Volume: front-left: 65536 / 100% / 0.00 dB,   front-right: 32768 /  50% / -18.06 dB"
  const std::string out = Pactl({"get-sink-volume", "@DEFAULT_SINK@"});
  std::vector<uint32_t> values;
  // Each channel is "name: <raw> / <percent>% / <dB> dB": the number after ": " that a " /" follows.
  for (size_t at = out.find(": "); at != std::string::npos; at = out.find(": ", at + 2)) {
    const size_t digits = at + 2;
    size_t end = digits;
    while (end < out.size() && out[end] >= '0' && out[end] <= '9') {
      ++end;
    }
    if (end > digits && out.compare(end, 2, " /") == 0) {
      values.push_back(static_cast<uint32_t>(std::stoul(out.substr(digits, end - digits))));
    }
  }
  return values;
}

bool TPulseServer::SetSinkVolume(const std::vector<uint32_t>& channels) const {
  std::vector<std::string> args = {"set-sink-volume", "@DEFAULT_SINK@"};
  for (uint32_t v : channels) {
    args.push_back(std::to_string(v));
  }
  bool ok = false;
  Pactl(args, &ok);
  return ok;
}

}  // namespace tunorra::test
