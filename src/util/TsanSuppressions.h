#pragma once

// The pieces of each program's ThreadSanitizer suppressions (`__tsan_default_suppressions`), as string literals
// that a program strings together for the libraries it loads. The sanitizer reads the suppressions of the program
// itself only, so each program (and each test program) defines its own, and a definition there replaces the weak
// one the PulseAudio backend compiles in.
//
// Every piece names a system library that is not built with the sanitizer: its threads synchronise through futexes
// or atomics the sanitizer cannot see, so what they hand each other looks like races. Only accesses made inside
// these libraries are left out; every access of our own code is still checked.

// The sanitizer's hook, declared here for the programs that define it.
extern "C" const char* __tsan_default_suppressions();

// libpulse hands some of its mutexes from thread to thread through atomics, so the first lock of such a mutex on
// its event thread reads as a race with the mutex's allocation: a race whose stack holds pa_mutex_lock.
#define TUNORRA_TSAN_PULSE "race:pa_mutex_lock\n"

#define TUNORRA_TSAN_QT_CORE "called_from_lib:libQt6Core.so.6\n"
#define TUNORRA_TSAN_GLIB "called_from_lib:libglib-2.0.so.0\n"

// Qt's GUI module and the font libraries it lays text out with.
#define TUNORRA_TSAN_QT_GUI              \
  "called_from_lib:libQt6Gui.so.6\n"     \
  "called_from_lib:libfontconfig.so.1\n" \
  "called_from_lib:libfreetype.so.6\n"   \
  "called_from_lib:libharfbuzz.so.0\n"

// The image libraries Qt's readers decode entries' pictures with (the JPEG reader is a plugin, loaded at run time:
// the dynamic loader's blocks of its thread-local data are made by one thread and freed by another, a hand-over
// inside the loader that the sanitizer does not see).
#define TUNORRA_TSAN_IMAGE_LIBS      \
  "called_from_lib:libqjpeg.so\n"    \
  "called_from_lib:libjpeg.so.62\n"  \
  "called_from_lib:libpng16.so.16\n" \
  "race:_dl_deallocate_tls\n"        \
  "race:allocate_dtv_entry\n"

// The widgets and the D-Bus client the window's platform plugin and the logind calls use.
#define TUNORRA_TSAN_QT_WIDGETS_DBUS     \
  "called_from_lib:libQt6Widgets.so.6\n" \
  "called_from_lib:libQt6DBus.so.6\n"    \
  "called_from_lib:libdbus-1.so.3\n"

// Qt's network modules; glibc's time zone state is guarded by a lock of its own that the sanitizer does not see
// (cookie expiry and libmpdclient both read the local time).
#define TUNORRA_TSAN_QT_NETWORK             \
  "called_from_lib:libQt6Network.so.6\n"    \
  "called_from_lib:libQt6HttpServer.so.6\n" \
  "called_from_lib:libQt6WebSockets.so.6\n" \
  "race:tzset_internal\n"
