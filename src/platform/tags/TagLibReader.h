#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "library/Tags.h"

namespace tunorra {

// The tags of one music file, read with TagLib: title, artist, album, album artist (ALBUMARTIST, ID3v2 TPE2, MP4
// aART), disc and track numbers (the number before any "/": "3/12" is 3, anything else not a number is 0), the
// length from the stream's headers (never a decode), and whether a cover is embedded (ID3v2 APIC, FLAC pictures,
// Xiph METADATA_BLOCK_PICTURE or COVERART, MP4 covr). A field given more than once is joined with "; "; blanks are
// trimmed at both ends. The type is told by the name's extension, then by the content.
//
// False, with `tags` empty, when TagLib cannot read the bytes as audio: an empty, cut-short or foreign file, or a
// path that is missing or no regular file (a FIFO or device is never waited on). Nothing is thrown.
//
// Threads: any number of calls at once, each on its own file (TagLib 1.13 keeps no per-call state outside the
// file's objects, and counts its shared strings' references atomically).
bool ReadTags(const std::string& path, rTrackTags& tags);

// As ReadTags, on a file's bytes held in memory; the type is told by the content alone.
bool ReadTagsFromMemory(std::string_view bytes, rTrackTags& tags);

// A disc or track number as a tag gives it: blanks trimmed, leading digits, then the end or "/" and anything
// ("3/12" is 3). Anything else, or a number beyond int32_t, is 0.
int32_t TagNumber(const std::string& text);

}  // namespace tunorra
