#pragma once

#include <string>

namespace tunorra {

// printf formatting into a string as long as the result needs.
[[gnu::format(printf, 1, 2)]] std::string FormatText(const char* format, ...);

}  // namespace tunorra
