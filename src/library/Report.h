#pragma once

#include <string>
#include <string_view>

#include "library/Lists.h"

#include "util/Result.h"

namespace tunorra {

// The track-list report: a header line, then one line per entry in list order with the columns Type, Reference
// (at least five places, blank-filled), Name (the shown name, a folder album's track after its album's: see
// TNaming::WithAlbumsOf), Real Name and Path, separated by tabs; every line ends with a carriage return alone. A
// field is written as PrintableField gives it.
// Moves the list's cursor; the caller holds the list's Mutex() when the list is shared.
std::string FormatReport(TLists& list);

// `text` made safe for one field of one line on a terminal or in a table: a tab, carriage return or line feed
// becomes a blank, every other control byte (NUL, ESC and the rest below 32, and DEL) a '?', so that a name can
// neither break the line nor retitle or corrupt the terminal it is shown on. Other bytes (UTF-8) are kept.
std::string PrintableField(std::string_view text);

// Writes FormatReport(list) to `path`, replacing an old report only once the new one is complete. On failure the
// old file is untouched and the result holds a one-line reason.
TStatus WriteReport(TLists& list, const std::string& path);

}  // namespace tunorra
