// The floor a scan's walk is measured against: a bare walk of a tree by getdents64 on several threads, counting
// the files whose names end in ".mp3" (as `find DIR -name '*.mp3' | wc -l` counts them), printing nothing else.
//   tunorra-walk [--threads N] DIR
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct rDirent64 {
  uint64_t Ino;
  int64_t Off;
  unsigned short Reclen;
  unsigned char Type;
  char Name[];
};

// The folders still to read, shared by the threads; the walk ends when none is left and no thread is reading one
// (which could find more).
class TWork {
 public:
  void Push(std::string dir) {
    {
      std::lock_guard lock(Mutex_);
      Dirs_.push_back(std::move(dir));
    }
    Ready_.notify_one();
  }
  // False once the walk is over.
  bool Pop(std::string& dir) {
    std::unique_lock lock(Mutex_);
    --Busy_;
    if (Busy_ == 0 && Dirs_.empty()) {
      Ready_.notify_all();
      return false;
    }
    Ready_.wait(lock, [this] { return !Dirs_.empty() || Busy_ == 0; });
    if (Dirs_.empty()) {
      return false;
    }
    dir = std::move(Dirs_.back());
    Dirs_.pop_back();
    ++Busy_;
    return true;
  }
  void Start(int threads) { Busy_ = threads; }

 private:
  std::mutex Mutex_;
  std::condition_variable Ready_;
  std::vector<std::string> Dirs_;
  int Busy_ = 0;
};

bool EndsWithMp3(const char* name, size_t size) {
  return size >= 4 && std::memcmp(name + size - 4, ".mp3", 4) == 0;
}

void ReadFolder(const std::string& dir, TWork& work, std::vector<char>& buffer, uint64_t& found) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return;
  }
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
    if (n <= 0) {
      break;
    }
    for (long at = 0; at < n;) {
      const auto* d = reinterpret_cast<const rDirent64*>(buffer.data() + at);
      at += d->Reclen;
      const size_t size = std::strlen(d->Name);
      if (d->Name[0] == '.' && (size == 1 || (size == 2 && d->Name[1] == '.'))) {
        continue;
      }
      unsigned char type = d->Type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(fd, d->Name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          continue;
        }
        type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      }
      if (type == DT_DIR) {
        work.Push(dir + "/" + d->Name);
      } else if (EndsWithMp3(d->Name, size)) {
        ++found;
      }
    }
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 4;
  if (argc == 4 && std::strcmp(argv[1], "--threads") == 0) {
    threads = std::atoi(argv[2]);
    argv += 2;
    argc -= 2;
  }
  if (argc != 2 || threads <= 0) {
    std::fprintf(stderr, "usage: tunorra-walk [--threads N] DIR\n");
    return 2;
  }
  TWork work;
  work.Start(threads);
  work.Push(argv[1]);
  std::atomic<uint64_t> total{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&work, &total] {
      std::vector<char> buffer(size_t(1) << 16);
      uint64_t found = 0;
      std::string dir;
      // Each thread counts as busy from the start (TWork::Start), so that none ends before the root is read.
      bool have = work.Pop(dir);
      while (have) {
        ReadFolder(dir, work, buffer, found);
        have = work.Pop(dir);
      }
      total += found;
    });
  }
  for (std::thread& t : pool) {
    t.join();
  }
  std::printf("%llu\n", static_cast<unsigned long long>(total.load()));
  return 0;
}
