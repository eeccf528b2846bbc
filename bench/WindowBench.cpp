// Window benchmarks: filling the grid from a library of 1,110,000 entries (or $TUNORRA_BENCH_ENTRIES) and painting
// it for the first time, and the whole start-up (settings, references file, grid, first paint) with such a library
// beside the same start-up with an empty library (a large library is read behind the shown window: the start-up
// until the library is in the grid is timed too). Whole processes under Xvfb: bench/window-start.sh. Runs offscreen in
// a temporary home of its own, so it touches no settings of the user's:
//   window_bench [--benchmark_* options]
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "app/Grid.h"
#include "app/MainWindow.h"
#include "library/ReferencesFile.h"

namespace {

using namespace tunorra;

int g_Entries = 1110000;

std::string g_Home;

std::string ReferencesPath() {
  return g_Home + "/data/tunorra/Tunorra.trf";
}

// Names as a music library has them: albums of a dozen tracks, a playlist now and then.
void FillLibrary(TLists& list) {
  for (int i = 0; list.Count() < g_Entries; ++i) {
    const int album = i / 12;
    char name[128];
    std::snprintf(name, sizeof name, "Artist %04d - Record %d - %02d - A Song Called Number %d.mp3", album / 4,
                  album % 4, i % 12 + 1, i);
    char path[96];
    std::snprintf(path, sizeof path, "/home/someone/Music/Artist %04d/Record %d/", album / 4, album % 4);
    list.AddEntry(name, path, (i % 50 == 49) ? ekPlaylist : ekTrack)->Reference = 10001 + i;
  }
}

// The window's library as the start-up read it (behind the window, from the file main saved), else filled here.
void FillWindow(TZarvikTunorra& window) {
  window.FinishLoading();
  std::lock_guard lock(window.EntryList()->Mutex());
  if (window.EntryList()->Count() == 0) {
    FillLibrary(*window.EntryList());
  }
}

void BM_FillGridAndFirstPaint(benchmark::State& state) {
  TZarvikTunorra window;
  FillWindow(window);
  window.show();
  QApplication::processEvents();
  for (auto _ : state) {
    window.FillGrid();
    QPixmap painted = window.grab();  // the first paint of the refilled grid, the whole window with it
    benchmark::DoNotOptimize(painted);
  }
  state.counters["rows"] = window.SelectList().Model().rowCount();
}

void BM_FillGridOnly(benchmark::State& state) {
  TZarvikTunorra window;
  FillWindow(window);
  window.show();
  QApplication::processEvents();
  for (auto _ : state) {
    window.FillGrid();
  }
}

// The peer: the same start-up and first paint without a references file.
void BM_StartUpEmpty(benchmark::State& state) {
  const std::string refs = ReferencesPath();
  const std::string aside = refs + ".aside";
  std::filesystem::rename(refs, aside);
  for (auto _ : state) {
    TZarvikTunorra window;
    window.show();
    QPixmap painted = window.grab();
    benchmark::DoNotOptimize(painted);
    state.PauseTiming();
    window.close();
    state.ResumeTiming();
  }
  std::filesystem::rename(aside, refs);
}

// Until the window shows, painted: a large library is still being read behind it.
void BM_StartUpWithTheLibrary(benchmark::State& state) {
  for (auto _ : state) {
    TZarvikTunorra window;  // settings, the read of the references file begun
    window.show();
    QPixmap painted = window.grab();
    benchmark::DoNotOptimize(painted);
    state.PauseTiming();
    window.close();  // waits for the read
    state.ResumeTiming();
  }
}

// Until the library is in the grid, painted again.
void BM_StartUpUntilTheLibraryIsIn(benchmark::State& state) {
  for (auto _ : state) {
    TZarvikTunorra window;
    window.show();
    QPixmap shown = window.grab();
    window.FinishLoading();  // the read's end, the hand-over and the grid's fill
    QPixmap painted = window.grab();
    benchmark::DoNotOptimize(shown);
    benchmark::DoNotOptimize(painted);
    state.PauseTiming();
    window.close();
    state.ResumeTiming();
  }
}

class TCollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Milliseconds, the unit every benchmark here is registered with; with repetitions, their mean.
      if (run.run_type == Run::RT_Iteration) {
        Ms[run.run_name.function_name] = run.GetAdjustedRealTime();
      } else if (run.aggregate_name == "mean") {
        Ms[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> Ms;
};

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/tunorra-window-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    return 1;
  }
  g_Home = pattern;
  ::setenv("HOME", g_Home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (g_Home + "/config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (g_Home + "/data").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", g_Home.c_str(), 1);
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tunorra-bench-bus", 1);
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  if (const char* n = std::getenv("TUNORRA_BENCH_ENTRIES"); n != nullptr && std::atoi(n) > 0) {
    g_Entries = std::atoi(n);
  }
  QApplication app(argc, argv);
  {
    TLists list;
    FillLibrary(list);
    std::filesystem::create_directories(std::filesystem::path(ReferencesPath()).parent_path());
    if (const TStatus saved = SaveReferences(list, ReferencesPath()); !saved) {
      std::fprintf(stderr, "window_bench: %s\n", saved.Error().c_str());
      return 1;
    }
  }

  benchmark::RegisterBenchmark("BM_FillGridAndFirstPaint", BM_FillGridAndFirstPaint)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_FillGridOnly", BM_FillGridOnly)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_StartUpEmpty", BM_StartUpEmpty)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_StartUpWithTheLibrary", BM_StartUpWithTheLibrary)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_StartUpUntilTheLibraryIsIn", BM_StartUpUntilTheLibraryIsIn)
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  TCollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  auto& ms = reporter.Ms;
  std::printf("\nSummary (%d entries, %s)\n", g_Entries, qPrintable(QGuiApplication::platformName()));
  if (ms.count("BM_FillGridAndFirstPaint") != 0) {
    std::printf("  FillGrid + first paint:            %8.2f ms (target: under 120 ms)\n",
                ms["BM_FillGridAndFirstPaint"]);
  }
  if (ms.count("BM_FillGridOnly") != 0) {
    std::printf("  FillGrid alone:                    %8.2f ms\n", ms["BM_FillGridOnly"]);
  }
  if (ms.count("BM_StartUpWithTheLibrary") != 0) {
    std::printf("  start-up with the library, painted: %7.2f ms\n", ms["BM_StartUpWithTheLibrary"]);
  }
  if (ms.count("BM_StartUpUntilTheLibraryIsIn") != 0) {
    std::printf("  start-up until the library is in:   %7.2f ms\n", ms["BM_StartUpUntilTheLibraryIsIn"]);
  }
  if (ms.count("BM_StartUpEmpty") != 0 && ms.count("BM_StartUpWithTheLibrary") != 0) {
    std::printf("  start-up, empty library, painted:   %7.2f ms   ratio with the library %.1f\n", ms["BM_StartUpEmpty"],
                ms["BM_StartUpWithTheLibrary"] / ms["BM_StartUpEmpty"]);
  }
  std::error_code ignored;
  std::filesystem::remove_all(g_Home, ignored);
  return 0;
}
