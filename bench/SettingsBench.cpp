// The settings store on a huge settings file: the time to read the window's settings from it and to save them,
// and the peak memory, for a file of many foreign values and for one of a few values and a long comment:
//   settings_bench [MEGABYTES]   (default 100)
// The files are made under $TUNORRA_BENCH_DIR (default /tmp/tunorra-bench) and removed afterwards.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/settings/SettingsFile.h"

namespace {

using namespace tunorra;
using Clock = std::chrono::steady_clock;

std::string BenchDir() {
  const char* d = std::getenv("TUNORRA_BENCH_DIR");
  return d != nullptr && *d != '\0' ? d : "/tmp/tunorra-bench";
}

void MakeFile(const std::string& path, size_t bytes, bool manyValues) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Zarvik Technology Ltd\\Tunorra]\n"
         "\"Master Volume\"=dword:00000041\n\"New Scan Path\"=\"/music\"\n\n";
  size_t written = 0;
  if (manyValues) {
    out << "[HKEY_LOCAL_MACHINE\\Software\\Someone Else]\n";
    for (size_t i = 0; written < bytes; ++i) {
      const std::string line = "\"Value " + std::to_string(i) + "\"=\"some text of someone else's\"\n";
      out << line;
      written += line.size();
    }
  } else {
    const std::string line = "; " + std::string(1000, 'x') + "\n";
    while (written < bytes) {
      out << line;
      written += line.size();
    }
  }
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  std::filesystem::create_directories(BenchDir());
  for (bool manyValues : {true, false}) {
    const std::string file = BenchDir() + "/huge.reg";
    MakeFile(file, megabytes << 20, manyValues);
    const auto bytesBefore = std::filesystem::file_size(file);

    auto start = Clock::now();
    rSettings s;
    {
      TRegistry registry(file);
      s = ReadSettings(registry, "/default.trf");
    }
    const double load = Seconds(start);
    const int32_t loadedVolume = s.MasterVolume;
    s.MasterVolume = 12;
    start = Clock::now();
    std::string error;
    {
      TRegistry registry(file);
      error = WriteSettings(registry, s).Error();
    }
    const double save = Seconds(start);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%zu MB file of %s: load %.2f s (Master Volume %d), save %.2f s (%s), file %s, peak memory %ld MB\n",
                megabytes, manyValues ? "many foreign values" : "a long comment", load, int(loadedVolume), save,
                error.empty() ? "saved" : error.c_str(),
                std::filesystem::file_size(file) == bytesBefore ? "unchanged" : "rewritten", usage.ru_maxrss / 1024);
    std::filesystem::remove(file);
  }
  return 0;
}
