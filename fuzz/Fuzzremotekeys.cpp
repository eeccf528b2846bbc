// The remotes' text on arbitrary bytes: every line as a line from lircd, the whole input as a key-map file. Checks
// that whatever is taken is a key of the handset.
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzTarget.h"
#include "handset/KeyDecoder.h"
#include "handset/KeyNames.h"
#include "platform/lirc/LircSource.h"

using namespace tunorra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  TKeyMap keys;
  (void)keys.AddLines(bytes, "keymap");
  size_t start = 0;
  while (start <= bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) {
      end = bytes.size();
    }
    rKeyInput input;
    if (ParseLircLine(bytes.substr(start, end - start), keys, input) && FindHandsetKey(input.Code) == nullptr) {
      std::abort();
    }
    start = end + 1;
  }
  return 0;
}
