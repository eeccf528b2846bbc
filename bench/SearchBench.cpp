// The web remote's catalogue search over a library of a million entries, made in memory as a user's library is:
// artists with albums of "NN - Title" tracks (half of them folder albums, half named "Artist - Album - NN - Title"),
// a playlist per artist, titles of everyday words, now and then an accented name. Prints the time and the peak
// memory of the catalogue's Build, then p50, p99 and max of TWebCatalogue::Search for each kind of query (rare and
// common words, one and two letter beginnings, two words, accented words, reference beginnings, nothing found)
// and over all of them.
//   search_bench [--entries N] [--runs R]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "BenchLibrary.h"
#include "BenchRandom.h"
#include "library/Lists.h"
#include "web/WebCatalogue.h"

namespace {

using namespace tunorra;
using bench::NumberAsAFirstScan;
using bench::TBenchRandom;
using TClock = std::chrono::steady_clock;

constexpr size_t kLimit = 500;  // the most rows one answer of the web remote holds

const char* const kCommon[] = {
    "the",      "love",    "night",  "you",     "me",      "my",     "of",        "in",       "heart",    "time",
    "day",      "light",   "dream",  "blue",    "fire",    "home",   "rain",      "world",    "baby",     "dance",
    "song",     "girl",    "man",    "life",    "way",     "back",   "down",      "away",     "sun",      "moon",
    "star",     "road",    "city",   "summer",  "winter",  "river",  "sky",       "gold",     "black",    "white",
    "red",      "young",   "wild",   "free",    "forever", "again",  "tonight",   "morning",  "lost",     "alone",
    "together", "run",     "walk",   "fall",    "rise",    "shadow", "ocean",     "angel",    "soul",     "magic",
    "paradise", "heaven",  "story",  "secret",  "silence", "echo",   "midnight",  "electric", "sweet",    "little",
    "big",      "last",    "first",  "new",     "old",     "long",   "good",      "bad",      "happy",    "crazy",
    "broken",   "golden",  "silver", "highway", "train",   "window", "mirror",    "garden",   "letter",   "memory",
    "thunder",  "wind",    "storm",  "stone",   "water",   "blood",  "kiss",      "tears",    "smile",    "live",
    "remix",    "version", "edit",   "part",    "intro",   "outro",  "interlude", "reprise",  "acoustic",
};
const char* const kAccented[] = {
    "Zo\u00eb",     "Caf\u00e9",        "Bj\u00f6rk",           "Mot\u00f6rhead", "Beyonc\u00e9",
    "R\u00f3s",     "Dvo\u0159\u00e1k", "\u0141\u00f3d\u017a",  "M\u00f6tley",    "Se\u00f1or",
    "No\u00ebl",    "Gar\u00e7on",      "\u00c6r\u00f8",        "Stra\u00dfe",    "\u00d8resund",
    "\u00d3lafur",  "J\u00f3hann",      "\u00c9vora",           "Am\u00e9lie",    "Fran\u00e7oise",
    "Ch\u00e2teau", "Na\u00efve",       "Sm\u00f8rrebr\u00f8d",
};
const char* const kSyllables[] = {"ka", "lo", "mi",  "ren", "tor", "sa", "vu",  "que", "bel", "dor", "xi", "zan",
                                  "pe", "fo", "gri", "hu",  "jo",  "ny", "ost", "wa",  "an",  "el",  "is", "ur"};

std::string Capitalised(std::string w) {
  if (!w.empty() && w[0] >= 'a' && w[0] <= 'z') {
    w[0] = char(w[0] - 'a' + 'A');
  }
  return w;
}

// A made-up word of two to four syllables: names of artists and albums, rare words of titles.
std::string MadeUpWord(TBenchRandom& random) {
  std::string w;
  const int n = 2 + random.Below(3);
  for (int i = 0; i < n; ++i) {
    w += kSyllables[random.Below(int(std::size(kSyllables)))];
  }
  return Capitalised(w);
}

// Everyday words mostly, the first ones most often; a made-up or accented word now and then.
std::string TitleWords(TBenchRandom& random, int most) {
  std::string s;
  const int n = 1 + random.Below(most);
  for (int i = 0; i < n; ++i) {
    if (i != 0) {
      s += ' ';
    }
    const int pick = random.Below(100);
    if (pick < 3) {
      s += kAccented[random.Below(int(std::size(kAccented)))];
    } else if (pick < 15) {
      s += MadeUpWord(random);
    } else {
      const int count = int(std::size(kCommon));
      const int index = std::min(random.Below(count), random.Below(count));  // the first words most often
      s += Capitalised(kCommon[index]);
    }
  }
  return s;
}

void MakeLibrary(TLists& list, int entries) {
  TBenchRandom random(20260101);
  std::vector<std::string> names;
  std::vector<std::string> paths;
  std::vector<TEntryKind> kinds;
  for (int artistNumber = 0; int(names.size()) < entries; ++artistNumber) {
    const std::string artist = random.Below(10) == 0
                                   ? "The " + TitleWords(random, 2)
                                   : MadeUpWord(random) + (random.Below(2) == 0 ? " " + MadeUpWord(random) : "");
    const std::string artistDir = "/music/" + artist + " " + std::to_string(artistNumber) + "/";
    names.push_back(artist + " - Best Of.m3u");
    paths.push_back(artistDir);
    kinds.push_back(ekPlaylist);
    const bool folderAlbums = artistNumber % 2 == 0;
    const int albums = 6 + random.Below(9);
    for (int a = 0; a < albums && int(names.size()) < entries; ++a) {
      const std::string album = random.Below(3) == 0 ? MadeUpWord(random) : TitleWords(random, 3);
      const std::string albumDir = artistDir + album + "/";
      names.push_back(folderAlbums ? "" : artist + " - " + album + " - ");
      paths.push_back(albumDir);
      kinds.push_back(ekAlbum);
      const int tracks = 8 + random.Below(9);
      for (int t = 1; t <= tracks && int(names.size()) < entries; ++t) {
        char number[8];
        std::snprintf(number, sizeof number, "%02d", t);
        const std::string title = std::string(number) + " - " + TitleWords(random, 4) + ".mp3";
        names.push_back(folderAlbums ? title : artist + " - " + album + " - " + title);
        paths.push_back(albumDir);
        kinds.push_back(ekTrack);
      }
    }
  }
  std::vector<TLists::rNewEntry> batch;
  batch.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    batch.push_back({names[i], paths[i], kinds[i]});
  }
  list.AddEntries(batch);
  NumberAsAFirstScan(list);
}

// Peak and current resident memory of this process, in MiB.
void Memory(double& peak, double& now) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) {
      peak = std::atof(line.c_str() + 6) / 1024.0;
    } else if (line.starts_with("VmRSS:")) {
      now = std::atof(line.c_str() + 6) / 1024.0;
    }
  }
}

double Percentile(std::vector<double> ms, double p) {
  std::sort(ms.begin(), ms.end());
  return ms.empty() ? 0 : ms[std::min(ms.size() - 1, size_t(p * double(ms.size())))];
}

struct rKind {
  const char* Name;
  std::vector<std::string> Queries;
};

}  // namespace

int main(int argc, char** argv) {
  int entries = 1000000;
  int runs = 200;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--entries") == 0) {
      entries = std::atoi(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--runs") == 0) {
      runs = std::atoi(argv[i + 1]);
    }
  }
  TLists list;
  MakeLibrary(list, entries);
  double peakBefore = 0;
  double rssBefore = 0;
  Memory(peakBefore, rssBefore);

  TWebCatalogue catalogue;
  const TClock::time_point t0 = TClock::now();
  catalogue.Build(list);
  const double buildMs = std::chrono::duration<double, std::milli>(TClock::now() - t0).count();
  double peakAfter = 0;
  double rssAfter = 0;
  Memory(peakAfter, rssAfter);
  std::printf("library of %zu entries: %.0f MiB resident\n", catalogue.Size(), rssBefore);
  std::printf("Build: %.0f ms; resident %.0f MiB after it (+%.0f MiB), peak %.0f MiB (+%.0f MiB during it)\n", buildMs,
              rssAfter, rssAfter - rssBefore, peakAfter, peakAfter - peakBefore);

  const std::vector<rKind> kinds = {
      {"rare word", {"Gribelka", "kalodor", "Zanwa", "hujoost"}},
      {"common word", {"love", "night", "the", "heart"}},
      {"one letter", {"a", "m", "s", "t"}},
      {"two letters", {"lo", "ma", "st", "ni"}},
      {"two words", {"midnight love", "the heart", "love gribelka", "echo 07", "forever tears"}},
      {"accented", {"zo\u00eb", "CAF\u00c9", "bjork", "dvorak", "\u0142\u00f3d\u017a", "strasse"}},
      {"reference", {"1", "12", "1234", "123456", "9999999"}},
      {"no match", {"zzzqqq", "xylophonique", "love zzzqqq"}},
  };
  std::vector<double> all;
  std::printf("%-12s %-16s %6s %5s %8s %8s %8s\n", "kind", "query", "found", "more", "p50 ms", "p99 ms", "max ms");
  for (const rKind& kind : kinds) {
    std::vector<double> ofKind;
    for (const std::string& q : kind.Queries) {
      std::vector<double> ms;
      size_t found = 0;
      bool truncated = false;
      for (int i = 0; i < runs; ++i) {
        const TClock::time_point s = TClock::now();
        found = catalogue.Search(q, kLimit, truncated).size();
        ms.push_back(std::chrono::duration<double, std::milli>(TClock::now() - s).count());
      }
      std::printf("%-12s %-16s %6zu %5s %8.3f %8.3f %8.3f\n", kind.Name, q.c_str(), found, truncated ? "yes" : "",
                  Percentile(ms, 0.5), Percentile(ms, 0.99), *std::max_element(ms.begin(), ms.end()));
      ofKind.insert(ofKind.end(), ms.begin(), ms.end());
    }
    std::printf("%-12s %-16s %6s %5s %8.3f %8.3f %8.3f\n", kind.Name, "(all)", "", "", Percentile(ofKind, 0.5),
                Percentile(ofKind, 0.99), *std::max_element(ofKind.begin(), ofKind.end()));
    all.insert(all.end(), ofKind.begin(), ofKind.end());
  }
  std::printf("%-12s %-16s %6s %5s %8.3f %8.3f %8.3f\n", "overall", "", "", "", Percentile(all, 0.5),
              Percentile(all, 0.99), *std::max_element(all.begin(), all.end()));
  return 0;
}
