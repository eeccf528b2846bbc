#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "library/Tags.h"

namespace tunorra {

// Tags as GoogleTest prints them in a failure.
inline void PrintTo(const rTrackTags& t, std::ostream* out) {
  *out << "{Title \"" << t.Title << "\", Artist \"" << t.Artist << "\", Album \"" << t.Album << "\", AlbumArtist \""
       << t.AlbumArtist << "\", Disc " << t.Disc << ", Track " << t.Track << ", " << t.LengthMs << " ms"
       << (t.HasPicture ? ", picture}" : "}");
}

}  // namespace tunorra

namespace tunorra::test {

// Runs a tagging tool (sox, id3v2, metaflac, vorbiscomment) to its end; the test fails, naming the tool and its
// package, when it is not installed or fails.
bool RunTool(const std::vector<std::string>& argv);

// A 1×1 PNG, as an embedded cover.
std::string TinyPng();

// One second of silence in the format of `path`'s extension (mp3, flac, ogg), made by sox.
bool MakeSilence(const std::string& path);

// The tags a tagged test file gets (see MakeTagged); the length is left 0 (it depends on the encoder).
rTrackTags SampleTags();

// A one-second file of `path`'s extension tagged with SampleTags() (the title with blanks around it, the track as
// "3/12" or "03") by the usual tool of its format: id3v2 for mp3 (without a cover: id3v2 cannot write one),
// metaflac and vorbiscomment (with a cover).
bool MakeTagged(const std::string& path);

// An mp3 with SampleTags() and a cover in an ID3v2.4 tag of our own writing.
bool MakeMp3WithCover(const std::string& path);

}  // namespace tunorra::test
