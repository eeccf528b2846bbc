// The main of the window tests: a private system bus with a logind stand-in first (so that no test can reach the
// machine's own logind), then an offscreen QApplication, then GoogleTest.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <cstring>

#include "PrivateBus.h"
#include "TsanSuppressions.h"

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) {
    listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  if (listing) {
    return RUN_ALL_TESTS();
  }
  tunorra::test::ThePrivateBus().Start(TUNORRA_LOGIND_STANDIN);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("QT_ACCESSIBILITY", "0", 1);
  ::setenv("XDG_RUNTIME_DIR", tunorra::test::ThePrivateBus().Dir().c_str(), 1);  // each test sets its own
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
