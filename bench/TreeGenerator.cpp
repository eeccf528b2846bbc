#include "TreeGenerator.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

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
