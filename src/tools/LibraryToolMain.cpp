#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "library/Lists.h"
#include "tools/LibraryTool.h"
#include "util/TsanSuppressions.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::unique_ptr<tunorra::TLists> kept;
  int status = tunorra::RunLibraryTool(args, std::cout, std::cerr, &kept);
  std::cout.flush();
  errno = 0;
  // Output that did not all get out (a full disk, a closed reader) is a failure, never a success.
  if ((std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || !std::cout) && status == 0) {
    std::cerr << "tunorra-library: cannot write the output" << (errno != 0 ? ": " : "")
              << (errno != 0 ? std::strerror(errno) : "") << '\n';
    status = 1;
  }
  std::cerr.flush();
  if (kept != nullptr) {
    // The process ends here: its memory goes back whole, without a release of each entry.
    std::fflush(nullptr);
    std::quick_exit(status);
  }
  return status;
}

// Under ThreadSanitizer: the PulseAudio and Qt code of the tool's extras comes in a module loaded later, and the
// sanitizer takes its suppressions only from the program itself, so the ones that code needs are given here.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
  return TUNORRA_TSAN_PULSE TUNORRA_TSAN_QT_CORE TUNORRA_TSAN_QT_GUI;
}
#endif
