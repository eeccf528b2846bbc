#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace tunorra {

class TLists;

// The command-line front end of the library core: `scan`, `report` and `list` over a references file, and `play`
// of one reference through the player (MPD, launched when none answers) as the handset plays it. `args` are the
// arguments after the program's name. Returns the exit status: 0 on success, 1 when a references file is cut
// short or cannot be written (the file is then left as it was), 2 for a usage error, 3 when play finds nothing to
// play, 4 when no player answered the play.
//
// With `keep`, `scan` and `list` hand their library over to it instead of releasing it, for a caller that ends the
// process right after: a million entries take a tenth of a second to release, for nothing.
int RunLibraryTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   std::unique_ptr<TLists>* keep = nullptr);

}  // namespace tunorra
