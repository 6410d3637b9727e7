// The damage requests for a new buffer. Where the compositor reads damage right they are the
// changed rectangles themselves; for one that turns a viewported surface's damage into buffer
// pixels at its output's integer scale (KWin 5.27, QPainter), a model of that compositor must
// both copy and repaint every changed pixel, for little more damage than the change itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "hosts/wayland/DamageRegions.h"

namespace quorvane::wayland {
namespace {

using Space = DamageRequest::Space;

struct PassCase {
  const char* name;
  DamageTarget target;
  std::vector<DamageRequest> expected;
};

const std::vector<PixelRect> kRects = {{79, 0, 11, 1215}, {0, 0, 2, 2}};

TEST(DamageRegionsTest, RectanglesGoAsBufferDamageWhereTheCompositorReadsThemRight) {
  const std::vector<PassCase> cases = {
      {"one to one",
       {640, 360, 640, 360, false, true, true, 1},
       {{Space::Buffer, kRects[0]}, {Space::Buffer, kRects[1]}}},
      {"buffer scale 2 on that compositor",
       {1280, 720, 640, 360, false, true, true, 2},
       {{Space::Buffer, kRects[0]}, {Space::Buffer, kRects[1]}}},
      {"viewport elsewhere",
       {2160, 1215, 1440, 810, true, true, false, 2},
       {{Space::Buffer, kRects[0]}, {Space::Buffer, kRects[1]}}},
      {"no damage_buffer: all of the surface",
       {2160, 1215, 1440, 810, true, false, true, 2},
       {{Space::Surface, {0, 0, INT32_MAX, INT32_MAX}}}},
      {"output scale below the viewport's ratio: all of it",
       {2160, 1215, 1440, 810, true, true, true, 1},
       {{Space::Surface, {0, 0, 1440, 810}}}},
  };
  for (const PassCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(damageRequests(kRects, c.target), c.expected);
    EXPECT_TRUE(damageRequests({}, c.target).empty());
  }
}

// The faulty compositor as measured: surface damage [a, b) copies buffer pixels [k a, k b)
// and repaints the screen over the surface's [a, b).
struct Rect64 {
  std::int64_t x0, y0, x1, y1;
};

bool covers(const std::vector<DamageRequest>& requests, auto&& region, const PixelRect& need) {
  // Every pixel of `need` lies in the region of some request.
  for (int y = need.y; y < need.y + need.height; ++y) {
    for (int x = need.x; x < need.x + need.width; ++x) {
      bool in = false;
      for (const DamageRequest& r : requests) {
        const Rect64 got = region(r.rect);
        in = in || (x >= got.x0 && x < got.x1 && y >= got.y0 && y < got.y1);
      }
      if (!in) return false;
    }
  }
  return true;
}

TEST(DamageRegionsTest, ACompositorThatCopiesAtItsOutputScaleCopiesAndRepaintsEveryChange) {
  struct Scale {
    int bw, bh, sw, sh, k;
  };
  // 1.25, 1.5 and 1.75 of 1440 x 808, and 1.5 of an odd size whose ratio is not exact.
  const std::vector<Scale> scales = {{1800, 1010, 1440, 808, 2},
                                     {2160, 1212, 1440, 808, 2},
                                     {2520, 1414, 1440, 808, 2},
                                     {1921, 1081, 1281, 721, 2},
                                     {2160, 1215, 1440, 810, 3}};
  std::uint32_t state = 7;
  auto below = [&](int n) {
    state = state * 1664525u + 1013904223u;
    return static_cast<int>((state >> 8) % static_cast<std::uint32_t>(n));
  };
  for (const Scale& s : scales) {
    SCOPED_TRACE(std::to_string(s.bw) + "x" + std::to_string(s.bh) + " k " + std::to_string(s.k));
    const DamageTarget target{s.bw, s.bh, s.sw, s.sh, true, true, true, s.k};
    std::vector<PixelRect> changed = {{0, 0, s.bw, s.bh}, {s.bw - 1, s.bh - 1, 1, 1}};
    for (int i = 0; i < 40; ++i) {
      const int x = below(s.bw), y = below(s.bh);
      changed.push_back({x, y, 1 + below(s.bw - x), 1 + below(std::min(s.bh - y, 40))});
    }
    for (const PixelRect& rect : changed) {
      SCOPED_TRACE(
          ::testing::PrintToString(std::vector<int>{rect.x, rect.y, rect.width, rect.height}));
      const std::vector<DamageRequest> requests = damageRequests({rect}, target);
      ASSERT_FALSE(requests.empty());
      for (const DamageRequest& r : requests) {
        EXPECT_EQ(r.space, Space::Surface);
        EXPECT_TRUE(r.rect.x >= 0 && r.rect.y >= 0 && r.rect.x + r.rect.width <= s.sw &&
                    r.rect.y + r.rect.height <= s.sh);
      }
      const auto copied = [&](const PixelRect& r) {
        return Rect64{std::int64_t{s.k} * r.x, std::int64_t{s.k} * r.y,
                      std::int64_t{s.k} * (r.x + r.width), std::int64_t{s.k} * (r.y + r.height)};
      };
      EXPECT_TRUE(covers(requests, copied, rect)) << "not all copied";
      // Repainted: the buffer pixels the surface rectangle shows, at the viewport's ratio.
      const auto shown = [&](const PixelRect& r) {
        return Rect64{std::int64_t{r.x} * s.bw / s.sw, std::int64_t{r.y} * s.bh / s.sh,
                      (std::int64_t{r.x + r.width} * s.bw + s.sw - 1) / s.sw,
                      (std::int64_t{r.y + r.height} * s.bh + s.sh - 1) / s.sh};
      };
      EXPECT_TRUE(covers(requests, shown, rect)) << "not all repainted";
      // And not much more: about the changed area at the ratio and again at 1 / k.
      std::int64_t sent = 0;
      for (const DamageRequest& r : requests) sent += area(r.rect);
      const auto around = [](double w, double h) { return (w + 2) * (h + 2); };
      EXPECT_LE(sent, around(rect.width * double(s.sw) / s.bw, rect.height * double(s.sh) / s.bh) +
                          around(rect.width / double(s.k), rect.height / double(s.k)));
    }
  }
}

}  // namespace
}  // namespace quorvane::wayland
