// Times a whole start of the window as a user sees it: from the exec of the command to the map of its top-level
// window named TITLE, and on to the first frame in which that window shows painted cells (a wide white area with
// dark text in it), then ends the program with SIGTERM and waits for it. Needs an X server whose root shows no
// white (Xvfb -br), since a window's area shows what lay under it until its program first paints it.
//   tunorra-paint-wait [--title TITLE] [--timeout SECONDS] -- COMMAND [ARG...]
// Prints "mapped MS painted MS" on standard output; exits 1 when the timeout passes first.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using TClock = std::chrono::steady_clock;

double MsSince(TClock::time_point start) {
  return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
}

std::string NameOf(Display* display, Window window) {
  char* name = nullptr;
  std::string result;
  if (XFetchName(display, window, &name) != 0 && name != nullptr) {
    result = name;
    XFree(name);
  }
  return result;
}

// Whether the window's contents show painted cells: at least a quarter of it the white of a cell and some dark
// pixels (text) besides. What an unpainted window shows (the black root of Xvfb -br) never passes.
bool LooksPainted(Display* display, Window window) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable) {
    return false;
  }
  XImage* image =
      XGetImage(display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height), XAllPlanes(), ZPixmap);
  if (image == nullptr) {
    return false;
  }
  long white = 0;
  long dark = 0;
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      const unsigned r = (pixel >> 16) & 0xff;
      const unsigned g = (pixel >> 8) & 0xff;
      const unsigned b = pixel & 0xff;
      if (r == 0xff && g == 0xff && b == 0xff) {
        ++white;
      } else if (r < 0x50 && g < 0x50 && b < 0x50) {
        ++dark;
      }
    }
  }
  XDestroyImage(image);
  return white * 4 >= long(attributes.width) * attributes.height && dark >= 50;
}

int IgnoreErrors(Display*, XErrorEvent*) {
  return 0;  // a window that went away between an event and our look at it
}

}  // namespace

int main(int argc, char** argv) {
  std::string title = " Tunorra";
  double timeoutSeconds = 60;
  int first = 1;
  for (; first < argc; ++first) {
    if (std::strcmp(argv[first], "--title") == 0 && first + 1 < argc) {
      title = argv[++first];
    } else if (std::strcmp(argv[first], "--timeout") == 0 && first + 1 < argc) {
      timeoutSeconds = std::atof(argv[++first]);
    } else if (std::strcmp(argv[first], "--") == 0) {
      ++first;
      break;
    } else {
      break;
    }
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: tunorra-paint-wait [--title TITLE] [--timeout SECONDS] -- COMMAND [ARG...]\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "tunorra-paint-wait: no X display\n");
    return 2;
  }
  XSetErrorHandler(IgnoreErrors);
  const Window root = XDefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);

  const TClock::time_point start = TClock::now();
  const pid_t child = fork();
  if (child == 0) {
    execvp(argv[first], argv + first);
    std::perror("tunorra-paint-wait: exec");
    _exit(127);
  }
  Window shown = 0;
  double mappedMs = -1;
  double paintedMs = -1;
  while (MsSince(start) < timeoutSeconds * 1000) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && shown == 0 && NameOf(display, event.xmap.window) == title) {
        shown = event.xmap.window;
        mappedMs = MsSince(start);
      }
    }
    if (shown != 0 && LooksPainted(display, shown)) {
      paintedMs = MsSince(start);
      break;
    }
    if (waitpid(child, nullptr, WNOHANG) == child) {
      std::fprintf(stderr, "tunorra-paint-wait: the program ended before its window was painted\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(shown != 0 ? 500 : 200));
  }
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  XCloseDisplay(display);
  if (paintedMs < 0) {
    std::fprintf(stderr, "tunorra-paint-wait: no painted window named \"%s\" in %.0f s\n", title.c_str(),
                 timeoutSeconds);
    return 1;
  }
  std::printf("mapped %.1f painted %.1f\n", mappedMs, paintedMs);
  return 0;
}
