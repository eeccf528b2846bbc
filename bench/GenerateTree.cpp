// Makes a large music tree for trying the library by hand:
//   tunorra-gen-tree [--random] DIR [FILES [FOLDERS]]
//   tunorra-gen-tree --layout artist-album|flat|one-folder DIR FILES
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "TreeGenerator.h"

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--layout") == 0) {
    tunorra::bench::TTreeLayout layout;
    const int files = std::atoi(argv[4]);
    if (!tunorra::bench::ParseTreeLayout(argv[2], layout) || files <= 0) {
      std::fprintf(stderr, "usage: tunorra-gen-tree --layout artist-album|flat|one-folder DIR FILES\n");
      return 2;
    }
    if (!tunorra::bench::GenerateLayoutTree(argv[3], layout, files)) {
      std::perror("tunorra-gen-tree");
      return 1;
    }
    return 0;
  }
  bool random = false;
  if (argc > 1 && std::strcmp(argv[1], "--random") == 0) {
    random = true;
    --argc;
    ++argv;
  }
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr,
                 "usage: tunorra-gen-tree [--random] DIR [FILES [FOLDERS]]   (default 100000 files in 5000 folders)\n"
                 "       tunorra-gen-tree --layout artist-album|flat|one-folder DIR FILES\n");
    return 2;
  }
  const int files = argc > 2 ? std::atoi(argv[2]) : 100000;
  const int folders = argc > 3 ? std::atoi(argv[3]) : 5000;
  if (files <= 0 || folders <= 0) {
    std::fprintf(stderr, "tunorra-gen-tree: FILES and FOLDERS must be positive\n");
    return 2;
  }
  const bool made = random ? tunorra::bench::GenerateRandomTree(argv[1], files, folders)
                           : tunorra::bench::GenerateTree(argv[1], files, folders);
  if (!made) {
    std::perror("tunorra-gen-tree");
    return 1;
  }
  return 0;
}
