// Web remote benchmarks with the real server, the real handset thread and a player that only notes when it is told
// something:
//   - a keypad tap over loopback: from the moment a POST /api/key {"key":"Play"} (or "Pause", by turns) is written
//     on a kept-alive connection to the player operation it causes, p50 and p99 over N taps, the taps spaced like
//     a quick thumb (the server's budget per peer raised so that the bench measures latency, not the limit);
//   - the catalogue search over a library of E entries (default 100,000): TWebCatalogue::Search alone for a few
//     queries (one that finds nothing and so reads every entry, a reference prefix, a common word, everything),
//     and the same queries as GET /api/catalogue over loopback, p50 and p99 each.
//   web_bench [--taps N] [--entries E]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "handset/ThreadControl.h"
#include "handset/WebKeySource.h"
#include "platform/files/PosixFileSearch.h"
#include "platform/serial/SerialPort.h"
#include "support/Doubles.h"
#include "web/WebRemote.h"

namespace {

using tunorra::test::TQuietStatus;
using tunorra::test::TStampingPlayer;

using namespace tunorra;
using TClock = std::chrono::steady_clock;

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, size_t(p / 100.0 * double(v.size() - 1) + 0.5));
  return v[i];
}

void Report(const char* what, const std::vector<double>& ms, int missed = 0) {
  if (ms.empty()) {
    std::printf("%-44s nothing measured\n", what);
    return;
  }
  std::printf("%-44s %4zu runs (%d missed): p50 %7.2f ms, p99 %7.2f ms, max %7.2f ms\n", what, ms.size(), missed,
              Percentile(ms, 50), Percentile(ms, 99), *std::max_element(ms.begin(), ms.end()));
}

// A blocking HTTP/1.1 client on one kept-alive connection: writes a request, reads one whole answer.
class TClient {
 public:
  explicit TClient(uint16_t port) {
    Fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(Fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      std::perror("connect");
      std::exit(1);
    }
    const int one = 1;
    ::setsockopt(Fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~TClient() { ::close(Fd_); }
  TClock::time_point Send(const std::string& request) {
    const TClock::time_point at = TClock::now();
    if (::write(Fd_, request.data(), request.size()) != ssize_t(request.size())) {
      std::perror("write");
      std::exit(1);
    }
    return at;
  }
  // The status of the next answer; its body is read and dropped.
  int Read() {
    for (;;) {
      const size_t end = Buffer_.find("\r\n\r\n");
      if (end != std::string::npos) {
        const size_t length = Buffer_.find("Content-Length: ");
        const size_t bodyBytes = length < end ? std::strtoul(Buffer_.c_str() + length + 16, nullptr, 10) : 0;
        if (Buffer_.size() >= end + 4 + bodyBytes) {
          const int status = std::atoi(Buffer_.c_str() + 9);
          Buffer_.erase(0, end + 4 + bodyBytes);
          return status;
        }
      }
      char chunk[65536];
      const ssize_t got = ::read(Fd_, chunk, sizeof chunk);
      if (got <= 0) {
        std::fprintf(stderr, "web_bench: the server closed the connection\n");
        std::exit(1);
      }
      Buffer_.append(chunk, size_t(got));
    }
  }

 private:
  int Fd_ = -1;
  std::string Buffer_;
};

}  // namespace

int main(int argc, char** argv) {
  int taps = 200;
  int entries = 100000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--taps") == 0) {
      taps = std::max(1, std::atoi(argv[i + 1]));
    } else if (std::strcmp(argv[i], "--entries") == 0) {
      entries = std::max(1, std::atoi(argv[i + 1]));
    }
  }
  QCoreApplication app(argc, argv);
  char folderTemplate[] = "/tmp/tunorra-web-bench-XXXXXX";
  const std::string folder = ::mkdtemp(folderTemplate);

  // A library of `entries` tracks, 100 to an album's folder, with names of a real collection's shape.
  TLists list;
  {
    std::vector<std::string> names;
    std::vector<std::string> paths;
    names.reserve(size_t(entries));
    for (int i = 0; i < entries; ++i) {
      char name[128];
      std::snprintf(name, sizeof name, "Artist %04d - Record %03d - %02d - Song Title Number %d.mp3", i / 1000,
                    i / 100 % 1000, i % 100, i);
      names.emplace_back(name);
      paths.push_back("/music/" + std::to_string(i / 100) + "/");
    }
    std::vector<TLists::rNewEntry> batch;
    for (int i = 0; i < entries; ++i) {
      batch.push_back({names[size_t(i)], paths[size_t(i)], ekTrack});
    }
    list.AddEntries(batch);
    int32_t reference = 10001;
    if (list.GotoFirst()) {
      do {
        list.SetCurrentReference(reference++);
      } while (list.GotoNext());
    }
  }

  // The catalogue search alone.
  const char* queries[] = {"no such name anywhere", "1234", "song title", "record 042 - 07", ""};
  {
    TWebCatalogue catalogue;
    const TClock::time_point t0 = TClock::now();
    catalogue.Build(list);
    std::printf("catalogue copy of %d entries: %.1f ms (once per change of the library)\n", entries,
                std::chrono::duration<double, std::milli>(TClock::now() - t0).count());
    for (const char* q : queries) {
      std::vector<double> ms;
      size_t found = 0;
      for (int i = 0; i < 50; ++i) {
        bool truncated = false;
        const TClock::time_point s = TClock::now();
        found = catalogue.Search(q, kMostCatalogueRows, truncated).size();
        ms.push_back(std::chrono::duration<double, std::milli>(TClock::now() - s).count());
      }
      const std::string what = "search \"" + std::string(q) + "\" (" + std::to_string(found) + " rows)";
      Report(what.c_str(), ms);
    }
  }

  // The server, the handset thread with the web's key source, and a paired device.
  TShellState state;
  state.RunSettings = 0x0FFFF7FF;
  state.ComPort = 1;
  TQuietStatus status;
  TNoVolume mixer;
  TSerialPort port([&](int32_t) { return folder + "/no-such-port"; });
  TStampingPlayer player;
  TNoLauncher launcher;
  TKeyInbox webKeys;
  TWebKeySource webSource(webKeys);
  const std::string tokenFile = folder + "/Tunorra.web-devices";
  const std::string token(64, 'b');
  if (const TStatus added = TTokenStore(tokenFile).Add(
          QCryptographicHash::hash(QByteArray::fromStdString(token), QCryptographicHash::Sha256).toHex().toStdString());
      !added) {
    std::fprintf(stderr, "web_bench: cannot pair the bench's device: %s\n", added.Error().c_str());
    return 1;
  }
  rWebRemoteOptions options;
  options.Port = 0;
  options.TokenFile = tokenFile;
  options.RequestBurst = 1e6;
  options.RequestsPerSecond = 1e6;
  TWebRemote remote(
      rWebRemoteContext{.State = state, .Status = status, .Keys = webKeys, .EntryList = [&list] { return &list; }},
      options);
  if (!remote.Start()) {
    std::fprintf(stderr, "web_bench: the server did not start\n");
    return 1;
  }
  TPosixFileSearch files(0);
  TThreadControl thread(rHandsetContext{.State = state,
                                        .EntryList = list,
                                        .Status = status,
                                        .Mixer = mixer,
                                        .Line = port,
                                        .Player = player,
                                        .Launcher = launcher,
                                        .Clock = SteadyClock(),
                                        .PlayClock = SteadyClock(),
                                        .BringToFront = {},
                                        .PlayReference = [](int32_t) {},
                                        .Files = files,
                                        .Sources = {&webSource},
                                        .PortHint = {}});
  thread.Start();

  const uint16_t webPort = remote.Port();
  std::thread client([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the handset thread's first cycles
    TClient http(webPort);
    auto post = [&](const std::string& body) {
      return "POST /api/key HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(webPort) + "\r\nAuthorization: Bearer " +
             token + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
             "\r\n\r\n" + body;
    };
    std::mt19937 random(20241224);
    std::uniform_int_distribution<int> jitterUs(0, 25000);
    std::vector<double> ms;
    int missed = 0;
    size_t acted = 0;
    for (int i = 0; i < taps; ++i) {
      const TClock::time_point written = http.Send(post(i % 2 == 0 ? R"({"key":"Play"})" : R"({"key":"Pause"})"));
      if (http.Read() != 202) {
        ++missed;
        continue;
      }
      TClock::time_point at;
      if (!player.WaitFor(acted + 1, at)) {
        ++missed;
        continue;
      }
      ++acted;
      ms.push_back(std::chrono::duration<double, std::milli>(at - written).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(120) + std::chrono::microseconds(jitterUs(random)));
    }
    Report("keypad tap to the player, over loopback", ms, missed);

    for (const char* q : queries) {
      std::vector<double> round;
      for (int i = 0; i < 30; ++i) {
        const std::string query = QUrl::toPercentEncoding(QString::fromUtf8(q)).toStdString();
        const TClock::time_point s =
            http.Send("GET /api/catalogue?q=" + query + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(webPort) +
                      "\r\nAuthorization: Bearer " + token + "\r\n\r\n");
        if (http.Read() != 200) {
          std::fprintf(stderr, "web_bench: the catalogue did not answer\n");
          std::exit(1);
        }
        round.push_back(std::chrono::duration<double, std::milli>(TClock::now() - s).count());
      }
      const std::string what = "GET /api/catalogue?q=" + std::string(q);
      Report(what.c_str(), round);
    }
    QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
  });
  QCoreApplication::exec();
  client.join();
  thread.Terminate();
  thread.WaitFor();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
