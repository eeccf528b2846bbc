#include "catalogue/CatalogueProgress.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tunorra {
namespace {

TEST(CatalogueProgressTest, SilentForASecondThenOneLineASecondOffATerminal) {
  int64_t now = 5000;
  std::ostringstream out;
  {
    TProgressLine progress(out, "tool: catalogue", false, [&now] { return now; });
    progress.Update("entries laid out", 10, 100);
    now += 999;
    progress.Update("entries laid out", 20, 100);
    EXPECT_EQ(out.str(), "");
    now += 1;
    progress.Update("entries laid out", 30, 100);
    now += 500;
    progress.Update("entries laid out", 40, 100);  // too soon after the last
    now += 500;
    progress.Update("pages written", 7, 9);
  }
  EXPECT_EQ(out.str(),
            "tool: catalogue: 30 of 100 entries laid out (30%)\n"
            "tool: catalogue: 7 of 9 pages written (77%)\n");
}

TEST(CatalogueProgressTest, OnATerminalOneLineIsRewrittenAndEnded) {
  int64_t now = 0;
  std::ostringstream out;
  TProgressLine progress(out, "c", true, [&now] { return now; });
  now = 1200;
  progress.Update("entries laid out", 1000, 2000);
  now += 100;
  progress.Update("entries laid out", 1100, 2000);  // within a fifth of a second: not shown
  now += 100;
  progress.Update("pages written", 5, 90);
  progress.Finish();
  progress.Finish();
  EXPECT_EQ(out.str(),
            "\rc: 1000 of 2000 entries laid out (50%)"
            "\rc: 5 of 90 pages written (5%)         \n");
}

TEST(CatalogueProgressTest, QuickWorkLeavesNothing) {
  std::ostringstream out;
  int64_t now = 0;
  {
    TProgressLine progress(out, "c", true, [&now] { return now; });
    now = 400;
    progress.Update("pages written", 1, 1);
  }
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace tunorra
