// The web remote under attack, on loopback against the real server: how much the whole process's resident memory
// (sampled from /proc/self/status every 5 ms) grows under each attack, and whether a real request is answered while
// slow requests hold the slots. The attacker runs on its own thread with plain sockets, the server on the main one.
//   web_attack_bench [--mib M]   (M: the size of each attack's flood, default 1024)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/StatusLine.h"
#include "web/WebRemote.h"

namespace {

using namespace tunorra;

int64_t ResidentKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) {
      return std::stoll(line.substr(6));
    }
  }
  return 0;
}

// The most the resident memory grew while `attack` ran, in MiB.
template <typename F>
double PeakGrowthMib(F attack) {
  const int64_t start = ResidentKib();
  std::atomic<bool> done{false};
  std::atomic<int64_t> most{0};
  std::thread sampler([&] {
    while (!done) {
      most = std::max<int64_t>(most, ResidentKib() - start);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  attack();
  done = true;
  sampler.join();
  return double(most) / 1024.0;
}

int Connect(uint16_t port, const char* from = "127.0.0.1") {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &local.sin_addr);
  (void)::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  const timeval wait{3, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  return fd;
}

void Send(int fd, const std::string& bytes) {
  (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// Reads until `marker` is in (or the connection ends, or 3 s pass); what came.
std::string ReadUntil(int fd, const std::string& marker) {
  std::string in;
  char buffer[4096];
  while (in.find(marker) == std::string::npos) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) {
      break;
    }
    in.append(buffer, size_t(got));
  }
  return in;
}

// `pattern` repeated to 1 MiB or more, made before an attack so that the attacker's own buffers (in this same
// process) are not counted with the server's.
std::string Chunk(const std::string& pattern) {
  std::string chunk;
  while (chunk.size() < (1 << 20)) {
    chunk += pattern;
  }
  return chunk;
}

// Writes `total` bytes of `chunk` over and over until the server closes the connection; the bytes it took.
int64_t Stream(int fd, const std::string& chunk, int64_t total) {
  int64_t sent = 0;
  while (sent < total) {
    const ssize_t put = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (put <= 0) {
      break;
    }
    sent += put;
  }
  return sent;
}

std::string Host(uint16_t port) {
  return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
}

void Attack(uint16_t port, int32_t pairingCode, int64_t mib) {
  char code[8];
  std::snprintf(code, sizeof code, "%06d", int(pairingCode));
  int fd = Connect(port);
  const std::string body = std::string(R"({"code":")") + code + R"("})";
  Send(fd, "POST /api/pair HTTP/1.1\r\n" + Host(port) +
               "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  const std::string paired = ReadUntil(fd, "\"}");
  ::close(fd);
  const size_t at = paired.find("\"token\":\"");
  const std::string token = at == std::string::npos ? "" : paired.substr(at + 9, 64);
  const std::string auth = "Authorization: Bearer " + token + "\r\n";

  const std::string blanks = Chunk(std::string(4096, ' '));
  std::string ping("\x89\xfd\x01\x02\x03\x04", 6);
  ping += std::string(125, 'p');
  const std::string pings = Chunk(ping);
  const auto keptBody = [&] {
    const int c = Connect(port);
    Send(c, "GET /api/now HTTP/1.1\r\n" + Host(port) + auth + "\r\n");
    (void)ReadUntil(c, "}");
    Send(c, "POST /api/key HTTP/1.1\r\n" + Host(port) + auth +
                "Content-Type: application/json\r\nContent-Length: " + std::to_string(mib << 20) + "\r\n\r\n");
    const int64_t took = Stream(c, blanks, mib << 20);
    ::close(c);
    return took;
  };
  int64_t took = 0;
  double growth = PeakGrowthMib([&] { took = keptBody(); });
  std::printf("%-58s +%8.1f MiB (%lld MiB taken)\n", "a body of M MiB on a kept-alive connection's second request",
              growth, static_cast<long long>(took >> 20));
  growth = PeakGrowthMib([&] {
    std::vector<std::thread> six;
    for (int i = 0; i < 6; ++i) {
      six.emplace_back([&] { (void)keptBody(); });
    }
    for (auto& t : six) {
      t.join();
    }
  });
  std::printf("%-58s +%8.1f MiB\n", "six such bodies at once", growth);

  growth = PeakGrowthMib([&] {
    std::vector<std::thread> sockets;
    for (int i = 0; i < 64; ++i) {
      sockets.emplace_back([&] {
        const int c = Connect(port);
        Send(c, "GET /api/events HTTP/1.1\r\n" + Host(port) + auth +
                    "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                    "Sec-WebSocket-Version: 13\r\n\r\n");
        (void)ReadUntil(c, "\r\n\r\n");
        (void)Stream(c, pings, (mib << 20) / 64);
        ::close(c);
      });
    }
    for (auto& t : sockets) {
      t.join();
    }
  });
  std::printf("%-58s +%8.1f MiB\n", "64 paired WebSockets pinging M/64 MiB each, never reading", growth);

  std::vector<int> slow;
  for (int i = 1; i <= 150; ++i) {
    const std::string from = "127.0.7." + std::to_string(i);
    const int c = Connect(port, from.c_str());
    Send(c, "GET /api/now HTTP/1.1\r\n" + Host(port) + "X-Slow: ");
    slow.push_back(c);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto begin = std::chrono::steady_clock::now();
  const int real = Connect(port);
  Send(real, "GET /api/now HTTP/1.1\r\n" + Host(port) + auth + "\r\n");
  const bool answered = ReadUntil(real, "}").starts_with("HTTP/1.1 200");
  std::printf("%-58s %s in %.0f ms\n", "a real request among 150 slow partial ones",
              answered ? "answered" : "NOT answered",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
  ::close(real);
  for (const int c : slow) {
    ::close(c);
  }

  int tried = 0;
  for (int i = 0; i < 2000; ++i) {
    const std::string from = "127.0." + std::to_string(8 + i / 250) + "." + std::to_string(1 + i % 250);
    const int c = Connect(port, from.c_str());
    const std::string guess = R"({"code":"000000"})";
    Send(c, "POST /api/pair HTTP/1.1\r\n" + Host(port) + "Content-Type: application/json\r\nContent-Length: " +
                std::to_string(guess.size()) + "\r\n\r\n" + guess);
    const std::string answer = ReadUntil(c, "}");
    ::close(c);
    if (answer.starts_with("HTTP/1.1 401")) {
      ++tried;
    }
  }
  std::printf("%-58s %d of 2000\n", "wrong codes tried from 2000 rotating addresses", tried);
}

}  // namespace

int main(int argc, char** argv) {
  int64_t mib = 1024;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--mib") == 0) {
      mib = std::max<int64_t>(1, std::atoll(argv[i + 1]));
    }
  }
  QCoreApplication app(argc, argv);
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("web-attack-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  TShellState state;
  TStatusLine status;
  TKeyInbox keys;
  TLists list;
  rWebRemoteOptions options;
  options.Port = 0;
  options.TokenFile = (dir / "Tunorra.web-devices").string();
  options.RequestBurst = 1e6;  // the per-address budget aside: the bench measures what gets past it
  options.RequestsPerSecond = 1e6;
  TWebRemote remote(
      rWebRemoteContext{.State = state, .Status = status, .Keys = keys, .EntryList = [&] { return &list; }}, options);
  if (!remote.Start()) {
    std::fprintf(stderr, "web_attack_bench: %s\n", status.Slot(0).Text.c_str());
    return 1;
  }
  std::printf("M = %lld MiB; resident at start %lld MiB\n", static_cast<long long>(mib),
              static_cast<long long>(ResidentKib() / 1024));
  std::thread attacker([&, port = remote.Port(), code = remote.PairingCode()] {
    Attack(port, code, mib);
    QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
  });
  app.exec();
  attacker.join();
  std::filesystem::remove_all(dir);
  return 0;
}
