#include "player/PlayByReference.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "library/DisplayName.h"
#include "platform/files/PosixFileSearch.h"
#include "player/FileTimeStamp.h"
#include "player/WinampIni.h"
#include "util/Format.h"

namespace tunorra {
namespace {

constexpr int32_t kMaxPauses = 50;
constexpr int32_t kLaunchWaitMs = 6000;
constexpr int32_t kLaunchPauseMs = 25;
constexpr int32_t kWaitPauseMs = 100;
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
  std::string name = entry.Name;
  DisplayName(name, entry.Kind == ekAlbum ? ekAlbum : ekTrack);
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

// The walk over the shared list. The list's lock is held for the walk alone, and the entry taken is copied, so
// that the play, which may last seconds, neither holds the lock nor reads the list again.
std::optional<Block> TakeEntry(const rPlayContext& c, int32_t reference) {
  const bool tracksOnly = TracksOnly(c);
  std::lock_guard<std::mutex> lock(c.EntryList.Mutex());
  if (c.ScanIdle.load() == 0 || !c.EntryList.GotoFirst()) {
    return std::nullopt;
  }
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
    return e.Detached();
  } while (c.EntryList.GotoNext());
  return std::nullopt;
}

// Whether `name` begins with `prefix`, letters a to z matched in either case and every other byte as it is.
bool BeginsWithText(std::string_view name, std::string_view prefix) {
  return name.size() >= prefix.size() && CompareText(name.substr(0, prefix.size()), prefix) == 0;
}

void PlayAlbum(const rPlayContext& c, const Block& album) {
  struct rAlbumFile {
    // Unsigned: the packed stamp's year is its top bits, so the years 1980 to 2107 order as the numbers do (as
    // decimal text a stamp of 2010 has ten digits and one of 2005 nine, and would come first).
    uint32_t Stamp;
    std::string Path;
  };
  std::vector<rAlbumFile> files;
  for (std::string& path : FindAlbumFiles(album)) {
    const auto stamp = static_cast<uint32_t>(FileTimeStamp(path));
    files.push_back({stamp, std::move(path)});
  }
  // Every file once, also those of one two-second stamp: those in the order of their names (the paths share the
  // album's folder, so comparing them compares the names).
  std::sort(files.begin(), files.end(), [](const rAlbumFile& a, const rAlbumFile& b) {
    if (a.Stamp != b.Stamp) {
      return a.Stamp < b.Stamp;
    }
    if (const int n = CompareText(a.Path, b.Path); n != 0) {
      return n < 0;
    }
    return a.Path < b.Path;
  });
  const std::string shown = ShownName(c, album);
  if (files.empty()) {
    Show(c, FormatText(kErrorFormat, album.Reference, shown.c_str()));
    return;
  }
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (rAlbumFile& file : files) {
    paths.push_back(std::move(file.Path));
  }
  PlayFiles(c, paths, [&] { Show(c, FormatText(kPlayFormat, album.Reference, shown.c_str())); });
}

}  // namespace

std::vector<std::string> FindAlbumFiles(const Block& album) {
  std::vector<std::string> files;
  TPosixFileSearch search;
  std::vector<rSearchItem> items;
  // The folder is listed whole and the album's name compared as text, so that a name holding '*' or '?' takes
  // only the files that begin with it.
  if (search.Find(album.Path + "*", faAnyFile, items) == TFindResult::Found) {
    for (const rSearchItem& item : items) {
      if ((item.Attr & (faDirectory | kVolumeLabelAttr | faSpecial)) != 0 || !BeginsWithText(item.Name, album.Name)) {
        continue;
      }
      files.push_back(album.Path + item.Name);
    }
  }
  return files;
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

// Step 6 of a hand-over into a stopped player: wait until playback has begun, so that the next file finds the
// player playing and is appended behind this one.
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

void PlayFiles(const rPlayContext& c, const std::vector<std::string>& files, const std::function<void()>& before) {
  size_t shown = 0;
  size_t taken = 0;
  if (!files.empty() && c.Player.TakesBatches()) {
    // The first file's text comes before a launch, as it does ahead of PlayFile.
    if (before) {
      before();
    }
    shown = 1;
    StartPlayer(c);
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
      // Step 6 of the first file's hand-over: the exchange started playback unless it ended at a refused file.
      if (stopped) {
        if (taken < files.size() && c.Player.PlayState() == 0) {
          c.Player.Play();
        }
        AwaitPlayback(c);
      }
    }
  }
  for (size_t i = taken; i < files.size(); ++i) {
    if (i >= shown && before) {
      before();
    }
    PlayFile(c, files[i]);
  }
}

void PlayReference(const rPlayContext& c, int32_t reference) {
  const std::optional<Block> taken = TakeEntry(c, reference);
  if (taken && taken->Kind == ekAlbum) {
    PlayAlbum(c, *taken);
  } else if (taken) {
    const std::string file = taken->Path + taken->Name;
    const std::string shown = ShownName(c, *taken);
    if (FileExists(file)) {
      Show(c, FormatText(kPlayFormat, taken->Reference, shown.c_str()));
      PlayFiles(c, {file}, {});
    } else {
      Show(c, FormatText(kErrorFormat, taken->Reference, shown.c_str()));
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
