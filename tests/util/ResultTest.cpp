#include "util/Result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tunorra {
namespace {

TResult<int> Half(int n) {
  if (n % 2 != 0) {
    return Fail(std::to_string(n) + " is odd");
  }
  return n / 2;
}

TStatus CheckEven(int n) {
  if (n % 2 != 0) {
    return Fail("odd");
  }
  return {};
}

TEST(ResultTest, HoldsTheValueOrTheReason) {
  const TResult<int> half = Half(8);
  ASSERT_TRUE(half.ok());
  EXPECT_TRUE(static_cast<bool>(half));
  EXPECT_EQ(half.value(), 4);
  EXPECT_EQ(half.Error(), "");

  const TResult<int> odd = Half(7);
  EXPECT_FALSE(odd.ok());
  EXPECT_FALSE(static_cast<bool>(odd));
  EXPECT_EQ(odd.Error(), "7 is odd");
  EXPECT_EQ(odd.ValueOr(-1), -1);
  EXPECT_EQ(half.ValueOr(-1), 4);
}

TEST(ResultTest, AnEmptyReasonIsStillAFailure) {
  const TResult<std::string> text = Fail("");
  EXPECT_FALSE(text.ok());
  const TStatus status = Fail("");
  EXPECT_FALSE(status.ok());
}

// A string value and a failure must never be taken for one another.
TEST(ResultTest, AStringValueIsNotAReason) {
  const TResult<std::string> empty = std::string();
  EXPECT_TRUE(empty.ok());
  EXPECT_EQ(empty.value(), "");
  const TResult<std::string> text = std::string("bytes");
  EXPECT_EQ(text.value(), "bytes");
  EXPECT_EQ(text->size(), 5u);
}

TEST(ResultTest, MovesAValueThatCannotBeCopiedOut) {
  TResult<std::unique_ptr<int>> owned = std::make_unique<int>(3);
  ASSERT_TRUE(owned.ok());
  const std::unique_ptr<int> taken = std::move(owned).value();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(*taken, 3);
}

TEST(ResultTest, StatusIsASuccessUnlessItFailed) {
  EXPECT_TRUE(CheckEven(2).ok());
  EXPECT_EQ(CheckEven(2).Error(), "");
  const TStatus odd = CheckEven(3);
  EXPECT_FALSE(odd);
  EXPECT_EQ(odd.Error(), "odd");
}

}  // namespace
}  // namespace tunorra
