#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "library/Covers.h"

namespace tunorra {

// The bytes of one picture as a file holds them, with their type ("image/jpeg", "image/png", else what the tag
// says, else empty).
struct rPicture {
  std::string Bytes;
  std::string Mime;
};

// Pictures of more bytes than this are refused unread.
inline constexpr size_t kMostPictureBytes = 16u << 20;

// The picture embedded in the music file at `path` (ID3v2 APIC, FLAC picture blocks, Xiph METADATA_BLOCK_PICTURE,
// MP4 covr): the front cover when the file has one, else the first. False when it has none, when the picture is
// larger than `mostBytes`, or when the path is no regular file (a FIFO or device is never waited on). Nothing is
// thrown.
//
// Threads: any number of calls at once, each on its own file (as ReadTags).
bool ReadEmbeddedPicture(const std::string& path, rPicture& picture, size_t mostBytes = kMostPictureBytes);

// The bytes of the picture file at `path`; false when it is no regular file, cannot be read, or is larger than
// `mostBytes`. The type is told by the bytes. Threads: any.
bool ReadPictureFile(const std::string& path, rPicture& picture, size_t mostBytes = kMostPictureBytes);

// The path of the folder picture (BestFolderPicture among its regular files) of `folder` (ending in '/'), or empty.
// Threads: any.
std::string FindFolderPicture(const std::string& folder);

// One place a picture may be had from, as it stood when looked at: what tells that a picture read from it before is
// still the one there.
struct rCoverFile {
  std::string Path;
  bool Embedded = false;  // in the tags of a music file, else a picture file
  int64_t Size = 0;
  int64_t ModifiedNs = 0;
  bool operator==(const rCoverFile&) const = default;
};

// The places `query` names that exist, in the order they are tried (the folder's picture file only when it has
// one). Opens no music file: a query names a file with an embedded picture only when its cached tags say it has one.
// Threads: any.
std::vector<rCoverFile> CoverFilesOf(const rCoverQuery& query);

// Reads the picture at `where`; false as the readers above say.
bool ReadCover(const rCoverFile& where, rPicture& picture, size_t mostBytes = kMostPictureBytes);

}  // namespace tunorra
