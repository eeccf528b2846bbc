// The references file loader on arbitrary bytes: it either loads, refuses, or throws its read error; whatever it
// loaded saves and loads back to the same bytes. An input that begins with a zero byte stands for the header
// Tunorra writes followed by the rest of the input, so that the fuzzer spends its time past the header, which it
// would hardly ever spell out by chance; every other input is the file as it is.
#include <cstdlib>
#include <string>

#include "FuzzInput.h"
#include "FuzzTarget.h"
#include "library/ReferencesFile.h"

using namespace tunorra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (!bytes.empty() && bytes[0] == '\0') {
    bytes = ReferencesHeader + bytes.substr(1);
  }
  const std::string path = fuzz::InMemoryFile(bytes);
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
