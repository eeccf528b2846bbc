#include "tools/ToolExtras.h"

#include "platform/pulse/PulseVolume.h"

namespace {

std::unique_ptr<tunorra::TVolume> CreateMasterVolume() {
  return tunorra::CreatePulseVolume(nullptr);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const tunorra::rToolExtras* TunorraToolExtras() {
  static const tunorra::rToolExtras extras{&tunorra::MakeCatalogue, &CreateMasterVolume};
  return &extras;
}
