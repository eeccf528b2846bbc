// The main of the web remote's tests: a QCoreApplication for the server's and the client's event loop.
#include <gtest/gtest.h>

#include <QCoreApplication>

// The system's Qt and GLib are not built with ThreadSanitizer: the threads of Qt's network access (the test's
// client) synchronise through futexes it cannot see. Accesses these libraries make are left out; every access of
// our own code (the handset thread, the MPD watcher) is still checked. glibc's time zone state is guarded by a lock
// of its own that the sanitizer does not see either (the client's cookie expiry and libmpdclient both read the
// local time). This definition replaces the one the PulseAudio backend compiles in, so it carries that one's entry
// too.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Network.so.6\n"
         "called_from_lib:libQt6HttpServer.so.6\n"
         "called_from_lib:libQt6WebSockets.so.6\n"
         "called_from_lib:libglib-2.0.so.0\n"
         "race:tzset_internal\n"
         "race:pa_mutex_lock\n";
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
