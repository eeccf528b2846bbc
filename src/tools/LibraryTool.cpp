#include "tools/LibraryTool.h"
#include "tools/JsonText.h"
#include "tools/ScanProgress.h"
#include "tools/ToolExtras.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "catalogue/Catalogue.h"
#include "catalogue/CatalogueProgress.h"

#include "library/DisplayName.h"
#include "library/EntryLine.h"
#include "library/Lists.h"
#include "library/ReferencesFile.h"
#include "library/Report.h"
#include "library/Scanner.h"
#include "platform/files/PosixFileSearch.h"
#include "platform/files/XdgPaths.h"
#include "platform/mpd/MpdInstance.h"
#include "platform/mpd/MpdPlayerLink.h"
#include "platform/settings/SettingsFile.h"
#include "platform/tags/CachedTagSource.h"
#include "player/PlayByReference.h"
#include "util/Ascii.h"
#include "util/AtomicFile.h"
#include "util/FileLock.h"
#include "util/Format.h"
#include "web/WebCatalogue.h"
#include "web/WebStore.h"

namespace fs = std::filesystem;

namespace tunorra {
namespace {

constexpr const char* kUsage =
    "Usage: tunorra-library COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  scan [--refs FILE] PATH... [--types \"mp3 flac ...\"]\n"
    "                               load FILE when it exists, scan each PATH (a folder, a file or a pattern such\n"
    "                               as DIR/*.mp3) into it, then save FILE; a PATH that finds nothing is named on\n"
    "                               standard error and the exit status is 3\n"
    "  report [--refs FILE] [--out FILE] [--lf]\n"
    "                               write the track-list report of FILE's entries\n"
    "  catalogue [--refs FILE] [--out FILE.pdf] [--paper a4|letter] [--style book|strips]\n"
    "                               write a catalogue to print, as a PDF: a book in reference order with an\n"
    "                               index of names, or jukebox title strips with two references each\n"
    "  list [--refs FILE] [--json]  print one line per entry: reference, kind, display name, full path\n"
    "  play [--refs FILE] REF       play the entry bearing reference REF as the handset would, starting\n"
    "                               Tunorra's own MPD when none answers, and print the status texts shown\n"
    "  prune [--refs FILE] [--dry-run]\n"
    "                               remove each track and playlist whose file is gone and each album of which\n"
    "                               no file is found; print each removed entry and a total\n"
    "  web-forget                   forget every device paired with the web remote (their tokens stop working,\n"
    "                               also in a running Tunorra, whose pairing closes), and say how many there were\n"
    "  web-pair                     open the web remote's pairing of the running Tunorra for 10 minutes and\n"
    "                               print its code (exit 1 when no Tunorra runs or its web remote is off)\n"
    "\n"
    "Options:\n"
    "  --refs FILE   the references file (default: the \"Reference File\" setting of Tunorra, else\n"
    "                $XDG_DATA_HOME/tunorra/Tunorra.trf)\n"
    "  --out FILE    where report or catalogue writes (default: \"Albums & Tracks.txt\" or\n"
    "                \"Tunorra Catalogue.pdf\" on the desktop); a FIFO or a device such as\n"
    "                /dev/stdout is written into directly\n"
    "  --lf          end the report's lines with a line feed (for Linux tools) instead of a carriage return\n"
    "  --paper P     the catalogue's paper: a4 (default) or letter\n"
    "  --style S     the catalogue's style: book (default) or strips\n"
    "  --types LIST  the extensions scan takes as tracks, blank-separated (default: the \"Track Types\"\n"
    "                setting, else \"mp3 flac ogg oga opus m4a\")\n"
    "  --dry-run     prune prints what it would remove and saves nothing\n"
    "  --json        list prints one JSON object a line instead: {\"reference\":10001,\"kind\":\"track\",\n"
    "                \"name\":NAME,\"path\":FOLDER,\"file\":FULL_PATH}, kind \"track\", \"album\" or\n"
    "                \"playlist\", file null for an album; bytes that are not UTF-8 are written as U+FFFD\n"
    "  --help        show this text\n"
    "  --version     show the version\n"
    "\n"
    "Exit status: 0 on success, 1 when the references file is missing (list, report, prune), is not a Tunorra\n"
    "references file, cannot be read, is cut short, is locked by another writer for too long or cannot be\n"
    "written (it is then left as it was), 2 for a usage error,\n"
    "3 when a scan PATH finds nothing, or play finds nothing to play (no entry bears REF, its file is missing, its\n"
    "album has no files) or the player refused every file it was given, 4 when no player answered the play\n"
    "(standard error says why).\n";

struct rOptions {
  std::string Command;
  std::optional<std::string> Refs;
  std::optional<std::string> Out;
  std::optional<std::string> Types;
  std::optional<std::string> Paper;
  std::optional<std::string> Style;
  bool Lf = false;
  std::vector<std::string> Paths;
  bool DryRun = false;
  bool Json = false;
};

// How long a writer waits for another writer of the same references file before it gives up.
constexpr int32_t kLockWaitMs = 30000;

class TPrintingStatus : public TStatusSink {
 public:
  explicit TPrintingStatus(std::ostream& err) : Err_(err) {}
  void SetStatus(int32_t panel, const std::string& text, int32_t /*duration*/) override {
    if (panel != 0) {
      return;
    }
    if (text.rfind(kInvalidPathText, 0) == 0) {
      const std::string line = "tunorra-library: " + text + '\n';
      if (Progress != nullptr) {
        Progress->Say(line);  // on the terminal, in place of the progress line
      } else {
        Err_ << line;
      }
    }
    Last_ = text;
  }
  const std::string& Last() const { return Last_; }
  // The progress line shown on standard error while a scan runs, if any.
  TScanProgressLine* Progress = nullptr;

 private:
  std::ostream& Err_;
  std::string Last_;
};

// Every text of a play goes to standard output as it is shown.
// `text` for a terminal: a file name's control characters (ESC, CR) are shown as '?', as `list` shows them, so
// that they can neither move the cursor nor rewrite a line.
std::string Printable(std::string_view text) {
  std::string clean;
  AppendPrintable(clean, text);
  return clean;
}

class TPlayStatus : public TStatusSink {
 public:
  explicit TPlayStatus(std::ostream& out) : Out_(out) {}
  void SetStatus(int32_t panel, const std::string& text, int32_t /*duration*/) override {
    if (panel != 0) {
      return;
    }
    Out_ << Printable(text) << std::endl;
    Texts.push_back(text);
  }
  std::vector<std::string> Texts;

 private:
  std::ostream& Out_;
};

class TNoWindow : public TScanHandOver {
 public:
  void SetSaveAndOutputEnabled(bool) override {}
  void SetScanCaption(const std::string&) override {}
  void FillGrid() override {}
};

// What a tag cache set aside or kept in memory is said with.
TTagCache::TSay TagCacheSay(std::ostream& err) {
  return [&err](const std::string& problem) { err << "tunorra-library: " << Printable(problem) << '\n'; };
}

// Loads `file` into `list`. A file that is there but not ours (or not readable) is never taken for an empty
// library: the command ends, and the file is left alone. A missing file is an empty library where `missingOk`.
// `withTags`: the entries get their cached tags, for a command that shows names.
bool Load(TLists& list, const std::string& file, std::ostream& err, bool missingOk = true, bool withTags = true) {
  try {
    const rLoadResult result = LoadReferences(list, file);
    if (result.Status == TLoadStatus::lsRefused) {
      err << "tunorra-library: " << RefusalText(file, result) << '\n';
      return false;
    }
    if (result.Status == TLoadStatus::lsMissing && !missingOk) {
      err << "tunorra-library: " << file << ": no such references file\n";
      return false;
    }
    if (withTags) {
      TakeCachedTagsOf(list, file, TagCacheSay(err));
    }
    return true;
  } catch (const EReadError& e) {
    err << "tunorra-library: " << file << ": " << e.what() << '\n';
    return false;
  }
}

// Before any work: a file the save would refuse (a dangling link, a folder, a FIFO) ends the command at once.
bool LockForWriting(TFileLock& lock, const std::string& file, std::ostream& err) {
  if (const TResult<std::string> target = ResolveSaveTarget(file); !target) {
    err << "tunorra-library: " << target.Error() << '\n';
    return false;
  }
  if (const TStatus locked = lock.Lock(file, kLockWaitMs); !locked) {
    err << "tunorra-library: " << locked.Error() << '\n';
    return false;
  }
  return true;
}

int Scan(const rOptions& opt, const rSettings& settings, const std::string& refs, std::ostream& out, std::ostream& err,
         std::unique_ptr<TLists>* keep) {
  // Whichever names the file (the default, the window's setting, --refs): a first scan makes its folder, as the
  // window's first save does. A folder that cannot be made shows in the lock's reason.
  {
    std::error_code ignored;
    fs::create_directories(fs::path(refs).parent_path(), ignored);
  }
  // A scan frees blocks of a few megabytes between the list's own as it goes; with the C library's moving threshold
  // those would come from the heap and leave holes under the list's later blocks (a tenth of the peak at a million
  // files). A fixed threshold maps and unmaps every large block on its own, and lets the index grow by remapping.
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // Held from the load to the save, so that a second writer's entries are neither lost nor numbered twice.
  TFileLock lock;
  if (!LockForWriting(lock, refs, err)) {
    return 1;
  }
  auto kept = std::make_unique<TLists>();
  TLists& list = *kept;
  if (keep != nullptr) {
    *keep = std::move(kept);
  }
  // Without the cached tags: the scan reads those of every track it meets again, the save keeps no tags, and
  // nothing after it names an entry; on a large library that look-up would cost as much as the walk.
  if (!Load(list, refs, err, true, false)) {
    return 1;
  }
  TPosixFileSearch search;
  TPrintingStatus status(err);
  TNoWindow window;
  std::atomic<bool> stop{false};
  std::atomic<int32_t> scanIdle{0};
  TScanner scanner({list, search, status, window, stop, scanIdle});
  const bool typesGiven = opt.Types.has_value();
  const std::vector<std::string> types = TScanner::ParseTrackTypes(typesGiven ? *opt.Types : settings.TrackTypes);
  scanner.SetTrackTypes(types);
  scanner.SetReferenceDigits(settings.ReferenceDigits);
  // TUNORRA_LIBRARY_NO_TAGS=1 leaves the tags out, so that the benchmarks can time the walk and the list alone.
  const char* noTags = std::getenv("TUNORRA_LIBRARY_NO_TAGS");
  const std::unique_ptr<TCachedTagSource> tags =
      noTags != nullptr && std::string_view(noTags) == "1" ? nullptr : OpenTagSource(refs, TagCacheSay(err));
  scanner.SetTagSource(tags.get());
  int64_t found = 0;
  bool someFoundNothing = false;
  std::map<std::string, int64_t> skipped;
  // Progress only for a person watching: a log or a pipe gets the closing texts alone.
  const bool showProgress = &err == &std::cerr && ::isatty(STDERR_FILENO) == 1;
  for (const std::string& path : opt.Paths) {
    scanIdle = 0;
    {
      std::optional<TScanProgressLine> progress;
      if (showProgress) {
        progress.emplace(err, scanner.Progress());
        status.Progress = &*progress;
      }
      scanner.Execute(AbsoluteUserPath(path));
      status.Progress = nullptr;
    }
    out << status.Last() << '\n';
    found += scanner.FilesFound();
    if (scanner.FilesFound() == 0) {
      someFoundNothing = true;
      err << "tunorra-library: " << (path.empty() ? std::string("(empty path)") : path)
          << ": no tracks or playlists found\n";
    }
    for (const auto& [ext, count] : scanner.SkippedAudio()) {
      skipped[ext] += count;
    }
  }
  if (!skipped.empty()) {
    std::string counts;
    std::string hint;
    for (const std::string& t : types) {
      hint += (hint.empty() ? "" : " ") + t;
    }
    for (const auto& [ext, count] : skipped) {
      counts += (counts.empty() ? "" : ", ") + std::to_string(count) + " " + ext;
      hint += " " + ext;
    }
    out << "Skipped audio files that are not track types: " << counts << " (scan them with --types \"" << hint
        << "\")\n";
  }
  if (tags != nullptr) {
    tags->Flush();
  }
  if (found == 0) {
    return 3;  // nothing to keep: an existing file stays as it is, a missing one is not made
  }
  if (const TStatus saved = SaveReferences(list, refs); !saved) {
    err << "tunorra-library: " << saved.Error() << '\n';
    return 1;
  }
  return someFoundNothing ? 3 : 0;
}

int Report(const rOptions& opt, const std::string& refs, std::ostream& err) {
  TLists list;
  if (!Load(list, refs, err, false)) {
    return 1;
  }
  const std::string target = opt.Out ? *opt.Out : DefaultReportFile();
  if (SameFile(target, refs)) {
    err << "tunorra-library: cannot write " << target << ": it is the references file itself\n";
    return 1;
  }
  std::string report = FormatReport(list);
  if (opt.Lf) {
    // Fields never hold a carriage return (they are made one-line), so every one left ends a line.
    std::replace(report.begin(), report.end(), '\r', '\n');
  }
  TStatus written;
  if (opt.Out) {
    written = WriteFileOrStream(target, report);
  } else {
    // The desktop folder is made when missing, as the desktop makes its user folders.
    std::error_code ec;
    fs::create_directories(fs::path(target).parent_path(), ec);
    written = WriteFileAtomically(target, report);
  }
  if (!written) {
    err << "tunorra-library: " << written.Error() << '\n';
    return 1;
  }
  return 0;
}

// The entries of the references file, copied out of a list that is gone by the time a catalogue is laid out.
bool LoadEntries(const std::string& refs, std::vector<Block>& entries, std::ostream& err) {
  TLists list;
  if (!Load(list, refs, err, false)) {
    return false;
  }
  entries.reserve(static_cast<size_t>(list.Count()));
  if (list.GotoFirst()) {
    do {
      entries.push_back(list.GetCurrent()->Detached());
    } while (list.GotoNext());
  }
  return true;
}

int Catalogue(const rOptions& opt, const std::string& refs, std::ostream& out, std::ostream& err) {
  std::vector<Block> entries;
  if (!LoadEntries(refs, entries, err)) {
    return 1;
  }
  rCatalogueOptions options;
  options.Paper = opt.Paper == "letter" ? TCataloguePaper::Letter : TCataloguePaper::A4;
  options.Style = opt.Style == "strips" ? TCatalogueStyle::Strips : TCatalogueStyle::Book;
  const std::string target = opt.Out ? *opt.Out : DesktopDir() + "/Tunorra Catalogue.pdf";
  if (SameFile(target, refs)) {
    err << "tunorra-library: cannot write " << target << ": it is the references file itself\n";
    return 1;
  }
  const TResult<const rToolExtras*> loaded = ToolExtras();
  if (!loaded) {
    err << "tunorra-library: " << loaded.Error() << '\n';
    return 1;
  }
  const rToolExtras* extras = loaded.value();
  TProgressLine progress(err, "tunorra-library: catalogue", &err == &std::cerr && ::isatty(STDERR_FILENO) == 1);
  const TResult<std::string> pdf = extras->MakeCatalogue(
      entries, options,
      [&progress](std::string_view what, int64_t done, int64_t total) { progress.Update(what, done, total); });
  progress.Finish();
  entries = std::vector<Block>();
  TStatus written = pdf ? TStatus() : TStatus(Fail(pdf.Error()));
  if (written && opt.Out) {
    written = WriteFileOrStream(target, pdf.value());  // `--out /dev/stdout | lp` prints it
  } else if (written) {
    std::error_code ec;
    fs::create_directories(fs::path(target).parent_path(), ec);
    written = WriteFileAtomically(target, pdf.value());
  }
  if (!written) {
    err << "tunorra-library: " << written.Error() << '\n';
    return 1;
  }
  // Where to find it, unless it went into a pipe or a device (`--out /dev/stdout`), which then is the output.
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    std::error_code ec;
    const fs::path shown = fs::absolute(target, ec);
    out << "catalogue written to " << PrintableField(ec ? target : shown.string()) << '\n';
  }
  return 0;
}

// A value of a catalogue option as typed, in small letters; empty when it is none of `allowed`.
std::string ChoiceValue(std::string value, std::initializer_list<const char*> allowed) {
  std::transform(value.begin(), value.end(), value.begin(), AsciiLower);
  for (const char* a : allowed) {
    if (value == a) {
      return value;
    }
  }
  return std::string();
}

// The threads that make a listing's lines: with eight the write of the lines is what they wait for.
unsigned ListThreads() {
  return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

// The JSON line of `entry`, without a line end (see --json in the usage).
void AppendEntryJson(std::string& out, const Block& entry, const TNaming& naming) {
  out += "{\"reference\":";
  out += std::to_string(entry.Reference);
  out += ",\"kind\":\"";
  out += CatalogueKindName(entry.Kind);
  out += "\",\"name\":";
  AppendJsonString(out, ShownName(entry, naming));
  out += ",\"path\":";
  AppendJsonString(out, std::string_view(entry.Path));
  out += ",\"file\":";
  // An album stands for several files (a folder's, or those its name begins), so it has none of its own.
  if (entry.Kind == ekAlbum) {
    out += "null";
  } else {
    AppendJsonString(out, entry.Path + entry.Name);
  }
  out += '}';
}

// The lines of `count` entries from `first` on, each made by `format` and ended with a line feed, into `lines`.
template <typename TFormat>
void AppendLines(std::string& lines, const Block* first, size_t count, const TNaming& naming, const TFormat& format) {
  // Three entries further on are being fetched from memory, each at its own distance (see TNaming::Prefetch): the
  // list is in the order of the names, and their folders' paths and albums lie anywhere.
  constexpr int kStep = TNaming::kPrefetchStep;
  const Block* ahead[3] = {first, first, first};
  for (int stage = 0; stage < 3; ++stage) {
    for (int i = 0; i < kStep * (3 - stage) && ahead[stage] != nullptr; ++i) {
      ahead[stage] = ahead[stage]->Next;
    }
  }
  const Block* e = first;
  for (size_t n = 0; n < count; ++n, e = e->Next) {
    for (int stage = 0; stage < 3; ++stage) {
      if (ahead[stage] != nullptr) {
        naming.Prefetch(*ahead[stage], stage);
        ahead[stage] = ahead[stage]->Next;
      }
    }
    format(lines, *e);
    lines += '\n';
  }
}

// Writes the line `format` makes of every entry of `list` (with its line feed) to `out`, in list order. A library's
// lines are made in pieces on several threads while this one writes the pieces made, in turn: each line waits on
// memory for its folder and its album, which lie anywhere, and one thread alone takes several times as long as the
// write. `format` and `naming` are called from those threads together, so they must only read (TNaming::Prepare).
// Moves the cursor; the caller holds the list's lock.
template <typename TFormat>
void WriteLines(TLists& list, std::ostream& out, const TFormat& format, const TNaming& naming) {
  constexpr size_t kPiece = 8192;  // entries: a megabyte or two of text
  std::vector<const Block*> pieces;
  if (list.GotoFirst()) {
    size_t n = 0;
    do {
      if (n++ % kPiece == 0) {
        pieces.push_back(list.GetCurrent());
      }
    } while (list.GotoNext());
  }
  const size_t count = size_t(list.Count());
  const auto sizeOf = [&](size_t piece) { return std::min(kPiece, count - piece * kPiece); };
  const unsigned threads = std::min(ListThreads(), unsigned(pieces.size() / 2));
  if (threads <= 1) {
    std::string lines;
    for (size_t p = 0; p < pieces.size(); ++p) {
      lines.clear();
      AppendLines(lines, pieces[p], sizeOf(p), naming, format);
      out.write(lines.data(), std::streamsize(lines.size()));
    }
    return;
  }
  // A ring of pieces: a maker takes the next piece to make once its place in the ring is written out.
  const size_t ring = size_t(threads) * 2;
  std::vector<std::string> made(ring);
  std::vector<char> ready(ring, 0);
  std::mutex mutex;
  std::condition_variable changed;
  size_t next = 0;     // the next piece to make
  size_t written = 0;  // the pieces written out
  bool failed = false;
  std::exception_ptr failure;
  const auto make = [&] {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return failed || next >= pieces.size() || next < written + ring; });
      if (failed || next >= pieces.size()) {
        return;
      }
      const size_t p = next++;
      std::string& lines = made[p % ring];
      lock.unlock();
      try {
        lines.clear();
        AppendLines(lines, pieces[p], sizeOf(p), naming, format);
      } catch (...) {
        lock.lock();
        failed = true;
        failure = std::current_exception();
        changed.notify_all();
        return;
      }
      lock.lock();
      ready[p % ring] = 1;
      changed.notify_all();
    }
  };
  std::vector<std::thread> makers;
  makers.reserve(threads);
  for (unsigned t = 0; t < threads; ++t) {
    makers.emplace_back(make);
  }
  {
    std::unique_lock lock(mutex);
    while (written < pieces.size()) {
      changed.wait(lock, [&] { return failed || ready[written % ring] != 0; });
      if (failed) {
        break;
      }
      std::string& lines = made[written % ring];
      lock.unlock();
      out.write(lines.data(), std::streamsize(lines.size()));
      lock.lock();
      ready[written % ring] = 0;
      ++written;
      changed.notify_all();
    }
  }
  for (std::thread& t : makers) {
    t.join();
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
}

int List(const rOptions& opt, const std::string& refs, std::ostream& out, std::ostream& err,
         std::unique_ptr<TLists>* keep) {
  auto kept = std::make_unique<TLists>();
  TLists& list = *kept;
  if (keep != nullptr) {
    *keep = std::move(kept);
  }
  if (!Load(list, refs, err, false)) {
    return 1;
  }
  const int width = ReferenceColumnWidth(list);
  // The list shows tracks apart from their albums: a folder album's track is named after its album.
  TNaming naming = TNaming::WithAlbumsOf(list);
  naming.Prepare();
  if (&out == &std::cout) {
    // Into a pipe the lines go a megabyte a write, where the pipe would take them some sixty kilobytes a wake of
    // its reader. Only a wish: a pipe that stays as it was still takes every line.
    if (const int size = ::fcntl(STDOUT_FILENO, F_GETPIPE_SZ); size > 0 && size < (1 << 20)) {
      ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
    }
  }
  WriteLines(
      list, out,
      [&opt, &naming, width](std::string& lines, const Block& e) {
        if (opt.Json) {
          AppendEntryJson(lines, e, naming);
        } else {
          AppendEntryLine(lines, e, width, naming);
        }
      },
      naming);
  return 0;
}

// Whether an entry's files are still there. Only what is known to be gone counts as gone: a folder that cannot
// be read keeps its entries.
bool EntryIsGone(const Block& e) {
  struct stat st {};
  if (e.Kind != ekAlbum) {
    const std::string file = e.Path + e.Name;
    return ::stat(file.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
  }
  TPosixFileSearch search(0);
  if (!FindAlbumFiles(search, e).empty()) {
    return false;
  }
  if (::stat(e.Path.c_str(), &st) != 0) {
    return errno == ENOENT || errno == ENOTDIR;
  }
  DIR* d = ::opendir(e.Path.c_str());
  if (d == nullptr) {
    return false;
  }
  ::closedir(d);
  return true;
}

int Prune(const rOptions& opt, const std::string& refs, std::ostream& out, std::ostream& err) {
  TFileLock lock;
  if (!opt.DryRun && !LockForWriting(lock, refs, err)) {
    return 1;
  }
  TLists list;
  if (!Load(list, refs, err, false)) {
    return 1;
  }
  TLists kept;
  const TNaming naming(list.CommonFolder());
  int32_t removed = 0;
  if (list.GotoFirst()) {
    do {
      const Block& e = *list.GetCurrent();
      if (!EntryIsGone(e)) {
        kept.AddEntry(e.Name, e.Path, e.Kind)->Reference = e.Reference;
        continue;
      }
      ++removed;
      std::string line = opt.DryRun ? "would remove " : "removed ";
      AppendEntryLine(line, e, 5, naming);
      out << line << '\n';
    } while (list.GotoNext());
  }
  out << removed << (removed == 1 ? " entry" : " entries") << (opt.DryRun ? " would be removed, " : " removed, ")
      << kept.Count() << " kept\n";
  if (opt.DryRun || removed == 0) {
    return 0;
  }
  if (const TStatus saved = SaveReferences(kept, refs); !saved) {
    err << "tunorra-library: " << saved.Error() << '\n';
    return 1;
  }
  // The cache forgets the files that are gone too (its own rows: not only the entries removed).
  const TPosixFileSearch search(0);
  OpenTagSource(refs, TagCacheSay(err))->Prune([&search](const std::string& path) { return search.IsGone(path); });
  return 0;
}

// The server a play tried, for standard error. A password in MPD_HOST is not shown.
std::string TriedText(const rMpdAddress& address, const TMpdInstance& instance) {
  if (!address.IsPrivate) {
    std::string host = address.Host;
    const size_t at = host.find('@');
    const bool password = at != std::string::npos && at > 0;
    if (password) {
      host = host.substr(at + 1);
    }
    std::string text = std::string(address.Found ? "the MPD found at " : "the MPD that MPD_HOST/MPD_PORT name (") +
                       (host.empty() ? std::string("localhost") : host);
    if (address.Port != 0) {
      text += ", port " + std::to_string(address.Port);
    }
    if (address.Found) {
      return text;
    }
    return text + (password ? ", with a password)" : ")");
  }
  std::string text = "Tunorra's own MPD at " + instance.SocketPath();
  if (!instance.LastLaunch()) {
    text += ", which could not be started: " + instance.LastLaunch().Error();
  } else if (instance.Launches() > 0) {
    text += ", which was started but did not answer (its log: " + instance.LogPath() + ")";
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') {
    text += "; XDG_RUNTIME_DIR is not set to an absolute folder";
  }
  return text;
}

// The master volume, reached only when a play asks for it (after it launched the player): a play into a running
// player, the usual case, spends nothing on connecting to the sound server.
class TVolumeOnFirstUse final : public TVolume {
 public:
  bool Available() const override { return Get().Available(); }
  bool OwnsControl(int32_t controlId) const override { return Get().OwnsControl(controlId); }
  int32_t GetVolume() override { return Get().GetVolume(); }
  void SetVolume(int32_t percent) override { Get().SetVolume(percent); }

 private:
  TVolume& Get() const {
    if (!Mixer_) {
      const TResult<const rToolExtras*> extras = ToolExtras();
      Mixer_ = extras ? extras.value()->CreateMasterVolume() : std::make_unique<TNoVolume>();
    }
    return *Mixer_;
  }
  mutable std::unique_ptr<TVolume> Mixer_;
};

// Why a play found nothing to hand over, from its one status text.
std::string NothingPlayedText(const std::vector<std::string>& texts, int32_t reference) {
  const std::string text = texts.empty() ? std::string() : texts.front();
  if (text.rfind("Error ", 0) == 0) {
    return "nothing to play for reference " + std::to_string(reference) +
           ": its file is missing, or its album has no files (" + text + ")";
  }
  return "no entry bears reference " + std::to_string(reference) + (text.empty() ? "" : " (" + text + ")");
}

int Play(const rSettings& settings, const std::string& refs, int32_t reference, std::ostream& out, std::ostream& err) {
  TLists list;
  if (!Load(list, refs, err)) {
    return 1;
  }
  const rMpdAddress address = MpdAddressFromEnvironment();
  // A server named by MPD_HOST or MPD_PORT is the user's: a private instance would not stand in for it.
  const TResult<std::string> checked = CheckMpdOutput(settings.MpdOutput.value_or(""));
  if (!checked) {
    err << "tunorra-library: " << checked.Error() << '\n';
  }
  const std::string output = checked.ValueOr("");
  TMpdInstance instance(DefaultMpdInstanceOptions(output), address.IsPrivate);
  TPlayStatus status(out);
  TMpdPlayerLink player(address, &instance, {.MusicFolder = settings.MpdMusicFolder, .Status = &status});
  TVolumeOnFirstUse mixer;
  std::atomic<int32_t> scanIdle{kFlagTrue};
  std::atomic<bool> stop{false};
  const int32_t runSettings = settings.RunSettings;
  const int32_t masterVolume = settings.MasterVolume;
  TPosixFileSearch files(0);
  const rPlayContext context{list,
                             scanIdle,
                             stop,
                             [runSettings] { return runSettings; },
                             [masterVolume] { return masterVolume; },
                             settings.WinampIni,
                             status,
                             mixer,
                             player,
                             instance,
                             SteadyClock(),
                             nullptr,
                             files,
                             {}};
  // The instance a play starts outlives this command: it goes on playing, and the window ends it when it closes
  // the player.
  PlayReference(context, reference);
  const auto shown = [&](const std::string& text) {
    return std::find(status.Texts.begin(), status.Texts.end(), text) != status.Texts.end();
  };
  if (shown(kMpdPasswordText)) {
    err << "tunorra-library: " << kMpdPasswordText << ": " << TriedText(address, instance)
        << " refused the password it was given, or a command for want of one\n";
    return 4;
  }
  if (shown(kPlayerNotAnsweringText)) {
    err << "tunorra-library: no player answered; tried " << TriedText(address, instance) << '\n';
    return 4;
  }
  const std::string errorPrefix = FormatText(kPlayerErrorFormat, "");
  for (const std::string& text : status.Texts) {
    if (text.rfind(errorPrefix, 0) == 0) {
      err << "tunorra-library: the player took the files but does not sound (" << TriedText(address, instance)
          << "): " << text.substr(errorPrefix.size()) << '\n';
      return 5;
    }
  }
  const bool taken = !status.Texts.empty() && status.Texts.front().rfind("Play ", 0) == 0;
  if (!taken) {
    err << "tunorra-library: " << Printable(NothingPlayedText(status.Texts, reference)) << '\n';
    return 3;
  }
  if (!player.LastRefusalReason().empty()) {
    err << "tunorra-library: " << Printable(player.LastRefusalReason()) << '\n';
  }
  if (player.AddsAccepted() > 0) {
    return 0;
  }
  if (!player.LastRefusalReason().empty()) {
    return 3;
  }
  if (player.AddsRefused() > 0) {
    err << "tunorra-library: the player refused every file it was given (a file it cannot play, such as an empty "
           "or broken one, or one that is not a regular file): "
        << OneLineField(player.LastRefused()) << '\n';
    return 3;
  }
  err << "tunorra-library: no player answered; tried " << TriedText(address, instance) << '\n';
  return 4;
}

// A reference as typed: decimal digits that fit a 32-bit number.
bool ParseReference(const std::string& text, int32_t& reference) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const long long v = std::stoll(text);
  if (v > 2147483647LL) {
    return false;
  }
  reference = static_cast<int32_t>(v);
  return true;
}

// Forgets the web remote's paired devices, beside the settings file.
int WebForget(std::ostream& out, std::ostream& err) {
  const std::string file = WebDevicesFile(DefaultSettingsFile());
  const TResult<int32_t> forgotten = ForgetWebDevices(file);
  if (!forgotten) {
    err << "tunorra-library: " << forgotten.Error() << "\n";
    return 1;
  }
  const int32_t count = forgotten.value();
  // A running program closes its pairing too, so that the code on its screen is dead; none running is no error.
  (void)AskWebRemote(WebControlSocket(DefaultSettingsFile()), "forget");
  out << count << (count == 1 ? " web device forgotten\n" : " web devices forgotten\n");
  out.flush();
  if (!out) {
    err << "tunorra-library: cannot write the output\n";
    return 1;
  }
  return 0;
}

// Asks the running program to open the web remote's pairing, and prints its code.
int WebPair(std::ostream& out, std::ostream& err) {
  const TResult<std::string> asked = AskWebRemote(WebControlSocket(DefaultSettingsFile()), "pair");
  if (!asked) {
    err << "tunorra-library: " << asked.Error() << "\n";
    return 1;
  }
  const std::string& answer = asked.value();
  if (!answer.starts_with("code ") || answer.size() != 11) {
    err << "tunorra-library: the running Tunorra did not open pairing\n";
    return 1;
  }
  out << "Web Remote Pairing Code " << answer.substr(5) << " (open for 10 minutes)\n";
  out.flush();
  if (!out) {
    err << "tunorra-library: cannot write the output\n";
    return 1;
  }
  return 0;
}

int UsageError(const std::string& message, std::ostream& err) {
  err << "tunorra-library: " << message << "\nTry 'tunorra-library --help'.\n";
  return 2;
}

}  // namespace

int RunLibraryTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   std::unique_ptr<TLists>* keep) {
  rOptions opt;
  bool onlyPaths = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!onlyPaths && (a == "--help" || a == "-h")) {
      out << kUsage;
      return 0;
    }
    if (!onlyPaths && a == "--version") {
      out << "tunorra-library " << TUNORRA_VERSION << '\n';
      return 0;
    }
    if (!onlyPaths && a == "--") {
      onlyPaths = true;
      continue;
    }
    if (!onlyPaths && (a == "--types" || a.rfind("--types=", 0) == 0)) {
      const size_t eq = a.find('=');
      if (eq == std::string::npos && i + 1 >= args.size()) {
        return UsageError("option --types needs a list of extensions", err);
      }
      opt.Types = eq != std::string::npos ? a.substr(eq + 1) : args[++i];
      if (opt.Types->find_first_not_of(" \t.") == std::string::npos) {
        return UsageError("option --types needs a list of extensions", err);
      }
      continue;
    }
    if (!onlyPaths && (a == "--refs" || a == "--out" || a.rfind("--refs=", 0) == 0 || a.rfind("--out=", 0) == 0)) {
      const bool isRefs = a.rfind("--refs", 0) == 0;
      std::string value;
      const size_t eq = a.find('=');
      if (eq != std::string::npos) {
        value = a.substr(eq + 1);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return UsageError("option " + a + " needs a file", err);
      }
      if (value.empty()) {
        return UsageError("option " + a.substr(0, eq) + " needs a file", err);
      }
      (isRefs ? opt.Refs : opt.Out) = value;
      continue;
    }
    if (!onlyPaths && a == "--lf") {
      opt.Lf = true;
      continue;
    }
    if (!onlyPaths &&
        (a == "--paper" || a == "--style" || a.rfind("--paper=", 0) == 0 || a.rfind("--style=", 0) == 0)) {
      const bool isPaper = a.rfind("--paper", 0) == 0;
      const size_t eq = a.find('=');
      const std::string option = a.substr(0, eq);
      std::string value;
      if (eq != std::string::npos) {
        value = a.substr(eq + 1);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      }
      const std::string choice =
          isPaper ? ChoiceValue(value, {"a4", "letter"}) : ChoiceValue(value, {"book", "strips"});
      if (choice.empty()) {
        return UsageError(option + (isPaper ? " must be a4 or letter" : " must be book or strips") +
                              (value.empty() ? std::string() : ", not " + value),
                          err);
      }
      (isPaper ? opt.Paper : opt.Style) = choice;
      continue;
    }
    if (!onlyPaths && a == "--dry-run") {
      opt.DryRun = true;
      continue;
    }
    if (!onlyPaths && a == "--json") {
      opt.Json = true;
      continue;
    }
    if (!onlyPaths && a.size() > 1 && a[0] == '-') {
      return UsageError("unknown option " + a, err);
    }
    if (opt.Command.empty()) {
      opt.Command = a;
    } else {
      opt.Paths.push_back(a);
    }
  }

  if (opt.Command.empty()) {
    return UsageError("no command given", err);
  }
  if (opt.Command != "scan" && opt.Command != "report" && opt.Command != "list" && opt.Command != "play" &&
      opt.Command != "prune" && opt.Command != "catalogue" && opt.Command != "web-forget" &&
      opt.Command != "web-pair") {
    return UsageError("unknown command " + opt.Command, err);
  }
  if (opt.Command == "scan" && opt.Paths.empty()) {
    return UsageError("scan needs at least one PATH", err);
  }
  int32_t reference = 0;
  if (opt.Command == "play" && opt.Paths.size() != 1) {
    return UsageError("play needs one REF", err);
  }
  if (opt.Command == "play" && !ParseReference(opt.Paths[0], reference)) {
    return UsageError("REF must be a reference number, not " + opt.Paths[0], err);
  }
  if (opt.Command != "scan" && opt.Command != "play" && !opt.Paths.empty()) {
    return UsageError(opt.Command + " takes no PATH", err);
  }
  if (opt.Out && opt.Command != "report" && opt.Command != "catalogue") {
    return UsageError("--out is an option of report and catalogue", err);
  }
  if (opt.Lf && opt.Command != "report") {
    return UsageError("--lf is an option of report", err);
  }
  if ((opt.Paper || opt.Style) && opt.Command != "catalogue") {
    return UsageError(std::string(opt.Paper ? "--paper" : "--style") + " is an option of catalogue", err);
  }
  if (opt.Types && opt.Command != "scan") {
    return UsageError("--types is an option of scan", err);
  }
  if (opt.DryRun && opt.Command != "prune") {
    return UsageError("--dry-run is an option of prune", err);
  }
  if (opt.Json && opt.Command != "list") {
    return UsageError("--json is an option of list", err);
  }
  if (opt.Command == "web-forget") {
    if (opt.Refs) {
      return UsageError("--refs is no option of web-forget", err);
    }
    return WebForget(out, err);
  }
  if (opt.Command == "web-pair") {
    if (opt.Refs) {
      return UsageError("--refs is no option of web-pair", err);
    }
    return WebPair(out, err);
  }

  // The settings the window starts with, read once for the whole command.
  const rSettings settings = LoadSettings(DefaultSettingsFile(), DefaultReferenceFile());
  const std::string refs = opt.Refs ? *opt.Refs : settings.ReferenceFile;
  if (opt.Command == "scan") {
    return Scan(opt, settings, refs, out, err, keep);
  }
  if (opt.Command == "report") {
    return Report(opt, refs, err);
  }
  if (opt.Command == "play") {
    return Play(settings, refs, reference, out, err);
  }
  if (opt.Command == "catalogue") {
    return Catalogue(opt, refs, out, err);
  }
  if (opt.Command == "prune") {
    return Prune(opt, refs, out, err);
  }
  return List(opt, refs, out, err, keep);
}

}  // namespace tunorra
