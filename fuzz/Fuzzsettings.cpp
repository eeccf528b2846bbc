// The settings file parser and the reads over it, on arbitrary bytes.
#include "FuzzInput.h"
#include "FuzzTarget.h"
#include "platform/settings/SettingsStore.h"

using namespace tunorra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const rRegFile parsed = ParseRegFile(bytes);
  for (const rRegKey& key : parsed.Keys) {
    for (const rRegValue& value : key.Values) {
      if (value.Begin > value.End || value.End > bytes.size()) {
        __builtin_trap();
      }
    }
  }
  TRegistry registry(fuzz::InMemoryFile(bytes));
  if (registry.OpenKeyReadOnly("\\Software\\Zarvik Technology Ltd\\Tunorra")) {
    for (const char* name : {"Window Position", "Reference File", "COM1 Device", ""}) {
      try {
        registry.ReadInteger(name);
      } catch (const ERegistryException&) {
      }
      try {
        registry.ReadString(name);
      } catch (const ERegistryException&) {
      }
    }
  }
  return 0;
}
