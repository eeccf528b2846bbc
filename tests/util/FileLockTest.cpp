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
  std::string error;
  EXPECT_FALSE(second.Lock(file, 100, &error));
  EXPECT_EQ(error, "cannot lock " + file + ": " + file + ".lock is held by another program (waited 0.1 s)");
  EXPECT_FALSE(second.Held());

  // Released while the second waits: the second has it, well before its wait runs out.
  std::atomic<bool> got{false};
  std::thread waiter([&] { got = second.Lock(file, 60000); });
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
  std::string error;
  TFileLock lock;
  EXPECT_FALSE(lock.Lock(dir / "file/lib.trf", 1000, &error));
  EXPECT_EQ(error, "cannot lock " + dir / "file/lib.trf" + ": Not a directory");
  fs::create_directories(dir / "lib.trf.lock");
  EXPECT_FALSE(lock.Lock(dir / "lib.trf", 1000, &error));
  EXPECT_NE(error.find("cannot lock " + dir / "lib.trf"), std::string::npos) << error;
}

}  // namespace
}  // namespace tunorra
