// The main of the window tests: a private system bus with a logind stand-in first (so that no test can reach the
// machine's own logind), then an offscreen QApplication, then GoogleTest.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "PrivateBus.h"
#include "TsanSuppressions.h"
#include "support/TestMain.h"

int main(int argc, char** argv) {
  const bool listing = tunorra::test::OnlyListingTests(argc, argv);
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
