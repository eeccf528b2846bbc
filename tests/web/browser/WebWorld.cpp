// The world the browser test drives, built from the fixtures the other end-to-end tests use: a temporary home, a
// small music folder scanned by the real `tunorra-library`, a private MPD and PulseAudio, a pseudo-terminal as the
// receiver's port (so that nothing opens the machine's own serial ports), and the real `tunorra --headless` with
// the web remote on a free loopback port.
//
//   web_browser_world TUNORRA TUNORRA_LIBRARY
//
// Prints one line `WORLD {json}` once the remote listens (its address, the log holding the pairing code, the MPD
// socket, the music folder and every entry's reference), then reads commands from its standard input (`forget`:
// runs `tunorra-library web-forget` and prints `FORGOT status`; `pair`: runs `tunorra-library web-pair` and prints
// `PAIRING status`) until that closes, ends the
// jukebox with SIGTERM (unless it has ended by itself, as a held Power key ends it), prints `EXIT status how`
// ("term" or "itself") and removes everything. Exit status 0 when all of that went right.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "covers/TestPictures.h"
#include "library/Lists.h"
#include "library/ReferencesFile.h"
#include "platform/tags/Id3v2Writer.h"
#include "support/MpdServer.h"
#include "support/Process.h"
#include "support/PtyPair.h"
#include "support/PulseServer.h"
#include "support/TempDir.h"

namespace tunorra::test {
namespace {

const std::string kStoreHead = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Zarvik Technology Ltd\\Tunorra]\n";

std::string Hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

bool Fail(const std::string& message) {
  std::cerr << "web_browser_world: " << message << "\n";
  return false;
}

class TWorld {
 public:
  TWorld(std::string tunorra, std::string library)
      : Tunorra_(std::move(tunorra)), Library_(std::move(library)), Pulse_(Dir_ / "pulse"), Mpd_(Dir_ / "mpd") {
    ::setenv("HOME", (Dir_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (Dir_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (Dir_ / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (Dir_ / "run").c_str(), 1);
    WriteFile(Dir_ / "home/Desktop/.keep", "");
    WriteFile(Dir_ / "run/.keep", "");
    std::filesystem::permissions(Dir_ / "run", std::filesystem::perms::owner_all);
  }
  ~TWorld() {
    if (Pid_ > 0 && !ProcessEnded(Pid_)) {
      StopProcess(Pid_, 100);
    }
  }

  std::string Music() const { return Dir_ / "music"; }
  std::string LogFile() const { return Dir_ / "headless.log"; }

  // No display of any kind, and no system bus: nothing here may reach the machine's own logind.
  std::vector<std::string> Environment() const {
    return EnvironmentWith({{"MPD_HOST", Mpd_.Socket()},
                            {"MPD_PORT", std::nullopt},
                            {"PULSE_SERVER", Pulse_.Server()},
                            {"DISPLAY", std::nullopt},
                            {"WAYLAND_DISPLAY", std::nullopt},
                            {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tunorra-test-bus"}});
  }

  // Six tracks of one record make an album; loose tracks and a playlist beside them.
  bool MakeLibrary() {
    MakeMp3(Music() + "/Ashes.mp3", 60);
    // Ashes holds a picture of its own (red); every other entry of the folder has its folder.jpg (blue).
    TId3v2Writer tag;
    tag.Text("TIT2", "Ashes").Picture("image/jpeg", Jpeg(700, 700, Qt::red));
    WriteFile(Music() + "/Ashes.mp3", tag.Bytes() + ReadFile(Music() + "/Ashes.mp3"));
    WriteFile(Music() + "/folder.jpg", Jpeg(500, 500, Qt::blue));
    MakeMp3(Music() + "/Breeze.mp3", 3);
    const char* songs[] = {"Departure", "Open Water", "Lighthouse", "Fog Horn", "Night Deck", "Arrival"};
    for (int i = 0; i < 6; ++i) {
      MakeMp3(Music() + "/Harbour Lights - Night Ferry - 0" + std::to_string(i + 1) + " - " + songs[i] + ".mp3", 1);
    }
    WriteFile(Music() + "/Party.m3u", "Ashes.mp3\nBreeze.mp3\n");
    // A file name is outside input: the page must show it as text.
    MakeMp3(Music() + "/<img src=x onerror=alert(1)> & Co.mp3", 1);
    const rRunResult r = RunProcess({Library_, "scan", Music()}, Environment());
    if (r.Status != 0) {
      return Fail("tunorra-library scan failed: " + r.Out + r.Err);
    }
    return true;
  }

  // Starts the jukebox until its remote listens on a port of its own.
  bool Launch() {
    constexpr int kAttempts = 5;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
      Port_ = FreePort();
      WriteFile(Dir_ / "config/tunorra/Tunorra.reg",
                kStoreHead + "\"COM1 Device\"=\"" + Pty_.SlavePath() +
                    "\"\n\"COM Port Number\"=dword:00000001\n\"Web Remote\"=dword:00000001\n\"Web "
                    "Address\"=\"127.0.0.1\"\n\"Web Port\"=dword:" +
                    Hex(Port_) + "\n\"Master Volume\"=dword:0000002a\n\"Run Settings\"=dword:0ffff7fe\n");
      std::filesystem::remove(LogFile());
      Pid_ = SpawnProcess({Tunorra_, "--headless"}, Environment(), LogFile());
      if (Pid_ <= 0) {
        return Fail("cannot start " + Tunorra_);
      }
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (std::chrono::steady_clock::now() < deadline) {
        const std::string log = ReadFile(LogFile());
        if (log.find("Web Remote Pairing Code ") != std::string::npos) {
          return true;
        }
        if (log.find("Web Remote Not Started") != std::string::npos || ProcessEnded(Pid_)) {
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      std::cerr << "web_browser_world: attempt " << attempt << " on port " << Port_ << " failed:\n"
                << ReadFile(LogFile());
      if (!ProcessEnded(Pid_)) {
        StopProcess(Pid_, 2000);
      }
      Pid_ = -1;
    }
    return Fail("the web remote never listened");
  }

  std::string Describe() const {
    std::ostringstream out;
    out << "{\"url\":" << JsonString("http://127.0.0.1:" + std::to_string(Port_) + "/")
        << ",\"log\":" << JsonString(LogFile()) << ",\"mpdSocket\":" << JsonString(Mpd_.Socket())
        << ",\"music\":" << JsonString(Music()) << ",\"entries\":[";
    TLists list;
    LoadReferences(list, Dir_ / "data/tunorra/Tunorra.trf");
    bool first = true;
    for (bool more = list.GotoFirst(); more; more = list.GotoNext()) {
      const Block* e = list.GetCurrent();
      out << (first ? "" : ",") << "{\"reference\":" << e->Reference << ",\"file\":" << JsonString(e->Name)
          << ",\"kind\":" << static_cast<int>(e->Kind) << "}";
      first = false;
    }
    out << "]}";
    return out.str();
  }

  // `tunorra-library web-forget` (or `web-pair`), as the user would run it beside the jukebox; its exit status.
  int Forget() const { return Tool("web-forget"); }
  int OpenPairing() const { return Tool("web-pair"); }
  int Tool(const char* command) const {
    const rRunResult r = RunProcess({Library_, command}, Environment());
    std::cerr << r.Out << r.Err;
    return r.Status;
  }

  // SIGTERM, as a user's `kill` or systemd would, unless it has ended by itself; the jukebox's exit status, or -1
  // when it had to be killed.
  int Stop(bool& byItself) {
    int status = 0;
    byItself = ::waitpid(Pid_, &status, WNOHANG) == Pid_;
    if (!byItself) {
      status = StopProcess(Pid_, 10000);
    }
    Pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  std::string Tunorra_;
  std::string Library_;
  TTempDir Dir_;
  TPtyPair Pty_;
  TPulseServer Pulse_;
  TMpdServer Mpd_;
  unsigned Port_ = 0;
  pid_t Pid_ = -1;
};

}  // namespace
}  // namespace tunorra::test

int main(int argc, char** argv) {
  using namespace tunorra::test;
  if (argc != 3) {
    std::cerr << "usage: web_browser_world TUNORRA TUNORRA_LIBRARY\n";
    return 2;
  }
  int result = 1;
  {
    TWorld world(argv[1], argv[2]);
    if (world.MakeLibrary() && world.Launch()) {
      std::cout << "WORLD " << world.Describe() << std::endl;
      std::string line;
      while (std::getline(std::cin, line)) {
        if (line == "forget") {
          std::cout << "FORGOT " << world.Forget() << std::endl;
        } else if (line == "pair") {
          std::cout << "PAIRING " << world.OpenPairing() << std::endl;
        }
      }
      bool byItself = false;
      const int status = world.Stop(byItself);
      std::cout << "EXIT " << status << (byItself ? " itself" : " term") << std::endl;
      std::cerr << "web_browser_world: the jukebox's standard error:\n" << ReadFile(world.LogFile());
      result = status == 0 ? 0 : 1;
    }
  }
  // A fixture that failed (a server that never answered, sox missing) says so through GoogleTest's record.
  if (::testing::UnitTest::GetInstance()->Failed()) {
    result = 1;
  }
  return result;
}
