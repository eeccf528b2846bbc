#pragma once

// The system's Qt, D-Bus and font libraries are not built with ThreadSanitizer: their threads synchronise through
// futexes it cannot see, so the allocations and copies they make for each other look like races. Accesses that
// these libraries make through the sanitizer's interceptors are left out; every access of our own code is still
// checked (the window hands data between threads only through std::mutex and std::atomic for that reason).
// This definition replaces the one the PulseAudio backend compiles in, so it carries that one's entry too: the
// client library's own mutex, whose futex the sanitizer cannot see either.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Gui.so.6\n"
         "called_from_lib:libQt6Widgets.so.6\n"
         "called_from_lib:libQt6DBus.so.6\n"
         "called_from_lib:libQt6Test.so.6\n"
         "called_from_lib:libdbus-1.so.3\n"
         "called_from_lib:libglib-2.0.so.0\n"
         "called_from_lib:libfontconfig.so.1\n"
         "called_from_lib:libfreetype.so.6\n"
         "called_from_lib:libharfbuzz.so.0\n"
         "race:pa_mutex_lock\n";
}
