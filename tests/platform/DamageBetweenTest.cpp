// The damage of one redraw, computed from two lists of device boxes alone: tables of small
// display lists on a 10 x 10 surface, with the exact rectangles each must give.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "platform/Damage.h"

namespace quorvane {

void PrintTo(const PixelRect& r, std::ostream* os) {
  *os << "{" << r.x << "," << r.y << " " << r.width << "x" << r.height << "}";
}

namespace {

constexpr int kSide = 10;
constexpr std::array<double, 4> kBlack{0, 0, 0, 1};
constexpr std::array<double, 4> kRed{1, 0, 0, 1};
constexpr std::array<double, 4> kBlue{0, 0, 1, 1};
constexpr std::array<double, 4> kHalfRed{1, 0, 0, 0.5};

DeviceBox box(double x0, double y0, double x1, double y1, std::array<double, 4> rgba = kRed,
              int width = kSide, int height = kSide) {
  const auto made = makeDeviceBox(x0, y0, x1, y1, rgba, width, height);
  EXPECT_TRUE(made.has_value());
  return made.value_or(DeviceBox{});
}

const DeviceBox kBackground = box(0, 0, kSide, kSide, kBlack);

TEST(DamageBetweenTest, ListsGiveTheExpectedRectangles) {
  struct Case {
    std::string name;
    std::vector<DeviceBox> before, after;
    std::vector<PixelRect> damage;
  };
  const Case cases[] = {
      {"the same picture again",
       {kBackground, box(2, 3, 5, 6)},
       {kBackground, box(2, 3, 5, 6)},
       {}},
      {"a first bar", {kBackground}, {kBackground, box(2, 3, 5, 6)}, {{2, 3, 3, 3}}},
      {"a bar gone", {kBackground, box(2, 3, 5, 6)}, {kBackground}, {{2, 3, 3, 3}}},
      // Only the columns whose coverage changed, over the rows either position touches.
      {"a bar one pixel to the right",
       {kBackground, box(2, 3, 5, 6)},
       {kBackground, box(3, 3, 6, 6)},
       {{2, 3, 1, 3}, {5, 3, 1, 3}}},
      {"a bar growing by a row",
       {kBackground, box(2, 3, 5, 6)},
       {kBackground, box(2, 3, 5, 7)},
       {{2, 6, 3, 1}}},
      // A fractional edge shares its pixel with the neighbour: only that column changes.
      {"a fractional edge moving inside its pixel",
       {kBackground, box(2.5, 3, 5, 6)},
       {kBackground, box(2.75, 3, 5, 6)},
       {{2, 3, 1, 3}}},
      {"an edge moving less than cairo's fixed point sees",
       {kBackground, box(2.5, 3, 5, 6)},
       {kBackground, box(2.5001, 3, 5, 6)},
       {}},
      {"a new colour",
       {kBackground, box(2, 3, 5, 6)},
       {kBackground, box(2, 3, 5, 6, kBlue)},
       {{2, 3, 3, 3}}},
      {"a new background colour",
       {kBackground},
       {box(0, 0, kSide, kSide, kBlue)},
       {{0, 0, kSide, kSide}}},
      // Bars before the last background are hidden on both sides and cost nothing.
      {"changes under the background",
       {box(1, 1, 4, 4), kBackground, box(6, 6, 8, 8)},
       {box(2, 2, 9, 9, kBlue), kBackground, box(6, 6, 8, 8)},
       {}},
      // Nothing resets the pixels a translucent box covers, so it keeps blending in.
      {"a translucent bar over no background",
       {box(2, 3, 5, 6, kHalfRed)},
       {box(2, 3, 5, 6, kHalfRed)},
       {{2, 3, 3, 3}}},
      // The largest opaque box resets its own pixels; the bar's part beyond it still blends.
      {"a translucent bar reaching past the opaque one",
       {box(0, 0, 6, kSide, kBlue), box(4, 2, 8, 4, kHalfRed)},
       {box(0, 0, 6, kSide, kBlue), box(4, 2, 8, 4, kHalfRed)},
       {{6, 2, 2, 2}}},
      {"a bar reaching beyond the surface",
       {kBackground},
       {kBackground, box(-50, 8.5, 50, 40)},
       {{0, 8, kSide, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(damageBetween(c.before, c.after, kSide, kSide), c.damage);
  }
}

// Past 256 rectangles a host spends more on requests than on pixels: one bounding rectangle.
TEST(DamageBetweenTest, ManyScatteredChangesBecomeTheirExtent) {
  const int width = 1000;
  const auto recoloured = [&](int bars) {
    std::vector<DeviceBox> before{box(0, 0, width, 1, kBlack, width, 1)}, after = before;
    for (int k = 0; k < bars; k++) {
      before.push_back(box(10 + 2 * k, 0, 11 + 2 * k, 1, kRed, width, 1));
      after.push_back(box(10 + 2 * k, 0, 11 + 2 * k, 1, kBlue, width, 1));
    }
    return damageBetween(before, after, width, 1);
  };
  EXPECT_EQ(recoloured(256).size(), 256u);
  EXPECT_EQ(recoloured(257), (std::vector<PixelRect>{{10, 0, 2 * 257 - 1, 1}}));
}

TEST(DamageBetweenTest, HiddenBoxesEndAtTheLastOpaqueBackground) {
  struct Case {
    std::string name;
    std::vector<DeviceBox> boxes;
    std::size_t hidden;
  };
  const Case cases[] = {
      {"no boxes", {}, 0},
      {"a background first", {kBackground, box(1, 1, 2, 2)}, 0},
      {"bars, then the background", {box(1, 1, 2, 2), box(3, 3, 4, 4), kBackground}, 2},
      {"the last of two backgrounds", {kBackground, box(1, 1, 2, 2), kBackground}, 2},
      {"a translucent background", {box(1, 1, 2, 2), box(0, 0, kSide, kSide, kHalfRed)}, 0},
      {"a background half a pixel short", {box(1, 1, 2, 2), box(0, 0, kSide - 0.5, kSide)}, 0},
      {"a background beyond the surface", {box(1, 1, 2, 2), box(-5, -5, 20, 20)}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hiddenBoxCount(c.boxes, kSide, kSide), c.hidden);
  }
}

// A picture is one line stretched only where every box after its background spans the surface
// one way: a bar a fraction of a pixel short of an edge leaves that line apart.
TEST(DamageBetweenTest, AlikeLinesNeedEveryBoxAfterTheBackgroundToSpanTheSurface) {
  struct Case {
    std::string name;
    std::vector<DeviceBox> boxes;
    AlikeLines lines;
  };
  const Case cases[] = {
      {"no boxes", {}, AlikeLines::Neither},
      {"no background", {box(1, 0, 3, kSide)}, AlikeLines::Neither},
      {"the background alone", {kBackground}, AlikeLines::Rows},
      {"full-height bars, one at a fractional x",
       {kBackground, box(1, 0, 3, kSide), box(4.5, 0, 6.25, kSide, kBlue)},
       AlikeLines::Rows},
      {"full-width bars",
       {kBackground, box(0, 2, kSide, 4), box(0, 6.5, kSide, 8)},
       AlikeLines::Columns},
      {"a bar beyond the surface", {kBackground, box(2, -3, 4, kSide + 3)}, AlikeLines::Rows},
      {"a bar half a pixel short", {kBackground, box(2, 0, 4, kSide - 0.5)}, AlikeLines::Neither},
      {"a growing bar", {kBackground, box(2, 0, 4, kSide), box(0, 5, 3, 7)}, AlikeLines::Neither},
      {"a short bar hidden under the last background",
       {box(2, 2, 3, 3), kBackground, box(2, 0, 4, kSide)},
       AlikeLines::Rows},
      {"a translucent full-height bar",
       {kBackground, box(2, 0, 4, kSide, kHalfRed)},
       AlikeLines::Rows},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(alikeLines(c.boxes, kSide, kSide), c.lines);
  }
}

TEST(DamageBetweenTest, DeviceBoxesAreCutAndRoundedAsCairoDoes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Corners in either order; edges at cairo's 1/256 grid, the size rounded on its own.
  const auto reversed = makeDeviceBox(5.001, 6, 2.3, 3, kRed, kSide, kSide);
  ASSERT_TRUE(reversed);
  EXPECT_EQ(reversed->x0, 2.3);
  EXPECT_EQ(reversed->ex0, std::nearbyint(2.3 * 256) / 256);
  EXPECT_EQ(reversed->ex1, reversed->ex0 + std::nearbyint((5.001 - 2.3) * 256) / 256);
  EXPECT_EQ(reversed->ey0, 3);
  EXPECT_EQ(reversed->ey1, 6);
  // Huge and infinite sides are cut to one pixel beyond the surface.
  const auto huge = makeDeviceBox(-1e300, 2, inf, 4, kRed, kSide, kSide);
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->ex0, -1);
  EXPECT_EQ(huge->ex1, kSide + 1);
  for (const auto& [x0, y0, x1, y1] : std::vector<std::array<double, 4>>{{2, 2, 2, 5},
                                                                         {2, 2, 5, 2},
                                                                         {nan, 2, 5, 5},
                                                                         {2, 2, 5, nan},
                                                                         {20, 2, 30, 5},
                                                                         {2, -9, 5, -2}}) {
    EXPECT_FALSE(makeDeviceBox(x0, y0, x1, y1, kRed, kSide, kSide))
        << x0 << "," << y0 << " " << x1 << "," << y1;
  }
}

}  // namespace
}  // namespace quorvane
