#pragma once

#include <string>

#include "library/Lists.h"

namespace tunorra {

// The track-list report: a header line, then one line per entry in list order with the columns Type, Reference
// (at least five places, blank-filled), Name (the display name), Real Name and Path, separated by tabs; every line
// ends with a carriage return alone. A tab, carriage return or line feed inside a field is written as a blank.
// Moves the list's cursor; the caller holds the list's Mutex() when the list is shared.
std::string FormatReport(TLists& list);

// Writes FormatReport(list) to `path`, replacing an old report only once the new one is complete. On failure the
// old file is untouched, `error` gets a one-line reason and the result is false.
bool WriteReport(TLists& list, const std::string& path, std::string* error = nullptr);

}  // namespace tunorra
