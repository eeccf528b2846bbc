#pragma once

#include <cstdint>
#include <string>

#include "util/Result.h"

namespace tunorra {

// The whole regular file at `path`. The open never waits: a FIFO, device or socket put where a file of ours belongs
// is refused ("not a regular file") instead of hanging the reader. A file larger than `maxBytes` is refused too.
// A one-line reason when the file is missing, unreadable or refused. Safe on any thread.
TResult<std::string> ReadRegularFile(const std::string& path, uint64_t maxBytes = UINT64_MAX);

// The same in the older shape (`content` emptied and false on failure), kept for the callers that have not moved
// to results yet.
bool ReadRegularFile(const std::string& path, std::string& content, uint64_t maxBytes = UINT64_MAX,
                     std::string* error = nullptr);

}  // namespace tunorra
