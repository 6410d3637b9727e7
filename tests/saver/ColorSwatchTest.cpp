#include "saver/ColorSwatch.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(ColorSwatch, AnalogousKeepsTheSign) {
  HueArray hues;
  ColorSwatch::getAnalogous(hues, 0.1f);
  ASSERT_EQ(hues.size(), 3u);
  EXPECT_EQ(hues[1], 0.1f - 0.2f);
}

}  // namespace
}  // namespace quorvane
