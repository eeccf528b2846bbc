#pragma once

#include <string>
#include <string_view>

namespace tunorra {

// Appends `text` as a JSON string, quotes included. The bytes are the file system's, not always UTF-8: each valid
// UTF-8 character is kept as it is, and each byte that begins none is written as U+FFFD ("\ufffd"), so that the
// output is valid JSON and valid UTF-8 for any name. Quotes and backslashes are escaped; control characters (C0,
// DEL and the C1 range U+0080 to U+009F, which a terminal may take for commands) are written as "\u00XX".
// Allocates nothing once `out` has room.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace tunorra
