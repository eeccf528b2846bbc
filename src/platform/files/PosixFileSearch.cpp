#include "platform/files/PosixFileSearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "library/Lists.h"

namespace tunorra {
namespace {

inline char Upper(char c) {
  return c >= 'a' && c <= 'z' ? char(c - ('a' - 'A')) : c;
}

bool HasWildcard(std::string_view s) {
  return s.find_first_of("*?") != std::string_view::npos;
}

int32_t AttrOf(mode_t mode) {
  return S_ISDIR(mode) ? faDirectory : (S_ISREG(mode) ? faArchive : faSpecial);
}

}  // namespace

namespace {

// Iterative glob with one backtrack point: the last '*' seen.
bool Glob(std::string_view pattern, std::string_view name) {
  size_t p = 0;
  size_t n = 0;
  size_t starP = std::string_view::npos;
  size_t starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || Upper(pattern[p]) == Upper(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

}  // namespace

bool TPosixFileSearch::Matches(std::string_view pattern, std::string_view name) {
  // As on Windows, a pattern ending in ".*" also takes names without an extension: "Best *.*" finds "Best extras".
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
      Glob(pattern.substr(0, pattern.size() - 2), name)) {
    return true;
  }
  return Glob(pattern, name);
}

TFindResult TPosixFileSearch::Find(const std::string& pattern, int32_t /*attr*/, std::vector<rSearchItem>& items) {
  items.clear();
  const size_t slash = pattern.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string(".") : pattern.substr(0, slash + 1);
  const std::string_view last =
      slash == std::string::npos ? std::string_view(pattern) : std::string_view(pattern).substr(slash + 1);
  if (last.empty()) {
    return TFindResult::Nothing;
  }

  if (!HasWildcard(last)) {
    struct stat st {};
    if (::stat(pattern.c_str(), &st) != 0) {
      return TFindResult::Nothing;
    }
    items.push_back({std::string(last), AttrOf(st.st_mode)});
    return TFindResult::Found;
  }

  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return TFindResult::Nothing;
  }
  struct stat self {};
  if (::fstat(fd, &self) != 0) {
    ::close(fd);
    return TFindResult::Nothing;
  }
  if (!Visited_.insert({self.st_dev, self.st_ino}).second) {
    ::close(fd);
    return TFindResult::Revisit;
  }
  Buffer_.resize(size_t(1) << 16);
  const bool all = last == "*.*";
  for (;;) {
    const ssize_t got = ::getdents64(fd, Buffer_.data(), Buffer_.size());
    if (got <= 0) {
      break;  // the end, or a folder that cannot be read on: what was read stands, as with readdir
    }
    for (ssize_t at = 0; at < got;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(Buffer_.data() + at);
      at += e->d_reclen;
      const std::string_view name(e->d_name);
      if (!all && !Matches(last, name)) {
        continue;
      }
      int32_t itemAttr = faSpecial;
      if (e->d_type == DT_DIR) {
        itemAttr = faDirectory;
      } else if (e->d_type == DT_REG) {
        itemAttr = faArchive;
      } else if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(fd, e->d_name, &st, 0) == 0) {
          itemAttr = AttrOf(st.st_mode);
        }
      }
      items.push_back({std::string(name), itemAttr});
    }
  }
  ::close(fd);

  if (items.empty()) {
    return TFindResult::Nothing;
  }
  std::sort(items.begin(), items.end(), [](const rSearchItem& a, const rSearchItem& b) {
    const int c = CompareText(a.Name, b.Name);
    return c != 0 ? c < 0 : a.Name < b.Name;
  });
  return TFindResult::Found;
}

}  // namespace tunorra
