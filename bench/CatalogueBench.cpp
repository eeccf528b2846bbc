// The printed catalogue of a 100,000-entry library, as a user makes it: `tunorra-library catalogue` in both styles,
// timed from start to end with its peak memory (targets: under 10 s and 300 MB).
//   catalogue_bench [RUNS]
// The library is made under $TUNORRA_BENCH_DIR (default /tmp/tunorra-bench): albums of twelve tracks by artists
// with Latin, Cyrillic and Greek names, a playlist per artist, and now and then a name far too long for one line.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchLibrary.h"
#include "library/Lists.h"
#include "library/ReferencesFile.h"

namespace {

using namespace tunorra;
using bench::NumberAsAFirstScan;

constexpr int kEntries = 100000;

std::string BenchDir() {
  const char* d = std::getenv("TUNORRA_BENCH_DIR");
  return d != nullptr && *d != '\0' ? d : "/tmp/tunorra-bench";
}

std::string Artist(int a) {
  static const char* const kStems[] = {"Artist", "Группа", "Συγκρότημα", "Künstlerin"};
  char number[16];
  std::snprintf(number, sizeof number, " %04d", a);
  return std::string(kStems[a % 4]) + number;
}

bool MakeLibrary(const std::string& path) {
  TLists list;
  int artist = 0;
  while (list.Count() < kEntries) {
    const std::string name = Artist(artist);
    const std::string folder = "/music/" + name + "/";
    for (int album = 0; album < 3 && list.Count() < kEntries; ++album) {
      const std::string albumName = name + " - Album " + std::to_string(album) + " - ";
      list.AddEntry(albumName, folder, ekAlbum);
      for (int track = 1; track <= 12 && list.Count() < kEntries; ++track) {
        char number[8];
        std::snprintf(number, sizeof number, "%02d", track);
        std::string title = albumName + number + " - Title " + number;
        if ((artist * 12 + track) % 97 == 0) {
          title += " (Extended Live Version Recorded At The Royal Albert Hall With Full Orchestra And Choir)";
        }
        list.AddEntry(title + ".mp3", folder, ekTrack);
      }
    }
    if (list.Count() < kEntries) {
      list.AddEntry(name + " Favourites.m3u", folder, ekPlaylist);
    }
    ++artist;
  }
  NumberAsAFirstScan(list);
  return SaveReferences(list, path).ok();
}

struct rRun {
  int Status = -1;
  double Seconds = 0;
  long MaxRssKiB = 0;
};

rRun Run(const std::vector<std::string>& argv) {
  rRun run;
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) {
      args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.MaxRssKiB = usage.ru_maxrss;
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::filesystem::create_directories(BenchDir());
  const std::string refs = BenchDir() + "/catalogue.trf";
  if (!MakeLibrary(refs)) {
    std::fprintf(stderr, "cannot write %s\n", refs.c_str());
    return 1;
  }
  std::printf("Library: %d entries in %s\n", kEntries, refs.c_str());
  struct rCase {
    const char* Label;
    std::vector<std::string> Options;
  };
  const rCase cases[] = {
      {"book, A4", {"--style", "book", "--paper", "a4"}},
      {"strips, letter", {"--style", "strips", "--paper", "letter"}},
  };
  bool ok = true;
  for (const rCase& c : cases) {
    const std::string out = BenchDir() + "/catalogue.pdf";
    std::vector<std::string> command = {TUNORRA_LIBRARY_BINARY, "catalogue", "--refs", refs, "--out", out};
    command.insert(command.end(), c.Options.begin(), c.Options.end());
    std::vector<double> seconds;
    long rss = 0;
    for (int i = 0; i < runs; ++i) {
      std::fflush(stdout);  // the command's progress lines come between these
      const rRun r = Run(command);
      if (r.Status != 0) {
        std::fprintf(stderr, "%s: tunorra-library catalogue failed (%d)\n", c.Label, r.Status);
        return 1;
      }
      seconds.push_back(r.Seconds);
      rss = std::max(rss, r.MaxRssKiB);
    }
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds[seconds.size() / 2];
    const double mib = static_cast<double>(rss) / 1024.0;
    const bool fast = median < 10.0 && mib < 300.0;
    ok = ok && fast;
    std::printf("  catalogue %-15s median %6.2f s (best %.2f s of %d)   peak memory %6.1f MiB   %s   PDF %.1f MiB\n",
                c.Label, median, seconds.front(), runs, mib, fast ? "within 10 s / 300 MB" : "OVER 10 s / 300 MB",
                static_cast<double>(std::filesystem::file_size(out)) / (1024.0 * 1024.0));
  }
  return ok ? 0 : 2;
}
