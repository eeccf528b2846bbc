#pragma once

#include <cstring>

namespace tunorra::test {

// Whether GoogleTest is only asked for the names of the tests (CTest's discovery at build time): a test main then
// starts no bus, display or application, which discovery must not wait for.
inline bool OnlyListingTests(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace tunorra::test
