// The X11 host's parts that need no server: the visuals it accepts.
// GoogleTest before Xlib, whose macros (None, Bool) would break its templates.
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <X11/Xlib.h>

#include <string>

#include "hosts/x11/XImageBuffer.h"

namespace quorvane::x11 {
namespace {

TEST(SupportedVisualTest, OnlyEightBitTrueColorAtDepth24Or32) {
  Visual visual{};
  visual.c_class = TrueColor;
  visual.red_mask = 0xff0000;
  visual.green_mask = 0xff00;
  visual.blue_mask = 0xff;
  std::string why;
  EXPECT_TRUE(supportedVisual(&visual, 24, &why));
  EXPECT_TRUE(supportedVisual(&visual, 32, &why));
  EXPECT_FALSE(supportedVisual(&visual, 16, &why));
  EXPECT_NE(why.find("16"), std::string::npos);
  Visual bgr = visual;
  bgr.red_mask = 0xff;
  bgr.blue_mask = 0xff0000;
  EXPECT_FALSE(supportedVisual(&bgr, 24, &why));
  Visual pseudo = visual;
  pseudo.c_class = PseudoColor;
  EXPECT_FALSE(supportedVisual(&pseudo, 24, &why));
  EXPECT_FALSE(supportedVisual(nullptr, 24, &why));
}

}  // namespace
}  // namespace quorvane::x11
