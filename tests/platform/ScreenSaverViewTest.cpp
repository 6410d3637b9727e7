// Points and device pixels of the base view: which sizes and scales make a surface, and how
// many pixels it has.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "platform/ScreenSaverView.h"

namespace quorvane {
namespace {

class PlainView : public ScreenSaverView {};

TEST(ScreenSaverViewTest, SurfaceHasThePixelsThatCoverTheFrame) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    NSSize size;
    double scale;
    int pixelWidth, pixelHeight;  // -1: no view
  };
  const Case cases[] = {
      {{320, 180}, 1, 320, 180},
      {{97.5, 61.25}, 1, 98, 62},
      {{320, 180}, 2, 640, 360},
      {{1092.8, 614.4}, 1.25, 1366, 768},  // a 1366x768 screen at 1.25
      {{97.5, 61.25}, 1.5, 147, 92},       // 146.25 and 91.875, rounded up
      {{0, 10}, 3, 0, 30},
      {{32767, 1}, 1, 32767, 1},
      {{16383.5, 1}, 2, 32767, 2},
      {{16384, 1}, 2, -1, -1},  // 32768 pixels
      {{32767.5, 1}, 1, -1, -1},
      {{1e6, 1}, 1e-3, 1000, 1},
      {{10, 10}, 1e30, -1, -1},
      {{10, 10}, 0, -1, -1},
      {{10, 10}, -2, -1, -1},
      {{10, 10}, nan, -1, -1},
      {{10, 10}, inf, -1, -1},
      {{-1, 10}, 2, -1, -1},
      {{10, nan}, 1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size.width) + "x" + std::to_string(c.size.height) + " at " +
                 std::to_string(c.scale));
    EXPECT_EQ(isUsableViewSize(c.size, c.scale), c.pixelWidth >= 0);
    auto view = ScreenSaverView::make<PlainView>({{0, 0}, c.size}, false, c.scale);
    if (c.pixelWidth < 0) {
      EXPECT_EQ(view, nullptr);
      continue;
    }
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->frame().size, c.size) << "the frame stays in points";
    EXPECT_EQ(view->scale(), c.scale);
    EXPECT_EQ(view->graphicsContext().scale(), c.scale);
    EXPECT_EQ(view->graphicsContext().pixelWidth(), c.pixelWidth);
    EXPECT_EQ(view->graphicsContext().pixelHeight(), c.pixelHeight);
  }
}

// A host that knows its output in pixels gets exactly those pixels back, at any side and scale.
TEST(ScreenSaverViewTest, PointSizesOfWholePixelsRoundTrip) {
  for (const double scale : {1.0, 1.1, 1.25, 4.0 / 3.0, 1.5, 1.75, 2.0, 2.4, 3.0, 0.7}) {
    for (int pixels = 1; pixels <= kMaxSurfaceSide; pixels++) {
      const NSSize size = pointSizeFor(pixels, 1, scale);
      ASSERT_EQ(pixelsFor(size.width, scale), pixels) << "at " << scale;
    }
  }
  // The rounding allowance is for error of the last bits only: a sliver above still shows.
  EXPECT_EQ(pixelsFor(100.001, 1.5), 151);
  EXPECT_EQ(pixelsFor(100.0000000001, 1), 101);
}

TEST(ScreenSaverViewTest, SetFrameSizeTakesANewScaleOrRefusesIt) {
  auto view = ScreenSaverView::make<PlainView>({{0, 0}, {40, 30}}, false, 2);
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->setFrameSize({50, 20}));
  EXPECT_EQ(view->graphicsContext().pixelWidth(), 100);
  EXPECT_EQ(view->graphicsContext().pixelHeight(), 40);
  EXPECT_TRUE(view->setFrameSize({50, 20}, 1.5));
  EXPECT_EQ(view->graphicsContext().pixelWidth(), 75);
  EXPECT_EQ(view->graphicsContext().scale(), 1.5);
  for (const auto& [size, scale] : {std::pair<NSSize, double>{{50, 20}, 0},
                                    {{50, 20}, -1},
                                    {{50, 20}, std::numeric_limits<double>::infinity()},
                                    {{30000, 20}, 1.5},
                                    {{-1, 20}, 1.5}}) {
    EXPECT_FALSE(view->setFrameSize(size, scale));
    EXPECT_EQ(view->frame().size, (NSSize{50, 20}));
    EXPECT_EQ(view->scale(), 1.5);
    EXPECT_EQ(view->graphicsContext().pixelWidth(), 75);
  }
}

}  // namespace
}  // namespace quorvane
