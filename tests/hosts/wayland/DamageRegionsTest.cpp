// The damage requests for a new buffer. Where the compositor reads damage right they are the
// changed rectangles themselves; for one that turns a viewported surface's damage into buffer
// pixels at its output's integer scale (KWin 5.27, QPainter), a model of that compositor must
// both copy and repaint every changed pixel, for little more damage than the change itself, and
// its repaint, rounded band by band, must leave no changed row out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numeric>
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
    int bw, bh, sw, sh, k, scale120;
  };
  // 1.25, 1.5 and 1.75 of 1440 x 808, and 1.5 of an odd size whose ratio is not exact.
  const std::vector<Scale> scales = {{1800, 1010, 1440, 808, 2, 150},
                                     {2160, 1212, 1440, 808, 2, 180},
                                     {2520, 1414, 1440, 808, 2, 210},
                                     {1921, 1081, 1281, 721, 2, 180},
                                     {2160, 1215, 1440, 810, 3, 180}};
  std::uint32_t state = 7;
  auto below = [&](int n) {
    state = state * 1664525u + 1013904223u;
    return static_cast<int>((state >> 8) % static_cast<std::uint32_t>(n));
  };
  for (const Scale& s : scales) {
    SCOPED_TRACE(std::to_string(s.bw) + "x" + std::to_string(s.bh) + " k " + std::to_string(s.k));
    const DamageTarget target{s.bw, s.bh, s.sw, s.sh, true, true, true, s.k, s.scale120};
    const int align = 120 / std::gcd(s.scale120, 120);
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
      // And not much more: about the changed area at the ratio and again at 1 / k, each out to
      // whole pixels at the compositor's scale.
      std::int64_t sent = 0;
      for (const DamageRequest& r : requests) sent += area(r.rect);
      const auto around = [&](double w, double h) { return (w + 2 * align) * (h + 2 * align); };
      EXPECT_LE(sent, around(rect.width * double(s.sw) / s.bw, rect.height * double(s.sh) / s.bh) +
                          around(rect.width / double(s.k), rect.height / double(s.k)));
    }
  }
}

// The same compositor's repaint as measured at 1.25: the surface damage of a commit, as a
// region of bands (rows of equal spans), goes to the screen band by band and span by span, each
// rounded by its start and its length (qRound) rather than by its two edges. Two bands that meet
// between pixels then leave the row between them unpainted: a band [181, 270) ends at 337 and the
// next, [270, 288), starts at 338. A frame of the saver's (several bars, one strip each) must
// still have every changed pixel both copied and repainted.
struct Span {
  int x0, x1;
};

std::map<int, std::vector<Span>> bandsOf(const std::vector<DamageRequest>& requests) {
  std::vector<int> edges;
  for (const DamageRequest& r : requests) {
    edges.push_back(r.rect.y);
    edges.push_back(r.rect.y + r.rect.height);
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  std::map<int, std::vector<Span>> bands;  // by top; each band ends at the next edge
  for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
    std::vector<Span> spans;
    for (const DamageRequest& r : requests) {
      if (r.rect.y <= edges[i] && r.rect.y + r.rect.height >= edges[i + 1]) {
        spans.push_back({r.rect.x, r.rect.x + r.rect.width});
      }
    }
    std::sort(spans.begin(), spans.end(), [](Span a, Span b) { return a.x0 < b.x0; });
    std::vector<Span> merged;
    for (const Span& span : spans) {
      if (!merged.empty() && span.x0 <= merged.back().x1) {
        merged.back().x1 = std::max(merged.back().x1, span.x1);
      } else {
        merged.push_back(span);
      }
    }
    bands[edges[i]] = merged;
  }
  bands[edges.empty() ? 0 : edges.back()] = {};
  return bands;
}

TEST(DamageRegionsTest, ARepaintRoundedBandByBandLeavesNoRowOfAFrameUnpainted) {
  struct Scale {
    int sw, sh, scale120;
  };
  // Overlays whose buffer is the surface at the scale exactly: one buffer pixel, one on screen.
  const std::vector<Scale> scales = {
      {1440, 808, 150}, {1280, 720, 150}, {1440, 808, 180}, {1440, 808, 210}, {1280, 720, 132}};
  std::uint32_t state = 11;
  auto below = [&](int n) {
    state = state * 1664525u + 1013904223u;
    return static_cast<int>((state >> 8) % static_cast<std::uint32_t>(n));
  };
  for (const Scale& s : scales) {
    const double scale = s.scale120 / 120.0;
    const int bw = static_cast<int>(std::lround(s.sw * scale));
    const int bh = static_cast<int>(std::lround(s.sh * scale));
    ASSERT_EQ(bw * 120, s.sw * s.scale120);
    SCOPED_TRACE(std::to_string(s.sw) + "x" + std::to_string(s.sh) + " at " +
                 std::to_string(s.scale120) + "/120");
    const DamageTarget target{bw, bh, s.sw, s.sh, true, true, true, 2, s.scale120};
    const auto rounded = [&](int start, int end) {  // qRound of the start and of the length
      const int from = static_cast<int>(std::floor(start * scale + 0.5));
      return Span{from, from + static_cast<int>(std::floor((end - start) * scale + 0.5))};
    };
    for (int frame = 0; frame < 60; ++frame) {
      // Five bars of bh / 5 rows, a gap row above each, each with its front a few pixels on.
      std::vector<PixelRect> changed;
      const int bar = bh / 5;
      for (int i = 0; i < 5; ++i) {
        if (below(4) == 0) continue;
        const int x = below(bw - 40);
        changed.push_back({x, i * bar + 1 + below(2), 1 + below(30), bar - 2 - below(2)});
      }
      if (changed.empty()) continue;
      const std::vector<DamageRequest> requests = damageRequests(changed, target);
      const std::map<int, std::vector<Span>> bands = bandsOf(requests);
      std::vector<std::vector<Span>> painted(static_cast<std::size_t>(bh));
      for (auto band = bands.begin(); std::next(band) != bands.end(); ++band) {
        const Span rows = rounded(band->first, std::next(band)->first);
        for (const Span& span : band->second) {
          for (int y = std::max(rows.x0, 0); y < std::min(rows.x1, bh); ++y) {
            painted[static_cast<std::size_t>(y)].push_back(rounded(span.x0, span.x1));
          }
        }
      }
      for (const PixelRect& rect : changed) {
        SCOPED_TRACE(
            ::testing::PrintToString(std::vector<int>{rect.x, rect.y, rect.width, rect.height}));
        for (int y = rect.y; y < rect.y + rect.height; ++y) {
          for (int x = rect.x; x < rect.x + rect.width; ++x) {
            bool in = false;
            for (const Span& span : painted[static_cast<std::size_t>(y)]) {
              in = in || (x >= span.x0 && x < span.x1);
            }
            ASSERT_TRUE(in) << "pixel " << x << ", " << y << " not repainted in frame " << frame;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace quorvane::wayland
