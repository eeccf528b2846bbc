#include "util/FileLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "support/TempDir.h"

namespace tunorra {
namespace {

namespace fs = std::filesystem;
using test::TTempDir;
using test::WriteFile;

TEST(FileLock, ASecondWriterWaitsForTheFirstAndGivesUpAfterItsWait) {
  TTempDir dir;
  const std::string file = dir / "lib.trf";
  TFileLock first;
  ASSERT_TRUE(first.Lock(file, 0));
  EXPECT_TRUE(fs::exists(dir / "lib.trf.lock"));

  TFileLock second;
  const TStatus refused = second.Lock(file, 100);
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.Error(), "cannot lock " + file + ": " + file + ".lock is held by another program (waited 0.1 s)");
  EXPECT_FALSE(second.Held());

  // Released while the second waits: the second has it, well before its wait runs out.
  std::atomic<bool> got{false};
  std::thread waiter([&] { got = second.Lock(file, 60000).ok(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(got.load());
  first.Unlock();
  waiter.join();
  EXPECT_TRUE(got.load());
  EXPECT_FALSE(first.Lock(file, 0));
}

TEST(FileLock, EveryNameOfOneFileSharesOneLock) {
  TTempDir dir;
  WriteFile(dir / "real/lib.trf", "");
  fs::create_symlink(dir / "real/lib.trf", dir / "link.trf");
  EXPECT_EQ(TFileLock::LockPathOf(dir / "link.trf"), dir / "real/lib.trf.lock");
  TFileLock byLink;
  ASSERT_TRUE(byLink.Lock(dir / "link.trf", 0));
  TFileLock byName;
  EXPECT_FALSE(byName.Lock(dir / "real/lib.trf", 0));
}

TEST(FileLock, WhatCannotBeLockedSaysWhy) {
  TTempDir dir;
  WriteFile(dir / "file", "x");
  TFileLock lock;
  EXPECT_EQ(lock.Lock(dir / "file/lib.trf", 1000).Error(), "cannot lock " + dir / "file/lib.trf" + ": Not a directory");
  fs::create_directories(dir / "lib.trf.lock");
  const TStatus locked = lock.Lock(dir / "lib.trf", 1000);
  EXPECT_FALSE(locked);
  const std::string error = locked.Error();
  EXPECT_NE(error.find("cannot lock " + dir / "lib.trf"), std::string::npos) << error;
}

}  // namespace
}  // namespace tunorra
