#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "library/Lists.h"
#include "library/Tags.h"

namespace tunorra {

// Albums come in two forms, both stored as album entries that any reader of the references file takes as albums:
// - a prefix album: its name is the beginning that its tracks' file names share, in one folder;
// - a folder album: its name is empty (the beginning every name shares), and it stands for the tracks of its
//   folder and of the disc folders ("CD1", "Disc 2") in it. It is shown from its folder's names.

inline bool IsFolderAlbum(const Block& e) noexcept {
  return e.Kind == ekAlbum && e.Name.empty();
}

// Tracks are every kind but albums and playlists (a kind a file holds that is none of the three shows as a track).
inline bool IsTrackKind(TEntryKind kind) noexcept {
  return kind != ekAlbum && kind != ekPlaylist;
}

// The track number a file name begins with: one to three digits followed by a blank, '-', '.' or '_' ("01 - ",
// "1. ", "01 ", "7-"); -1 when the name begins otherwise (a year such as "1999.mp3" has four digits, "2Pac" no
// mark after the digit).
int32_t LeadingTrackNumber(std::string_view name) noexcept;

// The disc number of a folder named as one disc of an album: "CD1", "CD 2", "Disc 2", "disk03", "Disc 1 - Live"
// (letter case aside); 0 for any other name.
int32_t DiscNumber(std::string_view folderName) noexcept;

// Of a folder path ending in '/': its last component ("/m/A/B/" gives "B"), and the folder that holds it
// ("/m/A/"; empty for a path of one component).
std::string_view FolderName(std::string_view folder) noexcept;
std::string_view ParentFolder(std::string_view folder) noexcept;

// The folder whose folder album a track lying in `folder` belongs to: the folder that holds it when `folder` is a
// disc folder, else `folder` itself.
std::string_view AlbumFolderOf(std::string_view folder) noexcept;

// The name a folder album at `folder` is shown with: its parent folder's name and its own, "Nova Lights - Midnight
// Echo"; only its own when the parent is `root` (the folder that holds the whole library), or has no name.
std::string FolderAlbumName(std::string_view folder, std::string_view root);

// Narrows `common`, the deepest folder holding every folder given so far, by one more folder (paths ending in
// '/'); `any` says whether one was given before.
void NarrowCommonFolder(std::string& common, bool& any, std::string_view folder);

// Where a track stands in its album: its disc (its tags' disc number, else its disc folder's, 0 outside one) and
// its number (its tags' track number, else from its name; -1 when it has none). A prefix album's track is numbered
// by what follows the album's name ("Artist - Record - 07 - ..." is 7), any other by the number its name begins
// with. A track's tags are read: the caller holds its list's lock, or the tags are a copy of its own.
struct rTrackPlace {
  int32_t Disc = 0;
  int32_t Number = -1;
};
rTrackPlace TrackPlaceOf(const Block& track, const Block& album) noexcept;

// Sorts an album's tracks into track order: disc by disc, numbered tracks by number before those without one,
// then by name (the list's comparison, then bytes), then by folder. What is still tied (nothing, for the tracks of
// one library) keeps its order, so that a caller can sort by time stamp first.
void SortTracks(std::vector<const Block*>& tracks, const Block& album);

// The albums of a library, and which album each track belongs to: the prefix album of its folder with the
// longest name that begins the track's name, else the folder album of its folder, else (for a disc folder) that
// of the folder holding it. Holds pointers to the albums added, which must outlive it.
class TAlbumIndex {
 public:
  // Albums only; anything else is ignored.
  void Add(const Block& album);
  // Builds an index of every album of `list` (the caller holds its lock).
  void AddAll(TLists& list);
  bool Empty() const noexcept { return PrefixAlbums_.empty() && FolderAlbums_.empty(); }
  // The album `track` belongs to, or nullptr (also for an entry that is not a track).
  const Block* AlbumOf(const Block& track) const;
  // Whether there is a folder album at `folder`.
  const Block* FolderAlbumAt(std::string_view folder) const;

 private:
  // Each folder's prefix albums, by name under the list's comparison; sorted on first look-up.
  struct rFolder {
    std::vector<const Block*> Albums;
    bool Sorted = true;
  };
  mutable std::unordered_map<std::string_view, rFolder> PrefixAlbums_;
  std::unordered_map<std::string_view, const Block*> FolderAlbums_;
};

// The album that the tags of an album's tracks name, as one album: its album tag and album artist (the tracks' one
// artist where none names an album artist, else kVariousArtists), an embedded cover when any track has one; empty
// tags unless two or more tracks all name the same album and album artist.
rTrackTags AlbumTagsOf(const std::vector<const rTrackTags*>& tracks);

// Gives the tracks of `list` the tags `source` has cached for their files, and each folder album the album its
// tracks' tags name (AlbumTagsOf), without opening any music file: for a library read from its file. Holds the
// list's lock throughout.
void TakeCachedTags(TLists& list, TTagSource& source);

}  // namespace tunorra
