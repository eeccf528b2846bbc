#include "tools/ToolExtras.h"

namespace tunorra {

const rToolExtras* ToolExtras(std::string& /*error*/) {
  return TunorraToolExtras();
}

}  // namespace tunorra
