#include "support/MpdServer.h"

#include <gtest/gtest.h>
#include <mpd/client.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/Process.h"
#include "support/TempDir.h"

namespace tunorra::test {
namespace {

struct TConnectionFree {
  void operator()(mpd_connection* c) const { mpd_connection_free(c); }
};
using TConnection = std::unique_ptr<mpd_connection, TConnectionFree>;

TConnection Connect(const std::string& socket, unsigned timeoutMs) {
  TConnection c(mpd_connection_new(socket.c_str(), 0, timeoutMs));
  if (c && mpd_connection_get_error(c.get()) != MPD_ERROR_SUCCESS) {
    c.reset();
  }
  return c;
}

// `output` false leaves the audio output to the extra configuration.
std::string FixtureConfig(const std::string& folder, const std::string& socket, bool output = true) {
  const std::string head = "bind_to_address \"" + socket + "\"\n" + "log_file \"" + folder + "/mpd-fixture.log\"\n" +
                           "zeroconf_enabled \"no\"\n";
  if (!output) {
    return head;
  }
  return head +
         "audio_output {\n"
         "  type \"null\"\n"
         "  name \"null\"\n"
         "  mixer_type \"software\"\n"
         "}\n";
}

}  // namespace

TMpdServer::TMpdServer(std::string folder, std::string socket, std::string extraConfig)
    : Folder_(std::move(folder)), Socket_(socket.empty() ? Folder_ + "/mpd.socket" : std::move(socket)) {
  Config_ = Folder_ + "/mpd-fixture.conf";
  WriteFile(Config_,
            FixtureConfig(Folder_, Socket_, extraConfig.find("audio_output") == std::string::npos) + extraConfig);
  Start();
}

TMpdServer::TMpdServer(std::string folder, const rMpdNetworkOptions& network)
    : Folder_(std::move(folder)), Socket_(Folder_ + "/mpd.socket") {
  Config_ = Folder_ + "/mpd-fixture.conf";
  constexpr int kAttempts = 5;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    Port_ = FreePort();
    ::unlink((Folder_ + "/mpd-fixture.log").c_str());
    WriteFile(Config_, FixtureConfig(Folder_, Socket_) + "bind_to_address \"127.0.0.1\"\nport \"" +
                           std::to_string(Port_) + "\"\nmusic_directory \"" + network.MusicFolder + "\"\ndb_file \"" +
                           Folder_ + "/mpd-fixture.db\"\n" + network.ExtraConfig);
    if (!Launch(attempt == kAttempts)) {
      continue;
    }
    // MPD goes on with its other listeners when one cannot be bound: a port taken meanwhile means another try.
    if (Log().find("bind to '127.0.0.1:") == std::string::npos) {
      if (UpdateDatabase()) {
        return;
      }
      ADD_FAILURE() << "mpd did not read its music folder:\n" << Log();
      return;
    }
    Stop();
  }
  ADD_FAILURE() << "no free port for mpd";
}

TMpdServer::~TMpdServer() {
  Stop();
}

bool TMpdServer::Start() {
  return Launch(true);
}

bool TMpdServer::Launch(bool report) {
  if (Pid_ > 0) {
    return true;
  }
  Pid_ = SpawnProcess({"mpd", "--no-daemon", Config_}, EnvironmentWith({}), Folder_ + "/mpd-fixture.out");
  if (Pid_ <= 0) {
    ADD_FAILURE() << "cannot start mpd";
    return false;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    if (ProcessEnded(Pid_)) {
      Pid_ = -1;
      if (report) {
        ADD_FAILURE() << "mpd ended at start:\n" << ReadFile(Folder_ + "/mpd-fixture.out") << Log();
      }
      return false;
    }
    if (Connect(Socket_, 500)) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "mpd did not answer within 10 s:\n" << Log();
  Stop();
  return false;
}

void TMpdServer::Stop() {
  if (Pid_ > 0) {
    StopProcess(Pid_);
    Pid_ = -1;
  }
}

namespace {

// The state letter of a process ('T' once stopped), from /proc; 0 when it cannot be read.
char ProcessState(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '\0';
}

// A signal that stops or continues a process takes effect after kill() returns: a test that goes on at once may
// still be answered by a server it believes frozen. Waits (bounded) until the process is in the state asked for.
void WaitForStopped(pid_t pid, bool stopped) {
  for (int i = 0; i < 400; ++i) {
    const char state = ProcessState(pid);
    if (state == '\0' || (state == 'T') == stopped) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

void TMpdServer::Freeze() {
  ::kill(Pid_, SIGSTOP);
  WaitForStopped(Pid_, true);
}
void TMpdServer::Thaw() {
  ::kill(Pid_, SIGCONT);
  WaitForStopped(Pid_, false);
}

std::string TMpdServer::Log() const {
  return ReadFile(Folder_ + "/mpd-fixture.log");
}

rMpdState QueryMpd(const std::string& socket) {
  rMpdState s;
  TConnection c = Connect(socket, 2000);
  if (!c) {
    return s;
  }
  mpd_status* status = mpd_run_status(c.get());
  if (status == nullptr) {
    return s;
  }
  s.Answered = true;
  s.State = mpd_status_get_state(status);
  s.QueueLength = mpd_status_get_queue_length(status);
  s.ElapsedMs = mpd_status_get_elapsed_ms(status);
  s.Volume = mpd_status_get_volume(status);
  s.Repeat = mpd_status_get_repeat(status);
  s.Random = mpd_status_get_random(status);
  s.SongPos = mpd_status_get_song_pos(status);
  mpd_status_free(status);
  if (mpd_send_list_queue_meta(c.get())) {
    while (mpd_song* song = mpd_recv_song(c.get())) {
      s.Queue.push_back(mpd_song_get_uri(song));
      mpd_song_free(song);
    }
    mpd_response_finish(c.get());
  }
  return s;
}

bool MpdCommand(const std::string& socket, const std::vector<std::string>& command) {
  TConnection c = Connect(socket, 2000);
  if (!c || command.empty()) {
    return false;
  }
  bool ok = false;
  switch (command.size()) {
    case 1:
      ok = mpd_send_command(c.get(), command[0].c_str(), nullptr);
      break;
    case 2:
      ok = mpd_send_command(c.get(), command[0].c_str(), command[1].c_str(), nullptr);
      break;
    case 3:
      ok = mpd_send_command(c.get(), command[0].c_str(), command[1].c_str(), command[2].c_str(), nullptr);
      break;
    default:
      return false;
  }
  return ok && mpd_response_finish(c.get());
}

bool WaitForMpdElapsed(const std::string& socket, unsigned atLeastMs, int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < until) {
    const rMpdState s = QueryMpd(socket);
    if (s.Answered && s.State == MPD_STATE_PLAY && s.ElapsedMs >= atLeastMs) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool TMpdServer::UpdateDatabase() const {
  TConnection c = Connect(Socket_, 2000);
  if (!c || mpd_run_update(c.get(), nullptr) == 0) {
    return false;
  }
  // Updates run one after another: none left means this one (and one begun at start) is done.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    mpd_status* status = mpd_run_status(c.get());
    if (status == nullptr) {
      return false;
    }
    const unsigned job = mpd_status_get_update_id(status);
    mpd_status_free(status);
    if (job == 0) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool TMpdServer::Command(const std::vector<std::string>& command) const {
  const bool ok = MpdCommand(Socket_, command);
  if (!ok) {
    ADD_FAILURE() << "mpd refused " << (command.empty() ? std::string() : command[0]);
  }
  return ok;
}

}  // namespace tunorra::test
