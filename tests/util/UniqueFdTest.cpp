#include "util/UniqueFd.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>

namespace tunorra {
namespace {

bool IsOpen(int fd) {
  return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

TEST(UniqueFd, ClosesOnceWhenDestroyedResetOrMovedOver) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    TUniqueFd fd(raw);
    EXPECT_TRUE(fd.Valid());
  }
  EXPECT_FALSE(IsOpen(raw));

  int first = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int second = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  TUniqueFd a(first);
  TUniqueFd b(second);
  a = std::move(b);
  EXPECT_FALSE(IsOpen(first));
  EXPECT_EQ(a.Get(), second);
  EXPECT_FALSE(b.Valid());
  a.Reset();
  EXPECT_FALSE(IsOpen(second));
  EXPECT_FALSE(a.Valid());
}

TEST(UniqueFd, ReleaseHandsTheDescriptorOver) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    TUniqueFd fd(raw);
    EXPECT_EQ(fd.Release(), raw);
  }
  EXPECT_TRUE(IsOpen(raw));
  ::close(raw);
}

}  // namespace
}  // namespace tunorra
