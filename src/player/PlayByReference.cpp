#include "player/PlayByReference.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "library/Albums.h"
#include "library/DisplayName.h"
#include "library/EntryLine.h"
#include "player/FileTimeStamp.h"
#include "player/WinampIni.h"
#include "util/Format.h"

namespace tunorra {
namespace {

constexpr int32_t kMaxPauses = 50;
constexpr int32_t kLaunchWaitMs = 6000;
constexpr int32_t kLaunchPauseMs = 25;
constexpr int32_t kWaitPauseMs = 100;
constexpr int32_t kSoundingPauseMs = 2;
constexpr int32_t kInvalidJumpMs = 300;
constexpr int32_t kVolumeLabelAttr = 8;

void Show(const rPlayContext& c, const std::string& text) {
  c.Status.SetStatus(0, text, kPlayStatusTicks);
}

bool Stopped(const rPlayContext& c) {
  return c.StopRequested.load(std::memory_order_relaxed);
}

// A playlist is shown like a track: without its extension and without the playlist mark.
std::string ShownName(const rPlayContext& c, const Block& entry) {
  std::string name;
  if (entry.Tags != nullptr) {
    name = entry.Kind == ekAlbum ? TaggedAlbumName(*entry.Tags) : TaggedTrackName(*entry.Tags, false);
  }
  if (name.empty()) {
    name = entry.Name;
    DisplayName(name, entry.Kind == ekAlbum ? ekAlbum : ekTrack);
  }
  return c.Status.FitToWidth(name, kShownNameWidth);
}

// A regular file, or a link to one: a folder, FIFO, socket or device of the name does not count, since the
// player would wait on it for ever.
bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool TracksOnly(const rPlayContext& c) {
  const int32_t settings = c.RunSettings ? c.RunSettings() : 0;
  return ((static_cast<uint32_t>(settings) >> kTracksOnlyBit) & 1u) != 0;
}

// What a play takes from the shared list, copied while its lock is held, so that the play, which may last
// seconds, neither holds the lock nor reads the list again.
struct rTakenEntry {
  Block Entry;
  // A folder album's: the name it is shown by, and the library's tracks that belong to it.
  std::string FolderName;
  std::vector<Block> Tracks;
  // Copies of the tags of the entry and its tracks, which point here: the list's may go once its lock is let go.
  std::deque<rTrackTags> Tags;
};

// Whether a track lying in `folder` may belong to the folder album at `album`: it lies in that folder or in a disc
// folder of it.
bool InAlbumFolder(std::string_view folder, std::string_view album) {
  return folder == album || AlbumFolderOf(folder) == album;
}

// The tracks of the library that belong to the folder album `album` (an entry of the list, whose lock the caller
// holds), walked from `first` along the entries' links so that the cursor stays on the album. A track of its
// folder that a prefix album there claims, or that lies in a disc folder with a folder album of its own, is not
// this album's.
std::vector<Block> FolderAlbumTracks(const Block* first, const Block& album) {
  TAlbumIndex albums;
  albums.Add(album);
  std::vector<const Block*> candidates;
  for (const Block* e = first; e != nullptr; e = e->Next) {
    if (!InAlbumFolder(e->Path, album.Path)) {
      continue;
    }
    if (e->Kind == ekAlbum) {
      albums.Add(*e);
    } else if (IsTrackKind(e->Kind)) {
      candidates.push_back(e);
    }
  }
  std::vector<Block> tracks;
  for (const Block* t : candidates) {
    if (albums.AlbumOf(*t) == &album) {
      tracks.push_back(t->Detached());
    }
  }
  return tracks;
}

std::optional<rTakenEntry> TakeEntry(const rPlayContext& c, int32_t reference) {
  const bool tracksOnly = TracksOnly(c);
  std::lock_guard<std::mutex> lock(c.EntryList.Mutex());
  if (c.ScanIdle.load() == 0 || !c.EntryList.GotoFirst()) {
    return std::nullopt;
  }
  const Block* first = c.EntryList.GetCurrent();
  do {
    if (c.ScanIdle.load() == 0) {
      return std::nullopt;
    }
    const Block& e = *c.EntryList.GetCurrent();
    if (e.Reference != reference) {
      continue;
    }
    if (e.Kind != ekTrack && tracksOnly) {
      continue;
    }
    rTakenEntry taken{e.Detached(), {}, {}, {}};
    if (IsFolderAlbum(e)) {
      taken.FolderName = FolderAlbumShownName(e, c.EntryList.CommonFolder());
      taken.Tracks = FolderAlbumTracks(first, e);
    }
    const auto keep = [&taken](Block& b) {
      if (b.Tags != nullptr) {
        b.Tags = &taken.Tags.emplace_back(*b.Tags);
      }
    };
    keep(taken.Entry);
    for (Block& t : taken.Tracks) {
      keep(t);
    }
    return std::optional<rTakenEntry>(std::move(taken));  // moved: the tags it keeps stay where they are
  } while (c.EntryList.GotoNext());
  return std::nullopt;
}

// Whether `name` begins with `prefix`, letters a to z matched in either case and every other byte as it is.
bool BeginsWithText(std::string_view name, std::string_view prefix) {
  return name.size() >= prefix.size() && CompareText(name.substr(0, prefix.size()), prefix) == 0;
}

// The regular files of `folder` (ending in '/') whose names begin with `prefix`, as tracks of that folder, in the
// order the search lists them. The folder is listed whole and the prefix compared as text, so that a name holding
// '*' or '?' takes only the files that begin with it. Subfolders whose names are disc names go to `discs`, when
// given.
void ListAlbumFolder(TFileSearch& search, const std::string& folder, std::string_view prefix, std::vector<Block>& files,
                     std::vector<std::string>* discs = nullptr) {
  search.BeginScan();  // each folder is listed afresh, also one an earlier play listed
  TSearchItems items;
  if (search.Find(folder + "*", faAnyFile, items) != TFindResult::Found) {
    return;
  }
  for (const rSearchItem& item : items) {
    if ((item.Attr & faDirectory) != 0) {
      if (discs != nullptr && DiscNumber(item.Name) > 0) {
        discs->push_back(std::string(folder).append(item.Name).append("/"));
      }
      continue;
    }
    if ((item.Attr & (kVolumeLabelAttr | faSpecial)) != 0 || !BeginsWithText(item.Name, prefix)) {
      continue;
    }
    files.push_back({item.Name, folder, ekTrack, 0, nullptr});
  }
}

// The album's files in the order they play: track order, with the files' time stamps deciding only what that
// leaves tied. Only regular files (or links to them) are kept: a folder, FIFO, socket or device of the name would
// hold the player for ever.
std::vector<std::string> PlayOrder(const std::vector<Block>& tracks, const Block& album) {
  struct rStamped {
    // Unsigned: the packed stamp's year is its top bits, so the years 1980 to 2107 order as the numbers do (as
    // decimal text a stamp of 2010 has ten digits and one of 2005 nine, and would come first).
    uint32_t Stamp;
    const Block* Track;
  };
  std::vector<rStamped> stamped;
  stamped.reserve(tracks.size());
  for (const Block& t : tracks) {
    struct stat st {};
    const std::string path = t.Path + t.Name;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      stamped.push_back({static_cast<uint32_t>(DosTimeStamp(st.st_mtime)), &t});
    }
  }
  std::stable_sort(stamped.begin(), stamped.end(),
                   [](const rStamped& a, const rStamped& b) { return a.Stamp < b.Stamp; });
  std::vector<const Block*> order;
  order.reserve(stamped.size());
  for (const rStamped& s : stamped) {
    order.push_back(s.Track);
  }
  SortTracks(order, album);
  std::vector<std::string> paths;
  paths.reserve(order.size());
  for (const Block* t : order) {
    paths.push_back(t->Path + t->Name);
  }
  return paths;
}

// A prefix album plays the files of its folder that begin with its name (what the folder holds now, as a scan
// would find it); a folder album the library's tracks that belong to it, so that nothing else its folder holds
// (a cover, a booklet) is handed to the player.
void PlayAlbum(const rPlayContext& c, const rTakenEntry& taken) {
  const Block& album = taken.Entry;
  std::vector<std::string> paths;
  std::string shown;
  if (IsFolderAlbum(album)) {
    paths = PlayOrder(taken.Tracks, album);
    shown = c.Status.FitToWidth(taken.FolderName, kShownNameWidth);
  } else {
    std::vector<Block> files;
    ListAlbumFolder(c.Files, album.Path, album.Name, files);
    paths = PlayOrder(files, album);
    shown = ShownName(c, album);
  }
  if (paths.empty()) {
    Show(c, FormatText(kErrorFormat, album.Reference, shown.c_str()));
    return;
  }
  PlayFiles(c, paths, [&] { Show(c, FormatText(kPlayFormat, album.Reference, shown.c_str())); });
}

}  // namespace

std::vector<std::string> FindAlbumFiles(TFileSearch& search, const Block& album) {
  std::vector<Block> files;
  std::vector<std::string> discs;
  ListAlbumFolder(search, album.Path, album.Name, files, IsFolderAlbum(album) ? &discs : nullptr);
  for (const std::string& disc : discs) {
    ListAlbumFolder(search, disc, {}, files);
  }
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const Block& f : files) {
    paths.push_back(f.Path + f.Name);
  }
  return paths;
}

void StartPlayer(const rPlayContext& c) {
  if (!c.Player.FindPlayer()) {
    if (c.Launcher.Launch()) {
      const int64_t start = c.Clock.NowMSecs();
      if (c.BringToFront) {
        c.BringToFront();
      }
      c.Mixer.SetVolume(c.MasterVolume ? c.MasterVolume() : 0);
      while (!c.Player.FindPlayer() && c.Clock.NowMSecs() - start < kLaunchWaitMs) {
        c.Clock.Sleep(kLaunchPauseMs);
      }
      c.Player.ClearList();
      c.Player.SetPlayerVolume();
      if (ReadIniInteger(c.WinampIni, "Winamp", "repeat", 0) != 0) {
        c.Player.ToggleRepeat();
      }
      if (ReadIniInteger(c.WinampIni, "Winamp", "shuffle", 0) != 0) {
        c.Player.ToggleShuffle();
      }
    }
  }
  c.Player.FindPlayer();
}

namespace {

// The end of a hand-over into a stopped player, after Play: wait until playback has begun, so that the next file
// finds the player playing and is appended behind this one.
void AwaitPlayback(const rPlayContext& c) {
  for (int32_t pauses = 0; pauses < kMaxPauses; ++pauses) {
    if (Stopped(c) || c.Player.PlaybackBegun()) {
      break;
    }
    c.Player.AwaitChange(c.Clock, kWaitPauseMs);
  }
}

}  // namespace

void PlayFile(const rPlayContext& c, const std::string& file) {
  StartPlayer(c);

  if (c.Player.PlayState() == 0) {
    c.Player.ClearList();
    for (int32_t pauses = 0; pauses < kMaxPauses; ++pauses) {
      if (Stopped(c) || c.Player.ListLength() == 0) {
        break;
      }
      c.Player.AwaitChange(c.Clock, kWaitPauseMs);
    }
  }

  const int64_t before = c.Player.ListLength();
  c.Player.AddFile(file);
  if (const int32_t pause = c.Player.PauseAfterAddMs(); pause > 0) {
    c.Clock.Sleep(pause);
  }
  // The player may take a moment to read the file, or refuse it; it is offered again until the list has grown.
  for (int32_t pauses = 0; pauses < kMaxPauses; ++pauses) {
    if (Stopped(c) || c.Player.ListLength() >= before + 1) {
      break;
    }
    c.Player.AddFile(file);
    c.Player.AwaitChange(c.Clock, kWaitPauseMs);
  }

  if (c.Player.PlayState() == 0) {
    c.Player.Play();
    AwaitPlayback(c);
  }
}

namespace {

// A play text claims nothing the player does not do: a player that is not there is named as such.
bool PlayerThere(const rPlayContext& c) {
  StartPlayer(c);
  if (c.Player.FindPlayer() && c.Player.Refusal().empty()) {
    return true;
  }
  const std::string refusal = c.Player.Refusal();
  Show(c, refusal.empty() ? std::string(kPlayerNotAnsweringText) : refusal);
  return false;
}

// After the hand-over into a stopped player and the wait for playback: a player that took the files and still
// does not sound (an output it cannot open leaves MPD paused) says why.
bool Sounding(const rPlayContext& c) {
  if (Stopped(c)) {
    return true;
  }
  std::string why;
  // A player that plays and has not yet moved its position is looked at again after short pauses: the position's
  // first move is told by no change the player announces, and a long pause would hold every key behind the play.
  for (int32_t waited = 0;; waited += kSoundingPauseMs) {
    bool settled = true;
    why = c.Player.WhyNotPlaying(settled);
    if (settled || Stopped(c) || waited >= kMaxPauses * kWaitPauseMs ||
        (why.empty() && c.CommandWaiting && c.CommandWaiting())) {
      break;
    }
    c.Player.AwaitChange(c.Clock, kSoundingPauseMs);
  }
  if (why.empty()) {
    return true;
  }
  Show(c, FormatText(kPlayerErrorFormat, why.c_str()));
  c.Player.Stop();  // not left paused: the next play clears the list and tries again
  return false;
}

}  // namespace

void PlayFiles(const rPlayContext& c, const std::vector<std::string>& files, const std::function<void()>& before) {
  size_t shown = 0;
  size_t taken = 0;
  if (files.empty() || !PlayerThere(c)) {
    return;
  }
  if (c.Player.TakesBatches()) {
    if (before) {
      before();
    }
    shown = 1;
    const bool stopped = c.Player.PlayState() == 0;
    size_t sent = 0;
    const int32_t n = c.Player.AddFilesAndPlay(files, stopped, [&] {
      if (sent++ > 0) {
        ++shown;
        if (before) {
          before();
        }
      }
    });
    if (n > 0) {
      taken = std::min(static_cast<size_t>(n), files.size());
      // A stopped player was started by the exchange unless it ended at a refused file; then Play is sent here.
      // Either way playback is waited for, as a single file's hand-over waits for it.
      if (stopped) {
        if (taken < files.size() && c.Player.PlayState() == 0) {
          c.Player.Play();
        }
        AwaitPlayback(c);
        if (!Sounding(c)) {
          return;
        }
      }
    } else if (const std::string refusal = c.Player.Refusal(); !refusal.empty()) {
      Show(c, refusal);
      return;
    }
  }
  for (size_t i = taken; i < files.size(); ++i) {
    if (i >= shown && before) {
      before();
    }
    PlayFile(c, files[i]);
  }
}

rPlayOutcome JudgePlay(const std::vector<std::string>& texts, const std::string& refusal) {
  const std::string errorPrefix = FormatText(kPlayerErrorFormat, "");
  for (const std::string& text : texts) {
    if (text == kPlayerNotAnsweringText || (!refusal.empty() && text == refusal) || text.rfind(errorPrefix, 0) == 0) {
      return {false, true, text};
    }
  }
  if (texts.empty()) {
    return {};
  }
  return {texts.front().rfind("Play ", 0) == 0, false, texts.front()};
}

void PlayReference(const rPlayContext& c, int32_t reference) {
  const std::optional<rTakenEntry> taken = TakeEntry(c, reference);
  if (taken && taken->Entry.Kind == ekAlbum) {
    PlayAlbum(c, *taken);
  } else if (taken) {
    const Block& entry = taken->Entry;
    const std::string file = entry.Path + entry.Name;
    const std::string shown = ShownName(c, entry);
    if (FileExists(file)) {
      PlayFiles(c, {file}, [&] { Show(c, FormatText(kPlayFormat, entry.Reference, shown.c_str())); });
    } else {
      Show(c, FormatText(kErrorFormat, entry.Reference, shown.c_str()));
    }
  } else {
    const int64_t target = static_cast<int64_t>(c.Player.GetOutputTime()) + kInvalidJumpMs;
    c.Player.JumpToTime(static_cast<int32_t>(std::min<int64_t>(target, std::numeric_limits<int32_t>::max())));
    Show(c, FormatText(reference % 100 != 0 ? kInvalidTrackFormat : kInvalidAlbumFormat, reference));
  }
  if (c.BringToFront) {
    c.BringToFront();
  }
}

}  // namespace tunorra
