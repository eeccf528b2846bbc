#include "platform/SettingsStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "util/AtomicFile.h"

namespace tunorra {
namespace {

constexpr std::string_view kRoot = "HKEY_LOCAL_MACHINE";

char FoldAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) {
      return false;
    }
  }
  return true;
}

bool StartsWithText(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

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
  c = FoldAscii(c);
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
    if (!SameText(a[i], b[i])) {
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
    if (!SameText(key[i], ancestor[i])) {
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
};

std::vector<rLine> SplitLines(std::string_view text) {
  std::vector<rLine> lines;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t nl = text.find('\n', begin);
    size_t end = nl == text.npos ? text.size() : nl;
    size_t contentEnd = end > begin && text[end - 1] == '\r' ? end - 1 : end;
    lines.push_back({begin, contentEnd, nl != text.npos && contentEnd < end});
    begin = nl == text.npos ? text.size() : nl + 1;
  }
  return lines;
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
  std::vector<rLine> lines = SplitLines(text);
  if (lines.empty()) {
    return file;
  }
  auto content = [&](size_t i) { return text.substr(lines[i].Begin, lines[i].ContentEnd - lines[i].Begin); };
  std::string_view first = content(0);
  if (first.substr(0, 3) == "\xEF\xBB\xBF") {
    first.remove_prefix(3);
  }
  if (TrimRight(first) != "REGEDIT4") {
    return file;
  }
  file.IsRegedit4 = true;
  file.LineBreak = lines[0].HasCrLf ? "\r\n" : "\n";

  constexpr size_t kNoSection = std::string_view::npos;
  size_t current = kNoSection;  // index into file.Keys of the section the lines belong to
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = TrimLeft(content(i));
    if (line.empty() || line.front() == ';') {
      continue;
    }
    if (line.front() == '[') {
      // Even a malformed header ends the section before it: its values must not land in the wrong key.
      current = kNoSection;
      if (std::optional<rRegKey> key = ParseHeader(line)) {
        key->Begin = lines[i].Begin;
        key->ContentEnd = lines[i].ContentEnd;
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
    value.Begin = lines[i].Begin;
    value.DataBegin = static_cast<size_t>(rest.data() - text.data());
    value.End = lines[i].ContentEnd;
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
    } else if (StartsWithText(data, "dword:")) {
      if (std::optional<uint32_t> n = ParseHexNumber(data.substr(6), 8)) {
        value.Type = TRegDataType::rdInteger;
        value.Dword = *n;
      }
    } else if (StartsWithText(data, "hex")) {
      std::string joined(data);
      while (!joined.empty() && joined.back() == '\\') {
        joined.pop_back();
        if (i + 1 >= lines.size() || !IsContinuation(content(i + 1))) {
          break;
        }
        ++i;
        joined += TrimRight(content(i));
        value.End = lines[i].ContentEnd;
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

enum class TLoadResult { lrOk, lrMissing, lrUnreadable };

TLoadResult LoadFile(const std::string& path, std::string& text, std::string& reason) {
  text.clear();
  // O_NONBLOCK: a FIFO put where the file belongs must not hang the program.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    int err = errno;
    reason = std::strerror(err);
    return err == ENOENT || err == ENOTDIR ? TLoadResult::lrMissing : TLoadResult::lrUnreadable;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    reason = "not a regular file";
    ::close(fd);
    return TLoadResult::lrUnreadable;
  }
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      reason = std::strerror(errno);
      ::close(fd);
      return TLoadResult::lrUnreadable;
    }
    if (n == 0) {
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return TLoadResult::lrOk;
}

bool IsBlankFile(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == text.npos;
}

bool IsLocalMachine(const rRegKey& key) {
  return SameText(key.Root, kRoot);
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
        if (SameText(value.Name, name)) {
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

struct rData {
  bool IsDword = false;
  uint32_t Dword = 0;
  std::string Text;
};

// The part after `=`. `column` is where it starts on its line, for wrapping hex data as regedit does.
std::string RenderData(const rData& data, size_t column, const std::string& lineBreak) {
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

std::string SectionHeader(const std::vector<std::string>& path) {
  std::string header = "[" + std::string(kRoot);
  for (const std::string& part : path) {
    header += "\\" + part;
  }
  return header + "]";
}

// `text` (a REGEDIT4 file or blank) with a section for `path` added at its end.
std::string WithSection(std::string text, const std::vector<std::string>& path) {
  std::string lineBreak = "\n";
  if (IsBlankFile(text)) {
    text = "REGEDIT4" + lineBreak;
  } else {
    lineBreak = ParseRegFile(text).LineBreak;
  }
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
  return text + SectionHeader(path) + lineBreak;
}

// `text` (a REGEDIT4 file or blank) with the value set: its line replaced in place, or added to the key's
// section, which is added when missing.
std::string WithValue(std::string text, const std::vector<std::string>& path, const std::string& name,
                      const rData& data) {
  rRegFile file = ParseRegFile(text);
  const rRegKey* section = nullptr;
  for (const rRegKey& key : file.Keys) {
    if (IsLocalMachine(key) && SameKey(key.Path, path)) {
      section = &key;
    }
  }
  if (section == nullptr) {
    text = WithSection(std::move(text), path);
    file = ParseRegFile(text);
    if (file.Keys.empty() || !SameKey(file.Keys.back().Path, path)) {
      throw ERegistryException("cannot add a section for the key");
    }
    section = &file.Keys.back();
  }
  if (const rRegValue* value = LastValue(file, path, name)) {
    // In place, so that the name keeps its spelling and the line its neighbours.
    return text.substr(0, value->DataBegin) + RenderData(data, value->DataBegin - value->Begin, file.LineBreak) +
           text.substr(value->End);
  }
  std::string line = name.empty() ? "@=" : Quote(name) + "=";
  line += RenderData(data, line.size(), file.LineBreak);
  return text.substr(0, section->ContentEnd) + file.LineBreak + line + text.substr(section->ContentEnd);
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
  return WriteFileAtomically(path, text, &reason);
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

TRegistry::TRegistry(std::string filePath) : FilePath_(std::move(filePath)) {}

bool TRegistry::OpenKeyReadOnly(const std::string& keyPath) {
  std::optional<std::vector<std::string>> path = ResolveKeyPath(CurrentKey_, keyPath);
  std::string text;
  std::string reason;
  if (!path || LoadFile(FilePath_, text, reason) != TLoadResult::lrOk) {
    return false;
  }
  rRegFile parsed = ParseRegFile(text);
  if (!KeyExists(parsed, *path)) {
    return false;
  }
  CurrentKey_ = std::move(path);
  CurrentWritable_ = false;
  Text_ = std::move(text);
  Parsed_ = std::move(parsed);
  return true;
}

bool TRegistry::OpenKey(const std::string& keyPath, bool canCreate) {
  std::optional<std::vector<std::string>> path = ResolveKeyPath(CurrentKey_, keyPath);
  if (!path) {
    return false;
  }
  std::lock_guard<std::mutex> lock(WriteMutex());
  std::string text;
  std::string reason;
  TLoadResult loaded = LoadFile(FilePath_, text, reason);
  if (loaded == TLoadResult::lrUnreadable) {
    return false;
  }
  rRegFile parsed = ParseRegFile(text);
  bool blank = IsBlankFile(text);
  if (!blank && !parsed.IsRegedit4) {
    return false;
  }
  if (!KeyExists(parsed, *path)) {
    if (!canCreate) {
      return false;
    }
    text = WithSection(std::move(text), *path);
    if (!SaveFile(FilePath_, text, reason)) {
      return false;
    }
    parsed = ParseRegFile(text);
  }
  CurrentKey_ = std::move(path);
  CurrentWritable_ = true;
  Text_ = std::move(text);
  Parsed_ = std::move(parsed);
  return true;
}

const rRegValue* TRegistry::FindValue(const std::string& name) const {
  if (!CurrentKey_) {
    throw ERegistryException("no key is open");
  }
  const rRegValue* value = LastValue(Parsed_, *CurrentKey_, name);
  return value == nullptr || value->Deleted ? nullptr : value;
}

int32_t TRegistry::ReadInteger(const std::string& name) {
  const rRegValue* value = FindValue(name);
  if (value == nullptr) {
    throw ERegistryException("value \"" + name + "\" is missing");
  }
  if (value->Type != TRegDataType::rdInteger) {
    throw ERegistryException("value \"" + name + "\" is not a REG_DWORD");
  }
  return static_cast<int32_t>(value->Dword);
}

std::string TRegistry::ReadString(const std::string& name) {
  const rRegValue* value = FindValue(name);
  if (value == nullptr) {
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
  // Re-read under the lock: another accessor may have written since this key was opened, and its values must
  // survive this write.
  std::lock_guard<std::mutex> lock(WriteMutex());
  std::string content;
  std::string reason;
  if (LoadFile(FilePath_, content, reason) == TLoadResult::lrUnreadable) {
    throw ERegistryException("cannot read " + FilePath_ + ": " + reason);
  }
  if (!IsBlankFile(content) && !ParseRegFile(content).IsRegedit4) {
    throw ERegistryException(FilePath_ + " is not a REGEDIT4 file; left as it is");
  }
  content = WithValue(std::move(content), *CurrentKey_, name, rData{isDword, dword, text});
  if (!SaveFile(FilePath_, content, reason)) {
    throw ERegistryException(reason);
  }
  Text_ = std::move(content);
  Parsed_ = ParseRegFile(Text_);
}

void TRegistry::CloseKey() {
  CurrentKey_.reset();
  CurrentWritable_ = false;
  Text_.clear();
  Parsed_ = rRegFile();
}

}  // namespace tunorra
