// The image buffer against a private Xvfb: bands of alike rows sent as tiled fills reach the
// window exactly as the buffer holds them, with shared memory and without.
// GoogleTest before Xlib, whose macros (None, Bool) would break its templates.
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hosts/x11/X11TestSupport.h"
#include "hosts/x11/XImageBuffer.h"
#include "support/TestSupport.h"

namespace quorvane::x11 {
namespace {

using testing::Picture;

// Bands stacked in the same columns, so that the second reuses the tile's columns the first
// filled from; heights that are and are not multiples of the tile's rows; one at the right edge.
const std::vector<PixelRect> kBands = {
    {10, 0, 50, 150}, {10, 150, 50, 150}, {100, 20, 7, 280}, {150, 0, 50, 129}};

// Fills every band with rows alike, colours varying along the row and from frame to frame, and
// the rest of the buffer with rows that differ.
void paint(const PixelBuffer& pixels, int frame) {
  for (int y = 0; y < pixels.height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(pixels.data + pixelOffset(pixels.stride, 0, y));
    for (int x = 0; x < pixels.width; ++x) row[x] = 0xff000000u | (0x010203u * (x + y + frame));
  }
  for (std::size_t i = 0; i < kBands.size(); ++i) {
    const PixelRect& band = kBands[i];
    for (int y = band.y; y < band.y + band.height; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(pixels.data + pixelOffset(pixels.stride, 0, y));
      for (int x = band.x; x < band.x + band.width; ++x) {
        row[x] = 0xff000000u | static_cast<std::uint32_t>(0x0b0503u * (x + 1) +
                                                          0x401000u * (i + 1) + 0x1fu * frame);
      }
    }
  }
}

Picture pictureOf(const PixelBuffer& pixels) {
  Picture picture{pixels.width, pixels.height, {}};
  for (int y = 0; y < pixels.height; ++y) {
    const auto* row =
        reinterpret_cast<const std::uint32_t*>(pixels.data + pixelOffset(pixels.stride, 0, y));
    for (int x = 0; x < pixels.width; ++x) picture.pixels.push_back(row[x] & 0xffffffu);
  }
  return picture;
}

TEST(XImageBufferTest, TiledBandsReachTheWindowAsTheBufferHoldsThem) {
  QUORVANE_REQUIRE(testing::haveXvfb(), "Xvfb is not installed");
  testing::Xvfb server;
  QUORVANE_REQUIRE(server.running(), "no X server could be started: " + server.error());
  Display* display = server.connection();
  const int screen = DefaultScreen(display);
  const Window window = testing::makeWindow(display, 400, 400);
  GC gc = XCreateGC(display, window, 0, nullptr);
  GraphicsContext canvas(200, 300);  // a view drawing elsewhere: it owes the buffer no rows
  constexpr int kX = 17, kY = 9;     // where the buffer goes in the window, as a monitor's place
  for (const bool shm : {true, false}) {
    SCOPED_TRACE(shm ? "shared memory" : "plain puts");
    std::string error;
    auto buffer = XImageBuffer::create(display, DefaultVisual(display, screen),
                                       DefaultDepth(display, screen), 200, 300, shm, &error);
    ASSERT_TRUE(buffer) << error;
    EXPECT_EQ(buffer->usesShm(), shm);
    XSetForeground(display, gc, WhitePixel(display, screen));
    XFillRectangle(display, window, gc, 0, 0, 400, 400);
    for (int frame = 0; frame < 3; ++frame) {
      SCOPED_TRACE("frame " + std::to_string(frame));
      paint(buffer->pixels(), frame);
      const PresentPlan plan = planPresent({{0, 0, 200, 300}}, kBands);
      ASSERT_EQ(plan.tiled.size(), kBands.size());
      buffer->present(window, gc, canvas, plan, kX, kY);
      XSync(display, False);
      const std::optional<Picture> shown = testing::capture(display, window);
      ASSERT_TRUE(shown);
      ASSERT_TRUE(shown->crop(kX, kY, 200, 300) == pictureOf(buffer->pixels()))
          << "the window does not show the buffer";
    }
  }
  XFreeGC(display, gc);
}

}  // namespace
}  // namespace quorvane::x11
