#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "library/FileSearch.h"
#include "library/Lists.h"
#include "library/StatusSink.h"
#include "library/Tags.h"

namespace tunorra {

// The window changes a scan makes. Called on the scanner's thread; an implementation must hand each change over
// to the window's thread without waiting for it, because the window's thread may be waiting for the scan to end.
class TScanHandOver {
 public:
  virtual ~TScanHandOver() = default;
  virtual void SetSaveAndOutputEnabled(bool enabled) = 0;
  virtual void SetScanCaption(const std::string& caption) = 0;
  // Reload the grid from the entry list (the list then holds at least one entry).
  virtual void FillGrid() = 0;
};

// Flags shared with the window are 32-bit words: 0 false, all ones true.
constexpr int32_t kFlagTrue = -1;

// How far the scans of one TScanner have come, for a progress display on another thread: the folders listed and
// the tracks and playlists found, added up over every Execute. Only the scanner's thread writes them, once per
// folder and file, with relaxed stores (no lock, no read-modify-write); any thread may read them, and sees counts
// that only grow, possibly a little behind.
struct rScanProgress {
  std::atomic<int64_t> Folders{0};
  std::atomic<int64_t> Files{0};
};

// Everything a scan works with; all of it outlives the scan.
struct rScanContext {
  TLists& EntryList;
  TFileSearch& Search;
  TStatusSink& Status;
  TScanHandOver& HandOver;
  const std::atomic<bool>& StopRequested;
  std::atomic<int32_t>& ScanIdle;
};

// The track types a scan takes when none are set: what MPD plays from a music folder.
inline constexpr const char* kDefaultTrackTypes = "mp3 flac ogg oga opus m4a";

// What a scan takes from the settings.
struct rScanOptions {
  std::vector<std::string> TrackTypes{"mp3", "flac", "ogg", "oga", "opus", "m4a"};  // see TScanner::SetTrackTypes
  int32_t ReferenceDigits = 5;                                                      // see TScanner::SetReferenceDigits
  TTagSource* Tags = nullptr;  // see TScanner::SetTagSource; flushed when the scan ends
};

// Scans a folder, a file or a pattern into the entry list: tracks (kDefaultTrackTypes, or the track types set) and
// playlists (".M3U") in any letter case, albums found among each folder's files by the beginnings that runs of six
// names share, and a reference for every entry that has none (from 10001 on, albums on whole hundreds). A folder
// of two or more tracks whose names begin with a track number, where the names make no album, is an album itself
// (a folder album: an album entry of an empty name, stored at the folder that holds it for a disc folder such as
// "CD1"). Only regular files (or links to them) count: a FIFO, socket, device or dangling link is never listed,
// since a player handed one would wait on it for ever.
//
// An entry is its file. A file found in a folder where no entry of its name is, while an entry of its name lies
// in a folder where its file no longer is (the search's IsGone), is that file moved: the entry takes the new
// folder and keeps its reference.
//
// Runs on the scanner's thread. It holds EntryList.Mutex() for each of its walks and merges, never while it
// searches the disk, so other threads can use the list meanwhile. Each folder listed is finished (its files sorted
// into entries, their tags read, its albums found) on a small pool of threads of the scan's own while the walk goes
// on; the folders finished are merged in batches, in the order the walk finished them, with the result of merging
// each folder in turn; a batch merges on a thread of its own while the scan goes on to the next, and Execute returns
// only once every batch is merged and the pool is gone. The tag source is called by one of the pool's threads at a
// time. A stop request is honoured between items, leaving the folders finished so far merged and numbered.
class TScanner {
 public:
  explicit TScanner(const rScanContext& context) : Ctx_(context) {}
  ~TScanner();
  TScanner(const TScanner&) = delete;
  TScanner& operator=(const TScanner&) = delete;

  // The extensions (without the dot, any letter case) of the files taken as tracks; an empty list means the
  // default, kDefaultTrackTypes. ".m3u" files are playlists whatever this holds.
  void SetTrackTypes(const std::vector<std::string>& types);
  // The blank-separated extensions of the "Track Types" setting or of --types; a leading dot is dropped, letter
  // case does not count, and text without any extension gives the default.
  static std::vector<std::string> ParseTrackTypes(std::string_view text);
  // Whether the file name `name` ends in one of `types` (as ParseTrackTypes gives them) after its last full stop,
  // letter case aside.
  static bool HasTrackType(std::string_view name, const std::vector<std::string>& types);
  // How many digits the handset types (the "Reference Digits" setting, 5 to 7; anything else counts as 5). A scan
  // that numbers an entry beyond what that many digits can type says so in its closing text.
  void SetReferenceDigits(int32_t digits);
  // How many entries are staged before they are merged as one batch (at least 1); the default keeps a batch's
  // memory small and its merge quick.
  void SetBatchSize(size_t entries) { BatchSize_ = std::max<size_t>(1, entries); }
  // Where the tracks' own tags come from (it outlives the scan); none by default, when names, albums and track
  // order come from the file and folder names alone and entries keep the tags they had. With a source, every
  // track found takes the tags its file has now; the tracks of a folder that all share album tags (two or more of
  // them) are one album, a folder album, whatever their names.
  void SetTagSource(TTagSource* tags) { Tags_ = tags; }

  // The whole scan of `scanPath` (the scan box's text as it was when the scan started). An empty path is refused
  // with the invalid-path text and scans nothing.
  void Execute(const std::string& scanPath);

  // Of the last Execute: the tracks and playlists found (merged or already held), and the files of other audio
  // types left out, by extension in small letters.
  int64_t FilesFound() const { return FilesFound_; }
  const std::map<std::string, int64_t>& SkippedAudio() const { return SkippedAudio_; }
  // Readable from any thread while a scan runs; see rScanProgress.
  const rScanProgress& Progress() const { return Progress_; }

  // Visits one file, pattern or folder and, recursively, its subfolders. `path` has no trailing '/', or ends in
  // "/*.*". Only within Execute, whose pool finishes the folders it lists.
  void ScanPath(std::string path);

  // The first reference to hand out: one above the largest held, at least 10001. When the largest held is the
  // largest a reference can be, the lowest free one from 10001 on instead, so no reference is handed out twice.
  int32_t NextFreeReference();
  // Numbers every entry without a reference; see AssignFreeReferences.
  void AssignReferences(int32_t& counter);

  // Cuts `prefix` back to the beginning it shares with `other` (letters a to z compared as capitals).
  static void CommonPrefix(std::string& prefix, std::string_view other);
  // True when the two differ within the length of the shorter.
  static bool NamesDiverge(std::string_view a, std::string_view b);

 private:
  // The search for one ScanPath, with its retry as a folder; false when there is nothing to visit.
  [[gnu::noinline]] bool ListFolder(std::string& path, TSearchItems& items);

  // One folder listed by the walk, finished on a thread of the pool and staged by the walk in its own order.
  struct rFolderJob {
    std::string Dir;
    TSearchItems Items;  // the folder's listing; its folders are passed over
    // What finishing gives: the entries in the order they are staged, their names side by side in Names.
    struct rStaged {
      uint32_t At;  // in Names
      uint32_t Size;
      TEntryKind Kind;
      int32_t Tags;  // in Tags; -1 none
    };
    std::string Names;
    std::vector<rStaged> Entries;
    std::vector<rTrackTags> Tags;
    bool FolderAlbum = false;  // Entries ends with the folder's own album, of AlbumFolderOf(Dir)
    size_t FileEntries = 0;    // the first of Entries, the folder's tracks and playlists (its albums follow)
    // Of a rescan: the library holds exactly the folder's entries but its own album, as finishing gave them (names,
    // kinds, tags), so that merging them would change nothing; and likewise its own album.
    bool SameEntries = false;
    bool SameAlbum = false;
    int64_t Files = 0;                 // the tracks and playlists among the items
    std::vector<std::string> Skipped;  // the extension of each audio file of another type, in small letters
    std::exception_ptr Error;
    bool Done = false;
  };
  // The pool's work for one Execute; the threads start with it and are joined when it goes.
  class TFinishers;
  // Hands the folder's listing over to the pool (taking back a listing finished before, whose strings the next
  // Find reuses), staging what the pool has finished meanwhile.
  void HandOver(TSearchItems& items, const std::string& dir);
  // On a thread of the pool: the folder's entries, tags and albums into `job`, over `files` (a list of the thread's
  // own, used afresh for each folder).
  void FinishFolder(rFolderJob& job, TLists& files);
  // Appends a folder's list to what finishing `job` stages: the tracks' tags go with them.
  static void StageList(TLists& list, rFolderJob& job);
  // Stages the folders finished in the walk's order; `all` waits for every folder handed over.
  void StageFinished(bool all);
  // On a thread of the pool, for a rescan: sets the job's SameEntries and SameAlbum (from Held_, which the walk
  // only reads).
  void CompareHeld(rFolderJob& job);
  // For a rescan, before the walk: Held_ from the library's entries. The caller holds the list's lock.
  void HoldFolders();
  // Keeps one finished folder's entries for the next batch merge; a failure of its finishing throws here.
  void Stage(rFolderJob& job);
  // Hands the staged folders to the merge thread once they make a batch; `always` also hands over a batch that
  // could still grow, and waits until it is merged.
  void MergeStaged(bool always);
  // Waits for the batch being merged, if any; a merge that failed throws its error here, on the scan's thread.
  void AwaitMerge();
  bool IsTrackType(const std::string& name) const;
  // Whether a folder's files make it an album of its own, where their names make none: two or more tracks whose
  // names begin with a track number.
  static bool MakesFolderAlbum(TLists& files);
  // Gives the folder's tracks their tags from the tag source (the stamps from the folder's listing); the tags of the
  // album they make by their album tags, or empty tags when they make none. Takes TagsMutex_.
  rTrackTags ReadTags(TLists& files, const rFolderJob& job);
  // The moved-file rule's question, asked of the search once per entry and scan.
  bool EntryGone(const Block& e);
  bool Stopped() const { return Ctx_.StopRequested.load(std::memory_order_relaxed); }
  void Post(const std::string& text, int32_t duration) { Ctx_.Status.SetStatus(0, text, duration); }

  rScanContext Ctx_;
  TTagSource* Tags_ = nullptr;
  bool StampsListed_ = false;        // the search gives this scan's files their stamps
  std::mutex TagsMutex_;             // the tag source takes one caller at a time
  TFinishers* Finishers_ = nullptr;  // during an Execute
  // Of a rescan, during its walk: what the library held for each folder as the scan began, and the folders by the
  // hash of their paths (open addressing, a power of two of slots). A folder's entries (but its own album) are told
  // by their number and two sums of a 64-bit print of each entry's name, kind and tags, in any order; its own album
  // by the print of its tags.
  struct rHeldFolder {
    const char* Path = nullptr;  // as the list keeps it, followed by a NUL
    uint32_t Count = 0;
    bool HasOwn = false;
    uint64_t Sum = 0;
    uint64_t Xor = 0;
    uint64_t OwnTags = 0;
  };
  std::vector<rHeldFolder> Held_;
  std::vector<uint32_t> HeldByText_;  // 1 + the folder's place in Held_; 0: a free slot
  const rHeldFolder* FindHeld(std::string_view dir) const;
  std::vector<std::string> TrackTypes_ = rScanOptions{}.TrackTypes;
  int32_t ReferenceDigits_ = 5;
  size_t BatchSize_ = 16384;
  int64_t FilesFound_ = 0;
  std::map<std::string, int64_t> SkippedAudio_;
  rScanProgress Progress_;
  int64_t FoldersListed_ = 0;    // Progress_.Folders, kept here so that a count is a plain store
  int64_t FilesBeforeScan_ = 0;  // found by the earlier Executes, under Progress_.Files
  int64_t LargestAssigned_ = 0;  // of the numbering of the last Execute; 0 when it numbered nothing
  bool TopFound_ = true;         // whether the scan path of the last Execute named anything
  // Of the moved-file rule, on the merge thread: what the search said of each entry asked about in this scan.
  std::unordered_map<const Block*, bool> GoneSeen_;
  TLists::TGoneTest Gone_;

  // Staged entries, their names in chunks that never move and each folder's path once.
  struct rBatch {
    std::vector<TLists::rNewEntry> Entries;
    std::deque<rTrackTags> Tags;  // of the entries that have some; a deque, so that each stays put
    std::vector<std::unique_ptr<char[]>> NameChunks;
    size_t ChunkSize = 0;
    size_t ChunkUsed = 0;
    std::deque<std::string> Folders;
  };
  rBatch Staged_;
  std::unique_ptr<rBatch> Merging_;  // the batch the merge thread works on; its entries' texts point into it
  std::thread Merger_;
  std::exception_ptr MergeError_;  // set by the merge thread, read once it is joined
  // The listing of each folder level, kept from one folder to the next so that its blocks (names, items) are reused.
  std::deque<TSearchItems> ItemsByDepth_;  // a deque: a level's listing stays put as levels are added
  size_t Depth_ = 0;
};

// The first reference to hand out in `list`: one above the largest held, at least 10001; when the largest is the
// largest there is, the lowest one no entry bears. Stops the walk early when `stop` is set. Locks nothing.
int32_t NextFreeReference(TLists& list, const std::atomic<bool>* stop = nullptr);
// Numbers every entry of `list` without a reference, from `counter` on, never handing out a reference an entry
// bears; advances `counter`. Entries are taken in list order. A new album takes a fresh hundred (one whose numbers
// no entry bears), and its new tracks the numbers after it in track order, whatever their place in the list; the
// next entry then begins a new hundred. Any other entry (a single, a playlist, a new track of an album numbered
// before) takes the next number that is no whole hundred and lies in no album's hundred (the hundreds of an
// album's reference and of its tracks' references). Returns the largest reference it handed out, 0 when none. Locks
// nothing; a large list is grouped and sorted on a few threads of its own, which read it only until the call returns.
int64_t AssignFreeReferences(TLists& list, int32_t& counter);

// Status texts of a scan.
inline constexpr const char* kScanningText = "Scanning Status : Scanning Path For Music Files...";
inline constexpr const char* kDoesNotExistText = "Scanning Status : File or Directory Path Does Not Exist";
inline constexpr const char* kInvalidPathText = "Scanning Status : File or Directory Path Is Invalid";
inline constexpr const char* kAbortedFormat = "Scanning Status : Scan Aborted, %d Entries Added";
inline constexpr const char* kFinishedFormat = "Scanning Status: Finished Scanning, %d Entries Were Added";
// Added to the closing text when the scan numbered an entry the handset's digit count cannot type.
inline constexpr const char* kDigitsNeededFormat = " - References Now Need %d Digits";
// Instead, when even the handset's widest references (seven digits) cannot type it.
inline constexpr const char* kDigitsBeyondFormat =
    " - References Now Need %d Digits, More Than The Handset Types : Start A New Reference File To Number Anew";
// The text of a scan ended by an error it could not go on from, followed by what the error was.
inline constexpr const char* kScanFailedText = "Scanning Status : Scan Failed : ";
inline constexpr const char* kStartScanCaption = "&Start Scan";

}  // namespace tunorra
