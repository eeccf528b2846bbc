// TagLib behind our reader, on arbitrary bytes: whatever a music folder holds must give tags or false, never a
// crash or a hang.
#include <cstdint>
#include <string_view>

#include "FuzzTarget.h"
#include "platform/tags/TagLibReader.h"

using namespace tunorra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  rTrackTags tags;
  if (!ReadTagsFromMemory(bytes, tags) && !(tags == rTrackTags{})) {
    __builtin_trap();
  }
  if (tags.Disc < 0 || tags.Track < 0 || tags.LengthMs < 0) {
    __builtin_trap();
  }
  return 0;
}
