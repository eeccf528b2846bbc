#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "library/Albums.h"
#include "library/Lists.h"
#include "util/HugePages.h"

namespace tunorra {

// The kind of an entry as the report and the command-line listings name it: "Album", "Playlist" or "Track".
const char* EntryKindWord(TEntryKind kind) noexcept;

// The kind as the jukebox screen and the web page show it: "Album", "Play-List" or "Track".
const char* EntryKindTitle(TEntryKind kind) noexcept;

// What the names of a listing's entries depend on besides each entry: the folder holding the whole library (where
// a folder album's name stops, see FolderAlbumName) and, for a listing that shows tracks without their album's row
// above them, the library's albums, so that a track of a folder album is named after its album too ("Nova Lights -
// Midnight Echo - 01 - Intro": the file name alone would not tell it from the "01 - Intro" of every other album).
// Built once per listing; naming entries with it allocates nothing per entry, and costs nothing beyond the name
// when it knows no folder album.
//
// Holds pointers to the albums added, which must outlive it and not change while it names. Not synchronised: one
// thread at a time (a look-up may sort an index it keeps), unless Prepare was called since the last AddAlbum.
class TNaming {
 public:
  // No folder known to hold the library: a folder album is named from its parent folder and its own.
  TNaming() = default;
  // Folder albums named under `root` (TLists::CommonFolder() of their list); tracks by their own names.
  explicit TNaming(std::string_view root) : Root_(root) {}
  // Names entries of `list` itself, by its common folder; the albums to add and the tracks to name are all its
  // own, whose equal folders share the very bytes the list keeps of them, so that a track's folder is looked up by
  // the address of its path.
  static TNaming ForList(TLists& list);
  // ForList, for a listing of tracks without their albums above them: every album of `list` added when it has a
  // folder album. The caller holds the list's lock for as long as the naming is used; moves the cursor.
  static TNaming WithAlbumsOf(TLists& list);

  // Makes a folder album's tracks named after it, and lets a prefix album keep its tracks from the folder album
  // of its folder; any other entry is ignored. Of two folder albums of one folder the first counts.
  void AddAlbum(const Block& album);
  // Makes at once every name and index that looks-ups would make when first needed, so that from then on naming
  // only reads: several threads may then name entries with it together, until the next AddAlbum.
  void Prepare();

  std::string_view Root() const noexcept { return Root_; }
  // The folder albums added, in the order they were added (the second of one folder left out).
  size_t FolderAlbumCount() const noexcept { return FolderAlbums_.size(); }
  const Block& FolderAlbum(size_t index) const { return *FolderAlbums_[index].Album; }
  // The size of its folder's path, kept beside it: a listing asks it of every track of an album, in the order of
  // the names, where reading the album's entry would miss the cache each time.
  size_t FolderAlbumPathSize(size_t index) const { return FolderAlbums_[index].PathSize; }
  // Its shown name under this root (the names are made when first asked for, all at once).
  std::string_view FolderAlbumShownName(size_t index) const {
    if (index >= NamesMade_) {
      MakeNames();
    }
    const rFolderAlbum& album = FolderAlbums_[index];
    return std::string_view(Names_).substr(album.NameBegin, album.NameSize);
  }
  // The index of the folder album `track` belongs to, or -1: for a track of a prefix album or of no album, for
  // an album or a playlist, and always when no folder album was added.
  int32_t FolderAlbumIndexOf(const Block& track) const {
    return FolderAlbums_.empty() || !IsTrackKind(track.Kind) ? -1 : FolderAlbumIndexOfTrack(track);
  }
  // Hints to the processor that `entry` is to be named soon, so that what its naming reads is on its way from
  // memory by then: a listing in the order of the names reads its folders' records in no order at all. Call for
  // each entry three times as it comes nearer, some kPrefetchStep entries apart, with `stage` 0, 1 and 2: each
  // stage fetches what the one before has brought (path and slot, the album's record, its name). Changes nothing.
  static constexpr int kPrefetchStep = 8;
  void Prefetch(const Block& entry, int stage) const;
  // The folder album `track` belongs to (as FolderAlbumIndexOf), or nullptr.
  const Block* FolderAlbumOf(const Block& track) const;
  // The shown name of folder album `album` under this root: that of the album added at its folder, else made in
  // `scratch`. Valid until either changes.
  std::string_view FolderAlbumName(const Block& album, std::string& scratch) const;

 private:
  // All a listing reads of a folder album for each of its tracks lies in one record, so that a track costs one
  // miss of the cache here, not one per field.
  struct rFolderAlbum {
    const Block* Album;
    uint32_t PathSize;
    mutable uint32_t NameSize = 0;  // of its shown name in Names_, once made
    mutable size_t NameBegin = 0;
  };
  // A folder that holds albums added, in the order first met.
  struct rFolder {
    const char* Data;  // its path, as the first album added there holds it
    uint32_t Size;
    int32_t FolderAlbum;  // index in FolderAlbums_, or -1
    bool PrefixAlbums;    // whether prefix albums lie in it
  };
  // The folders by hash (open addressing, at most half full), eight bytes a slot, once by their paths' bytes and
  // once by the address of those bytes: a listing looks up every track's folder, and the table of a library's
  // hundred thousand folders so stays small, and is reached without a read of the path.
  struct rSlot {
    uint32_t Hash = 0;
    int32_t Folder = -1;  // index in Folders_; -1 for an empty slot
  };
  // A slot of the table by address holds the address itself and what a track of that folder needs, so that the
  // look-up of a track's folder reads this slot alone, not the folder's record besides.
  static constexpr int32_t kMixedFolder = -2;  // a folder of prefix albums too: its record and the index tell
  struct rAddressSlot {
    const char* Data = nullptr;  // nullptr for an empty slot
    int32_t Folder = -1;         // index in Folders_
    int32_t FolderAlbum = -1;    // the folder's FolderAlbum, or kMixedFolder where it holds prefix albums
  };
  // Sizes the tables for albums in up to `folders` folders, before the first is added.
  void Reserve(size_t folders);
  int32_t FolderAlbumIndexOfTrack(const Block& track) const;
  void MakeNames() const;  // of the folder albums added since the last call
  static uint32_t TextHash(std::string_view folder);
  static uint32_t AddressHash(const char* data);
  // The tables a listing reads for each of its tracks, in no order: in large pages once they are large.
  template <typename T>
  using TTable = std::vector<T, THugePageAllocator<T>>;
  static void Insert(TTable<rSlot>& slots, uint32_t hash, int32_t folder);
  void InsertAddress(int32_t folder);
  // The slot of the address of the path (found only for bytes an album added holds), or an empty one.
  const rAddressSlot& SlotAt(const char* data) const;
  // Copies what folder `folder` now holds into its slot by address.
  void UpdateAddressSlot(int32_t folder);
  // In Folders_, or -1: by the address of the path (found only for bytes an album added holds), else by its bytes.
  int32_t FolderAt(const char* data) const { return SlotAt(data).Folder; }
  int32_t FolderOf(std::string_view folder) const;
  int32_t Find(std::string_view folder) const;

  std::string Root_;
  TTable<rFolderAlbum> FolderAlbums_;
  // Their shown names side by side, of the first NamesMade_ of them.
  mutable std::string Names_;
  mutable size_t NamesMade_ = 0;
  std::vector<rFolder> Folders_;
  TTable<rSlot> ByText_;
  TTable<rAddressSlot> ByAddress_;
  size_t AddressCount_ = 0;
  bool OneList_ = false;             // the tracks' paths are the bytes of their list (ForList)
  std::vector<const Block*> Added_;  // every album, for the index
  // Which album of a folder holding both kinds a track belongs to; made when first asked.
  mutable std::unique_ptr<TAlbumIndex> Albums_;
};

// The name a track's tags give it: "Artist - Title" (the album artist where the track names no artist, the title
// alone where neither is named), or, under its album's row, "NN - Title" (the tag's track number in two digits,
// the title alone without one); empty when the tags give no title.
std::string TaggedTrackName(const rTrackTags& tags, bool underAlbum);
// An album's name from its tags: "Album Artist - Album" (the album alone without an album artist); empty when
// they give no album.
std::string TaggedAlbumName(const rTrackTags& tags);
// A folder album's name under `root`: TaggedAlbumName where its tags give an album, else FolderAlbumName of its
// folder.
std::string FolderAlbumShownName(const Block& album, std::string_view root);
// The name of a track shown under its album's row: TaggedTrackName under the album for a tagged track (after its
// disc folder's name, "CD2 - 01 - Title", in one), else ShownName.
std::string ShownNameUnderAlbum(const Block& entry);

// The name the grid, the report and the listings show for an entry: an album or track with tags, by its tags
// (TaggedAlbumName; a track as TaggedTrackName, after its folder album's name where `naming` knows it); DisplayName of
// its name without a leading "The "; a folder album's FolderAlbumName under `naming`'s root; a track of one of
// `naming`'s folder albums with that album's name and " - " before its own. Without `naming`, a folder album is named
// from its parent folder and its own.
std::string ShownName(const Block& entry);
std::string ShownName(const Block& entry, const TNaming& naming);

// Appends ShownName(entry, naming) as PrintableField gives it. Safe to call from any thread for a naming of its
// own; allocates nothing once `out` has room.
void AppendShownName(std::string& out, const Block& entry, const TNaming& naming);

// Appends `reference` in decimal, right-aligned in `width` characters, as "%*d" writes it.
void AppendReference(std::string& out, int32_t reference, int width);

// Appends `text` as PrintableField gives it.
void AppendPrintable(std::string& out, std::string_view text);

// Appends the listing line of `entry`, without a line end: its reference right-aligned in `width` characters, two
// blanks, its kind word padded to eight, two blanks, its shown name (under `naming`), two blanks, its full path
// (folder and name); the name and the path as PrintableField gives them. Safe to call from any thread for a naming
// of its own.
void AppendEntryLine(std::string& out, const Block& entry, int width);
void AppendEntryLine(std::string& out, const Block& entry, int width, const TNaming& naming);

}  // namespace tunorra
