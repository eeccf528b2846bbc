#include "library/EntryLine.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "library/DisplayName.h"
#include "util/TextHash.h"

namespace tunorra {
namespace {

// A naming that knows no album only reads, so one serves every thread.
const TNaming& NoLibrary() {
  static const TNaming naming;
  return naming;
}

}  // namespace

const char* EntryKindWord(TEntryKind kind) noexcept {
  switch (kind) {
    case ekAlbum:
      return "Album";
    case ekPlaylist:
      return "Playlist";
    default:
      return "Track";
  }
}

const char* EntryKindTitle(TEntryKind kind) noexcept {
  switch (kind) {
    case ekAlbum:
      return "Album";
    case ekPlaylist:
      return "Play-List";
    default:
      return "Track";
  }
}

TNaming TNaming::ForList(TLists& list) {
  TNaming naming(list.CommonFolder());
  naming.OneList_ = true;
  return naming;
}

TNaming TNaming::WithAlbumsOf(TLists& list) {
  TNaming naming = ForList(list);
  // A folder album's empty name orders before every other: a list whose first name is not empty has none, and
  // its names are what they were without albums, so that nothing needs to be looked up.
  if (!list.GotoFirst() || !list.SortKey(list.GetCurrent()->Name).empty()) {
    return naming;
  }
  // At most one folder of the list's each: the tables take their size at once, not by doubling.
  naming.Reserve(list.FolderCount());
  for (bool ok = true; ok; ok = list.GotoNext()) {
    naming.AddAlbum(*list.GetCurrent());
  }
  return naming;
}

uint32_t TNaming::TextHash(std::string_view folder) {
  return uint32_t(tunorra::TextHash(folder));
}

void TNaming::Reserve(size_t folders) {
  size_t slots = 16;
  while (slots < (folders + 1) * 2) {
    slots *= 2;
  }
  Folders_.reserve(folders);
  if (slots > ByText_.size() && Folders_.empty()) {
    ByText_.assign(slots, rSlot{});
    ByAddress_.assign(slots, rAddressSlot{});
  }
}

uint32_t TNaming::AddressHash(const char* data) {
  return uint32_t((uint64_t(reinterpret_cast<uintptr_t>(data)) * 0x9E3779B97F4A7C15ull) >> 32);
}

void TNaming::Insert(TTable<rSlot>& slots, uint32_t hash, int32_t folder) {
  if ((size_t(folder) + 1) * 2 > slots.size()) {
    TTable<rSlot> grown(std::max<size_t>(16, slots.size() * 2));
    for (const rSlot& slot : slots) {
      if (slot.Folder >= 0) {
        size_t i = slot.Hash & (grown.size() - 1);
        while (grown[i].Folder >= 0) {
          i = (i + 1) & (grown.size() - 1);
        }
        grown[i] = slot;
      }
    }
    slots = std::move(grown);
  }
  size_t i = hash & (slots.size() - 1);
  while (slots[i].Folder >= 0) {
    i = (i + 1) & (slots.size() - 1);
  }
  slots[i] = {hash, folder};
}

void TNaming::InsertAddress(int32_t folder) {
  if ((AddressCount_ + 1) * 2 > ByAddress_.size()) {
    TTable<rAddressSlot> grown(std::max<size_t>(16, ByAddress_.size() * 2));
    for (const rAddressSlot& slot : ByAddress_) {
      if (slot.Data != nullptr) {
        size_t i = AddressHash(slot.Data) & (grown.size() - 1);
        while (grown[i].Data != nullptr) {
          i = (i + 1) & (grown.size() - 1);
        }
        grown[i] = slot;
      }
    }
    ByAddress_ = std::move(grown);
  }
  const char* data = Folders_[size_t(folder)].Data;
  size_t i = AddressHash(data) & (ByAddress_.size() - 1);
  while (ByAddress_[i].Data != nullptr) {
    i = (i + 1) & (ByAddress_.size() - 1);
  }
  ByAddress_[i] = {data, folder, -1};
  ++AddressCount_;
}

const TNaming::rAddressSlot& TNaming::SlotAt(const char* data) const {
  static const rAddressSlot kNone;
  if (ByAddress_.empty()) {
    return kNone;
  }
  for (size_t i = AddressHash(data) & (ByAddress_.size() - 1);; i = (i + 1) & (ByAddress_.size() - 1)) {
    const rAddressSlot& slot = ByAddress_[i];
    // The bytes an album added holds are its folder's as long as it lives, so no other path lies there.
    if (slot.Data == nullptr || slot.Data == data) {
      return slot;
    }
  }
}

void TNaming::UpdateAddressSlot(int32_t folder) {
  const rFolder& f = Folders_[size_t(folder)];
  const rAddressSlot& slot = SlotAt(f.Data);
  const_cast<rAddressSlot&>(slot).FolderAlbum = f.PrefixAlbums ? kMixedFolder : f.FolderAlbum;
}

int32_t TNaming::FolderOf(std::string_view folder) const {
  if (ByText_.empty()) {
    return -1;
  }
  const uint32_t hash = TextHash(folder);
  for (size_t i = hash & (ByText_.size() - 1);; i = (i + 1) & (ByText_.size() - 1)) {
    const rSlot slot = ByText_[i];
    if (slot.Folder < 0) {
      return -1;
    }
    const rFolder& f = Folders_[size_t(slot.Folder)];
    if (slot.Hash == hash && f.Size == folder.size() && std::memcmp(f.Data, folder.data(), f.Size) == 0) {
      return slot.Folder;
    }
  }
}

int32_t TNaming::Find(std::string_view folder) const {
  const int32_t at = FolderAt(folder.data());
  return at >= 0 && Folders_[size_t(at)].Size == folder.size() ? at : FolderOf(folder);
}

void TNaming::AddAlbum(const Block& album) {
  if (album.Kind != ekAlbum) {
    return;
  }
  Albums_.reset();
  Added_.push_back(&album);
  int32_t at = Find(album.Path);
  if (at < 0) {
    at = int32_t(Folders_.size());
    Folders_.push_back({album.Path.data(), uint32_t(album.Path.size()), -1, false});
    Insert(ByText_, TextHash(album.Path), at);
    InsertAddress(at);
  }
  rFolder& folder = Folders_[size_t(at)];
  if (!album.Name.empty()) {
    folder.PrefixAlbums = true;
    UpdateAddressSlot(at);
    return;
  }
  if (folder.FolderAlbum >= 0) {
    return;
  }
  folder.FolderAlbum = int32_t(FolderAlbums_.size());
  FolderAlbums_.push_back({&album, uint32_t(album.Path.size())});
  UpdateAddressSlot(at);
}

void TNaming::Prepare() {
  MakeNames();
  const bool prefixAlbums =
      std::any_of(Folders_.begin(), Folders_.end(), [](const rFolder& folder) { return folder.PrefixAlbums; });
  if (FolderAlbums_.empty() || !prefixAlbums) {
    return;  // no track is ever looked up in the album index
  }
  Albums_ = std::make_unique<TAlbumIndex>();
  for (const Block* album : Added_) {
    Albums_->Add(*album);
  }
  // The index sorts a folder's prefix albums at its first look-up there: one look-up in each such folder now.
  Block probe;
  for (const rFolder& folder : Folders_) {
    if (folder.PrefixAlbums) {
      probe.Path = std::string_view(folder.Data, folder.Size);
      Albums_->AlbumOf(probe);
    }
  }
}

void TNaming::MakeNames() const {
  for (; NamesMade_ < FolderAlbums_.size(); ++NamesMade_) {
    const rFolderAlbum& album = FolderAlbums_[NamesMade_];
    album.NameBegin = Names_.size();
    Names_ += tunorra::FolderAlbumShownName(*album.Album, Root_);
    album.NameSize = uint32_t(Names_.size() - album.NameBegin);
  }
}

int32_t TNaming::FolderAlbumIndexOfTrack(const Block& track) const {
  // A track of the list the albums came from holds the very bytes of its folder's path that they hold, if its
  // folder has any: most tracks are told by one slot.
  if (OneList_) {
    if (const int32_t album = SlotAt(track.Path.data()).FolderAlbum; album >= 0) {
      return album;
    }
  }
  // Most tracks lie where no folder album is: one look-up tells (two in a disc folder).
  const int32_t ownAt = OneList_ ? FolderAt(track.Path.data()) : Find(track.Path);
  const rFolder* own = ownAt >= 0 ? &Folders_[size_t(ownAt)] : nullptr;
  int32_t index = own != nullptr ? own->FolderAlbum : -1;
  if (index < 0) {
    const std::string_view albumFolder = AlbumFolderOf(track.Path);
    if (albumFolder.size() != track.Path.size()) {
      const int32_t parentAt = FolderOf(albumFolder);
      index = parentAt >= 0 ? Folders_[size_t(parentAt)].FolderAlbum : -1;
    }
  }
  if (index < 0 || own == nullptr || !own->PrefixAlbums) {
    return index;
  }
  // Where a folder holds prefix albums besides, the album index tells whose the track is.
  if (!Albums_) {
    Albums_ = std::make_unique<TAlbumIndex>();
    for (const Block* album : Added_) {
      Albums_->Add(*album);
    }
  }
  const Block* album = Albums_->AlbumOf(track);
  if (album == nullptr || !IsFolderAlbum(*album)) {
    return -1;
  }
  const int32_t at = Find(album->Path);
  return at >= 0 ? Folders_[size_t(at)].FolderAlbum : -1;
}

void TNaming::Prefetch(const Block& entry, int stage) const {
  const char* path = entry.Path.data();
  if (stage == 0) {
    __builtin_prefetch(path - sizeof(uint32_t));  // the size before the bytes
    __builtin_prefetch(entry.Name.data());
  } else if (stage == 1) {
    __builtin_prefetch(path + entry.Path.size());  // a path of some length goes on into the next line
  }
  if (!OneList_ || ByAddress_.empty() || !IsTrackKind(entry.Kind)) {
    return;
  }
  // Only the slot the hash points at: a collision's neighbour is seldom far, and a hint needs no exact answer.
  const rAddressSlot& slot = ByAddress_[AddressHash(path) & (ByAddress_.size() - 1)];
  if (stage == 0) {
    __builtin_prefetch(&slot);
    return;
  }
  if (slot.Data != path || slot.FolderAlbum < 0) {
    return;
  }
  const rFolderAlbum& album = FolderAlbums_[size_t(slot.FolderAlbum)];
  if (stage == 1) {
    __builtin_prefetch(&album);
  } else if (size_t(slot.FolderAlbum) < NamesMade_) {
    __builtin_prefetch(Names_.data() + album.NameBegin);
    __builtin_prefetch(Names_.data() + album.NameBegin + album.NameSize);
  }
}

const Block* TNaming::FolderAlbumOf(const Block& track) const {
  const int32_t index = FolderAlbumIndexOf(track);
  return index >= 0 ? FolderAlbums_[size_t(index)].Album : nullptr;
}

std::string_view TNaming::FolderAlbumName(const Block& album, std::string& scratch) const {
  if (const int32_t at = Find(album.Path); at >= 0 && Folders_[size_t(at)].FolderAlbum >= 0) {
    return FolderAlbumShownName(size_t(Folders_[size_t(at)].FolderAlbum));  // the name depends on the folder alone
  }
  scratch = tunorra::FolderAlbumShownName(album, Root_);
  return scratch;
}

std::string TaggedTrackName(const rTrackTags& tags, bool underAlbum) {
  if (tags.Title.empty()) {
    return {};
  }
  if (underAlbum) {
    if (tags.Track <= 0) {
      return tags.Title;
    }
    char number[16];
    std::snprintf(number, sizeof number, "%02d - ", int(tags.Track));
    return number + tags.Title;
  }
  const std::string& artist = tags.Artist.empty() ? tags.AlbumArtist : tags.Artist;
  return artist.empty() ? tags.Title : artist + " - " + tags.Title;
}

std::string TaggedAlbumName(const rTrackTags& tags) {
  if (tags.Album.empty()) {
    return {};
  }
  return tags.AlbumArtist.empty() ? tags.Album : tags.AlbumArtist + " - " + tags.Album;
}

std::string FolderAlbumShownName(const Block& album, std::string_view root) {
  if (album.Tags != nullptr && !album.Tags->Album.empty()) {
    return TaggedAlbumName(*album.Tags);
  }
  return tunorra::FolderAlbumName(album.Path, root);
}

std::string ShownNameUnderAlbum(const Block& entry) {
  if (IsTrackKind(entry.Kind) && entry.Tags != nullptr && entry.Tags->HasTitle()) {
    // The disc folder ("CD2") tells the two discs' "01 - Intro" apart, as for a track without tags.
    const std::string_view folder = FolderName(entry.Path);
    return DiscNumber(folder) > 0 ? std::string(folder) + " - " + TaggedTrackName(*entry.Tags, true)
                                  : TaggedTrackName(*entry.Tags, true);
  }
  return ShownName(entry);
}

std::string ShownName(const Block& entry) {
  return ShownName(entry, NoLibrary());
}

namespace {

// The disc folder ("CD2") of a numbered track that lies in one, so that the "01 - Intro" of two discs of one album
// are told apart; empty for any other entry. A flat name ("Artist - Record - 01 - ...") begins with no number.
std::string_view DiscOf(const Block& entry) {
  if (!IsTrackKind(entry.Kind) || LeadingTrackNumber(entry.Name) < 0) {
    return {};
  }
  const std::string_view folder = FolderName(entry.Path);
  return DiscNumber(folder) > 0 ? folder : std::string_view();
}

}  // namespace

std::string ShownName(const Block& entry, const TNaming& naming) {
  if (IsFolderAlbum(entry)) {
    std::string scratch;
    return std::string(naming.FolderAlbumName(entry, scratch));
  }
  if (entry.Tags != nullptr) {
    if (entry.Kind == ekAlbum && !entry.Tags->Album.empty()) {
      return TaggedAlbumName(*entry.Tags);
    }
    if (IsTrackKind(entry.Kind) && entry.Tags->HasTitle()) {
      const int32_t album = naming.FolderAlbumIndexOf(entry);
      if (album < 0) {
        return TaggedTrackName(*entry.Tags, false);
      }
      std::string name(naming.FolderAlbumShownName(size_t(album)));
      // The disc folder ("CD2") tells the two discs' "01 - Intro" apart.
      if (const std::string_view folder = FolderName(entry.Path); DiscNumber(folder) > 0) {
        name.append(" - ").append(folder);
      }
      return name.append(" - ").append(TaggedTrackName(*entry.Tags, true));
    }
  }
  std::string name = StripThe(entry.Name);
  DisplayName(name, entry.Kind);
  if (const std::string_view disc = DiscOf(entry); !disc.empty()) {
    name.insert(0, " - ").insert(0, disc);
  }
  if (const int32_t album = naming.FolderAlbumIndexOf(entry); album >= 0) {
    name.insert(0, " - ").insert(0, naming.FolderAlbumShownName(size_t(album)));
  }
  return name;
}

void AppendShownName(std::string& out, const Block& entry, const TNaming& naming) {
  // A listing of a million entries calls this a million times: the name is built in a buffer that keeps its room
  // from line to line.
  thread_local std::string shown;
  if (IsFolderAlbum(entry)) {
    AppendPrintable(out, naming.FolderAlbumName(entry, shown));
    return;
  }
  if (entry.Tags != nullptr &&
      ((entry.Kind == ekAlbum && !entry.Tags->Album.empty()) || (IsTrackKind(entry.Kind) && entry.Tags->HasTitle()))) {
    AppendPrintable(out, ShownName(entry, naming));
    return;
  }
  shown.assign(StripLeadingThe(entry.Name));
  DisplayName(shown, entry.Kind);
  const int32_t album = naming.FolderAlbumIndexOf(entry);
  if (album >= 0) {
    AppendPrintable(out, naming.FolderAlbumShownName(size_t(album)));
    out += " - ";
  }
  // A listing of a million tracks reads no folder's name for this: a track lies in a disc folder only where its
  // album is in the folder above (a flat album in a disc folder keeps its name as it is).
  if (album >= 0 && naming.FolderAlbumPathSize(size_t(album)) != entry.Path.size()) {
    if (const std::string_view disc = DiscOf(entry); !disc.empty()) {
      AppendPrintable(out, disc);
      out += " - ";
    }
  }
  AppendPrintable(out, shown);
}

void AppendReference(std::string& out, int32_t reference, int width) {
  char number[16];
  const size_t digits = size_t(std::to_chars(number, number + sizeof number, reference).ptr - number);
  out.append(digits < size_t(width) ? size_t(width) - digits : 0, ' ');
  out.append(number, digits);
}

void AppendPrintable(std::string& out, std::string_view text) {
  // Names hold no control bytes but for a rare one: eight bytes at a time are tested for any below 32 or 127.
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  size_t clean = 0;
  for (; clean + 8 <= text.size(); clean += 8) {
    uint64_t x;
    std::memcpy(&x, text.data() + clean, 8);
    const uint64_t del = x ^ (kOnes * 127);
    if ((((x - kOnes * 32) & ~x) | ((del - kOnes) & ~del)) & kHigh) {
      break;
    }
  }
  out.append(text.data(), clean);
  size_t from = clean;
  for (size_t i = clean; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 32 || b == 127) {
      out.append(text.data() + from, i - from);
      out += b == '\t' || b == '\r' || b == '\n' ? ' ' : '?';
      from = i + 1;
    }
  }
  out.append(text.data() + from, text.size() - from);
}

void AppendEntryLine(std::string& out, const Block& entry, int width) {
  AppendEntryLine(out, entry, width, NoLibrary());
}

void AppendEntryLine(std::string& out, const Block& entry, int width, const TNaming& naming) {
  AppendReference(out, entry.Reference, width);
  out += "  ";
  const char* kind = EntryKindWord(entry.Kind);
  const size_t kindLength = std::strlen(kind);
  out.append(kind, kindLength);
  out.append(10 - kindLength, ' ');
  AppendShownName(out, entry, naming);
  out += "  ";
  AppendPrintable(out, entry.Path);
  AppendPrintable(out, entry.Name);
}

}  // namespace tunorra
