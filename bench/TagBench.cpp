// The tags of a generated tree of tagged mp3 files (Artist/Album/NN - Title.mp3): a first pass over every folder
// (each file read, the rows written), a second (everything from the cache, no file opened), and MPD's own
// `update` of the same tree, interleaved with ours, medians of the rounds; then the cache's two ways of finding a
// million rows (a prepared point look-up each, or one SELECT into a hash map).
//   tag_bench [--files N] [--rounds R] [--no-mpd] [--cache-rows M]   (defaults 20000, 3, with MPD, 1000000)
// The tree and the caches go under $TUNORRA_BENCH_DIR (default /tmp/tunorra-bench) and are removed afterwards.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/tags/CachedTagSource.h"
#include "platform/tags/Id3v2Writer.h"
#include "platform/tags/TagLibReader.h"

extern char** environ;

namespace {

using namespace tunorra;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string BenchDir() {
  const char* d = std::getenv("TUNORRA_BENCH_DIR");
  return d != nullptr && *d != '\0' ? d : "/tmp/tunorra-bench";
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// `files` tracks, ten to an album and twenty albums to an artist, each with a tag of its own before one shared
// three-second stream (sox is far too slow to run per file).
std::vector<std::string> MakeTree(const std::string& root, int files) {
  std::filesystem::create_directories(root);
  const std::string tmpl = root + "/../template.mp3";
  const std::string cmd = "sox -n -r 44100 -c 2 -C 128 '" + tmpl + "' synth 3 sine 440 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "sox failed\n");
    std::exit(1);
  }
  const std::string audio = ReadAll(tmpl);
  std::vector<std::string> folders;
  for (int i = 0; i < files; ++i) {
    const int artist = i / 200;
    const int album = (i / 10) % 20;
    const int track = i % 10 + 1;
    char dir[128];
    std::snprintf(dir, sizeof dir, "/Artist %03d/Album %02d", artist, album);
    if (track == 1) {
      std::filesystem::create_directories(root + dir);
      folders.push_back(root + dir);
    }
    char name[64];
    std::snprintf(name, sizeof name, "/%02d - Title %d.mp3", track, i);
    test::TId3v2Writer tag;
    tag.Text("TIT2", "Title " + std::to_string(i))
        .Text("TPE1", "Artist " + std::to_string(artist))
        .Text("TALB", "Album " + std::to_string(album))
        .Text("TRCK", std::to_string(track) + "/10");
    WriteAll(root + dir + name, tag.Bytes() + audio);
  }
  return folders;
}

// A folder's names in order, each with its stamp as a scan's file search takes it where it lists the folder.
void NamesOf(const std::string& dir, std::vector<std::string>& names, std::vector<rTagStamp>& stamps) {
  names.clear();
  stamps.clear();
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.') {
        names.emplace_back(e->d_name);
      }
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      struct stat st {};
      rTagStamp stamp;
      if (::fstatat(::dirfd(d), name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode)) {
        stamp = {int64_t(st.st_size), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
      }
      stamps.push_back(stamp);
    }
    ::closedir(d);
  }
}

// One pass of a scan's tag reads over every folder, as a scan makes them (the listing's stamps, the cache read
// whole on its own thread); the files opened.
int Pass(const std::string& cacheFile, const std::vector<std::string>& folders, double& seconds) {
  std::atomic<int> opened{0};
  const auto start = Clock::now();
  {
    TCachedTagSource source(std::make_unique<TTagCache>(cacheFile), [&](const std::string& p, rTrackTags& t) {
      ++opened;
      return ReadTags(p, t);
    });
    source.BeginScan();
    std::vector<const rTrackTags*> tags;
    std::vector<std::string> owned;
    std::vector<rTagStamp> stamps;
    for (const std::string& folder : folders) {
      NamesOf(folder, owned, stamps);
      const std::vector<std::string_view> names(owned.begin(), owned.end());
      source.TagsOfFolder(folder, names, stamps, tags);
    }
    source.EndScan();
    source.Flush();
  }
  seconds = Seconds(start);
  return opened;
}

// MPD's `update` of the tree into an empty database: the server starts on a music folder without the tree, the
// tree is moved in, and `mpc update --wait` is timed.
double MpdUpdate(const std::string& base, const std::string& tree) {
  const std::string home = base + "/mpd";
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home + "/music");
  const std::string socket = home + "/socket";
  WriteAll(home + "/mpd.conf", "music_directory \"" + home + "/music\"\ndb_file \"" + home +
                                   "/db\"\nbind_to_address \"" + socket + "\"\nstate_file \"" + home +
                                   "/state\"\naudio_output {\n type \"null\"\n "
                                   "name \"null\"\n}\nauto_update \"no\"\n");
  pid_t pid = -1;
  const std::string conf = home + "/mpd.conf";
  const char* argv[] = {"mpd", "--no-daemon", "--stderr", conf.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, (home + "/log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (posix_spawnp(&pid, "mpd", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
    return -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  const std::string mpc = "mpc -q --host='" + socket + "' ";
  for (int i = 0; i < 100 && std::system((mpc + "status >/dev/null 2>&1").c_str()) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Let the empty folder's first update end before the tree arrives.
  std::system((mpc + "update --wait >/dev/null 2>&1").c_str());
  std::filesystem::rename(tree, home + "/music/tree");
  const auto start = Clock::now();
  const int rc = std::system((mpc + "update --wait >/dev/null 2>&1").c_str());
  const double seconds = Seconds(start);
  FILE* count = ::popen((mpc + "stats 2>/dev/null | grep Songs").c_str(), "r");
  char line[128] = {};
  if (count != nullptr && std::fgets(line, sizeof line, count) != nullptr) {
    std::printf("    mpd: %s", line);
  }
  if (count != nullptr) {
    ::pclose(count);
  }
  std::filesystem::rename(home + "/music/tree", tree);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  return rc == 0 ? seconds : -1;
}

// The cache alone: `rows` rows, then each found once by a prepared point look-up, and all of them by one SELECT
// into a hash map.
void CacheLookups(const std::string& base, int rows) {
  const std::string file = base + "/lookups.tags.sqlite";
  std::filesystem::remove(file);
  TTagCache cache(file);
  std::vector<rTagRow> batch;
  std::vector<std::string> paths;
  for (int i = 0; i < rows; ++i) {
    rTagRow row;
    row.Path = "/home/user/Music/Artist " + std::to_string(i / 200) + "/Album " + std::to_string((i / 10) % 20) + "/" +
               std::to_string(i % 10 + 1) + " - Title " + std::to_string(i) + ".mp3";
    row.Stamp = {4000000 + i, 1700000000000000000LL + i};
    row.Tags.Title = "Title " + std::to_string(i);
    row.Tags.Artist = "Artist " + std::to_string(i / 200);
    row.Tags.Album = "Album " + std::to_string((i / 10) % 20);
    row.Tags.Track = i % 10 + 1;
    row.Tags.LengthMs = 180000;
    paths.push_back(row.Path);
    batch.push_back(std::move(row));
  }
  auto start = Clock::now();
  for (size_t i = 0; i < batch.size(); i += 10000) {
    cache.Store(std::vector<rTagRow>(batch.begin() + i, batch.begin() + std::min(batch.size(), i + 10000)));
  }
  std::printf("  cache of %d rows: stored in %.2f s (batches of 10,000), file %.0f MB\n", rows, Seconds(start),
              std::filesystem::file_size(file) / 1e6);
  batch.clear();
  std::vector<double> point;
  std::vector<double> bulk;
  std::vector<double> perFolder;
  for (int round = 0; round < 3; ++round) {
    TTagCache reader(file);
    start = Clock::now();
    size_t found = 0;
    rTagStamp stamp;
    rTrackTags tags;
    for (const std::string& p : paths) {
      found += reader.Lookup(p, stamp, tags) ? 1 : 0;
    }
    point.push_back(Seconds(start));
    start = Clock::now();
    for (size_t i = 0; i < paths.size(); i += 10) {
      const TTagCache::TLookups folder(reader);
      for (size_t k = i; k < std::min(paths.size(), i + 10); ++k) {
        found += reader.Lookup(paths[k], stamp, tags) ? 1 : 0;
      }
    }
    perFolder.push_back(Seconds(start));
    start = Clock::now();
    std::unordered_map<std::string, rTagRow> map;
    map.reserve(static_cast<size_t>(rows));
    reader.ForEach([&](rTagRow&& row) {
      std::string key = row.Path;
      map.emplace(std::move(key), std::move(row));
    });
    for (const std::string& p : paths) {
      found += map.count(p);
    }
    bulk.push_back(Seconds(start));
    if (found != 3 * paths.size()) {
      std::printf("  rows missing: %zu of %zu\n", found, 3 * paths.size());
    }
  }
  std::printf(
      "  %d point look-ups: median %.2f s each on its own, %.2f s ten to a read transaction (a folder); "
      "one SELECT into a hash map and the same look-ups: median %.2f s\n",
      rows, Median(point), Median(perFolder), Median(bulk));
  std::filesystem::remove(file);
  std::filesystem::remove(file + "-wal");
  std::filesystem::remove(file + "-shm");
}

}  // namespace

int main(int argc, char** argv) {
  int files = 20000;
  int rounds = 3;
  int cacheRows = 1000000;
  bool mpd = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--files" && i + 1 < argc) {
      files = std::atoi(argv[++i]);
    } else if (a == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (a == "--cache-rows" && i + 1 < argc) {
      cacheRows = std::atoi(argv[++i]);
    } else if (a == "--no-mpd") {
      mpd = false;
    } else {
      std::fprintf(stderr, "usage: tag_bench [--files N] [--rounds R] [--no-mpd] [--cache-rows M]\n");
      return 2;
    }
  }
  const std::string base = BenchDir() + "/tags";
  std::filesystem::remove_all(base);
  const std::string tree = base + "/tree";
  auto start = Clock::now();
  const std::vector<std::string> folders = MakeTree(tree, files);
  std::printf("tree of %d tagged mp3 files in %zu folders made in %.1f s (%d worker threads)\n", files, folders.size(),
              Seconds(start), TCachedTagSource::DefaultWorkers());
  std::vector<double> first;
  std::vector<double> second;
  std::vector<double> mpdTimes;
  for (int round = 0; round < rounds; ++round) {
    const std::string cacheFile = base + "/round.tags.sqlite";
    std::filesystem::remove(cacheFile);
    double s1 = 0;
    double s2 = 0;
    const int opened1 = Pass(cacheFile, folders, s1);
    const int opened2 = Pass(cacheFile, folders, s2);
    first.push_back(s1);
    second.push_back(s2);
    std::printf("  round %d: first pass %.2f s (%d files opened), cached pass %.3f s (%d opened)\n", round + 1, s1,
                opened1, s2, opened2);
    if (mpd) {
      const double m = MpdUpdate(base, tree);
      mpdTimes.push_back(m);
      std::printf("  round %d: mpd update %.2f s\n", round + 1, m);
    }
  }
  std::printf("median: first pass %.2f s, cached pass %.3f s", Median(first), Median(second));
  if (mpd) {
    std::printf(", mpd update %.2f s (ours / mpd = %.2f)", Median(mpdTimes), Median(first) / Median(mpdTimes));
  }
  std::printf("\n");
  if (cacheRows > 0) {
    CacheLookups(base, cacheRows);
  }
  std::filesystem::remove_all(base);
  return 0;
}
