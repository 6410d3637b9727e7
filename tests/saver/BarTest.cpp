#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "saver/Bar.h"
#include "saver/Constants.h"

namespace quorvane {
namespace {

// The speed a bar takes from one raw random() value: 8 + 7 x (r / 2147483647), narrowed.
float speedFrom(long raw) {
  return static_cast<float>(8.0 + 7.0 * (static_cast<double>(raw) / 2147483647.0));
}

// The next n values of the C library's stream after srandom(seed), with the stream then reset
// to the same seed, so that the code under test draws exactly these values.
std::vector<long> peekStream(unsigned seed, int n) {
  srandom(seed);
  std::vector<long> values;
  for (int i = 0; i < n; i++) values.push_back(random());
  srandom(seed);
  return values;
}

Bar makeBar(NSPoint point, float height, float width, float maxHeight, float maxWidth) {
  return Bar(point, height, width, maxHeight, maxWidth);
}

TEST(Bar, NewBarSpeedComesFromTheRandomStream) {
  srandom(1);
  const long first = random();
  srandom(1);
  Bar bar(NSMakePoint(0, 0), 10, 0, 100, 100);
  EXPECT_EQ(bar.getWidthDelta(),
            static_cast<float>(8.0 + 7.0 * (static_cast<double>(first) / 2147483647.0)));
}

TEST(Bar, ConstructionStoresItsArgumentsAndDefaults) {
  const auto stream = peekStream(11, 2);
  Bar bar(NSMakePoint(12.25, -3.5), 17.5f, -4.75f, 480, 640);
  EXPECT_EQ(bar.getPoint(), NSMakePoint(12.25, -3.5));
  EXPECT_EQ(bar.getRawHeight(), 17.5f);  // height comes before width
  EXPECT_EQ(bar.getRawWidth(), -4.75f);
  EXPECT_EQ(bar.getMaxHeight(), 480.0f);
  EXPECT_EQ(bar.getMaxWidth(), 640.0f);
  EXPECT_EQ(bar.getDirection(), BarDirectionRight);
  EXPECT_EQ(bar.getWidthDelta(), speedFrom(stream[0]));
  EXPECT_GE(bar.getWidthDelta(), 8.0f);
  EXPECT_LE(bar.getWidthDelta(), 15.0f);
  EXPECT_EQ(bar.getHeightDelta(), 0.0f);
  EXPECT_EQ(bar.getAnimationType(), AnimationTypeSlideRight);
  EXPECT_EQ(bar.getHue(), 0.0f);
  EXPECT_EQ(random(), stream[1]) << "construction draws exactly one value";
}

struct DirectionCase {
  std::int32_t direction;
  float widthSign;
  float heightSign;
};

TEST(Bar, SetDirectionDrawsOneSignedSpeed) {
  const DirectionCase cases[] = {{BarDirectionRight, 1, 0},
                                 {BarDirectionDown, 0, -1},
                                 {BarDirectionLeft, -1, 0},
                                 {BarDirectionUp, 0, 1}};
  for (const DirectionCase& c : cases) {
    SCOPED_TRACE(c.direction);
    const auto stream = peekStream(static_cast<unsigned>(20 + c.direction), 3);
    Bar bar(NSMakePoint(0, 0), 0, 0, 100, 100);
    bar.setDirection(c.direction);
    EXPECT_EQ(bar.getDirection(), c.direction);
    // The sign is applied to the double-precision draw; negation commutes with rounding.
    EXPECT_EQ(bar.getWidthDelta(), c.widthSign * speedFrom(stream[1]));
    EXPECT_EQ(bar.getHeightDelta(), c.heightSign * speedFrom(stream[1]));
    EXPECT_EQ(random(), stream[2]) << "one draw per setDirection";
  }
}

// A bar grows from extent 0 by its drawn speed, summed in single precision. The bound is the
// whole magnitude of the tenth sum, so the eleventh call starts on an extent equal to the bound
// (not greater, so it still steps) and the twelfth finds the bar complete.
TEST(Bar, GrowsUntilItsWholeExtentPassesTheBound) {
  struct Case {
    std::int32_t direction;
    NSPoint anchor;
    bool horizontal;
    float sign;
  };
  const Case cases[] = {{BarDirectionRight, {0, 40}, true, 1},
                        {BarDirectionDown, {40, 300}, false, -1},
                        {BarDirectionLeft, {300, 40}, true, -1},
                        {BarDirectionUp, {40, 0}, false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.direction);
    const auto stream = peekStream(static_cast<unsigned>(30 + c.direction), 2);
    const float delta = c.sign * speedFrom(stream[1]);
    std::vector<float> sums{0.0f};
    for (int k = 1; k <= 11; k++) sums.push_back(sums.back() + delta);
    const float bound = std::trunc(std::fabs(sums[10]));
    const float across = 7.5f;  // the thickness, untouched by the growth

    Bar bar = c.horizontal ? makeBar(c.anchor, across, 0, 1000, bound)
                           : makeBar(c.anchor, 0, across, bound, 1000);
    bar.setAnimationType(AnimationTypeGrow);
    bar.setDirection(c.direction);
    auto extent = [&] { return c.horizontal ? bar.getRawWidth() : bar.getRawHeight(); };
    auto thickness = [&] { return c.horizontal ? bar.getRawHeight() : bar.getRawWidth(); };

    for (int k = 1; k <= 11; k++) {
      EXPECT_FALSE(bar.update()) << "call " << k;
      EXPECT_EQ(extent(), sums[static_cast<std::size_t>(k)]) << "call " << k;
    }
    for (int k = 12; k <= 14; k++) {
      EXPECT_TRUE(bar.isComplete());
      EXPECT_TRUE(bar.update()) << "call " << k;
      EXPECT_EQ(extent(), sums[11]) << "a complete bar keeps its overshoot";
    }
    EXPECT_EQ(thickness(), across);
    EXPECT_EQ(bar.getPoint(), c.anchor);

    const float size = std::trunc(std::fabs(sums[11]));
    if (c.horizontal) {
      EXPECT_EQ(bar.getWidth(), size);
      EXPECT_EQ(bar.getX(), c.sign > 0 ? static_cast<float>(c.anchor.x)
                                       : static_cast<float>(c.anchor.x + sums[11]));
    } else {
      EXPECT_EQ(bar.getHeight(), size);
      EXPECT_EQ(bar.getY(), c.sign > 0 ? static_cast<float>(c.anchor.y)
                                       : static_cast<float>(c.anchor.y + sums[11]));
    }
  }
}

TEST(Bar, CompletionCountsOnlyTheWholeExtentAlongTheDirection) {
  struct Case {
    std::int32_t direction;
    float height;
    float width;
    bool complete;
  };
  const Case cases[] = {
      {BarDirectionRight, 0, 100.9f, false},  // truncated to 100, not greater than 100
      {BarDirectionRight, 0, 101.0f, true},
      {BarDirectionLeft, 0, -100.9f, false},
      {BarDirectionLeft, 0, -101.0f, true},
      {BarDirectionRight, 500, 50, false},  // the height does not count for a row
      {BarDirectionUp, 100.9f, 0, false},
      {BarDirectionUp, 101.0f, 0, true},
      {BarDirectionDown, -101.0f, 0, true},
      {BarDirectionDown, 50, 500, false},  // the width does not count for a column
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.direction << " " << c.height << " " << c.width);
    Bar bar(NSMakePoint(0, 0), c.height, c.width, 100, 100);
    bar.setAnimationType(AnimationTypeGrow);
    bar.setDirection(c.direction);
    EXPECT_EQ(bar.isComplete(), c.complete);
    EXPECT_EQ(bar.update(), c.complete);
  }
}

// Truncation toward zero, then the magnitude; values no 32-bit integer holds saturate at
// 2147483647 (2147483648 in single precision) and NaN has none, rather than being undefined.
TEST(Bar, WholeMagnitudeOfEveryFloat) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    float value;
    float magnitude;
  };
  const Case cases[] = {
      {10.9f, 10},
      {-10.9f, 10},
      {0.99f, 0},
      {-0.99f, 0},
      {100.9f, 100},
      {101.0f, 101},
      {2147483520.0f, 2147483520.0f},  // the largest float below 2^31
      {-2147483520.0f, 2147483520.0f},
      {2147483648.0f, 2147483648.0f},   // 2^31: saturates
      {-2147483648.0f, 2147483648.0f},  // INT32_MIN has no 32-bit magnitude: saturates
      {1e30f, 2147483648.0f},
      {-1e30f, 2147483648.0f},
      {kInf, 2147483648.0f},
      {-kInf, 2147483648.0f},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Bar bar(NSMakePoint(0, 0), c.value, c.value, 100, 100);
    EXPECT_EQ(bar.getWidth(), c.magnitude);
    EXPECT_EQ(bar.getHeight(), c.magnitude);
    EXPECT_EQ(wholeMagnitude(c.value), c.magnitude);
  }
}

TEST(Bar, RectangleOriginUsesTheSignedExtent) {
  struct Case {
    NSPoint point;
    float height;
    float width;
    float x, y, w, h;
  };
  const Case cases[] = {
      {{100, 0}, 5, -10.5f, 89.5f, 0, 10, 5},  // spans 89.5 to 99.5
      {{0, 600}, -12.5f, 5, 0, 587.5f, 5, 12},
      {{5, 7}, 10.9f, 10.9f, 5, 7, 10, 10},  // right or up: starts at the anchor
      {{100, 600},
       -10.9f,
       -10.9f,
       static_cast<float>(100 + static_cast<double>(-10.9f)),
       static_cast<float>(600 + static_cast<double>(-10.9f)),
       10,
       10},
      {{0.1, 0.1}, 0, 0, static_cast<float>(0.1), static_cast<float>(0.1), 0, 0},
      // The sum is taken in double precision: a tiny negative origin, not 0.1f - 0.1f = 0.
      {{0.1, 0.1},
       -0.1f,
       -0.1f,
       static_cast<float>(0.1 - static_cast<double>(0.1f)),
       static_cast<float>(0.1 - static_cast<double>(0.1f)),
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.point.x << "," << c.point.y << " " << c.width);
    Bar bar(c.point, c.height, c.width, 1000, 1000);
    EXPECT_EQ(bar.getX(), c.x);
    EXPECT_EQ(bar.getY(), c.y);
    EXPECT_EQ(bar.getWidth(), c.w);
    EXPECT_EQ(bar.getHeight(), c.h);
  }
}

// A slide moves the anchor by 2 in double precision, rounded to single; once past the bound it
// re-enters with its far edge on 0.
TEST(Bar, SlidesAndWrapsAtTheBound) {
  struct Case {
    std::int64_t type;
    double start;
    std::vector<double> positions;
    std::vector<bool> wrapped;
  };
  const Case cases[] = {
      {AnimationTypeSlideRight, 99, {101, -20, -18}, {false, true, false}},
      {AnimationTypeSlideRight, 100, {102, -20, -18}, {false, true, false}},
      {AnimationTypeSlideRight, 0.1, {2.0999999046325684, 4.0999999046325684}, {false, false}},
      {AnimationTypeSlideUp, 99, {101, -20, -18}, {false, true, false}},
      {AnimationTypeSlideUp, 100, {102, -20, -18}, {false, true, false}},
      {AnimationTypeSlideUp, 0.1, {2.0999999046325684, 4.0999999046325684}, {false, false}},
  };
  for (const Case& c : cases) {
    const bool right = c.type == AnimationTypeSlideRight;
    SCOPED_TRACE(::testing::Message() << (right ? "right from " : "up from ") << c.start);
    const double fixed = 33.25;  // the other coordinate, never moved
    Bar bar(right ? NSMakePoint(c.start, fixed) : NSMakePoint(fixed, c.start), 20, 20, 100, 100);
    bar.setAnimationType(c.type);
    for (std::size_t k = 0; k < c.positions.size(); k++) {
      EXPECT_EQ(bar.update(), c.wrapped[k]) << "step " << k;
      const NSPoint p = bar.getPoint();
      EXPECT_EQ(right ? p.x : p.y, c.positions[k]) << "step " << k;
      EXPECT_EQ(right ? p.y : p.x, fixed) << "step " << k;
    }
  }
}

TEST(Bar, SlidingBarSpansItsFullBoundOnEveryStep) {
  for (const std::int64_t type : {AnimationTypeSlideRight, AnimationTypeSlideUp}) {
    const bool right = type == AnimationTypeSlideRight;
    SCOPED_TRACE(right ? "right" : "up");
    // Made 5 thick along the bound and 1 unit inside it: the second step is the wrap.
    Bar bar(right ? NSMakePoint(639, 0) : NSMakePoint(0, 479), right ? 5.0f : 20.0f,
            right ? 20.0f : 5.0f, 480, 640);
    bar.setAnimationType(type);
    const bool wraps[] = {false, true, false, false};
    for (int k = 0; k < 4; k++) {
      EXPECT_EQ(bar.update(), wraps[k]) << "step " << k;
      if (right) {
        EXPECT_EQ(bar.getRawHeight(), 480.0f) << "step " << k;
        EXPECT_EQ(bar.getRawWidth(), 20.0f);
      } else {
        EXPECT_EQ(bar.getRawWidth(), 640.0f) << "step " << k;
        EXPECT_EQ(bar.getRawHeight(), 20.0f);
      }
    }
  }
}

TEST(Bar, SetDirectionDoesNotChangeASlidingBar) {
  for (const std::int64_t type : {AnimationTypeSlideRight, AnimationTypeSlideUp}) {
    SCOPED_TRACE(type);
    Bar plain(NSMakePoint(90, 90), 12, 12, 100, 100);
    Bar turned(NSMakePoint(90, 90), 12, 12, 100, 100);
    plain.setAnimationType(type);
    turned.setAnimationType(type);
    for (int k = 0; k < 12; k++) {
      turned.setDirection(k % 4);
      EXPECT_EQ(turned.update(), plain.update()) << "step " << k;
      EXPECT_EQ(turned.getPoint(), plain.getPoint());
      EXPECT_EQ(turned.getX(), plain.getX());
      EXPECT_EQ(turned.getY(), plain.getY());
      EXPECT_EQ(turned.getWidth(), plain.getWidth());
      EXPECT_EQ(turned.getHeight(), plain.getHeight());
    }
  }
}

TEST(Bar, OtherAnimationTypesStandStill) {
  for (const std::int64_t type : {std::int64_t{3}, std::int64_t{-1}, INT64_MAX, INT64_MIN}) {
    SCOPED_TRACE(type);
    Bar bar(NSMakePoint(150, 250), -12.5f, 0, 100, 100);  // already past both bounds
    bar.setAnimationType(type);
    for (int k = 0; k < 5; k++) {
      EXPECT_FALSE(bar.isComplete());
      EXPECT_FALSE(bar.update());
      EXPECT_EQ(bar.getPoint(), NSMakePoint(150, 250));
      EXPECT_EQ(bar.getRawHeight(), -12.5f);
      EXPECT_EQ(bar.getRawWidth(), 0.0f);
      EXPECT_EQ(bar.getX(), 150.0f);
      EXPECT_EQ(bar.getY(), 237.5f);
    }
    EXPECT_EQ(bar.getAnimationType(), type);
  }
}

TEST(Bar, SettersDrawNoSpeed) {
  const auto stream = peekStream(5, 2);
  Bar bar(NSMakePoint(0, 0), 0, 0, 100, 100);
  const float speed = bar.getWidthDelta();
  bar.setPoint(NSMakePoint(3, 4));
  bar.setWidth(50);
  bar.setHeight(60);
  bar.setHue(0.25f);
  bar.setAnimationType(AnimationTypeGrow);
  EXPECT_EQ(bar.getWidthDelta(), speed);
  EXPECT_EQ(bar.getHeightDelta(), 0.0f);
  EXPECT_EQ(bar.getPoint(), NSMakePoint(3, 4));
  EXPECT_EQ(bar.getRawWidth(), 50.0f);
  EXPECT_EQ(bar.getRawHeight(), 60.0f);
  EXPECT_EQ(bar.getHue(), 0.25f);
  EXPECT_EQ(bar.getMaxWidth(), 100.0f);
  EXPECT_EQ(random(), stream[1]) << "no setter draws from the stream";
}

}  // namespace
}  // namespace quorvane
