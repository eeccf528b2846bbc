#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tunorra {

// What a track's own tags say of it. Texts are UTF-8 as the file holds them (control characters included: whoever
// shows one writes it as PrintableField does); a number the file does not give is 0.
struct rTrackTags {
  std::string Title;
  std::string Artist;
  std::string Album;
  std::string AlbumArtist;
  int32_t Disc = 0;
  int32_t Track = 0;
  int32_t LengthMs = 0;
  bool HasPicture = false;  // an embedded cover

  // Whether the tags name the track: without a title, names come from the file name as for an untagged file.
  bool HasTitle() const noexcept { return !Title.empty(); }
  bool operator==(const rTrackTags&) const = default;
};

// The album artist an album's tracks give it when their artists differ and none names one.
inline constexpr const char* kVariousArtists = "Various Artists";

// What tells a file changed since its tags were read: its size and its modification time.
struct rTagStamp {
  int64_t Size = -1;  // -1: not known (the file could not be looked at)
  int64_t ModifiedNs = 0;
  bool operator==(const rTagStamp&) const = default;
};

// Where a scan gets the tags of the tracks it finds: a cache of tags read before, kept with the library, and the
// files themselves for what the cache does not hold or holds for an older version of the file.
//
// Threads: one caller at a time (the scanner's thread); an implementation may read files on threads of its own.
class TTagSource {
 public:
  virtual ~TTagSource() = default;

  // The tags of the files `names` of folder `dir` (no trailing '/'), one for each name, in `tags`: null where a
  // file has none (every field empty or 0: most files of an untagged collection, and every file that is no audio),
  // else tags the source keeps until its next TagsOfFolder, BeginScan or EndScan. `stamps` is empty, or holds each
  // file's stamp as the caller found it (Size -1: no regular file to be looked at, which gets no tags); with none,
  // the source looks at the files itself. A file whose size and time are those cached is not opened; any other is
  // read, and what was read is cached. A file that cannot be read as audio (empty, cut short, not audio, gone) has
  // no tags: no error.
  virtual void TagsOfFolder(const std::string& dir, const std::vector<std::string_view>& names,
                            const std::vector<rTagStamp>& stamps, std::vector<const rTrackTags*>& tags) = 0;

  // A scan begins and ends: between the two, the source may hold what it keeps in a form quicker to look up, and
  // read it ahead on a thread of its own. Calls outside a scan work as well, only slower.
  virtual void BeginScan() {}
  virtual void EndScan() {}

  // The cached tags of the file at `path`, without looking at the file: for a library loaded from its file. False
  // when nothing is cached for it.
  virtual bool CachedTags(const std::string& path, rTrackTags& tags) = 0;

  // Makes what was read since the last call lasting (the scan ends, or a batch of it).
  virtual void Flush() = 0;

  // Forgets what is kept of the files whose path `gone` says are gone (a prune of the library), and returns how
  // many it forgot. A source that keeps nothing has nothing to forget.
  virtual size_t Prune(const std::function<bool(const std::string& path)>& gone) {
    (void)gone;
    return 0;
  }
};

}  // namespace tunorra
