// The references file loader on arbitrary bytes: it either loads, refuses, or throws its read error; whatever it
// loaded saves and loads back to the same bytes.
#include <cstdlib>

#include "FuzzInput.h"
#include "library/ReferencesFile.h"

using namespace tunorra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::InMemoryFile({reinterpret_cast<const char*>(data), size});
  TLists list;
  try {
    LoadReferences(list, path);
  } catch (const EReadError&) {
  }
  const std::string encoded = EncodeReferences(list);
  TLists again;
  if (list.Count() > 0) {
    if (!LoadReferences(again, fuzz::InMemoryFile(encoded)) || EncodeReferences(again) != encoded) {
      std::abort();
    }
  }
  return 0;
}
