#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tunorra {

// The command-line front end of the library core: `scan`, `report` and `list` over a references file, and `play`
// of one reference through the player (MPD, launched when none answers) as the handset plays it. `args` are the
// arguments after the program's name. Returns the exit status: 0 on success, 1 when a references file is cut
// short or cannot be written (the file is then left as it was), 2 for a usage error, 3 when play finds nothing to
// play, 4 when no player answered the play.
int RunLibraryTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tunorra
