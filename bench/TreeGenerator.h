#pragma once

#include <string>

namespace tunorra::bench {

// Writes a music tree of empty files under `root`: `folders` album folders spread over artist folders, `files`
// tracks in all, named like "Artist 0042 - Album 3 - 07 - Title 07.mp3", and one playlist per artist. Returns
// false when something cannot be written.
bool GenerateTree(const std::string& root, int files, int folders);

// Writes a tree of `files` empty files in `folders` folders whose names come from a fixed pseudo-random sequence,
// so that no folder's names follow on from the folder before: artists and albums of random words in any letter
// case, some beginning with "The ", some with letters of several UTF-8 bytes, half the folders albums of numbered
// tracks sharing a beginning, the rest loose tracks, a playlist now and then. Returns false when something cannot
// be written.
bool GenerateRandomTree(const std::string& root, int files, int folders);

// The shapes of real collections, for measuring the scan where the walk's order is not the list's:
//   lyArtistAlbum  Artist/Album/NN - Title.mp3, about 11 tracks an album and 8 albums an artist;
//   lyFlat         folders of about 900 loose tracks each, straight under the root;
//   lyOneFolder    every track in one folder.
// Names are random words (fixed sequence), so neither folders nor files are created in the order they sort.
enum TTreeLayout { lyArtistAlbum, lyFlat, lyOneFolder };

// Parses "artist-album", "flat" or "one-folder"; false for anything else.
bool ParseTreeLayout(const std::string& text, TTreeLayout& layout);

// Writes `files` empty files under `root` in `layout`. Returns false when something cannot be written.
bool GenerateLayoutTree(const std::string& root, TTreeLayout layout, int files);

}  // namespace tunorra::bench
