#pragma once

#include <string>

namespace tunorra::bench {

// Writes a music tree of empty files under `root`: `folders` album folders spread over artist folders, `files`
// tracks in all, named like "Artist 0042 - Album 3 - 07 - Title 07.mp3", and one playlist per artist. Returns
// false when something cannot be written.
bool GenerateTree(const std::string& root, int files, int folders);

}  // namespace tunorra::bench
