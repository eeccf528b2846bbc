#pragma once

#include <cstdint>
#include <string>

namespace tunorra {

// Reads one integer from an INI file the way the player's settings file is read: sections and keys match
// without regard to ASCII letter case, the first matching key of the first matching section counts, the value
// is taken without the blanks around it (and without one pair of enclosing quotes), and it must be a whole
// decimal number with an optional sign, or hexadecimal after "$" or "0x"; anything else, a missing file,
// section or key, gives `defaultValue`. Lines beginning with ';' are comments. Never throws; any thread.
int32_t ReadIniInteger(const std::string& file, const std::string& section, const std::string& key,
                       int32_t defaultValue) noexcept;

}  // namespace tunorra
