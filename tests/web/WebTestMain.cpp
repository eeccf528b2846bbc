// The main of the web remote's tests: a QCoreApplication for the server's and the client's event loop.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "util/TsanSuppressions.h"

// The threads of Qt's network access (the test's client) and the server's modules, the MPD watcher's local time,
// and the sound server's client library, the image readers that decode entries' pictures (util/TsanSuppressions.h
// says why each is there).
extern "C" const char* __tsan_default_suppressions() {
  return TUNORRA_TSAN_QT_CORE TUNORRA_TSAN_GLIB TUNORRA_TSAN_QT_NETWORK TUNORRA_TSAN_PULSE TUNORRA_TSAN_QT_GUI
      TUNORRA_TSAN_IMAGE_LIBS;
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
