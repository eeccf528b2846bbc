#include "platform/settings/SettingsStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>

#include "util/Ascii.h"
#include "util/AtomicFile.h"
#include "util/UniqueFd.h"

namespace tunorra {
namespace {

constexpr std::string_view kRoot = "HKEY_LOCAL_MACHINE";

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) {
    s.remove_prefix(1);
  }
  return s;
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsBlank(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  c = AsciiUpper(c);
  return (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
}

// 1 to `maxDigits` hex digits and nothing else.
std::optional<uint32_t> ParseHexNumber(std::string_view s, size_t maxDigits) {
  if (s.empty() || s.size() > maxDigits) {
    return std::nullopt;
  }
  uint32_t n = 0;
  for (char c : s) {
    int d = HexDigit(c);
    if (d < 0) {
      return std::nullopt;
    }
    n = n * 16 + static_cast<uint32_t>(d);
  }
  return n;
}

bool HasLineBreakOrNul(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos;
}

// "a\b\" -> {"a", "b"}. Empty components (other than after one trailing backslash) make the path malformed,
// and so do characters that would end the line of a section header.
std::optional<std::vector<std::string>> SplitKeyPath(std::string_view path) {
  std::vector<std::string> parts;
  if (!path.empty() && path.back() == '\\') {
    path.remove_suffix(1);
  }
  if (path.empty()) {
    return parts;
  }
  if (HasLineBreakOrNul(path)) {
    return std::nullopt;
  }
  size_t start = 0;
  while (true) {
    size_t cut = path.find('\\', start);
    std::string_view part = path.substr(start, cut == path.npos ? path.npos : cut - start);
    if (part.empty()) {
      return std::nullopt;
    }
    parts.emplace_back(part);
    if (cut == path.npos) {
      return parts;
    }
    start = cut + 1;
  }
}

bool SameKey(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (!AsciiEqualNoCase(a[i], b[i])) {
      return false;
    }
  }
  return true;
}

bool IsOrIsBelow(const std::vector<std::string>& key, const std::vector<std::string>& ancestor) {
  if (key.size() < ancestor.size()) {
    return false;
  }
  for (size_t i = 0; i < ancestor.size(); ++i) {
    if (!AsciiEqualNoCase(key[i], ancestor[i])) {
      return false;
    }
  }
  return true;
}

// A quoted name or string from its opening quote: `\\` and `\"` are escapes; any other backslash stands for
// itself, as in files written by hand. `consumed` receives the length up to and including the closing quote.
std::optional<std::string> ParseQuoted(std::string_view s, size_t& consumed) {
  std::string out;
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
      out += s[++i];
    } else if (c == '"') {
      consumed = i + 1;
      return out;
    } else {
      out += c;
    }
  }
  return std::nullopt;
}

struct rHexData {
  uint32_t Type = 3;  // REG_BINARY for plain `hex:`
  std::string Bytes;
};

// `hex:01,02` or `hex(2):25,00,...`, continuation backslashes already removed.
std::optional<rHexData> ParseHex(std::string_view data) {
  rHexData hex;
  data.remove_prefix(3);
  if (!data.empty() && data.front() == '(') {
    size_t close = data.find(')');
    if (close == data.npos) {
      return std::nullopt;
    }
    std::optional<uint32_t> type = ParseHexNumber(data.substr(1, close - 1), 8);
    if (!type) {
      return std::nullopt;
    }
    hex.Type = *type;
    data.remove_prefix(close + 1);
  }
  if (data.empty() || data.front() != ':') {
    return std::nullopt;
  }
  data.remove_prefix(1);
  if (TrimLeft(data).empty()) {
    return hex;
  }
  size_t start = 0;
  while (start <= data.size()) {
    size_t cut = data.find(',', start);
    std::string_view token = TrimRight(TrimLeft(data.substr(start, cut == data.npos ? data.npos : cut - start)));
    bool last = cut == data.npos;
    if (token.empty() && last && start > 0) {
      break;  // a trailing comma
    }
    std::optional<uint32_t> byte = ParseHexNumber(token, 2);
    if (!byte) {
      return std::nullopt;
    }
    hex.Bytes += static_cast<char>(*byte);
    if (last) {
      break;
    }
    start = cut + 1;
  }
  return hex;
}

void SetHexValue(rRegValue& value, std::string_view data) {
  std::optional<rHexData> hex = ParseHex(data);
  if (!hex) {
    return;
  }
  if (hex->Type == 1 || hex->Type == 2) {
    value.Type = hex->Type == 1 ? TRegDataType::rdString : TRegDataType::rdExpandString;
    value.Text = hex->Bytes.substr(0, hex->Bytes.find('\0'));
  } else if (hex->Type == 4 && hex->Bytes.size() == 4) {
    value.Type = TRegDataType::rdInteger;
    for (int i = 3; i >= 0; --i) {
      value.Dword = value.Dword << 8 | static_cast<unsigned char>(hex->Bytes[static_cast<size_t>(i)]);
    }
  }
}

struct rLine {
  size_t Begin;
  size_t ContentEnd;  // before "\n" or "\r\n"
  bool HasCrLf;
  size_t Next;  // where the next line begins; the text's size after the last one
};

// The line that begins at `begin` (< text.size()). Lines are found one at a time, so a huge file costs no table
// of its lines.
rLine LineAt(std::string_view text, size_t begin) {
  size_t nl = text.find('\n', begin);
  size_t end = nl == text.npos ? text.size() : nl;
  size_t contentEnd = end > begin && text[end - 1] == '\r' ? end - 1 : end;
  return {begin, contentEnd, nl != text.npos && contentEnd < end, nl == text.npos ? text.size() : nl + 1};
}

// Regedit indents the continuation lines of hex data and starts them with a digit; a line that begins a value
// or a section is never taken as one, so that an added value line cannot be swallowed by a dangling
// backslash.
bool IsContinuation(std::string_view line) {
  line = TrimLeft(line);
  return !line.empty() && (HexDigit(line.front()) >= 0 || line.front() == ',');
}

std::optional<rRegKey> ParseHeader(std::string_view line) {
  line = TrimRight(TrimLeft(line));
  if (line.size() < 2 || line.back() != ']' || line[1] == '-') {
    return std::nullopt;
  }
  std::string_view inner = line.substr(1, line.size() - 2);
  size_t cut = inner.find('\\');
  std::string_view root = inner.substr(0, cut);
  std::optional<std::vector<std::string>> path =
      SplitKeyPath(cut == inner.npos ? std::string_view() : inner.substr(cut + 1));
  if (root.empty() || !path) {
    return std::nullopt;
  }
  rRegKey key;
  key.Root = std::string(root);
  key.Path = std::move(*path);
  return key;
}

}  // namespace

rRegFile ParseRegFile(std::string_view text) {
  rRegFile file;
  if (text.empty()) {
    return file;
  }
  auto content = [&](const rLine& line) { return text.substr(line.Begin, line.ContentEnd - line.Begin); };
  const rLine firstLine = LineAt(text, 0);
  std::string_view first = content(firstLine);
  if (first.substr(0, 3) == "\xEF\xBB\xBF") {
    first.remove_prefix(3);
  }
  if (TrimRight(first) != "REGEDIT4") {
    return file;
  }
  file.IsRegedit4 = true;
  file.LineBreak = firstLine.HasCrLf ? "\r\n" : "\n";

  constexpr size_t kNoSection = std::string_view::npos;
  size_t current = kNoSection;  // index into file.Keys of the section the lines belong to
  for (size_t next = firstLine.Next; next < text.size();) {
    const rLine here = LineAt(text, next);
    next = here.Next;
    std::string_view line = TrimLeft(content(here));
    if (line.empty() || line.front() == ';') {
      continue;
    }
    if (line.front() == '[') {
      // Even a malformed header ends the section before it: its values must not land in the wrong key.
      current = kNoSection;
      if (std::optional<rRegKey> key = ParseHeader(line)) {
        key->Begin = here.Begin;
        key->ContentEnd = here.ContentEnd;
        file.Keys.push_back(std::move(*key));
        current = file.Keys.size() - 1;
      }
      continue;
    }
    if (current == kNoSection || (line.front() != '"' && line.front() != '@')) {
      continue;
    }
    rRegValue value;
    size_t nameLength = 1;
    if (line.front() == '"') {
      std::optional<std::string> name = ParseQuoted(line, nameLength);
      if (!name) {
        continue;
      }
      value.Name = std::move(*name);
    }
    std::string_view rest = TrimLeft(line.substr(nameLength));
    if (rest.empty() || rest.front() != '=') {
      continue;
    }
    rest = TrimLeft(rest.substr(1));
    value.Begin = here.Begin;
    value.DataBegin = static_cast<size_t>(rest.data() - text.data());
    value.End = here.ContentEnd;
    std::string_view data = TrimRight(rest);
    if (data == "-") {
      value.Deleted = true;
    } else if (!data.empty() && data.front() == '"') {
      size_t used = 0;
      std::optional<std::string> s = ParseQuoted(data, used);
      if (s && used == data.size()) {
        value.Type = TRegDataType::rdString;
        value.Text = std::move(*s);
      }
    } else if (AsciiStartsWithNoCase(data, "dword:")) {
      if (std::optional<uint32_t> n = ParseHexNumber(data.substr(6), 8)) {
        value.Type = TRegDataType::rdInteger;
        value.Dword = *n;
      }
    } else if (AsciiStartsWithNoCase(data, "hex")) {
      std::string joined(data);
      while (!joined.empty() && joined.back() == '\\') {
        joined.pop_back();
        if (next >= text.size()) {
          break;
        }
        const rLine more = LineAt(text, next);
        if (!IsContinuation(content(more))) {
          break;
        }
        next = more.Next;
        joined += TrimRight(content(more));
        value.End = more.ContentEnd;
      }
      SetHexValue(value, joined);
    }
    file.Keys[current].ContentEnd = value.End;
    file.Keys[current].Values.push_back(std::move(value));
  }
  return file;
}

namespace {

std::mutex& WriteMutex() {
  static std::mutex mutex;
  return mutex;
}

// Larger than this, a settings file is no file of ours to rewrite: it is read, never replaced.
constexpr off_t kLargestRewrite = off_t{4} << 20;

enum class TLoadResult { lrOk, lrMissing, lrUnreadable };

TLoadResult LoadFile(const std::string& path, std::string& text, std::string& reason, rFileStamp* stamp = nullptr) {
  text.clear();
  // O_NONBLOCK: a FIFO put where the file belongs must not hang the program.
  const TUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    int err = errno;
    reason = std::strerror(err);
    return err == ENOENT || err == ENOTDIR ? TLoadResult::lrMissing : TLoadResult::lrUnreadable;
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    reason = "not a regular file";
    return TLoadResult::lrUnreadable;
  }
  if (stamp != nullptr) {
    *stamp = StampOf(st);
  }
  text.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      reason = std::strerror(errno);
      return TLoadResult::lrUnreadable;
    }
    if (n == 0) {
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  return TLoadResult::lrOk;
}

bool IsBlankFile(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == text.npos;
}

bool IsLocalMachine(const rRegKey& key) {
  return AsciiEqualNoCase(key.Root, kRoot);
}

bool KeyExists(const rRegFile& file, const std::vector<std::string>& path) {
  if (!file.IsRegedit4) {
    return false;
  }
  if (path.empty()) {
    return true;
  }
  for (const rRegKey& key : file.Keys) {
    if (IsLocalMachine(key) && IsOrIsBelow(key.Path, path)) {
      return true;
    }
  }
  return false;
}

// The value of that name in the key's sections: with duplicates, the last one, as an import would leave it.
const rRegValue* LastValue(const rRegFile& file, const std::vector<std::string>& path, std::string_view name) {
  const rRegValue* found = nullptr;
  for (const rRegKey& key : file.Keys) {
    if (IsLocalMachine(key) && SameKey(key.Path, path)) {
      for (const rRegValue& value : key.Values) {
        if (AsciiEqualNoCase(value.Name, name)) {
          found = &value;
        }
      }
    }
  }
  return found;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') {
      out += '\\';
    }
    out += c;
  }
  return out + '"';
}

// The part after `=`. `column` is where it starts on its line, for wrapping hex data as regedit does.
std::string RenderData(const rRegChange& data, size_t column, const std::string& lineBreak) {
  if (data.IsDword) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "dword:%08x", static_cast<unsigned>(data.Dword));
    return buffer;
  }
  if (!HasLineBreakOrNul(data.Text)) {
    return Quote(data.Text);
  }
  // A line break inside quotes would end the line and leave the rest as a line of its own (even a section
  // header), so such a text goes as the bytes of a REG_SZ, which keeps its type.
  std::string out = "hex(1):";
  column += out.size();
  std::string bytes = data.Text + '\0';
  for (size_t i = 0; i < bytes.size(); ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(bytes[i]));
    out += hex;
    column += 2;
    if (i + 1 < bytes.size()) {
      out += ',';
      ++column;
      if (column > 76) {
        out += "\\" + lineBreak + "  ";
        column = 2;
      }
    }
  }
  return out;
}

std::string ValueLine(const rRegChange& change, const std::string& lineBreak) {
  std::string line = change.Name.empty() ? "@=" : Quote(change.Name) + "=";
  return line + RenderData(change, line.size(), lineBreak);
}

std::string SectionHeader(const std::vector<std::string>& path) {
  std::string header = "[" + std::string(kRoot);
  for (const std::string& part : path) {
    header += "\\" + part;
  }
  return header + "]";
}

// `text` (a REGEDIT4 file) with a section for `path` added at its end.
void AppendSection(std::string& text, const std::vector<std::string>& path, const std::string& lineBreak) {
  if (text.back() == '\r') {
    text += '\n';  // a lone CR ends the last line's content only where no line break follows it
  } else if (text.back() != '\n') {
    text += lineBreak;
  }
  // A blank line before the header, unless there is one already.
  std::string_view body(text.data(), text.size() - 1);
  if (!body.empty() && body.back() == '\r') {
    body.remove_suffix(1);
  }
  size_t nl = body.rfind('\n');
  bool lastLineBlank = TrimLeft(nl == body.npos ? body : body.substr(nl + 1)).empty();
  if (!lastLineBlank) {
    text += lineBreak;
  }
  text += SectionHeader(path) + lineBreak;
}

// `text` (a REGEDIT4 file, `file` its parse) with every change made, in one pass over the text, as if they had
// been made one after the other: a value's line is replaced in place when the file has it, else added at the end
// of the key's last section; a key without a section gets one at the end of the file.
std::string WithChanges(const std::string& text, const rRegFile& file, const std::vector<rRegChange>& changes) {
  struct rSplice {
    size_t Begin;
    size_t End;
    std::string Bytes;
  };
  struct rNewSection {
    std::vector<std::string> Path;
    std::vector<std::pair<std::string, std::string>> Lines;  // value name, line
  };
  std::vector<rSplice> splices;
  std::vector<rNewSection> added;
  const std::string& lb = file.LineBreak;
  for (const rRegChange& change : changes) {
    const rRegKey* section = nullptr;
    for (const rRegKey& key : file.Keys) {
      if (IsLocalMachine(key) && SameKey(key.Path, change.Key)) {
        section = &key;
      }
    }
    if (section == nullptr) {
      auto it =
          std::find_if(added.begin(), added.end(), [&](const rNewSection& n) { return SameKey(n.Path, change.Key); });
      if (it == added.end()) {
        added.push_back({change.Key, {}});
        it = added.end() - 1;
      }
      if (!change.SectionOnly) {
        auto line = std::find_if(it->Lines.begin(), it->Lines.end(),
                                 [&](const auto& l) { return AsciiEqualNoCase(l.first, change.Name); });
        if (line != it->Lines.end()) {
          line->second = ValueLine(change, lb);
        } else {
          it->Lines.emplace_back(change.Name, ValueLine(change, lb));
        }
      }
      continue;
    }
    if (change.SectionOnly) {
      continue;
    }
    if (const rRegValue* value = LastValue(file, change.Key, change.Name)) {
      // In place, so that the name keeps its spelling and the line its neighbours; a later change of the same
      // value replaces an earlier one.
      std::string data = RenderData(change, value->DataBegin - value->Begin, lb);
      auto it =
          std::find_if(splices.begin(), splices.end(), [&](const rSplice& s) { return s.Begin == value->DataBegin; });
      if (it != splices.end()) {
        it->Bytes = std::move(data);
      } else {
        splices.push_back({value->DataBegin, value->End, std::move(data)});
      }
      continue;
    }
    // A new line at the end of the section; the same name again changes that line.
    const std::string line = lb + ValueLine(change, lb);
    const std::string prefix = lb + (change.Name.empty() ? std::string("@=") : Quote(change.Name) + "=");
    auto it = std::find_if(splices.begin(), splices.end(), [&](const rSplice& s) {
      return s.Begin == section->ContentEnd && s.End == s.Begin && AsciiStartsWithNoCase(s.Bytes, prefix);
    });
    if (it != splices.end()) {
      it->Bytes = line;
    } else {
      splices.push_back({section->ContentEnd, section->ContentEnd, line});
    }
  }
  // Stable: lines added at one place keep the order of their changes; a value's own line comes before lines added
  // after it.
  std::stable_sort(splices.begin(), splices.end(),
                   [](const rSplice& a, const rSplice& b) { return a.Begin < b.Begin; });
  std::string out;
  out.reserve(text.size() + 256);
  size_t at = 0;
  for (const rSplice& splice : splices) {
    out.append(text, at, splice.Begin - at);
    out += splice.Bytes;
    at = splice.End;
  }
  out.append(text, at, text.npos);
  for (const rNewSection& section : added) {
    AppendSection(out, section.Path, lb);
    for (const auto& line : section.Lines) {
      out += line.second + lb;
    }
  }
  return out;
}

// The parse of `file` after the changes, without parsing it again: what a reader of the written file would get
// (the offsets aside, which only a write uses, and a write reads the file afresh).
void PutChanges(rRegFile& file, const std::vector<rRegChange>& changes) {
  for (const rRegChange& change : changes) {
    rRegKey* section = nullptr;
    rRegValue* found = nullptr;
    for (rRegKey& key : file.Keys) {
      if (IsLocalMachine(key) && SameKey(key.Path, change.Key)) {
        section = &key;
        for (rRegValue& value : key.Values) {
          if (AsciiEqualNoCase(value.Name, change.Name)) {
            found = &value;
          }
        }
      }
    }
    if (section == nullptr) {
      rRegKey key;
      key.Root = std::string(kRoot);
      key.Path = change.Key;
      file.Keys.push_back(std::move(key));
      section = &file.Keys.back();
    }
    if (change.SectionOnly) {
      continue;
    }
    if (found == nullptr) {
      section->Values.emplace_back();
      found = &section->Values.back();
      found->Name = change.Name;
    }
    found->Deleted = false;
    found->Type = change.IsDword ? TRegDataType::rdInteger : TRegDataType::rdString;
    found->Dword = change.IsDword ? change.Dword : 0;
    found->Text = change.IsDword ? std::string() : change.Text;
  }
}

bool SaveFile(const std::string& path, const std::string& text, std::string& reason) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      reason = "cannot create " + folder.string() + ": " + ec.message();
      return false;
    }
  }
  if (const TStatus written = WriteFileAtomically(path, text); !written) {
    reason = "cannot write " + path + ": " + written.Error();
    return false;
  }
  return true;
}

std::optional<std::vector<std::string>> ResolveKeyPath(const std::optional<std::vector<std::string>>& current,
                                                       std::string_view keyPath) {
  bool absolute = !keyPath.empty() && keyPath.front() == '\\';
  if (absolute) {
    keyPath.remove_prefix(1);
  }
  std::optional<std::vector<std::string>> below = SplitKeyPath(keyPath);
  if (!below || absolute || !current) {
    return below;
  }
  std::vector<std::string> path = *current;
  path.insert(path.end(), below->begin(), below->end());
  return path;
}

}  // namespace

struct rRegSnapshot {
  rRegFile File;
  bool Blank = false;  // empty or only blanks: a store with nothing in it yet, which a write may fill
};

namespace {

// The last file parsed in this process, for the next accessor of it: the settings of one start are read by
// several parts of the program, and a huge file must not be parsed for each of them. An entry is trusted only
// when the file was last changed well before it was read, since a change within the file system's time-stamp
// granularity could leave size and times as they were.
struct rParseCache {
  std::mutex Mutex;
  std::string Path;
  rFileStamp Stamp;
  std::shared_ptr<const rRegSnapshot> Parsed;
};

rParseCache& ParseCache() {
  static rParseCache cache;
  return cache;
}

bool SettledBefore(const rFileStamp& stamp, const timespec& readAt) {
  constexpr int64_t kMargin = 2000000000;
  const int64_t read = int64_t{readAt.tv_sec} * 1000000000 + readAt.tv_nsec;
  return stamp.ModifiedNs + kMargin < read && stamp.ChangedNs + kMargin < read;
}

}  // namespace

TRegistry::TRegistry(std::string filePath) : FilePath_(std::move(filePath)) {}

TRegistry::~TRegistry() = default;

bool TRegistry::Refresh() {
  struct stat st {};
  if (::stat(FilePath_.c_str(), &st) != 0) {
    const bool missing = errno == ENOENT || errno == ENOTDIR;
    Snapshot_.reset();
    Stamp_.reset();
    return missing;  // a missing file is an empty store; one that cannot be looked at is unreadable
  }
  if (!S_ISREG(st.st_mode)) {
    Snapshot_.reset();
    Stamp_.reset();
    return false;
  }
  const rFileStamp now = StampOf(st);
  if (Snapshot_ && Stamp_ && *Stamp_ == now) {
    return true;
  }
  rParseCache& cache = ParseCache();
  {
    std::lock_guard<std::mutex> lock(cache.Mutex);
    if (cache.Parsed && cache.Path == FilePath_ && cache.Stamp == now) {
      Snapshot_ = cache.Parsed;
      Stamp_ = now;
      return true;
    }
  }
  timespec readAt{};
  ::clock_gettime(CLOCK_REALTIME, &readAt);
  std::string text;
  std::string reason;
  rFileStamp stamp;
  TLoadResult loaded = LoadFile(FilePath_, text, reason, &stamp);
  Snapshot_.reset();
  Stamp_.reset();
  if (loaded != TLoadResult::lrOk) {
    return loaded == TLoadResult::lrMissing;
  }
  // Readers keep only the values; the offsets are for writes, which read the file afresh.
  auto snapshot = std::make_shared<rRegSnapshot>();
  snapshot->File = ParseRegFile(text);
  snapshot->Blank = IsBlankFile(text);
  Snapshot_ = snapshot;
  Stamp_ = stamp;
  if (SettledBefore(stamp, readAt)) {
    std::lock_guard<std::mutex> lock(cache.Mutex);
    cache.Path = FilePath_;
    cache.Stamp = stamp;
    cache.Parsed = snapshot;
  }
  return true;
}

const rRegFile& TRegistry::Parsed() const {
  static const rRegFile kNone;
  return Snapshot_ ? Snapshot_->File : kNone;
}

bool TRegistry::KeyKnown(const std::vector<std::string>& path) const {
  if (KeyExists(Parsed(), path)) {
    return true;
  }
  for (const rRegChange& change : Pending_) {
    if (IsOrIsBelow(change.Key, path)) {
      return true;
    }
  }
  return false;
}

TStatus TRegistry::OpenKeyReadOnly(const std::string& keyPath) {
  std::optional<std::vector<std::string>> path = ResolveKeyPath(CurrentKey_, keyPath);
  if (!path) {
    return Fail("malformed key path " + keyPath);
  }
  if (!Refresh()) {
    return Fail("cannot read " + FilePath_);
  }
  if (!Snapshot_ || !Parsed().IsRegedit4 || !KeyKnown(*path)) {
    return Fail("no key " + keyPath + " in " + FilePath_);
  }
  CurrentKey_ = std::move(path);
  CurrentWritable_ = false;
  return {};
}

TStatus TRegistry::OpenKey(const std::string& keyPath, bool canCreate) {
  std::optional<std::vector<std::string>> path = ResolveKeyPath(CurrentKey_, keyPath);
  if (!path) {
    return Fail("malformed key path " + keyPath);
  }
  struct stat st {};
  if (Updating_ && ::stat(FilePath_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > kLargestRewrite) {
    // EndUpdate refuses the whole file anyway: no need to parse it for that.
    CurrentKey_ = std::move(path);
    CurrentWritable_ = true;
    return {};
  }
  if (!Refresh()) {
    return Fail("cannot read " + FilePath_);
  }
  const bool blank = !Snapshot_ || Snapshot_->Blank;
  if (!blank && !Parsed().IsRegedit4) {
    return Fail(FilePath_ + " is not a REGEDIT4 file; left as it is");
  }
  if (!KeyKnown(*path)) {
    if (!canCreate) {
      return Fail("no key " + keyPath + " in " + FilePath_);
    }
    rRegChange section{*path, true, {}, false, 0, {}};
    if (Updating_) {
      Pending_.push_back(std::move(section));
    } else {
      try {
        Commit({std::move(section)});
      } catch (const ERegistryException& e) {
        return Fail(e.what());
      }
    }
  }
  CurrentKey_ = std::move(path);
  CurrentWritable_ = true;
  return {};
}

std::optional<rRegValue> TRegistry::FindValue(const std::string& name) const {
  if (!CurrentKey_) {
    throw ERegistryException("no key is open");
  }
  // What this accessor wrote last wins over what it read.
  for (auto it = Pending_.rbegin(); it != Pending_.rend(); ++it) {
    if (!it->SectionOnly && SameKey(it->Key, *CurrentKey_) && AsciiEqualNoCase(it->Name, name)) {
      rRegValue value;
      value.Name = it->Name;
      value.Type = it->IsDword ? TRegDataType::rdInteger : TRegDataType::rdString;
      value.Dword = it->Dword;
      value.Text = it->Text;
      return value;
    }
  }
  const rRegValue* value = LastValue(Parsed(), *CurrentKey_, name);
  if (value == nullptr || value->Deleted) {
    return std::nullopt;
  }
  return *value;
}

int32_t TRegistry::ReadInteger(const std::string& name) {
  std::optional<rRegValue> value = FindValue(name);
  if (!value) {
    throw ERegistryException("value \"" + name + "\" is missing");
  }
  if (value->Type != TRegDataType::rdInteger) {
    throw ERegistryException("value \"" + name + "\" is not a REG_DWORD");
  }
  return static_cast<int32_t>(value->Dword);
}

std::string TRegistry::ReadString(const std::string& name) {
  std::optional<rRegValue> value = FindValue(name);
  if (!value) {
    return {};
  }
  if (value->Type != TRegDataType::rdString && value->Type != TRegDataType::rdExpandString) {
    throw ERegistryException("value \"" + name + "\" is not a string");
  }
  return value->Text;
}

void TRegistry::WriteInteger(const std::string& name, int32_t value) {
  Write(name, true, static_cast<uint32_t>(value), {});
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
  if (value.find('\0') != value.npos) {
    throw ERegistryException("a REG_SZ cannot hold a NUL");
  }
  Write(name, false, 0, value);
}

void TRegistry::Write(const std::string& name, bool isDword, uint32_t dword, const std::string& text) {
  if (!CurrentKey_ || !CurrentWritable_) {
    throw ERegistryException("no key is open for writing");
  }
  if (HasLineBreakOrNul(name)) {
    throw ERegistryException("a value name cannot hold a line break or a NUL");
  }
  rRegChange change{*CurrentKey_, false, name, isDword, dword, text};
  if (Updating_) {
    Pending_.push_back(std::move(change));
  } else {
    Commit({std::move(change)});
  }
}

void TRegistry::BeginUpdate() {
  Updating_ = true;
}

TStatus TRegistry::EndUpdate() {
  Updating_ = false;
  std::vector<rRegChange> changes = std::move(Pending_);
  Pending_.clear();
  if (changes.empty()) {
    return {};
  }
  try {
    Commit(changes);
  } catch (const ERegistryException& e) {
    return Fail(e.what());
  }
  return {};
}

void TRegistry::Commit(const std::vector<rRegChange>& changes) {
  // Re-read under the lock: another accessor may have written since this key was opened, and its values must
  // survive this write.
  std::lock_guard<std::mutex> lock(WriteMutex());
  struct stat st {};
  if (::stat(FilePath_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > kLargestRewrite) {
    throw ERegistryException(FilePath_ + " is larger than 4 MB: it is read, but never rewritten");
  }
  std::string content;
  std::string reason;
  if (LoadFile(FilePath_, content, reason) == TLoadResult::lrUnreadable) {
    throw ERegistryException("cannot read " + FilePath_ + ": " + reason);
  }
  rRegFile file;
  if (IsBlankFile(content)) {
    content = "REGEDIT4\n";
    file.IsRegedit4 = true;
  } else {
    file = ParseRegFile(content);
    if (!file.IsRegedit4) {
      throw ERegistryException(FilePath_ + " is not a REGEDIT4 file; left as it is");
    }
  }
  if (SaveFile(FilePath_, WithChanges(content, file, changes), reason)) {
    PutChanges(file, changes);
    NoteWritten(std::move(file));
    return;
  }
  if (changes.size() == 1) {
    throw ERegistryException(reason);
  }
  // The whole did not fit (a full disk): each change alone, as far as each goes, so that what can be kept is.
  const std::string firstReason = reason;
  bool all = true;
  for (const rRegChange& change : changes) {
    std::string next = WithChanges(content, file, {change});
    if (SaveFile(FilePath_, next, reason)) {
      content = std::move(next);
      file = ParseRegFile(content);
    } else {
      all = false;
    }
  }
  NoteWritten(std::move(file));
  if (!all) {
    throw ERegistryException(firstReason);
  }
}

void TRegistry::NoteWritten(rRegFile file) {
  // What this accessor reads from now on is the file as written, with no new parse.
  struct stat st {};
  if (::stat(FilePath_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    auto snapshot = std::make_shared<rRegSnapshot>();
    snapshot->File = std::move(file);
    Snapshot_ = snapshot;
    Stamp_ = StampOf(st);
  }
}

void TRegistry::CloseKey() {
  CurrentKey_.reset();
  CurrentWritable_ = false;
}

namespace {

template <class TRead>
auto ReadSettingUnit(TRegistry& registry, const std::string& key, TRead read) -> std::optional<decltype(read())> {
  std::optional<decltype(read())> value;
  try {
    if (registry.OpenKeyReadOnly(key)) {
      value = read();
    }
  } catch (const ERegistryException&) {
    value.reset();
  }
  registry.CloseKey();
  return value;
}

}  // namespace

std::optional<int32_t> ReadSettingInteger(TRegistry& registry, const std::string& key, const std::string& name) {
  return ReadSettingUnit(registry, key, [&] { return registry.ReadInteger(name); });
}

std::optional<std::string> ReadSettingString(TRegistry& registry, const std::string& key, const std::string& name) {
  return ReadSettingUnit(registry, key, [&] { return registry.ReadString(name); });
}

}  // namespace tunorra
