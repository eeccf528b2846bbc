#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include "tools/ToolExtras.h"

namespace tunorra {
namespace {

constexpr const char* kModule = "libtunorra-library-extras.so";

// The folder of the running program, with a slash at its end; empty when it cannot be told.
std::string ProgramFolder() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) {
    return "";
  }
  std::string folder(path, size_t(n));
  return folder.substr(0, folder.rfind('/') + 1);
}

}  // namespace

TResult<const rToolExtras*> ToolExtras() {
  static const rToolExtras* extras = nullptr;
  static std::string why;
  if (extras == nullptr && why.empty()) {
    // Only the module installed with this program, found from the program's own folder (never through the
    // library search path, which the environment could point elsewhere): the installed place, then the build's.
    const std::string folder = ProgramFolder();
    void* module = nullptr;
    std::string tried;
    for (const std::string& path : {folder + TUNORRA_EXTRAS_FROM_BINDIR + "/" + kModule, folder + kModule}) {
      if (folder.empty()) {
        break;
      }
      module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (module != nullptr) {
        break;
      }
      const char* e = ::dlerror();
      tried += (tried.empty() ? "" : "; ") + std::string(e != nullptr ? e : path);
    }
    using TEntry = const rToolExtras* (*)();
    const auto entry = module != nullptr ? reinterpret_cast<TEntry>(::dlsym(module, "TunorraToolExtras")) : nullptr;
    extras = entry != nullptr ? entry() : nullptr;
    if (extras == nullptr) {
      why = "cannot load " + std::string(kModule) + (tried.empty() ? "" : ": " + tried);
    }
  }
  if (extras == nullptr) {
    return Fail(why);
  }
  return extras;
}

}  // namespace tunorra
