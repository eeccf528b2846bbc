#pragma once

#include <cstdint>
#include <string>

#include "util/Result.h"

namespace tunorra {

// Whether `path` leads (through links) to a regular file: a player handed anything else may wait on it for ever.
bool IsRegularFile(const std::string& path);

// The whole regular file at `path`. The open never waits: a FIFO, device or socket put where a file of ours belongs
// is refused ("not a regular file") instead of hanging the reader. A file larger than `maxBytes` is refused too.
// A one-line reason when the file is missing, unreadable or refused. Safe on any thread.
TResult<std::string> ReadRegularFile(const std::string& path, uint64_t maxBytes = UINT64_MAX);

}  // namespace tunorra
