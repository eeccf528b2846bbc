#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "library/Lists.h"

namespace tunorra {

// The kind of an entry as the report and the command-line listings name it: "Album", "Playlist" or "Track".
const char* EntryKindWord(TEntryKind kind) noexcept;

// The kind as the jukebox screen and the web page show it: "Album", "Play-List" or "Track".
const char* EntryKindTitle(TEntryKind kind) noexcept;

// The name the grid, the report and the listings show for an entry: DisplayName of its name without a leading
// "The ".
std::string ShownName(const Block& entry);

// Appends `reference` in decimal, right-aligned in `width` characters, as "%*d" writes it.
void AppendReference(std::string& out, int32_t reference, int width);

// Appends `text` as PrintableField gives it.
void AppendPrintable(std::string& out, std::string_view text);

// Appends the listing line of `entry`, without a line end: its reference right-aligned in `width` characters, two
// blanks, its kind word padded to eight, two blanks, its shown name, two blanks, its full path (folder and name);
// the name and the path as PrintableField gives them. Safe to call from any thread.
void AppendEntryLine(std::string& out, const Block& entry, int width);

}  // namespace tunorra
