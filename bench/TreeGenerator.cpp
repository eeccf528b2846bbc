#include "TreeGenerator.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "BenchRandom.h"

namespace tunorra::bench {

bool GenerateTree(const std::string& root, int files, int folders) {
  constexpr int kAlbumsPerArtist = 5;
  const int perFolder = files / folders;
  int extra = files % folders;
  std::error_code ec;
  for (int f = 0; f < folders; ++f) {
    const int artist = f / kAlbumsPerArtist;
    const int album = f % kAlbumsPerArtist + 1;
    char artistName[32];
    std::snprintf(artistName, sizeof artistName, "Artist %04d", artist);
    const std::string artistDir = root + "/" + artistName;
    const std::string albumDir = artistDir + "/Album " + std::to_string(album);
    std::filesystem::create_directories(albumDir, ec);
    if (ec) {
      return false;
    }
    if (album == 1) {
      const std::string playlist = artistDir + "/" + artistName + " - Best Of.m3u";
      const int fd = ::open(playlist.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) {
        return false;
      }
      ::close(fd);
    }
    const int count = perFolder + (extra-- > 0 ? 1 : 0);
    for (int t = 1; t <= count; ++t) {
      char name[128];
      std::snprintf(name, sizeof name, "/%s - Album %d - %02d - Title %02d.mp3", artistName, album, t, t);
      const int fd = ::open((albumDir + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) {
        return false;
      }
      ::close(fd);
    }
  }
  return true;
}

}  // namespace tunorra::bench

namespace tunorra::bench {
namespace {

std::string Word(TBenchRandom& random) {
  static const char* const kSyllables[] = {"ka", "lo",  "Mi", "ren",  "Tor", "sa", "vu", "QUE", "bel", "dor",
                                           "xi", "Zan", "pe", "fo",   "gri", "hu", "jo", "Ny",  "ost", "wa",
                                           "é",  "ü",   "ß",  "日本", "ça",  "Øy", "ñe", "1",   "07",  "&"};
  constexpr int kCount = int(sizeof kSyllables / sizeof kSyllables[0]);
  std::string w;
  const int n = 1 + random.Below(4);
  for (int i = 0; i < n; ++i) {
    w += kSyllables[random.Below(kCount)];
  }
  return w;
}

std::string Words(TBenchRandom& random, int most) {
  std::string s = random.Below(8) == 0 ? (random.Below(2) == 0 ? "The " : "THE ") : "";
  const int n = 1 + random.Below(most);
  for (int i = 0; i < n; ++i) {
    if (i != 0) {
      s += ' ';
    }
    s += Word(random);
  }
  return s;
}

bool Touch(const std::string& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    return false;
  }
  ::close(fd);
  return true;
}

}  // namespace

bool GenerateRandomTree(const std::string& root, int files, int folders) {
  constexpr int kAlbumsPerArtist = 5;
  TBenchRandom random(20261224);
  const int perFolder = files / folders;
  int extra = files % folders;
  std::error_code ec;
  std::string artist;
  std::string artistDir;
  for (int f = 0; f < folders; ++f) {
    if (f % kAlbumsPerArtist == 0) {
      // A serial number keeps two random artists apart; it stands at the end, so names do not ascend.
      artist = Words(random, 3) + " " + std::to_string(f / kAlbumsPerArtist);
      artistDir = root + "/" + artist;
    }
    const std::string album = Words(random, 4);
    const std::string albumDir = artistDir + "/" + album + " " + std::to_string(f % kAlbumsPerArtist);
    std::filesystem::create_directories(albumDir, ec);
    if (ec) {
      return false;
    }
    if (random.Below(kAlbumsPerArtist) == 0 && !Touch(artistDir + "/" + Words(random, 3) + ".m3u")) {
      return false;
    }
    const bool isAlbum = random.Below(2) == 0;
    const int count = perFolder + (extra-- > 0 ? 1 : 0);
    for (int t = 1; t <= count; ++t) {
      char number[16];
      std::snprintf(number, sizeof number, "%02d", t);
      // A serial number ends every name, so two tracks of one folder never share a file name.
      const std::string name = isAlbum ? artist + " - " + album + " - " + number + " - " + Words(random, 4)
                                       : Words(random, 5) + " " + std::to_string(t);
      if (!Touch(albumDir + "/" + name + (random.Below(3) == 0 ? ".MP3" : ".mp3"))) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace tunorra::bench

namespace tunorra::bench {

bool ParseTreeLayout(const std::string& text, TTreeLayout& layout) {
  if (text == "artist-album") {
    layout = lyArtistAlbum;
  } else if (text == "flat") {
    layout = lyFlat;
  } else if (text == "one-folder") {
    layout = lyOneFolder;
  } else {
    return false;
  }
  return true;
}

bool GenerateLayoutTree(const std::string& root, TTreeLayout layout, int files) {
  TBenchRandom random(20261229);
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) {
    return false;
  }
  if (layout == lyArtistAlbum) {
    constexpr int kTracksPerAlbum = 11;
    constexpr int kAlbumsPerArtist = 8;
    std::string artistDir;
    std::string albumDir;
    for (int i = 0; i < files; ++i) {
      const int album = i / kTracksPerAlbum;
      if (i % kTracksPerAlbum == 0) {
        if (album % kAlbumsPerArtist == 0) {
          // The serial number keeps two artists apart; standing last, it does not make the names ascend.
          artistDir = root + "/" + Words(random, 3) + " " + std::to_string(album / kAlbumsPerArtist);
        }
        albumDir = artistDir + "/" + Words(random, 4) + " " + std::to_string(album % kAlbumsPerArtist);
        std::filesystem::create_directories(albumDir, ec);
        if (ec) {
          return false;
        }
      }
      char number[16];
      std::snprintf(number, sizeof number, "%02d - ", i % kTracksPerAlbum + 1);
      if (!Touch(albumDir + "/" + number + Words(random, 4) + ".mp3")) {
        return false;
      }
    }
    return true;
  }
  constexpr int kFlatPerFolder = 900;
  std::string folder = root;
  for (int i = 0; i < files; ++i) {
    if (layout == lyFlat && i % kFlatPerFolder == 0) {
      folder = root + "/" + Words(random, 3) + " " + std::to_string(i / kFlatPerFolder);
      std::filesystem::create_directories(folder, ec);
      if (ec) {
        return false;
      }
    }
    // A serial number ends every name, so two tracks of one folder never share a file name.
    if (!Touch(folder + "/" + Words(random, 3) + " - " + Words(random, 4) + " " + std::to_string(i) + ".mp3")) {
      return false;
    }
  }
  return true;
}

}  // namespace tunorra::bench
