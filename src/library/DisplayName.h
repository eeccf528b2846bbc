#pragma once

#include <string>
#include <string_view>

#include "library/Lists.h"

namespace tunorra {

// Turns an entry's stored name into the name shown for it, in place:
// - an album loses characters from its end until it ends with a letter, a digit, '!', '\'', ')' or '.';
// - a playlist loses its last four characters (its extension) and gains " (Play List)";
// - a track, and any other kind, loses its extension: from its last full stop on when only letters and digits
//   (at most ten) follow it, so "Song.flac" shows as "Song"; otherwise its last four characters.
// Names are UTF-8 where they are valid: a multibyte character is removed whole, never cut in half, and a trailing
// non-ASCII letter (é, ø, ß, Cyrillic, Greek, CJK ...) ends an album's name as an ASCII letter does. A byte that is
// not part of valid UTF-8 counts as one character; of those only 233 (é in the Windows Latin-1 code page, which
// older libraries carry) ends an album's name.
void DisplayName(std::string& name, TEntryKind kind);

// The name from its fifth byte on when it begins with "The " in any letter case; otherwise the name itself.
std::string StripThe(std::string_view name);

// The characters a reference column needs for `reference` written in decimal: at least five, so that libraries
// of five-digit references keep their layout, more for wider references.
int ReferenceWidth(int32_t reference);
// The width of the column that shows the references of every entry of `list` (the caller holds its lock).
int ReferenceColumnWidth(TLists& list);

// One line of text per field: tab, carriage return and line feed become blanks, so that a file name holding them
// cannot break a tab-separated line.
std::string OneLineField(std::string_view text);

}  // namespace tunorra
