// The program under ThreadSanitizer (TUNORRA_SANITIZE=thread): the system's Qt, D-Bus and font libraries are not
// built with it, and their threads synchronise through futexes it cannot see, so what they hand each other looks
// like races. Accesses these libraries make are left out; every access of our own code is still checked. This
// definition replaces the weak one the PulseAudio backend compiles in, so it carries that one's entry too.
#if defined(__SANITIZE_THREAD__)
#define TUNORRA_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TUNORRA_TSAN 1
#endif
#endif

#ifdef TUNORRA_TSAN
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Gui.so.6\n"
         "called_from_lib:libQt6Widgets.so.6\n"
         "called_from_lib:libQt6DBus.so.6\n"
         "called_from_lib:libdbus-1.so.3\n"
         "called_from_lib:libglib-2.0.so.0\n"
         "called_from_lib:libfontconfig.so.1\n"
         "called_from_lib:libfreetype.so.6\n"
         "called_from_lib:libharfbuzz.so.0\n"
         "race:pa_mutex_lock\n";
}
#endif
