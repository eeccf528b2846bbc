#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "util/Result.h"

namespace tunorra {

// Replaces the file at `path` with `content` so that a reader, a crash or a full disk never leaves a file that is
// partly old and partly new: the bytes go to a temporary file beside the target (`NAME.tmp-DIGITS`), are flushed
// to the disk, and only then take the target's name. On failure the old file (if any) is untouched, the temporary
// file is removed, and the result holds a one-line reason that names `path` (never the temporary file).
//
// Only a regular file is replaced. A directory, device, FIFO or socket at `path`, and a symbolic link that points
// at nothing or into a loop, are refused. When `path` is a symbolic link to a regular file, that file is replaced
// and the link stays. An existing target keeps its permission bits, and its owner and group where the process may
// set them; a new one gets 0666 less the umask.
//
// Temporary files of this pattern beside the target that are older than a minute (left by a save that was killed)
// are removed on the way.
//
// Thread-safe for distinct paths; two writers of one path race only in which complete file wins (callers that must
// lose nothing hold a TFileLock).
TStatus WriteFileAtomically(const std::string& path, std::string_view content);

// Hands one piece of a file's content on; false when it could not be written.
using TPieceWriter = std::function<bool(std::string_view piece)>;

// As WriteFileAtomically, with the content made piece by piece while it is written: `produce` passes each piece,
// in order, to the writer it is given, and returns false when a write failed (or it gives up). Large files
// go to the disk while the rest is still being made, and never lie whole in memory.
TStatus WriteFileAtomicallyInPieces(const std::string& path, const std::function<bool(const TPieceWriter&)>& produce);

// As WriteFileAtomically, except that a character device or a FIFO at `path` (such as /dev/stdout or a pipe) is
// written into directly. A FIFO without a reader fails at once rather than waiting for one.
TStatus WriteFileOrStream(const std::string& path, std::string_view content);

// The file a save of `path` replaces: `path` itself, or the file a symbolic link at `path` leads to. A one-line
// reason naming `path` when the save would be refused (see WriteFileAtomically). A missing `path` is its own target.
TResult<std::string> ResolveSaveTarget(const std::string& path);

// True when both names lead to one existing file (the same device and inode, links followed).
bool SameFile(const std::string& a, const std::string& b);

}  // namespace tunorra
