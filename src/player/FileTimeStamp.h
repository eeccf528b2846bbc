#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace tunorra {

// The MS-DOS packed date and time of `t` in local time, read as a signed 32-bit number: bits 25 to 31 the year
// less 1980, bits 21 to 24 the month, bits 16 to 20 the day, bits 11 to 15 the hour, bits 5 to 10 the minute,
// bits 0 to 4 the seconds halved. The format holds the years 1980 to 2107 only: an earlier time gives the stamp
// of 1 January 1980 00:00:00, a later one that of 31 December 2107 23:59:58. From 2044 on the year's top bit is
// the sign bit, so those stamps are negative. Uses localtime_r: callable from any thread.
int32_t DosTimeStamp(std::time_t t);

// The stamp of the last write of the file at `path` (the file a symbolic link points to, or the link itself
// when that is missing). `ok` (optional) tells whether the file could be looked at; the stamp is 0 when not.
int32_t FileTimeStamp(const std::string& path, bool* ok = nullptr);

}  // namespace tunorra
