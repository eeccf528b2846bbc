#pragma once

#include <string>
#include <string_view>

namespace tunorra {

// Replaces the file at `path` with `content` so that a reader, a crash or a full disk never leaves a file that is
// partly old and partly new: the bytes go to a temporary file beside the target, are flushed to the disk, and only
// then take the target's name. On failure the old file (if any) is untouched, the temporary file is removed,
// `error` (when given) receives a one-line reason, and the result is false.
//
// An existing target keeps its permission bits; a new one gets 0666 less the umask. When `path` is a symbolic link
// the file it points to is replaced and the link stays.
//
// Thread-safe for distinct paths; two writers of one path race only in which complete file wins.
bool WriteFileAtomically(const std::string& path, std::string_view content, std::string* error = nullptr);

}  // namespace tunorra
