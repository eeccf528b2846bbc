#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tunorra {

// The command-line front end of the library core: `scan`, `report` and `list` over a references file. `args` are
// the arguments after the program's name. Returns the exit status: 0 on success, 1 when a references file is cut
// short or cannot be written (the file is then left as it was), 2 for a usage error.
int RunLibraryTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tunorra
