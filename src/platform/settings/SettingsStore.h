#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/XdgPaths.h"
#include "util/FileStamp.h"
#include "util/Result.h"

// The settings store: a REGEDIT4 text file standing in for the registry. The file looks like
//
//   REGEDIT4
//
//   [HKEY_LOCAL_MACHINE\Software\Zarvik Technology Ltd\Tunorra]
//   "Master Volume"=dword:00000032
//   "New Scan Path"="/home/me/Music"
//
// and may hold keys and values of others (a user may add `App Paths\Winamp.exe` or "COM1 Device" by hand).
// The store changes only the lines of the values it writes; every other byte of the file stays as it was.

namespace tunorra {

class ERegistryException : public std::runtime_error {
 public:
  using runtime_error::runtime_error;
};

enum class TRegDataType {
  rdUnknown,       // a type the store does not read (hex:, hex(7): ...) or data it cannot parse
  rdString,        // REG_SZ: "text", or hex(1): bytes
  rdExpandString,  // REG_EXPAND_SZ: hex(2): bytes
  rdInteger,       // REG_DWORD: dword:, or hex(4): with four bytes
};

// One value line (with its continuation lines) of a parsed file. Offsets index the parsed text.
struct rRegValue {
  std::string Name;  // unescaped; "" for the default value `@`
  TRegDataType Type = TRegDataType::rdUnknown;
  bool Deleted = false;  // `"Name"=-`: the value is removed, so it reads as missing
  std::string Text;      // rdString, rdExpandString: the bytes, up to a terminating NUL of hex data
  uint32_t Dword = 0;    // rdInteger
  size_t Begin = 0;      // first byte of the line
  size_t DataBegin = 0;  // first byte after `=` and the blanks after it
  size_t End = 0;        // end of the last line's content, before its line break
};

// One section `[ROOT\path]`. Sections that delete a key (`[-...]`) or whose path is malformed are not listed;
// they end the section before them all the same.
struct rRegKey {
  std::string Root;               // as written, e.g. "HKEY_LOCAL_MACHINE"
  std::vector<std::string> Path;  // the components below the root, as written
  size_t Begin = 0;               // first byte of the header line
  size_t ContentEnd = 0;          // end (before the line break) of the header or of the section's last value
  std::vector<rRegValue> Values;  // in file order; a later value of the same name overrides an earlier one
};

struct rRegFile {
  bool IsRegedit4 = false;       // the first line (after an optional UTF-8 byte order mark) is "REGEDIT4"
  std::string LineBreak = "\n";  // the file's own, for the lines the store adds: "\r\n" when its first line has it
  std::vector<rRegKey> Keys;     // empty unless IsRegedit4
};

// Parses the bytes of a settings file. Never throws (other than std::bad_alloc) and never reads outside
// `text`, whatever the bytes: a garbage line is skipped, a value it cannot parse is rdUnknown. Pure, so a
// fuzz target can drive it.
rRegFile ParseRegFile(std::string_view text);

// One change a write makes to the file: a key's section made to exist, or a value of it set.
struct rRegChange {
  std::vector<std::string> Key;  // below the root
  bool SectionOnly = false;
  std::string Name;
  bool IsDword = false;
  uint32_t Dword = 0;
  std::string Text;
};

struct rRegSnapshot;

// One accessor over one REGEDIT4 file, with the operations of the registry class the settings code is written
// against. The root key is HKEY_LOCAL_MACHINE. Key paths like "\Software\Zarvik Technology Ltd\Tunorra": a
// leading backslash starts at the root, without one the path continues the open key (the root when none is
// open); one trailing backslash is allowed. Key paths and value names match without regard to ASCII letter
// case. A key exists when the file has a section for it or for a key below it.
//
// Cost: the file is parsed once for all the reads of one accessor while it stays as it was (same file, size and
// times), and a later accessor of an unchanged file takes that parse over, so a huge file costs one parse per
// start, not one per value. Writes gathered between BeginUpdate and EndUpdate cost one read and one replacement
// of the file together. A settings file larger than 4 MB is read but never rewritten: every write to it fails.
//
// Threads: one accessor is used by one thread at a time. Separate accessors, on any threads, may use one file
// at once: each write re-reads the file and changes it under a lock held across the process, so two writers
// never lose each other's values, and readers see either the old or the new file, never a mix. Writers in two
// different processes are not serialised against each other.
//
// Failures: the open operations return false, the reads and writes throw ERegistryException, as listed below.
// A file that exists but is not a REGEDIT4 file (or cannot be read) is left alone: it has no keys for the
// readers, and every write to it fails rather than replace what the user has there. An empty file counts as
// missing.
class TRegistry {
 public:
  explicit TRegistry(std::string filePath = DefaultSettingsFile());
  ~TRegistry();

  const std::string& FilePath() const { return FilePath_; }

  // Opens an existing key for reading. A failure (its reason naming the file), with the open key left as it was,
  // when the file is missing, unreadable or not REGEDIT4, when the path is malformed, or when the key does not
  // exist.
  TStatus OpenKeyReadOnly(const std::string& keyPath);
  // Opens a key for reading and writing; when it is missing and `canCreate` is set, adds its section to the
  // file (at once, or at EndUpdate; creating the file and its folder when needed). A failure (its reason naming the
  // file), with the open key left as it was, when the file cannot be read or is not REGEDIT4, when the key is missing
  // and may not or cannot be created.
  TStatus OpenKey(const std::string& keyPath, bool canCreate);

  // The value of the open key as read (or as last written through this accessor). Throws when no key is open,
  // when the value is missing, or when it is not a REG_DWORD. A dword's bit pattern is taken as a signed number.
  int32_t ReadInteger(const std::string& name);
  // "" when the value is missing. Throws when no key is open, or when the value is neither REG_SZ nor
  // REG_EXPAND_SZ (which is given unexpanded).
  std::string ReadString(const std::string& name);

  // Store a REG_DWORD (a negative number as its 32-bit pattern) or a REG_SZ in the open key: replaces the
  // value's line in place when the file has it, else adds the line to the key's section. Outside an update the
  // file is re-read first and replaced atomically at once. Throws, leaving the file as it was, when no key is
  // open for writing, when the name holds a line break or a NUL, when the text holds a NUL, or (at once, outside
  // an update) when the file cannot be read, is not REGEDIT4, is larger than 4 MB or cannot be written.
  void WriteInteger(const std::string& name, int32_t value);
  void WriteString(const std::string& name, const std::string& value);

  void CloseKey();

  // From BeginUpdate to EndUpdate, key creations and writes are gathered (and read back by this accessor); then
  // EndUpdate re-reads the file once, makes them all and replaces the file once. Where the whole cannot be
  // written (a full disk), each change is tried alone, so that every value that fits is kept. A failure
  // unless every change was written, its reason one line naming the file.
  void BeginUpdate();
  TStatus EndUpdate();

 private:
  void Write(const std::string& name, bool isDword, uint32_t dword, const std::string& text);
  std::optional<rRegValue> FindValue(const std::string& name) const;
  bool Refresh();  // false when the file is there but cannot be read
  const rRegFile& Parsed() const;
  bool KeyKnown(const std::vector<std::string>& path) const;
  void Commit(const std::vector<rRegChange>& changes);  // throws ERegistryException
  void NoteWritten(rRegFile file);

  std::string FilePath_;
  std::optional<std::vector<std::string>> CurrentKey_;  // below the root, as the caller spelt it
  bool CurrentWritable_ = false;
  std::shared_ptr<const rRegSnapshot> Snapshot_;  // the file as last read or written; null: missing or unreadable
  std::optional<rFileStamp> Stamp_;               // which file Snapshot_ is of
  bool Updating_ = false;
  std::vector<rRegChange> Pending_;  // gathered for EndUpdate
};

// The one way the program reads a setting: one value of `key`, in a unit of its own (the key opened read-only,
// the value read, the key closed again). Nothing when the file or the key is missing or unreadable, or when the
// value is of another type (an integer that is not a REG_DWORD, a text that is neither REG_SZ nor
// REG_EXPAND_SZ); a missing integer is nothing too, while a missing text reads as "", as ReadString gives it.
// Only ERegistryException is absorbed; any other exception (std::bad_alloc) passes on. Same threads as TRegistry.
std::optional<int32_t> ReadSettingInteger(TRegistry& registry, const std::string& key, const std::string& name);
std::optional<std::string> ReadSettingString(TRegistry& registry, const std::string& key, const std::string& name);

}  // namespace tunorra
