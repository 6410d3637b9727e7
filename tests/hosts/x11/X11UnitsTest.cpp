// The X11 host's parts that need no server: the frame-rate meter, rectangle clipping and the
// visuals it accepts.
// GoogleTest before Xlib, whose macros (None, Bool) would break its templates.
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <X11/Xlib.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include "hosts/x11/FpsOverlay.h"
#include "hosts/x11/XImageBuffer.h"

namespace quorvane::x11 {
namespace {

constexpr std::int64_t kSecond = 1000000000;

TEST(FpsMeterTest, FramesAndLoadOverEachSecond) {
  FpsMeter meter(0);
  for (int i = 0; i < 30; ++i) meter.frame();
  meter.waited(kSecond * 3 / 4);
  EXPECT_FALSE(meter.update(kSecond / 2));
  ASSERT_TRUE(meter.update(kSecond));
  EXPECT_DOUBLE_EQ(meter.fps(), 30.0);
  EXPECT_DOUBLE_EQ(meter.load(), 25.0);
  EXPECT_EQ(fpsLine(meter.fps()), "FPS: 30.0");
  EXPECT_EQ(loadLine(meter.load()), "Load: 25.0%");
  // A second with no frames and waiting throughout.
  meter.waited(2 * kSecond);
  ASSERT_TRUE(meter.update(3 * kSecond));
  EXPECT_EQ(meter.fps(), 0.0);
  EXPECT_EQ(meter.load(), 0.0);
}

TEST(FpsOverlayTest, DrawsInsideTheBottomLeftCorner) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 400, 300);
  const PixelRect box = drawFpsOverlay(surface, 29.97, 3.25);
  EXPECT_EQ(box.x, 0);
  EXPECT_EQ(box.y + box.height, 300);
  EXPECT_GT(box.width, 0);
  EXPECT_LT(box.width, 200);
  EXPECT_LT(box.height, 100);
  cairo_surface_destroy(surface);
  cairo_surface_t* empty = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 0, 0);
  EXPECT_EQ(drawFpsOverlay(empty, 1, 1).width, 0);
  cairo_surface_destroy(empty);
}

TEST(ClipRectTest, Table) {
  struct Case {
    PixelRect in, out;
  };
  for (const Case& c :
       {Case{{0, 0, 10, 10}, {0, 0, 10, 10}}, Case{{-5, -5, 10, 10}, {0, 0, 5, 5}},
        Case{{95, 45, 10, 10}, {95, 45, 5, 5}}, Case{{200, 0, 10, 10}, {100, 0, 0, 0}},
        Case{{0, 0, -3, 4}, {0, 0, 0, 0}}}) {
    const PixelRect clipped = clipRect(c.in, 100, 50);
    EXPECT_EQ(clipped.width, c.out.width);
    EXPECT_EQ(clipped.height, c.out.height);
    if (c.out.width > 0) {
      EXPECT_EQ(clipped, c.out);
    }
  }
}

// Which rectangles reach the server: fewer requests where the pixels between are cheap to resend,
// never fewer pixels than asked for.
TEST(PutRectsTest, Table) {
  using Rects = std::vector<PixelRect>;
  struct Case {
    const char* what;
    Rects in, out;
  };
  const Case cases[] = {
      {"nothing", {}, {}},
      {"empty ones are dropped", {{0, 0, 0, 5}, {3, 3, 4, -1}}, {}},
      {"one inside another, and a duplicate",
       {{0, 0, 10, 10}, {2, 2, 3, 3}, {0, 0, 10, 10}},
       {{0, 0, 10, 10}}},
      // A slide to the right: full-height strips a few pixels apart become one put each pair.
      {"columns side by side",
       {{5, 0, 3, 2160}, {10, 0, 2, 2160}, {555, 0, 2, 2160}, {558, 0, 3, 2160}},
       {{5, 0, 7, 2160}, {555, 0, 6, 2160}}},
      {"columns 16 pixels apart stay apart",
       {{0, 0, 4, 100}, {20, 0, 4, 100}},
       {{0, 0, 4, 100}, {20, 0, 4, 100}}},
      {"not the same rows", {{0, 0, 4, 100}, {6, 1, 4, 100}}, {{0, 0, 4, 100}, {6, 1, 4, 100}}},
      // A slide upward: full-width strips a row apart become one.
      {"rows one above the other",
       {{0, 296, 3840, 3}, {0, 300, 3840, 3}, {0, 605, 3840, 6}},
       {{0, 296, 3840, 7}, {0, 605, 3840, 6}}},
      {"narrow rows further apart", {{0, 0, 100, 2}, {0, 40, 100, 2}}, {{0, 0, 100, 42}}},
      {"not the same columns", {{0, 0, 100, 2}, {1, 3, 100, 2}}, {{0, 0, 100, 2}, {1, 3, 100, 2}}},
      {"overlapping in the same rows", {{0, 0, 10, 4}, {5, 0, 10, 4}}, {{0, 0, 15, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rects out = putRects(c.in);
    std::sort(out.begin(), out.end(), [](const PixelRect& a, const PixelRect& b) {
      return std::tie(a.y, a.x) < std::tie(b.y, b.x);
    });
    Rects expected = c.out;
    std::sort(expected.begin(), expected.end(), [](const PixelRect& a, const PixelRect& b) {
      return std::tie(a.y, a.x) < std::tie(b.y, b.x);
    });
    ASSERT_EQ(out.size(), expected.size());
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], expected[i]) << i;
  }
}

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
