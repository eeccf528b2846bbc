#pragma once

#include <cstdint>
#include <string>

namespace tunorra {

// Reads the whole regular file at `path` into `content`. The open never waits: a FIFO, device or socket put where
// a file of ours belongs is refused ("not a regular file") instead of hanging the reader. A file larger than
// `maxBytes` is refused too. False, with `error` (when given) set to a one-line reason and `content` emptied, when
// the file is missing, unreadable or refused.
bool ReadRegularFile(const std::string& path, std::string& content, uint64_t maxBytes = UINT64_MAX,
                     std::string* error = nullptr);

}  // namespace tunorra
