#include "saver/Bar.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "saver/Constants.h"

namespace quorvane {
namespace {

TEST(Bar, NewBarSpeedComesFromTheRandomStream) {
  srandom(1);
  const long first = random();
  srandom(1);
  Bar bar(NSMakePoint(0, 0), 10, 0, 100, 100);
  EXPECT_EQ(bar.getWidthDelta(),
            static_cast<float>(8.0 + 7.0 * (static_cast<double>(first) / 2147483647.0)));
}

}  // namespace
}  // namespace quorvane
