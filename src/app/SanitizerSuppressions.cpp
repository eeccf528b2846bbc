// The program under ThreadSanitizer (TUNORRA_SANITIZE=thread): the suppressions for the system libraries the window
// loads (util/TsanSuppressions.h says why each is there).
#include "util/TsanSuppressions.h"

#if defined(__SANITIZE_THREAD__)
#define TUNORRA_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TUNORRA_TSAN 1
#endif
#endif

#ifdef TUNORRA_TSAN
extern "C" const char* __tsan_default_suppressions() {
  return TUNORRA_TSAN_QT_CORE TUNORRA_TSAN_GLIB TUNORRA_TSAN_QT_GUI TUNORRA_TSAN_IMAGE_LIBS TUNORRA_TSAN_QT_WIDGETS_DBUS
      TUNORRA_TSAN_PULSE;
}
#endif
