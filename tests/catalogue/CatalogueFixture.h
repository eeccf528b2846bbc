#pragma once

#include <string>
#include <vector>

#include "catalogue/CatalogueLayout.h"
#include "library/Lists.h"

namespace tunorra::test {

Block Entry(int32_t reference, TEntryKind kind, std::string name, std::string path = "/music/");

// What the grid shows for the entry.
std::string Shown(const Block& e);

// A library as scans make them: `albums` albums of twelve tracks each in their own folders, a playlist after every
// fourth, loose tracks, names in Greek, Cyrillic, Arabic, Hebrew and Japanese, names with combining marks, a
// "The " artist, and names far too long for a line (one of them a single word), numbered as a scan numbers them.
std::vector<Block> MixedLibrary(int albums);

// Every pair of text boxes that overlap, every line that crosses a text box, every text box that sticks out of a
// band it touches, and every box outside the page, described one per string; empty when the layout is clean.
std::vector<std::string> LayoutFaults(const rCatalogueLayout& layout);

}  // namespace tunorra::test
