// Library benchmarks: scanning a 100,000-file tree against `find | wc -l` on the same warm tree, and loading and
// saving a 100,000-entry references file. Then, unless --no-million is given, the whole `tunorra-library`
// processes at a million files, each against its peer measured in the same run: scan of the generator's tree and
// of a tree of random names against `find DIR -type f | wc -l`, `list` against `cat` of the same file, and peak
// memory per entry against the file's bytes per entry. Ends with a summary of the figures that matter:
//   library_bench [--no-million] [--benchmark_* options]
// The trees are made once under $TUNORRA_BENCH_DIR (default /tmp/tunorra-bench) and reused.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "TreeGenerator.h"
#include "library/ReferencesFile.h"
#include "library/Scanner.h"
#include "platform/files/PosixFileSearch.h"
#include "support/Doubles.h"

namespace {

using tunorra::test::TQuietStatus;

using namespace tunorra;

constexpr int kFiles = 100000;
constexpr int kFolders = 5000;
constexpr int kMillion = 1000000;
constexpr int kMillionFolders = 100000;
constexpr int kRounds = 5;  // of each whole-process figure, the best is kept

std::string BenchDir() {
  const char* d = std::getenv("TUNORRA_BENCH_DIR");
  return d != nullptr && *d != '\0' ? d : "/tmp/tunorra-bench";
}
std::string TreeDir() {
  return BenchDir() + "/tree";
}
std::string RefsFile() {
  return BenchDir() + "/library.trf";
}

class TNoWindow : public TScanHandOver {
 public:
  void SetSaveAndOutputEnabled(bool) override {}
  void SetScanCaption(const std::string&) override {}
  void FillGrid() override {}
};

void ScanInto(TLists& list) {
  TPosixFileSearch search;
  TQuietStatus status;
  TNoWindow window;
  std::atomic<bool> stop{false};
  std::atomic<int32_t> idle{0};
  TScanner({list, search, status, window, stop, idle}).Execute(TreeDir());
}

// Runs a shell command; returns its exit status and, in `maxRssKiB`, the peak memory of its largest process (at
// least this process's size when it forked, since a child's peak carries over through exec).
int RunMeasured(const std::string& command, long* maxRssKiB = nullptr, double* seconds = nullptr) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  if (seconds != nullptr) {
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (maxRssKiB != nullptr) {
    *maxRssKiB = usage.ru_maxrss;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_FindBaseline(benchmark::State& state) {
  const std::string command = "find '" + TreeDir() + "' -type f | wc -l > /dev/null";
  for (auto _ : state) {
    RunMeasured(command);
  }
}

void BM_Scan(benchmark::State& state) {
  int32_t count = 0;
  for (auto _ : state) {
    TLists list;
    ScanInto(list);
    count = list.Count();
  }
  state.counters["entries"] = count;
}

// The command a user or script runs: scan into a new references file and save it.
void BM_ScanCommand(benchmark::State& state) {
  const std::string refs = BenchDir() + "/command.trf";
  const std::string command =
      std::string(TUNORRA_LIBRARY_BINARY) + " scan --refs '" + refs + "' '" + TreeDir() + "' > /dev/null";
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(refs);
    state.ResumeTiming();
    if (RunMeasured(command) != 0) {
      state.SkipWithError("tunorra-library scan failed");
    }
  }
}

void BM_LoadReferences(benchmark::State& state) {
  for (auto _ : state) {
    TLists list;
    LoadReferences(list, RefsFile());
    benchmark::DoNotOptimize(list.Count());
  }
}

void BM_SaveReferences(benchmark::State& state) {
  TLists list;
  LoadReferences(list, RefsFile());
  const std::string out = BenchDir() + "/saved.trf";
  for (auto _ : state) {
    if (!SaveReferences(list, out)) {
      state.SkipWithError("save failed");
    }
  }
  state.counters["entries"] = list.Count();
}

BENCHMARK(BM_FindBaseline)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ScanCommand)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LoadReferences)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SaveReferences)->Unit(benchmark::kMillisecond)->MinTime(2.0);

class TCollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
        Ms[r.run_name.function_name] = r.GetAdjustedRealTime();  // in the benchmark's unit, ms here
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> Ms;
};

bool MakeTree(const std::string& dir, bool random, int files, int folders) {
  if (std::filesystem::exists(dir + "/.complete")) {
    return true;
  }
  std::filesystem::remove_all(dir);
  std::printf("Generating %d %s files in %d folders under %s ...\n", files, random ? "randomly named" : "generator",
              folders, dir.c_str());
  std::fflush(stdout);
  if (!(random ? tunorra::bench::GenerateRandomTree(dir, files, folders)
               : tunorra::bench::GenerateTree(dir, files, folders))) {
    std::perror("generate");
    return false;
  }
  std::fclose(std::fopen((dir + "/.complete").c_str(), "w"));
  return true;
}

// The best wall time of kRounds runs of each command, the two taking turns so that both meet the same machine.
std::pair<double, double> BestOfPair(const std::string& ours, const std::string& peer) {
  double bestOurs = 1e9;
  double bestPeer = 1e9;
  for (int i = 0; i < kRounds; ++i) {
    double s = 0;
    if (RunMeasured(peer, nullptr, &s) == 0) {
      bestPeer = std::min(bestPeer, s);
    }
    if (RunMeasured(ours, nullptr, &s) == 0) {
      bestOurs = std::min(bestOurs, s);
    }
  }
  return {bestOurs * 1000, bestPeer * 1000};
}

std::string Quote(const std::string& s) {
  return "'" + s + "'";
}

// Entries of a references file, from its count after the 101-byte header.
long EntriesOf(const std::string& file) {
  unsigned char b[4] = {};
  FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) {
    return 0;
  }
  if (std::fseek(f, 101, SEEK_SET) != 0 || std::fread(b, 1, 4, f) != 4) {
    b[0] = b[1] = b[2] = b[3] = 0;
  }
  std::fclose(f);
  return long(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

struct rMillionFigures {
  bool Done = false;
  double ScanMs[2] = {};  // generator tree, random tree
  double FindMs[2] = {};
  long ScanRssKiB[2] = {};
  long ScanEntries[2] = {};
  long ScanFileBytes[2] = {};
  double ListMs = 0;
  double CatMs = 0;
  long ListRssKiB = 0;
  long ListEntries = 0;
  long FileBytes = 0;
};

// Peak memory first, while this process is small: a child's peak counts what it was when it forked.
rMillionFigures MeasurePeaks() {
  rMillionFigures m;
  const std::string tool = TUNORRA_LIBRARY_BINARY;
  const std::string trees[2] = {BenchDir() + "/million", BenchDir() + "/million-random"};
  for (int t = 0; t < 2; ++t) {
    if (!MakeTree(trees[t], t == 1, kMillion, kMillionFolders)) {
      return m;
    }
  }
  for (int t = 0; t < 2; ++t) {
    const std::string refs = BenchDir() + "/million-" + std::to_string(t) + ".trf";
    RunMeasured("find " + Quote(trees[t]) + " -type f | wc -l > /dev/null");  // warms the tree
    std::filesystem::remove(refs);
    RunMeasured(tool + " scan --refs " + Quote(refs) + " " + Quote(trees[t]) + " > /dev/null", &m.ScanRssKiB[t]);
    m.ScanEntries[t] = EntriesOf(refs);
    std::error_code ec;
    m.ScanFileBytes[t] = long(std::filesystem::file_size(refs, ec));
  }
  const std::string listed = BenchDir() + "/million-0.trf";
  RunMeasured(tool + " list --refs " + Quote(listed) + " > /dev/null", &m.ListRssKiB);
  m.ListEntries = EntriesOf(listed);
  m.FileBytes = long(std::filesystem::file_size(listed));
  m.Done = true;
  return m;
}

void MeasureTimes(rMillionFigures& m) {
  const std::string tool = TUNORRA_LIBRARY_BINARY;
  const std::string trees[2] = {BenchDir() + "/million", BenchDir() + "/million-random"};
  for (int t = 0; t < 2; ++t) {
    const std::string refs = BenchDir() + "/million-scan.trf";
    const std::string ours =
        "rm -f " + Quote(refs) + " && " + tool + " scan --refs " + Quote(refs) + " " + Quote(trees[t]) + " > /dev/null";
    const auto [o, p] = BestOfPair(ours, "find " + Quote(trees[t]) + " -type f | wc -l > /dev/null");
    m.ScanMs[t] = o;
    m.FindMs[t] = p;
  }
  const std::string listed = Quote(BenchDir() + "/million-0.trf");
  const auto [o, p] = BestOfPair(tool + " list --refs " + listed + " > /dev/null", "cat " + listed + " > /dev/null");
  m.ListMs = o;
  m.CatMs = p;
}

void PrintMillion(const rMillionFigures& m) {
  if (!m.Done) {
    return;
  }
  std::printf("\nWhole processes, best of %d, each beside its peer of the same run\n", kRounds);
  const char* names[2] = {"generator names", "random names   "};
  for (int t = 0; t < 2; ++t) {
    // The removal of the previous file is part of the measured command; it costs next to nothing.
    std::printf("  scan %d files, %s  %8.1f ms   find | wc -l %8.1f ms   ratio %.2f (target <= 0.6)\n", kMillion,
                names[t], m.ScanMs[t], m.FindMs[t], m.ScanMs[t] / m.FindMs[t]);
  }
  std::printf("  list of %ld entries              %8.1f ms   cat of the file %6.1f ms   ratio %.1f (target < 150 ms)\n",
              m.ListEntries, m.ListMs, m.CatMs, m.ListMs / m.CatMs);
  const double fileBytes = double(m.FileBytes) / double(std::max(1L, m.ListEntries));
  std::printf("  memory per entry, list             %6.1f B    file %.1f B per entry   ratio %.2f (target < 130 B)\n",
              m.ListRssKiB * 1024.0 / double(std::max(1L, m.ListEntries)), fileBytes,
              m.ListRssKiB * 1024.0 / double(std::max(1L, m.ListEntries)) / fileBytes);
  for (int t = 0; t < 2; ++t) {
    const double perEntry = m.ScanRssKiB[t] * 1024.0 / double(std::max(1L, m.ScanEntries[t]));
    const double filePerEntry = double(m.ScanFileBytes[t]) / double(std::max(1L, m.ScanEntries[t]));
    std::printf(
        "  memory per entry, scan peak, %s %6.1f B    file %.1f B per entry   ratio %.2f (%ld entries; target "
        "< 130 B)\n",
        names[t], perEntry, filePerEntry, perEntry / std::max(1.0, filePerEntry), m.ScanEntries[t]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool million = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-million") == 0) {
      million = false;
      std::memmove(argv + i, argv + i + 1, sizeof(char*) * size_t(argc - i));  // argv[argc] is null
      --argc;
      break;
    }
  }
  benchmark::Initialize(&argc, argv);
  std::filesystem::create_directories(BenchDir());
  rMillionFigures millionFigures = million ? MeasurePeaks() : rMillionFigures{};
  if (!std::filesystem::exists(TreeDir() + "/.complete")) {
    std::filesystem::remove_all(TreeDir());
    std::printf("Generating %d files in %d folders under %s ...\n", kFiles, kFolders, TreeDir().c_str());
    if (!tunorra::bench::GenerateTree(TreeDir(), kFiles, kFolders)) {
      std::perror("generate");
      return 1;
    }
    std::fclose(std::fopen((TreeDir() + "/.complete").c_str(), "w"));
  }
  RunMeasured("find '" + TreeDir() + "' -type f | wc -l > /dev/null");  // warms the tree

  // Peak memory first, while this process is still small: a child's peak counts what it was before exec.
  long scanRss = 0;
  long listRss = 0;
  std::filesystem::remove(BenchDir() + "/peak.trf");
  RunMeasured(std::string(TUNORRA_LIBRARY_BINARY) + " scan --refs '" + BenchDir() + "/peak.trf' '" + TreeDir() +
                  "' > /dev/null",
              &scanRss);
  RunMeasured(std::string(TUNORRA_LIBRARY_BINARY) + " list --refs '" + BenchDir() + "/peak.trf' > /dev/null", &listRss);

  {
    TLists list;
    ScanInto(list);  // warms the tree for both sides and makes the references file for load and save
    if (!SaveReferences(list, RefsFile())) {
      std::fprintf(stderr, "cannot write %s\n", RefsFile().c_str());
      return 1;
    }
    std::printf("Library of the tree: %d entries, references file %lld bytes\n", list.Count(),
                static_cast<long long>(std::filesystem::file_size(RefsFile())));
  }
  TCollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  auto& ms = reporter.Ms;
  std::printf("\nSummary (%d files in %d folders)\n", kFiles, kFolders);
  if (ms.count("BM_FindBaseline") != 0 && ms.count("BM_Scan") != 0) {
    std::printf("  find | wc -l                    %8.1f ms\n", ms["BM_FindBaseline"]);
    std::printf("  scan (core)                     %8.1f ms   ratio to find %.2f (target <= 1.5)\n", ms["BM_Scan"],
                ms["BM_Scan"] / ms["BM_FindBaseline"]);
  }
  if (ms.count("BM_FindBaseline") != 0 && ms.count("BM_ScanCommand") != 0) {
    std::printf("  tunorra-library scan + save     %8.1f ms   ratio to find %.2f\n", ms["BM_ScanCommand"],
                ms["BM_ScanCommand"] / ms["BM_FindBaseline"]);
  }
  if (ms.count("BM_LoadReferences") != 0) {
    std::printf("  load references                 %8.1f ms   (target < 200 ms)\n", ms["BM_LoadReferences"]);
  }
  if (ms.count("BM_SaveReferences") != 0) {
    std::printf("  save references                 %8.1f ms   (target < 200 ms)\n", ms["BM_SaveReferences"]);
  }
  std::printf("  peak memory, tunorra-library scan + save  %6.1f MiB\n", scanRss / 1024.0);
  std::printf("  peak memory, tunorra-library list (load)  %6.1f MiB\n", listRss / 1024.0);
  if (millionFigures.Done) {
    MeasureTimes(millionFigures);
    PrintMillion(millionFigures);
  }
  benchmark::Shutdown();
  return 0;
}
