#include "util/AtomicFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "support/TempDir.h"
#include "util/ReadFile.h"

namespace tunorra {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TTempDir;
using test::WriteFile;

void MakeSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

TEST(AtomicFile, WhatIsNotARegularFileIsRefusedAndLeftAsItWas) {
  TTempDir dir;
  fs::create_directories(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  MakeSocket(dir / "sock");
  fs::create_symlink("/dev/null", dir / "device");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  fs::create_symlink(dir / "loop2", dir / "loop1");
  fs::create_symlink(dir / "loop1", dir / "loop2");
  const struct {
    const char* Name;
    const char* Reason;
  } cases[] = {
      {"folder", "it is a folder"},
      {"fifo", "it is a FIFO, not a regular file"},
      {"sock", "it is a socket, not a regular file"},
      {"device", "it is a device, not a regular file"},
      {"dangling", "the symbolic link points at nothing"},
      {"loop1", "the symbolic links lead round in a loop"},
  };
  for (const auto& c : cases) {
    const std::string path = dir / c.Name;
    const auto before = fs::symlink_status(path).type();
    const TStatus written = WriteFileAtomically(path, "new");
    EXPECT_FALSE(written) << c.Name;
    EXPECT_EQ(written.Error(), "cannot write " + path + ": " + c.Reason);
    EXPECT_EQ(fs::symlink_status(path).type(), before) << c.Name << " was replaced";
  }
  EXPECT_FALSE(fs::exists(dir / "nowhere")) << "a dangling link's target was made";
  for (const auto& e : fs::directory_iterator(dir.Path())) {
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
}

TEST(AtomicFile, ThroughALinkTheTargetIsReplacedKeepingModeOwnerAndGroup) {
  TTempDir dir;
  WriteFile(dir / "real/lib.trf", "old");
  ::chmod((dir / "real/lib.trf").c_str(), 0604);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((dir / "real/lib.trf").c_str(), 65534, 65534), 0);
  }
  fs::create_directories(dir / "links");
  fs::create_symlink("../real/lib.trf", dir / "links/lib.trf");

  const TStatus written = WriteFileAtomically(dir / "links/lib.trf", "new content");
  ASSERT_TRUE(written) << written.Error();
  EXPECT_TRUE(fs::is_symlink(dir / "links/lib.trf"));
  EXPECT_EQ(fs::read_symlink(dir / "links/lib.trf"), "../real/lib.trf");
  EXPECT_EQ(ReadFile(dir / "real/lib.trf"), "new content");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "real/lib.trf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "real"), fs::directory_iterator()), 1);
}

TEST(AtomicFile, StaleTemporariesOfOursAloneAreRemoved) {
  TTempDir dir;
  const std::string target = dir / "lib.trf";
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
  const struct {
    const char* Name;
    bool Old;
    bool Removed;
  } cases[] = {
      {"lib.trf.tmp-123456789", true, true},    // ours, left by a killed save
      {"lib.trf.tmp-42", false, false},         // ours, but a save may be writing it now
      {"lib.trf.tmp-12ab", true, false},        // not our pattern
      {"lib.trf.tmp-1234567890", true, false},  // more digits than we give
      {"other.trf.tmp-123", true, false},       // another target's
      {"lib.trf.tmp-", true, false},
  };
  for (const auto& c : cases) {
    WriteFile(dir / c.Name, "x");
    if (c.Old) {
      fs::last_write_time(dir / c.Name, old);
    }
  }
  fs::create_directories(dir / "lib.trf.tmp-7");  // a folder of the pattern is not a file of ours
  fs::last_write_time(dir / "lib.trf.tmp-7", old);

  ASSERT_TRUE(WriteFileAtomically(target, "content"));
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(dir / c.Name), !c.Removed) << c.Name;
  }
  EXPECT_TRUE(fs::exists(dir / "lib.trf.tmp-7"));
}

TEST(AtomicFile, ErrorsNameTheTargetNotTheTemporaryFile) {
  TTempDir dir;
  WriteFile(dir / "file", "x");
  EXPECT_EQ(WriteFileAtomically(dir / "file/lib.trf", "x").Error(),
            "cannot write " + dir / "file/lib.trf" + ": Not a directory");

  fs::create_directories(dir / "ro");
  const std::string target = dir / "ro/lib.trf";
  ::chmod((dir / "ro").c_str(), 0555);
  const int child = test::RunWithoutRoot([&] {
    const TStatus written = WriteFileAtomically(target, "x");
    return !written && written.Error() == "cannot write " + target + ": Permission denied";
  });
  EXPECT_TRUE(child == 0 || child == 3) << child;
}

TEST(AtomicFile, StreamsAreWrittenIntoDirectly) {
  TTempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  // Nobody reads: fails at once rather than waiting for a reader.
  EXPECT_EQ(WriteFileOrStream(fifo, "lost").Error(), "cannot write " + fifo + ": nothing reads from the FIFO");

  auto reader = std::async(std::launch::async, [&] {
    const int fd = ::open(fifo.c_str(), O_RDONLY);
    std::string got;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
      got.append(buf, size_t(n));
    }
    ::close(fd);
    return got;
  });
  // The reader's open completes once a writer has the FIFO open; retry until it is there.
  TStatus written = Fail("not tried");
  for (int i = 0; i < 500 && !written; ++i) {
    written = WriteFileOrStream(fifo, "report bytes");
    if (!written) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ASSERT_TRUE(written) << written.Error();
  EXPECT_EQ(reader.get(), "report bytes");
  EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);

  const TStatus null = WriteFileOrStream("/dev/null", "gone");
  EXPECT_TRUE(null) << null.Error();
  const TStatus plain = WriteFileOrStream(dir / "plain.txt", "plain");
  EXPECT_TRUE(plain) << plain.Error();
  EXPECT_EQ(ReadFile(dir / "plain.txt"), "plain");
  EXPECT_FALSE(WriteFileOrStream(dir.Path(), "x"));  // a folder is still refused
}

TEST(AtomicFile, SameFileFollowsLinks) {
  TTempDir dir;
  WriteFile(dir / "a", "x");
  WriteFile(dir / "b", "x");
  fs::create_symlink(dir / "a", dir / "link");
  EXPECT_TRUE(SameFile(dir / "a", dir / "link"));
  EXPECT_TRUE(SameFile(dir / "a", dir / "./a"));
  EXPECT_FALSE(SameFile(dir / "a", dir / "b"));
  EXPECT_FALSE(SameFile(dir / "a", dir / "missing"));
}

TEST(ReadRegularFile, ReadsFilesAndRefusesWhatWouldHangOrIsTooBig) {
  TTempDir dir;
  WriteFile(dir / "f", "content");
  const TResult<std::string> text = ReadRegularFile(dir / "f", 100);
  ASSERT_TRUE(text) << text.Error();
  EXPECT_EQ(text.value(), "content");
  EXPECT_EQ(ReadRegularFile(dir / "f", 7).ValueOr("refused"), "content");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const struct {
    std::string Path;
    uint64_t Most;
    const char* Reason;
  } refused[] = {
      {dir / "f", 6, "larger than 6 bytes"},
      {dir / "missing", 100, "No such file or directory"},
      {dir / "fifo", 100, "not a regular file"},  // returns at once: nobody writes to it
      {dir.Path(), 100, "not a regular file"},
  };
  for (const auto& c : refused) {
    const TResult<std::string> read = ReadRegularFile(c.Path, c.Most);
    EXPECT_FALSE(read) << c.Path;
    EXPECT_EQ(read.Error(), c.Reason) << c.Path;
  }
}

}  // namespace
}  // namespace tunorra
