// What hosts share between a view's damage and their server: clipping, the pixel copy, the
// rectangles sent, and the frame-rate overlay drawn over the picture.
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

#include "hosts/common/FpsOverlay.h"
#include "hosts/common/Presentation.h"

namespace quorvane {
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
  // Sized in points: the same screen in points at scale 2 gets the box at twice the pixels
  // (give or take the font's hinting), where the clamp of the text size would otherwise act on
  // the pixels and make it smaller.
  cairo_surface_t* twice = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 800, 600);
  const PixelRect scaled = drawFpsOverlay(twice, 29.97, 3.25, 2);
  EXPECT_EQ(scaled.y + scaled.height, 600);
  EXPECT_NEAR(scaled.width, 2 * box.width, 0.1 * 2 * box.width);
  EXPECT_NEAR(scaled.height, 2 * box.height, 0.1 * 2 * box.height);
  EXPECT_GT(scaled.height, drawFpsOverlay(twice, 29.97, 3.25).height * 5 / 4);
  cairo_surface_destroy(twice);
  cairo_surface_destroy(surface);
  cairo_surface_t* empty = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 0, 0);
  EXPECT_EQ(drawFpsOverlay(empty, 1, 1).width, 0);
  cairo_surface_destroy(empty);
}

// Scales no host uses any more: the box stays a rectangle of the surface, reckoned without a
// double out of int range (which the sanitizer build reports).
TEST(FpsOverlayTest, StaysInsideTheSurfaceAtAnyScale) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 64, 48);
  for (const double scale : {1e300, 1.0 / 16, 32.0}) {
    SCOPED_TRACE(scale);
    const PixelRect box = drawFpsOverlay(surface, 29.97, 3.25, scale);
    EXPECT_EQ(box.x, 0);
    EXPECT_GE(box.y, 0);
    EXPECT_GT(box.width, 0);
    EXPECT_LE(box.width, 64);
    EXPECT_GT(box.height, 0);
    EXPECT_EQ(box.y + box.height, 48);
  }
  cairo_surface_destroy(surface);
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

// A 6x4 target over a 4x5 source: the copy stays inside both, sets the padding byte, and
// leaves every other pixel as it was.
TEST(CopyPixelsTest, ClippedToBothAndOpaque) {
  std::vector<std::uint32_t> source(4 * 5), target(6 * 4, 0x00abcdefu);
  for (std::size_t i = 0; i < source.size(); ++i)
    source[i] = 0x00010203u * static_cast<std::uint32_t>(1 + i);
  const PixelBuffer from{reinterpret_cast<unsigned char*>(source.data()), 4, 5, 4 * 4};
  const PixelBuffer to{reinterpret_cast<unsigned char*>(target.data()), 6, 4, 6 * 4};
  copyPixels(to, from, {2, 1, 10, 10});
  for (std::size_t y = 0; y < 4; ++y) {
    for (std::size_t x = 0; x < 6; ++x) {
      const std::uint32_t pixel = target[y * 6 + x];
      if (x >= 2 && x < 4 && y >= 1) {
        EXPECT_EQ(pixel, source[y * 4 + x] | 0xff000000u) << x << "," << y;
      } else {
        EXPECT_EQ(pixel, 0x00abcdefu) << x << "," << y;
      }
    }
  }
  makeOpaque(to, {-1, -1, 2, 2});
  EXPECT_EQ(target[0], 0xffabcdefu);
  EXPECT_EQ(target[1], 0x00abcdefu);
  copyPixels(to, PixelBuffer{}, {0, 0, 6, 4});  // nothing to copy from: nothing happens
  EXPECT_EQ(target[1], 0x00abcdefu);
}

// Many rectangles at once, row by row across them, give what copying them one by one gives:
// overlapping ones, ones starting on the same row, clipped, empty and ones off the buffer.
TEST(CopyPixelsTest, ManyRectanglesAsOneByOne) {
  constexpr int kWidth = 40, kHeight = 30;
  std::vector<std::uint32_t> source(kWidth * kHeight);
  for (std::size_t i = 0; i < source.size(); ++i)
    source[i] = 0x00f00000u + static_cast<std::uint32_t>(i);
  const std::vector<PixelRect> rects = {{3, 0, 4, 30},   {9, 0, 3, 30},  {5, 10, 20, 5},
                                        {30, 25, 20, 9}, {-4, -2, 6, 6}, {12, 4, 0, 9},
                                        {50, 5, 3, 3},   {14, 12, 2, 1}, {0, 29, 40, 1}};
  std::vector<std::uint32_t> oneByOne(source.size(), 0x00123456u), atOnce = oneByOne;
  const PixelBuffer from{reinterpret_cast<unsigned char*>(source.data()), kWidth, kHeight,
                         kWidth * 4};
  const PixelBuffer expected{reinterpret_cast<unsigned char*>(oneByOne.data()), kWidth, kHeight,
                             kWidth * 4};
  const PixelBuffer actual{reinterpret_cast<unsigned char*>(atOnce.data()), kWidth, kHeight,
                           kWidth * 4};
  for (const PixelRect& r : rects) copyPixels(expected, from, r);
  copyPixels(actual, from, rects);
  for (std::size_t i = 0; i < atOnce.size(); ++i) {
    ASSERT_EQ(atOnce[i], oneByOne[i]) << i % kWidth << "," << i / kWidth;
  }
}

// The largest side a host accepts, both ways: the last rows of 32767x32767 pixels lie more
// than 4 GiB into the buffer. Address space only, never touched but for the rows copied.
TEST(CopyPixelsTest, OffsetsBeyondFourGigabytes) {
  constexpr int kSide = 32767;
  constexpr std::size_t kStride = std::size_t{kSide} * 4;
  constexpr std::size_t kBytes = kStride * kSide;
  EXPECT_EQ(pixelOffset(kStride, kSide - 1, kSide - 1), kBytes - 4);
  void* a = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  void* b = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (a == MAP_FAILED || b == MAP_FAILED) {
    if (a != MAP_FAILED) munmap(a, kBytes);
    if (b != MAP_FAILED) munmap(b, kBytes);
    GTEST_SKIP() << "no 4 GiB of address space here";
  }
  const PixelBuffer from{static_cast<unsigned char*>(a), kSide, kSide, kStride};
  const PixelBuffer to{static_cast<unsigned char*>(b), kSide, kSide, kStride};
  auto* lastSource = reinterpret_cast<std::uint32_t*>(from.data + kBytes - kStride);
  auto* lastTarget = reinterpret_cast<std::uint32_t*>(to.data + kBytes - kStride);
  lastSource[kSide - 1] = 0x00123456u;
  lastSource[kSide - 2] = 0x00654321u;
  copyPixels(to, from, {kSide - 2, kSide - 1, 5, 5});
  EXPECT_EQ(lastTarget[kSide - 1], 0xff123456u);
  EXPECT_EQ(lastTarget[kSide - 2], 0xff654321u);
  EXPECT_EQ(lastTarget[kSide - 3], 0u);
  makeOpaque(to, {kSide - 3, kSide - 1, 1, 1});
  EXPECT_EQ(lastTarget[kSide - 3], 0xff000000u);
  munmap(a, kBytes);
  munmap(b, kBytes);
}

// Which rectangles reach the server: fewer requests where the pixels between are cheap to resend,
// never fewer pixels than asked for.
TEST(PresentRectsTest, Table) {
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
  const auto byRow = [](const PixelRect& a, const PixelRect& b) {
    return std::tie(a.y, a.x) < std::tie(b.y, b.x);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rects out = presentRects(c.in);
    std::sort(out.begin(), out.end(), byRow);
    Rects expected = c.out;
    std::sort(expected.begin(), expected.end(), byRow);
    ASSERT_EQ(out.size(), expected.size());
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], expected[i]) << i;
  }
}

// Bands of alike rows go as tiled fills when they are tall enough; the rest is put, and between
// them every pixel of the frame goes exactly once, whatever merging or cutting took place.
TEST(PlanPresentTest, Table) {
  using Rects = std::vector<PixelRect>;
  struct Case {
    const char* what;
    Rects rects, alike;
    PixelRect drawnOver;
    Rects puts, tiled;
  };
  const Case cases[] = {
      {"no bands: the puts of presentRects",
       {{5, 0, 3, 2160}, {10, 0, 2, 2160}},
       {},
       {},
       {{5, 0, 7, 2160}},
       {}},
      // A slide to the right at 4K: two strips drawn as one span whose rows are alike.
      {"full-height columns",
       {{5, 0, 3, 2160}, {10, 0, 2, 2160}},
       {{5, 0, 7, 2160}},
       {},
       {},
       {{5, 0, 7, 2160}}},
      {"a band too low for a fill is put",
       {{5, 0, 3, 127}},
       {{5, 0, 3, 127}},
       {},
       {{5, 0, 3, 127}},
       {}},
      {"the lowest band that is filled",
       {{5, 0, 3, 128}},
       {{5, 0, 3, 128}},
       {},
       {},
       {{5, 0, 3, 128}}},
      // The strip's first and last rows differ from the rest; the two puts are not joined across
      // the band, though few pixels lie between them.
      {"rows that differ above and below a band",
       {{7, 10, 2, 1000}},
       {{7, 11, 2, 998}},
       {},
       {{7, 10, 2, 1}, {7, 1009, 2, 1}},
       {{7, 11, 2, 998}}},
      {"two bands in the same columns",
       {{0, 0, 4, 600}},
       {{0, 0, 4, 300}, {0, 300, 4, 300}},
       {},
       {},
       {{0, 0, 4, 300}, {0, 300, 4, 300}}},
      // The frame-rate overlay in the bottom-left corner, over the first strip's last rows.
      {"the overlay cuts a band",
       {{20, 0, 6, 480}, {300, 0, 6, 480}},
       {{20, 0, 6, 480}, {300, 0, 6, 480}},
       {0, 400, 120, 80},
       {{20, 400, 6, 80}},
       {{20, 0, 6, 400}, {300, 0, 6, 480}}},
      {"the overlay leaves a piece too low: all is put",
       {{20, 0, 6, 480}},
       {{20, 0, 6, 480}},
       {0, 100, 120, 380},
       {{20, 0, 6, 480}},
       {}},
  };
  const auto byRow = [](const PixelRect& a, const PixelRect& b) {
    return std::tie(a.y, a.x) < std::tie(b.y, b.x);
  };
  const auto sorted = [&](Rects rects) {
    std::sort(rects.begin(), rects.end(), byRow);
    return rects;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PresentPlan plan = planPresent(c.rects, c.alike, c.drawnOver);
    EXPECT_EQ(sorted(plan.puts), sorted(c.puts));
    EXPECT_EQ(sorted(plan.tiled), sorted(c.tiled));
    // Every pixel of the frame goes once: never by a put and a fill, nor by two fills.
    const PixelRect area = bounds(c.rects);
    for (int y = area.y; y < area.y + area.height; ++y) {
      for (int x = area.x; x < area.x + area.width; ++x) {
        const PixelRect pixel{x, y, 1, 1};
        const auto count = [&](const Rects& rects) {
          return std::count_if(rects.begin(), rects.end(),
                               [&](const PixelRect& r) { return contains(r, pixel); });
        };
        const bool wanted = count(c.rects) > 0;
        const auto sent = count(plan.puts) + count(plan.tiled);
        if (wanted) {
          ASSERT_GE(sent, 1) << "pixel " << x << "," << y << " is not sent";
        }
        ASSERT_EQ(count(plan.tiled) + (count(plan.puts) > 0 ? 1 : 0) > 1, false)
            << "pixel " << x << "," << y << " is sent twice";
      }
    }
  }
}

}  // namespace
}  // namespace quorvane
