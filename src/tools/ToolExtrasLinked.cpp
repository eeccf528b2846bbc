#include "tools/ToolExtras.h"

namespace tunorra {

TResult<const rToolExtras*> ToolExtras() {
  return TunorraToolExtras();
}

}  // namespace tunorra
