// Library benchmarks: scanning a 100,000-file tree against `find | wc -l` on the same warm tree, and loading and
// saving a 100,000-entry references file. Ends with a summary of the figures that matter:
//   library_bench [--benchmark_* options]
// The tree is made once under $TUNORRA_BENCH_DIR (default /tmp/tunorra-bench) and reused.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "TreeGenerator.h"
#include "library/ReferencesFile.h"
#include "library/Scanner.h"
#include "platform/PosixFileSearch.h"

namespace {

using namespace tunorra;

constexpr int kFiles = 100000;
constexpr int kFolders = 5000;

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

class TQuietStatus : public TStatusSink {
 public:
  void SetStatus(int32_t, const std::string&, int32_t) override {}
};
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
int RunMeasured(const std::string& command, long* maxRssKiB = nullptr) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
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

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::filesystem::create_directories(BenchDir());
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
  benchmark::Shutdown();
  return 0;
}
