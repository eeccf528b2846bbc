#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace tunorra::test {

// A fresh folder under $TMPDIR (or /tmp) for one test, removed with everything in it on destruction, even where a
// test made parts of it unreadable.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  // The folder, without a trailing slash.
  const std::string& Path() const { return Path_; }
  // Path() + "/" + relative.
  std::string operator/(std::string_view relative) const;

 private:
  std::string Path_;
};

// Writes `content` to `path`, creating the folders on the way. Fails the calling test on error.
void WriteFile(const std::string& path, std::string_view content);
// The whole content of `path`; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// A local time (as the file stamps are taken), the summer time rule of that day applied.
std::time_t LocalTime(int year, int month = 6, int day = 1, int hour = 12, int minute = 0, int second = 0);
// Sets the access and modification times of `path` to `when`. Fails the calling test on error.
void SetFileTime(const std::string& path, std::time_t when);

// Runs `check` in a forked child that has given up root (as user and group 65534) when the tests run as root, for
// checks of permissions that root would ignore. The child's result is its exit status: the function returns 0 when
// `check` returned true, 1 when it returned false, 3 when root could not be given up, -1 when the child died.
int RunWithoutRoot(const std::function<bool()>& check);

}  // namespace tunorra::test
