#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "library/FileSearch.h"
#include "library/Lists.h"
#include "library/StatusSink.h"
#include "player/PlayerLink.h"
#include "player/Volume.h"
#include "util/Clock.h"

namespace tunorra {

// Everything a play works with, filled by its caller (the handset thread from the window's shared state, or the
// command-line tool). All of it outlives the call.
struct rPlayContext {
  // The shared library; its Mutex() is held for the walk that looks for the reference (and gathers a folder
  // album's tracks), and only for it.
  TLists& EntryList;
  // Non-zero while no scan runs.
  const std::atomic<int32_t>& ScanIdle;
  // The handset thread's stop request: the waiting loops of a play end at their next check once it is set.
  const std::atomic<bool>& StopRequested;
  // The current "Run Settings" bits and the remembered master volume in percent; read on the calling thread,
  // so a getter must be safe against the window changing the value at the same time.
  std::function<int32_t()> RunSettings;
  std::function<int32_t()> MasterVolume;
  // The player's settings file, read after a launch for "repeat" and "shuffle" in section "Winamp"; empty for
  // none.
  std::string WinampIni;
  TStatusSink& Status;
  TVolume& Mixer;
  TPlayerLink& Player;
  TPlayerLauncher& Launcher;
  // The time a play waits by (SteadyClock(), or a test's).
  TMonotonicClock& Clock;
  // Brings the program's window to the front; empty where there is none.
  std::function<void()> BringToFront;
  // Lists an album's folder; used on the calling thread, by one play at a time.
  TFileSearch& Files;
  // Whether another command for the player waits behind this play; empty where none can. A play that has handed
  // its files over and waits only to hear whether the player sounds ends that wait when one does: the command acts
  // on the player anyway, and the key that sent it would wait for the position to move.
  std::function<bool()> CommandWaiting = {};
};

// The "Tracks Only" bit of RunSettings.
constexpr int32_t kTracksOnlyBit = 11;
// How long each text of a play stays on status panel 0, in 100 ms ticks.
constexpr int32_t kPlayStatusTicks = 30;
// The width the shown name is fitted to, in pixels of the status bar's font.
constexpr int32_t kShownNameWidth = 340;

// Plays the entry bearing `reference`: a track or playlist as one file; an album as its tracks in track order
// (SortTracks), the files' time stamps deciding only what that leaves tied, each once, and only regular files. A
// prefix album's tracks are the files of its folder whose names begin with the album's name (taken literally,
// letter case disregarded); a folder album's are the library's tracks that belong to it (TAlbumIndex), found in
// the same hold of the list's lock, and it is shown by FolderAlbumName under the list's CommonFolder(). A reference
// that finds nothing (or is asked for while a scan runs) moves the playback position on by 300 ms and shows the
// invalid-reference text. Shows its texts on panel 0 and brings the window to the front at the end. Holds the
// calling thread until the last file has been handed over; never throws for a missing player or file.
void PlayReference(const rPlayContext& context, int32_t reference);

// What a play came to, judged from the texts it showed in their order and the player's refusal after it: played
// when it showed a play text ("Play ...") and no failure of the player followed ("Player Not Answering", the
// player's refusal, "Player Error : ..."); `Text` is the play text, else the text that says why not (the first
// failure, or the invalid-reference or missing-file text).
struct rPlayOutcome {
  bool Played = false;
  bool PlayerFailed = false;  // not played, for a failure of the player's
  std::string Text;
};
rPlayOutcome JudgePlay(const std::vector<std::string>& texts, const std::string& refusal);

// The files an album stands for on disk (and only those: no folders), as absolute paths in the order the search
// lists them; empty when nothing is found or the folder cannot be read. Of a prefix album, the files its play
// takes; of a folder album, every regular file of its folder and of the disc folders in it (its play takes only
// those of them the library holds as its tracks).
std::vector<std::string> FindAlbumFiles(TFileSearch& search, const Block& album);

// Hands `file` (an absolute path) to the player, launching it first when none answers, and starts playback when
// the player was stopped. Every wait ends after 50 pauses or at the stop request.
void PlayFile(const rPlayContext& context, const std::string& file);

// Hands `files` to the player as PlayFile does one after the other, calling `before` (may be empty) ahead of each,
// in as few exchanges as the player allows (AddFilesAndPlay). A player that does not answer, even after a launch,
// gets nothing and shows "Player Not Answering" (or its Refusal) in place of any text of `before`; one that was
// stopped, took the files and still does not play once the wait is over shows "Player Error : " and
// WhyNotPlaying, and is stopped, so that the next play begins afresh.
void PlayFiles(const rPlayContext& context, const std::vector<std::string>& files, const std::function<void()>& before);

// Launches and prepares the player when none answers: brings the window to the front, sets the master volume to
// MasterVolume, waits up to 6000 ms for the player, then clears its list, sets its volume and applies the
// settings file's "repeat" and "shuffle". Ends with a FindPlayer, so the link is current.
void StartPlayer(const rPlayContext& context);

// Status texts of a play.
inline constexpr const char* kPlayFormat = "Play %d - %s";
inline constexpr const char* kErrorFormat = "Error %d - %s";
inline constexpr const char* kInvalidTrackFormat = "Invalid Track Reference - %d";
inline constexpr const char* kInvalidAlbumFormat = "Invalid Album Reference - %d";
inline constexpr const char* kPlayerErrorFormat = "Player Error : %s";
inline constexpr const char* kPlayerNotAnsweringText = "Player Not Answering";

}  // namespace tunorra
