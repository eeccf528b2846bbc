#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "library/Lists.h"
#include "tools/LibraryTool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::unique_ptr<tunorra::TLists> kept;
  const int status = tunorra::RunLibraryTool(args, std::cout, std::cerr, &kept);
  std::cout.flush();
  std::cerr.flush();
  if (kept != nullptr) {
    // The process ends here: its memory goes back whole, without a release of each entry.
    const bool flushed = std::fflush(nullptr) == 0 && !std::ferror(stdout);
    std::quick_exit(flushed || status != 0 ? status : 1);
  }
  return status;
}
