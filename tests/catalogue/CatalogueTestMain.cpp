// The catalogue tests lay pages out with real fonts, so they need a QGuiApplication: an offscreen one.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <cstdlib>

#include "support/TestMain.h"

int main(int argc, char** argv) {
  const bool listing = tunorra::test::OnlyListingTests(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  if (listing) {
    return RUN_ALL_TESTS();
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
