#pragma once

#include "util/TsanSuppressions.h"

// The window's tests load what the window loads, and Qt's test module.
extern "C" const char* __tsan_default_suppressions() {
  return TUNORRA_TSAN_QT_CORE TUNORRA_TSAN_GLIB TUNORRA_TSAN_QT_GUI TUNORRA_TSAN_IMAGE_LIBS TUNORRA_TSAN_QT_WIDGETS_DBUS
      TUNORRA_TSAN_PULSE "called_from_lib:libQt6Test.so.6\n";
}
