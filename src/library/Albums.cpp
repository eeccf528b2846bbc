#include "library/Albums.h"

#include <algorithm>
#include <unordered_map>

#include "util/Ascii.h"

namespace tunorra {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Length of the beginning `a` and `b` share, letters folded as CompareText folds them.
size_t SharedLength(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && AsciiUpper(a[i]) == AsciiUpper(b[i])) {
    ++i;
  }
  return i;
}

}  // namespace

int32_t LeadingTrackNumber(std::string_view name) noexcept {
  size_t digits = 0;
  int32_t number = 0;
  while (digits < name.size() && IsDigit(name[digits])) {
    if (++digits > 3) {
      return -1;
    }
    number = number * 10 + (name[digits - 1] - '0');
  }
  if (digits == 0 || digits == name.size()) {
    return -1;
  }
  const char mark = name[digits];
  return mark == ' ' || mark == '-' || mark == '.' || mark == '_' ? number : -1;
}

int32_t DiscNumber(std::string_view folderName) noexcept {
  std::string_view rest;
  for (std::string_view word : {std::string_view("CD"), std::string_view("DISC"), std::string_view("DISK")}) {
    if (AsciiStartsWithNoCase(folderName, word)) {
      rest = folderName.substr(word.size());
      break;
    }
  }
  if (rest.empty()) {
    return 0;
  }
  if (rest.front() == ' ' || rest.front() == '_' || rest.front() == '-') {
    rest.remove_prefix(1);
  }
  int32_t number = 0;
  size_t digits = 0;
  while (digits < rest.size() && IsDigit(rest[digits]) && digits < 3) {
    number = number * 10 + (rest[digits] - '0');
    ++digits;
  }
  if (digits == 0 || (digits < rest.size() && (IsDigit(rest[digits]) || AsciiUpper(rest[digits]) != rest[digits] ||
                                               AsciiLower(rest[digits]) != rest[digits]))) {
    return 0;  // "CD10000", "Discography" and "CDs" are no discs
  }
  return number;
}

std::string_view FolderName(std::string_view folder) noexcept {
  if (!folder.empty() && folder.back() == '/') {
    folder.remove_suffix(1);
  }
  const size_t slash = folder.rfind('/');
  return slash == std::string_view::npos ? folder : folder.substr(slash + 1);
}

std::string_view ParentFolder(std::string_view folder) noexcept {
  if (!folder.empty() && folder.back() == '/') {
    folder.remove_suffix(1);
  }
  const size_t slash = folder.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : folder.substr(0, slash + 1);
}

std::string_view AlbumFolderOf(std::string_view folder) noexcept {
  const std::string_view name = FolderName(folder);
  // Most folders are no disc: their names begin with another letter than those of "CD", "Disc" and "Disk".
  if (name.empty() || (AsciiUpper(name.front()) != 'C' && AsciiUpper(name.front()) != 'D') || DiscNumber(name) == 0) {
    return folder;
  }
  const std::string_view parent = ParentFolder(folder);
  return parent.empty() ? folder : parent;
}

std::string FolderAlbumName(std::string_view folder, std::string_view root) {
  const std::string_view own = FolderName(folder);
  const std::string_view parent = ParentFolder(folder);
  const std::string_view parentName = FolderName(parent);
  if (parent.empty() || parentName.empty() || parent == root) {
    return std::string(own);
  }
  std::string name;
  name.reserve(parentName.size() + 3 + own.size());
  name.append(parentName).append(" - ").append(own);
  return name;
}

void NarrowCommonFolder(std::string& common, bool& any, std::string_view folder) {
  if (!any) {
    common.assign(folder);
    any = true;
    return;
  }
  size_t n = 0;
  while (n < common.size() && n < folder.size() && common[n] == folder[n]) {
    ++n;
  }
  if (n == common.size() && n == folder.size()) {
    return;
  }
  // Back to the last '/' both share: "/m/Ab/" and "/m/Ac/" have "/m/" in common, not "/m/A".
  const size_t slash = common.rfind('/', n == 0 ? 0 : n - 1);
  common.resize(slash == std::string::npos ? 0 : slash + 1);
}

namespace {

int32_t DiscOf(std::string_view folder) noexcept {
  return AlbumFolderOf(folder) != folder ? DiscNumber(FolderName(folder)) : 0;
}

// The number of a track in its album, its disc aside.
int32_t NumberIn(const Block& track, const Block& album) noexcept {
  std::string_view name = track.Name;
  const std::string_view prefix = album.Name;
  if (!prefix.empty() && StartsWithNoCaseMostlyExact(name, prefix)) {
    // The album's name may end inside the number ("Record - 0" of tracks 01 to 09): its digits count too.
    size_t from = album.Name.size();
    while (from > 0 && IsDigit(name[from - 1])) {
      --from;
    }
    name.remove_prefix(from);
  }
  return LeadingTrackNumber(name);
}

}  // namespace

rTrackPlace TrackPlaceOf(const Block& track, const Block& album) noexcept {
  // The tags' numbers first: they say what the file names may not.
  const rTrackTags* tags = track.Tags;
  return {tags != nullptr && tags->Disc > 0 ? tags->Disc : DiscOf(track.Path),
          tags != nullptr && tags->Track > 0 ? tags->Track : NumberIn(track, album)};
}

void SortTracks(std::vector<const Block*>& tracks, const Block& album) {
  struct rKeyed {
    rTrackPlace Place;
    uint32_t Index;  // what is still tied keeps its order
    const Block* Track;
  };
  const auto less = [](const rKeyed& a, const rKeyed& b) {
    if (a.Place.Disc != b.Place.Disc) {
      return a.Place.Disc < b.Place.Disc;
    }
    const bool aNumbered = a.Place.Number >= 0;
    const bool bNumbered = b.Place.Number >= 0;
    if (aNumbered != bNumbered) {
      return aNumbered;
    }
    if (a.Place.Number != b.Place.Number) {
      return a.Place.Number < b.Place.Number;
    }
    if (const int c = CompareText(a.Track->Name, b.Track->Name); c != 0) {
      return c < 0;
    }
    if (const int c = a.Track->Name.View().compare(b.Track->Name.View()); c != 0) {
      return c < 0;
    }
    if (const int c = a.Track->Path.View().compare(b.Track->Path.View()); c != 0) {
      return c < 0;
    }
    return a.Index < b.Index;
  };
  // A numbering sorts the tracks of every album in turn: the buffer keeps its room from one to the next.
  thread_local std::vector<rKeyed> keyed;
  keyed.clear();
  keyed.reserve(tracks.size());
  const char* lastFolder = nullptr;
  int32_t lastDisc = 0;
  for (const Block* t : tracks) {
    if (t->Path.data() != lastFolder) {  // an album's tracks share one or a few folders
      lastFolder = t->Path.data();
      lastDisc = DiscOf(t->Path);
    }
    if (t->Tags != nullptr && (t->Tags->Disc > 0 || t->Tags->Track > 0)) {
      keyed.push_back({TrackPlaceOf(*t, album), uint32_t(keyed.size()), t});
    } else {
      keyed.push_back({{lastDisc, NumberIn(*t, album)}, uint32_t(keyed.size()), t});
    }
  }
  if (std::is_sorted(keyed.begin(), keyed.end(), less)) {
    return;  // most albums' files are named in their order
  }
  std::sort(keyed.begin(), keyed.end(), less);
  for (size_t i = 0; i < keyed.size(); ++i) {
    tracks[i] = keyed[i].Track;
  }
}

void TAlbumIndex::Add(const Block& album) {
  if (album.Kind != ekAlbum) {
    return;
  }
  if (album.Name.empty()) {
    FolderAlbums_.emplace(album.Path.View(), &album);  // the first of equal ones, as a list holds only one
    return;
  }
  rFolder& folder = PrefixAlbums_[album.Path.View()];
  folder.Sorted = folder.Albums.empty() || (folder.Sorted && CompareText(folder.Albums.back()->Name, album.Name) <= 0);
  folder.Albums.push_back(&album);
}

void TAlbumIndex::AddAll(TLists& list) {
  if (list.GotoFirst()) {
    do {
      Add(*list.GetCurrent());
    } while (list.GotoNext());
  }
}

const Block* TAlbumIndex::FolderAlbumAt(std::string_view folder) const {
  const auto it = FolderAlbums_.find(folder);
  return it == FolderAlbums_.end() ? nullptr : it->second;
}

const Block* TAlbumIndex::AlbumOf(const Block& track) const {
  if (!IsTrackKind(track.Kind)) {
    return nullptr;
  }
  if (!PrefixAlbums_.empty()) {
    if (const auto it = PrefixAlbums_.find(track.Path.View()); it != PrefixAlbums_.end()) {
      rFolder& folder = it->second;
      if (!folder.Sorted) {
        std::stable_sort(folder.Albums.begin(), folder.Albums.end(),
                         [](const Block* a, const Block* b) { return CompareText(a->Name, b->Name) < 0; });
        folder.Sorted = true;
      }
      // The greatest album name not after the key: when it begins the key it is the longest that does (every
      // longer beginning of the key would order between the two); otherwise no beginning of the key longer than
      // what they share can be an album, and the search goes on with that shorter key.
      std::string_view key = track.Name;
      for (;;) {
        auto at = std::upper_bound(folder.Albums.begin(), folder.Albums.end(), key,
                                   [](std::string_view k, const Block* a) { return CompareText(k, a->Name) < 0; });
        if (at == folder.Albums.begin()) {
          break;
        }
        --at;
        const size_t shared = SharedLength((*at)->Name, key);
        if (shared == (*at)->Name.size()) {
          while (at != folder.Albums.begin() && CompareText((*(at - 1))->Name, (*at)->Name) == 0) {
            --at;  // of equal names, the first added
          }
          return *at;
        }
        key = key.substr(0, shared);
      }
    }
  }
  if (FolderAlbums_.empty()) {
    return nullptr;
  }
  if (const Block* own = FolderAlbumAt(track.Path)) {
    return own;
  }
  const std::string_view albumFolder = AlbumFolderOf(track.Path);
  return albumFolder != track.Path.View() ? FolderAlbumAt(albumFolder) : nullptr;
}

rTrackTags AlbumTagsOf(const std::vector<const rTrackTags*>& tracks) {
  if (tracks.size() < 2 || tracks.front() == nullptr) {
    return {};
  }
  const rTrackTags& first = *tracks.front();
  rTrackTags album;
  album.Album = first.Album;
  album.AlbumArtist = first.AlbumArtist;
  bool oneArtist = true;
  for (const rTrackTags* t : tracks) {
    if (t == nullptr || t->Album.empty() || t->Album != album.Album || t->AlbumArtist != album.AlbumArtist) {
      return {};
    }
    oneArtist = oneArtist && t->Artist == first.Artist;
    album.HasPicture = album.HasPicture || t->HasPicture;
  }
  if (album.AlbumArtist.empty()) {
    album.AlbumArtist = oneArtist ? first.Artist : std::string(kVariousArtists);
  }
  return album;
}

void TakeCachedTags(TLists& list, TTagSource& source) {
  std::lock_guard lock(list.Mutex());
  TAlbumIndex albums;
  std::vector<Block*> tracks;
  std::vector<Block*> folderAlbums;
  std::string path;
  rTrackTags tags;
  if (list.GotoFirst()) {
    do {
      Block* e = list.GetCurrent();
      if (IsFolderAlbum(*e)) {
        folderAlbums.push_back(e);
      }
      if (e->Kind == ekAlbum) {
        albums.Add(*e);
      } else if (e->Kind == ekTrack) {
        path.assign(e->Path.View()).append(e->Name.View());
        if (source.CachedTags(path, tags)) {
          list.SetTags(*e, tags);
          tracks.push_back(e);
        }
      }
    } while (list.GotoNext());
  }
  if (folderAlbums.empty()) {
    return;
  }
  std::unordered_map<const Block*, std::vector<const rTrackTags*>> ofAlbum;
  for (const Block* t : tracks) {
    if (const Block* album = albums.AlbumOf(*t); album != nullptr && IsFolderAlbum(*album)) {
      ofAlbum[album].push_back(t->Tags);
    }
  }
  for (Block* album : folderAlbums) {
    if (const auto it = ofAlbum.find(album); it != ofAlbum.end()) {
      list.SetTags(*album, AlbumTagsOf(it->second));
    }
  }
}

}  // namespace tunorra
