#include <cairo.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/Drawing.h"
#include "platform/Random.h"
#include "platform/ScreenSaverDefaults.h"
#include "saver/ColorSwatch.h"
#include "saver/Constants.h"
#include "saver/QuorvaneView.h"
#include "saver/Settings.h"
#include "support/TestSupport.h"

namespace quorvane {
namespace {

// Raw random() values that the next draws take, in order; then `constantDraw` if set, then the
// C library's own stream. The fixture installs this as the platform's random source.
std::deque<long> scriptedDraws;
std::optional<long> constantDraw;

long scriptedRaw() {
  if (scriptedDraws.empty()) return constantDraw ? *constantDraw : random();
  const long raw = scriptedDraws.front();
  scriptedDraws.pop_front();
  return raw;
}

}  // namespace

void PrintTo(const Fill& fill, std::ostream* os) {
  const auto& c = fill.color.components;
  *os << "{(" << fill.rect.origin.x << ", " << fill.rect.origin.y << ", " << fill.rect.size.width
      << ", " << fill.rect.size.height << ") "
      << (fill.color.model == DeviceColor::Model::RGB ? "rgba" : "hsba") << "(" << c[0] << ", "
      << c[1] << ", " << c[2] << ", " << c[3] << ")}";
}

namespace {

// 8 + 7 x 613566756 / 2147483647 rounds to exactly 10 in single precision.
constexpr long kSpeed10 = 613566756;
constexpr long kMaxRaw = 2147483647;

// The raw draw nearest a fraction. The seeds the tests below expect from these draws, and the
// hues made from them, are literals worked out once by hand in single precision: rawFor(0.1)
// gives the seed 0.1f, and so on for 0.2, 0.3, 0.25, 0.5, 0.625 and 0.9; kSpeed10 gives
// 0.2857143f.
long rawFor(double fraction) {
  return std::lround(fraction * 2147483647.0);
}

Fill black(double x, double y, double w, double h) {
  return {NSMakeRect(x, y, w, h), {DeviceColor::Model::RGB, {0, 0, 0, 1}}};
}
Fill bar(double x, double y, double w, double h, float hue) {
  return {NSMakeRect(x, y, w, h),
          {DeviceColor::Model::HSB, {static_cast<double>(hue), 0.85, 1.0, 1.0}}};
}
float hueOf(const Fill& fill) {
  return static_cast<float>(fill.color.components[0]);
}

class QuorvaneViewTest : public ::testing::Test {
 protected:
  void SetUp() override { previousSource_ = random_source::install(&scriptedRaw); }
  void TearDown() override {
    ScreenSaverDefaults::clearOverrides();
    scriptedDraws.clear();
    constantDraw.reset();
    random_source::install(previousSource_);
  }

  static void use(std::int64_t animationType, std::int64_t barCount, std::int64_t colorSchemeType) {
    ScreenSaverDefaults::setOverride(MyModuleName, kAnimationTypeKey,
                                     NSNumber::numberWithLong(animationType));
    ScreenSaverDefaults::setOverride(MyModuleName, kBarCountKey,
                                     NSNumber::numberWithLong(barCount));
    ScreenSaverDefaults::setOverride(MyModuleName, kColorSchemeTypeKey,
                                     NSNumber::numberWithLong(colorSchemeType));
  }
  static void script(std::initializer_list<long> raws) {
    scriptedDraws.insert(scriptedDraws.end(), raws.begin(), raws.end());
  }
  static void scriptRepeated(long raw, std::size_t n) {
    scriptedDraws.insert(scriptedDraws.end(), n, raw);
  }

  // A view placed in a window, so that its first redraw rebuilds the bars.
  std::unique_ptr<QuorvaneView> placedView(double width, double height, double scale = 1) {
    auto view = ScreenSaverView::make<QuorvaneView>(NSMakeRect(0, 0, width, height), false, scale);
    if (view) view->viewDidMoveToWindow();
    return view;
  }

  static const std::vector<Fill>& redraw(QuorvaneView& view) {
    view.animateOneFrame();
    EXPECT_TRUE(view.displayIfNeeded());
    return view.graphicsContext().fills();
  }

  // Redraws until the view holds a finished picture; answers how many redraws that took.
  static int redrawUntilHolding(QuorvaneView& view, int limit = 1000) {
    for (int n = 1; n <= limit; n++) {
      redraw(view);
      if (view.isBarsComplete()) return n;
    }
    return -1;
  }

  testing::TempConfigHome config;
  testing::LogCapture log;
  random_source::RawSource previousSource_ = nullptr;
};

TEST_F(QuorvaneViewTest, ConstructionLoadsTheSettingsAndTheInterval) {
  struct Case {
    std::optional<std::int64_t> type, count, scheme;
    std::int64_t wantType, wantCount, wantScheme;
  };
  const Case cases[] = {
      {{}, {}, {}, 1, 7, 1},  // the registered defaults
      {0, 12, 6, 0, 12, 6},
      {-4, -3, 99, -4, -3, 99},  // used as they come
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wantCount);
    ScreenSaverDefaults::clearOverrides();
    if (c.type) use(*c.type, *c.count, *c.scheme);
    log.clear();
    auto view = ScreenSaverView::make<QuorvaneView>(NSMakeRect(0, 0, 320, 240), true);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->getAnimationType(), c.wantType);
    EXPECT_EQ(view->getBarCount(), c.wantCount);
    EXPECT_EQ(view->getColorSchemeType(), c.wantScheme);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "initWithFrame animationType: " + std::to_string(c.wantType),
                               "initWithFrame barCount: " + std::to_string(c.wantCount),
                               "initWithFrame colorSchemeType: " + std::to_string(c.wantScheme)}));
    EXPECT_EQ(view->animationTimeInterval(), 1.0 / 30.0);
    EXPECT_TRUE(view->isPreview());
    EXPECT_TRUE(view->isOpaque());
    EXPECT_TRUE(view->getBarArray().empty());
    EXPECT_FALSE(view->isDrawBackground());
    view->viewDidMoveToWindow();
    EXPECT_TRUE(view->isDrawBackground());
    EXPECT_FALSE(view->needsDisplay());
    view->animateOneFrame();
    EXPECT_TRUE(view->needsDisplay());
    view->startAnimation();
    EXPECT_TRUE(view->isAnimating());
    view->stopAnimation();
    EXPECT_FALSE(view->isAnimating());
  }
}

TEST_F(QuorvaneViewTest, NoViewWhenTheBaseYieldsNone) {
  EXPECT_EQ(ScreenSaverView::make<QuorvaneView>(NSMakeRect(0, 0, -1, 10), false), nullptr);
  EXPECT_TRUE(log.lines().empty()) << "the settings are not loaded";
}

// Rows 120 wide grow at exactly 10 a redraw: widths 10 to 130 in redraws 1 to 13, and the 14th
// finds every bar complete. The next 100 redraws paint nothing; the 101st paints the picture
// once more, recolours it and ends on black; the next cycle grows down from the top edge.
TEST_F(QuorvaneViewTest, HoldsExactlyOneHundredRedrawsThenRestartsOnBlack) {
  use(AnimationTypeGrow, 3, ColorSchemeComplementary);
  const long seedA = rawFor(0.1), seedB = rawFor(0.2), seedC = rawFor(0.3);
  scriptRepeated(kSpeed10, 3);
  script({seedA, seedB, seedC});  // rebuild, hold, restart
  scriptRepeated(kSpeed10, 3);    // the restart's speeds
  auto view = placedView(120, 90);
  ASSERT_NE(view, nullptr);

  const float a = 0.1f, b = 0.2f, c = 0.3f;
  const float a2 = 0.6f, b2 = 0.7f;
  EXPECT_EQ(redraw(*view),
            (std::vector<Fill>{black(0, 0, 120, 90), black(0, 0, 120, 90), bar(0, 0, 10, 27, a),
                               bar(0, 30, 10, 27, a2), bar(0, 60, 10, 27, a)}));
  for (int k = 2; k <= 13; k++) {
    const double w = 10.0 * k;
    EXPECT_EQ(redraw(*view), (std::vector<Fill>{black(0, 0, 120, 90), bar(0, 0, w, 27, a),
                                                bar(0, 30, w, 27, a2), bar(0, 60, w, 27, a)}))
        << "redraw " << k;
    EXPECT_FALSE(view->isBarsComplete());
  }
  EXPECT_EQ(redraw(*view), (std::vector<Fill>{black(0, 0, 120, 90), bar(0, 0, 130, 27, a),
                                              bar(0, 30, 130, 27, a2), bar(0, 60, 130, 27, a)}));
  EXPECT_TRUE(view->isBarsComplete());
  EXPECT_EQ(view->getHueArray(), (HueArray{b, b2})) << "recoloured when the hold begins";

  for (int k = 1; k <= 100; k++) {
    EXPECT_TRUE(redraw(*view).empty()) << "held redraw " << k;
    EXPECT_EQ(view->getBarsCompleteCount(), k);
  }
  EXPECT_EQ(redraw(*view),
            (std::vector<Fill>{black(0, 0, 120, 90), bar(0, 0, 130, 27, b), bar(0, 30, 130, 27, b2),
                               bar(0, 60, 130, 27, b), black(0, 0, 120, 90)}));
  EXPECT_FALSE(view->isBarsComplete());
  EXPECT_EQ(view->getBarsCompleteCount(), 0);
  EXPECT_EQ(view->getBarDirection(), BarDirectionDown);
  EXPECT_TRUE(scriptedDraws.empty()) << "draws: 3 speeds, 3 seeds, 3 speeds";

  const float c2 = std::fmod(c + 0.5f, 1.0f);
  EXPECT_EQ(redraw(*view), (std::vector<Fill>{black(0, 0, 120, 90), bar(0, 80, 37, 10, c),
                                              bar(40, 80, 37, 10, c2), bar(80, 80, 37, 10, c)}));
}

// Every draw is kSpeed10: speeds exactly 10, so rows take 14 redraws to finish (widths to 130
// past 120) and columns 11 (heights to 100 past 90).
TEST_F(QuorvaneViewTest, CyclesGrowRightDownLeftUpThenRightAgain) {
  use(AnimationTypeGrow, 3, ColorSchemeComplementary);
  constantDraw = kSpeed10;
  auto view = placedView(120, 90);
  ASSERT_NE(view, nullptr);

  struct Cycle {
    std::int32_t direction;
    int redrawsToFinish;
    // Bar i before its first step, and its first painted rectangle.
    NSPoint (*anchor)(int i);
    float width, height;
    NSRect (*firstRect)(int i);
  };
  const Cycle cycles[] = {
      {BarDirectionRight, 14, [](int i) { return NSMakePoint(0, 30.0 * i); }, 0, 27,
       [](int i) { return NSMakeRect(0, 30.0 * i, 10, 27); }},
      {BarDirectionDown, 11, [](int i) { return NSMakePoint(40.0 * i, 90); }, 37, 0,
       [](int i) { return NSMakeRect(40.0 * i, 80, 37, 10); }},
      {BarDirectionLeft, 14, [](int i) { return NSMakePoint(120, 30.0 * i); }, 0, 27,
       [](int i) { return NSMakeRect(110, 30.0 * i, 10, 27); }},
      {BarDirectionUp, 11, [](int i) { return NSMakePoint(40.0 * i, 0); }, 37, 0,
       [](int i) { return NSMakeRect(40.0 * i, 0, 37, 10); }},
      {BarDirectionRight, 14, [](int i) { return NSMakePoint(0, 30.0 * i); }, 0, 27,
       [](int i) { return NSMakeRect(0, 30.0 * i, 10, 27); }},
  };
  bool first = true;
  for (const Cycle& cycle : cycles) {
    SCOPED_TRACE(cycle.direction);
    EXPECT_EQ(view->getBarDirection(), cycle.direction);
    if (!first) {  // the restart layout, before the first step
      ASSERT_EQ(view->getBarArray().size(), 3u);
      for (int i = 0; i < 3; i++) {
        const Bar& b = *view->getBarArray()[static_cast<std::size_t>(i)];
        EXPECT_EQ(b.getDirection(), cycle.direction);
        EXPECT_EQ(b.getPoint(), cycle.anchor(i)) << i;
        EXPECT_EQ(b.getRawWidth(), cycle.width) << i;
        EXPECT_EQ(b.getRawHeight(), cycle.height) << i;
      }
    }
    const auto& fills = redraw(*view);
    ASSERT_EQ(fills.size(), first ? 5u : 4u);
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(fills.at(fills.size() - 3 + static_cast<std::size_t>(i)).rect, cycle.firstRect(i))
          << i;
    }
    EXPECT_EQ(redrawUntilHolding(*view) + 1, cycle.redrawsToFinish);
    for (int k = 0; k < 100; k++) redraw(*view);
    EXPECT_TRUE(view->isBarsComplete());
    EXPECT_EQ(redraw(*view).back(), black(0, 0, 120, 90));
    EXPECT_FALSE(view->isBarsComplete());
    first = false;
  }
}

TEST_F(QuorvaneViewTest, RebuildLogsAndCountsTheBars) {
  struct Case {
    std::int64_t type;
    std::int64_t count;
    std::size_t bars;
  };
  const Case cases[] = {
      {AnimationTypeSlideRight, 7, 8}, {AnimationTypeSlideUp, 7, 8}, {AnimationTypeGrow, 7, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    use(c.type, c.count, ColorSchemeComplementary);
    auto view = placedView(140, 70);
    ASSERT_NE(view, nullptr);
    log.clear();
    redraw(*view);
    std::vector<std::string> expected{"drawRect barObjectCount: " + std::to_string(c.bars)};
    for (std::size_t z = 0; z < c.bars; z++) expected.push_back("drawRect z: " + std::to_string(z));
    EXPECT_EQ(log.lines(), expected);
    EXPECT_EQ(view->getBarArray().size(), c.bars);
    EXPECT_EQ(view->getBarObjectCount(), static_cast<std::int64_t>(c.bars));
    EXPECT_EQ(view->getBarsProcessedCount(), static_cast<std::int32_t>(c.bars));
    EXPECT_FALSE(view->isDrawBackground());
    for (const auto& b : view->getBarArray()) EXPECT_EQ(b->getAnimationType(), c.type);
    log.clear();
    redraw(*view);
    EXPECT_TRUE(log.lines().empty()) << "only a rebuild logs";
  }
}

// Columns 20 wide on a view 140 wide; the extra bar starts at x 140, the right edge, so it wraps
// on the second redraw, and bar 6 (x 120) on the twelfth.
TEST_F(QuorvaneViewTest, SlideRightWrapsTakeTheNextPaletteEntries) {
  use(AnimationTypeSlideRight, 7, ColorSchemeGradient);
  constantDraw = kSpeed10;
  auto view = placedView(140, 90);
  ASSERT_NE(view, nullptr);

  const auto& first = redraw(*view);
  const HueArray palette = view->getHueArray();
  ASSERT_EQ(palette.size(), 24u) << "three hues for each of the 8 bars";
  ASSERT_EQ(first.size(), 10u);
  // The gradient from 0.2857143f in steps of 1.0f / 24, in single precision.
  const float hue[] = {0.2857143f,  0.32738096f, 0.36904764f, 0.4107143f,  0.45238096f, 0.49404764f,
                       0.53571427f, 0.577381f,   0.61904764f, 0.66071427f, 0.702381f};
  EXPECT_EQ(HueArray(palette.begin(), palette.begin() + 11),
            HueArray(std::begin(hue), std::end(hue)));
  for (int z = 0; z < 8; z++) {
    EXPECT_EQ(first.at(static_cast<std::size_t>(2 + z)), bar(20.0 * z + 2, 0, 17, 90, hue[z])) << z;
  }
  EXPECT_EQ(view->getBarsProcessedCount(), 8);

  const auto& second = redraw(*view);
  EXPECT_EQ(second.at(8), bar(-17, 0, 17, 90, hue[7])) << "painted with its old hue";
  EXPECT_EQ(view->getBarsProcessedCount(), 9);
  EXPECT_EQ(view->getBarArray()[7]->getHue(), hue[9]);
  EXPECT_EQ(redraw(*view).at(8), bar(-15, 0, 17, 90, hue[9]));

  for (int k = 4; k <= 11; k++) redraw(*view);
  EXPECT_EQ(view->getBarsProcessedCount(), 9);
  const auto& twelfth = redraw(*view);
  EXPECT_EQ(twelfth.at(7), bar(-17, 0, 17, 90, hue[6]));
  EXPECT_EQ(view->getBarsProcessedCount(), 10);
  EXPECT_EQ(view->getBarArray()[6]->getHue(), hue[10]);
  EXPECT_FALSE(view->isBarsComplete()) << "slide types never hold";
}

// Slots are measured from 0 and the clear covers (0, 0) to the far corner, while the rebuild
// fills the bounds themselves.
TEST_F(QuorvaneViewTest, BoundsOriginCountsIntoTheEdgesButNotTheSlots) {
  use(AnimationTypeSlideRight, 4, ColorSchemeComplementary);
  constantDraw = kSpeed10;
  auto view = placedView(100, 80);
  ASSERT_NE(view, nullptr);
  view->setBoundsOrigin(NSMakePoint(10, 20));
  const auto& fills = redraw(*view);
  ASSERT_EQ(fills.size(), 7u);
  EXPECT_EQ(fills.at(0), black(10, 20, 100, 80));
  EXPECT_EQ(fills.at(1), black(0, 0, 110, 100));
  for (int z = 0; z < 5; z++) {  // columns 27.5 wide, 24.5 thick, painted 24 wide
    EXPECT_EQ(fills.at(static_cast<std::size_t>(2 + z)).rect, NSMakeRect(27.5 * z + 2, 0, 24, 100));
  }
}

TEST_F(QuorvaneViewTest, BoundsOriginRestartClearsFromZero) {
  use(AnimationTypeGrow, 2, ColorSchemeComplementary);
  constantDraw = kSpeed10;
  auto view = placedView(100, 80);
  ASSERT_NE(view, nullptr);
  view->setBoundsOrigin(NSMakePoint(10, 20));  // right edge 110, top edge 100
  const auto& fills = redraw(*view);
  EXPECT_EQ(fills.at(2).rect, NSMakeRect(0, 0, 10, 47));
  EXPECT_EQ(fills.at(3).rect, NSMakeRect(0, 50, 10, 47));
  EXPECT_EQ(redrawUntilHolding(*view) + 1, 13);  // widths to 120, past 110
  for (int k = 0; k < 100; k++) redraw(*view);
  EXPECT_EQ(redraw(*view).back(), black(0, 0, 110, 100));
  EXPECT_EQ(view->getBarArray()[1]->getPoint(), NSMakePoint(55, 100));
  EXPECT_EQ(view->getBarArray()[1]->getRawWidth(), 52.0f);
}

// viewDidMoveToWindow during a hold waits for the hold to run out; the 101st redraw then
// rebuilds instead of restarting.
TEST_F(QuorvaneViewTest, RebuildAskedForDuringAHoldComesAfterIt) {
  use(AnimationTypeGrow, 3, ColorSchemeComplementary);
  constantDraw = kSpeed10;
  auto view = placedView(120, 90);
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(redrawUntilHolding(*view), 14);
  view->viewDidMoveToWindow();
  log.clear();
  for (int k = 0; k < 100; k++) EXPECT_TRUE(redraw(*view).empty()) << "held redraw " << k;
  EXPECT_TRUE(log.lines().empty());
  const float a = 0.2857143f, a2 = 0.78571427f;
  EXPECT_EQ(redraw(*view),
            (std::vector<Fill>{black(0, 0, 120, 90), black(0, 0, 120, 90), bar(0, 0, 10, 27, a),
                               bar(0, 30, 10, 27, a2), bar(0, 60, 10, 27, a)}));
  EXPECT_EQ(log.lines().front(), "drawRect barObjectCount: 3");
  EXPECT_FALSE(view->isBarsComplete());
  EXPECT_FALSE(view->isDrawBackground());
  EXPECT_EQ(view->getBarDirection(), BarDirectionRight);
}

// Slots thinner than 3 units: the negative thickness reaches the bar unchanged, and the bar is
// painted on the far side of its anchor with the whole magnitude of that thickness.
TEST_F(QuorvaneViewTest, SlotsThinnerThanTheGapGiveNegativeThickness) {
  constantDraw = kSpeed10;
  {
    use(AnimationTypeGrow, 45, ColorSchemeComplementary);  // rows 2 high: thickness -1
    auto view = placedView(120, 90);
    ASSERT_NE(view, nullptr);
    const auto& fills = redraw(*view);
    ASSERT_EQ(fills.size(), 47u);
    for (int z : {0, 1, 44}) {
      EXPECT_EQ(view->getBarArray().at(static_cast<std::size_t>(z))->getRawHeight(), -1.0f);
      EXPECT_EQ(fills.at(static_cast<std::size_t>(2 + z)).rect, NSMakeRect(0, 2.0 * z - 1, 10, 1));
    }
  }
  {
    use(AnimationTypeSlideRight, 60, ColorSchemeComplementary);  // columns 2 wide: -1
    auto view = placedView(120, 90);
    ASSERT_NE(view, nullptr);
    const auto& fills = redraw(*view);
    ASSERT_EQ(fills.size(), 63u);
    for (int z : {0, 1, 59}) {
      EXPECT_EQ(view->getBarArray().at(static_cast<std::size_t>(z))->getRawWidth(), -1.0f);
      EXPECT_EQ(fills.at(static_cast<std::size_t>(2 + z)).rect, NSMakeRect(2.0 * z + 1, 0, 1, 90));
    }
  }
}

// With no bars the completion step finds "every bar" complete at once: holds and restarts
// follow one another on a black view, and each completion still draws a seed.
TEST_F(QuorvaneViewTest, EmptyListBeforeTheFirstRebuild) {
  use(AnimationTypeGrow, 3, ColorSchemeComplementary);
  auto view = ScreenSaverView::make<QuorvaneView>(NSMakeRect(0, 0, 64, 48), false);
  ASSERT_NE(view, nullptr);
  log.clear();
  for (int cycle = 0; cycle < 2; cycle++) {
    SCOPED_TRACE(cycle);
    script({rawFor(0.25)});
    EXPECT_EQ(redraw(*view), (std::vector<Fill>{black(0, 0, 64, 48)}));
    EXPECT_TRUE(view->isBarsComplete());
    EXPECT_TRUE(scriptedDraws.empty()) << "one seed drawn";
    EXPECT_EQ(view->getHueArray(), (HueArray{0.25f, 0.75f}));
    for (int k = 0; k < 100; k++) EXPECT_TRUE(redraw(*view).empty());
    EXPECT_EQ(redraw(*view), (std::vector<Fill>{black(0, 0, 64, 48), black(0, 0, 64, 48)}));
    EXPECT_FALSE(view->isBarsComplete());
    EXPECT_EQ(view->getBarDirection(), cycle + 1);
  }
  EXPECT_TRUE(view->getBarArray().empty());
  EXPECT_TRUE(log.lines().empty());
}

// Counts that make no bar. barObjectCount is barCount, plus one for the slide types, except
// that a slide type with barCount 0 makes none: it has no slot size to place that bar by.
TEST_F(QuorvaneViewTest, NoBarsForCountsBelowOne) {
  struct Case {
    std::int64_t type;
    std::int64_t count;
    std::int64_t logged;
  };
  const Case cases[] = {
      {AnimationTypeGrow, 0, 0},
      {AnimationTypeGrow, -3, -3},
      {AnimationTypeSlideRight, -1, 0},
      {AnimationTypeSlideUp, -5, -4},
      {AnimationTypeSlideRight, INT64_MIN, INT64_MIN + 1},
      {5, -2, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.type << " " << c.count);
    use(c.type, c.count, ColorSchemeGradient);
    auto view = placedView(64, 48);
    ASSERT_NE(view, nullptr);
    log.clear();
    EXPECT_EQ(redraw(*view), (std::vector<Fill>{black(0, 0, 64, 48), black(0, 0, 64, 48)}));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"drawRect barObjectCount: " + std::to_string(c.logged)}));
    EXPECT_EQ(view->getBarObjectCount(), c.logged);
    EXPECT_TRUE(view->getBarArray().empty());
    EXPECT_TRUE(view->getHueArray().empty()) << "a gradient of no bars";
    EXPECT_TRUE(view->isBarsComplete());
    for (int k = 0; k < 100; k++) EXPECT_TRUE(redraw(*view).empty());
    EXPECT_EQ(redraw(*view), (std::vector<Fill>{black(0, 0, 64, 48), black(0, 0, 64, 48)}));
  }
}

// Mended: with barCount 0 a slide type would divide the view into slots of no usable size and
// place one bar at an undefined position; it makes no bar and stays black instead.
TEST_F(QuorvaneViewTest, SlideTypesWithNoSlotsMakeNoBars) {
  for (const std::int64_t type : {AnimationTypeSlideRight, AnimationTypeSlideUp}) {
    SCOPED_TRACE(type);
    use(type, 0, ColorSchemeComplementary);
    auto view = placedView(64, 48);
    ASSERT_NE(view, nullptr);
    log.clear();
    for (int k = 0; k < 3; k++) {
      for (const Fill& fill : redraw(*view)) EXPECT_EQ(fill.color, black(0, 0, 0, 0).color);
    }
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"drawRect barObjectCount: 0"}));
    EXPECT_TRUE(view->getBarArray().empty());
    EXPECT_EQ(view->getBarsProcessedCount(), 0);
  }
}

// Mended: a count from the store can be anything; the bars made are capped, once logged per
// view. The slots still follow barCount itself.
TEST_F(QuorvaneViewTest, BarCountAboveTheLimitIsCappedAndLoggedOnce) {
  struct Case {
    std::int64_t type;
    std::int64_t count;
    std::size_t bars;
  };
  const Case cases[] = {{AnimationTypeGrow, 100000, 16384},
                        {AnimationTypeSlideUp, 1000000000000, 16385},
                        {AnimationTypeGrow, INT64_MAX, 16384},
                        {AnimationTypeGrow, 16384, 16384}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    use(c.type, c.count, ColorSchemeRainbow);
    auto view = placedView(120, 90);
    ASSERT_NE(view, nullptr);
    const std::string limitLine = "drawRect barCount: " + std::to_string(c.count) +
                                  " is above the limit of 16384; making " + std::to_string(c.bars) +
                                  " bars";
    for (int rebuild = 0; rebuild < 2; rebuild++) {
      log.clear();
      view->viewDidMoveToWindow();
      redraw(*view);
      EXPECT_EQ(view->getBarArray().size(), c.bars);
      EXPECT_EQ(log.count(limitLine), rebuild == 0 && c.count > 16384 ? 1u : 0u);
      ASSERT_GE(log.lines().size(), 2u);
      EXPECT_EQ(log.lines()[log.lines().size() - c.bars - 1],
                "drawRect barObjectCount: " + std::to_string(c.bars));
      EXPECT_EQ(log.lines().back(), "drawRect z: " + std::to_string(c.bars - 1));
    }
    // Row slot 1 begins at 90 / barCount; a sliding row has taken one step of 2 since.
    const double slot = static_cast<double>(90.0f / static_cast<float>(c.count));
    EXPECT_EQ(view->getBarArray()[1]->getPoint().y,
              c.type == AnimationTypeSlideUp ? static_cast<double>(static_cast<float>(slot + 2.0))
                                             : slot);
  }
}

// Mended: the running counter starts again at 0 past the largest 32-bit value instead of
// overflowing, and the wrapping bar takes palette entry 0.
TEST_F(QuorvaneViewTest, RunningCounterWrapsToZero) {
  use(AnimationTypeSlideRight, 3, ColorSchemeGradient);
  constantDraw = kSpeed10;
  auto view = placedView(120, 90);  // bar 3 starts at x 120 and wraps on the second redraw
  ASSERT_NE(view, nullptr);
  redraw(*view);
  const HueArray palette = view->getHueArray();
  ASSERT_EQ(palette.size(), 12u);
  view->setBarsProcessedCountForTesting(INT32_MAX);
  redraw(*view);
  EXPECT_EQ(view->getBarsProcessedCount(), 0);
  // Entry 0 of the gradient from 0.2857143f in twelfths; entry INT32_MAX % 12 (7) is 0.86904764f.
  EXPECT_EQ(palette[0], 0.2857143f);
  EXPECT_EQ(palette[INT32_MAX % 12], 0.86904764f);
  EXPECT_EQ(view->getBarArray()[3]->getHue(), 0.2857143f);
}

// Mended: the whole magnitude of a width no 32-bit integer holds saturates rather than being
// undefined; the bar is painted 2147483648 wide.
TEST_F(QuorvaneViewTest, HugeExtentsSaturateInThePaintedRectangle) {
  use(AnimationTypeSlideUp, 3, ColorSchemeComplementary);
  constantDraw = kSpeed10;
  auto view = placedView(120, 90);
  ASSERT_NE(view, nullptr);
  view->setBoundsOrigin(NSMakePoint(1e20, 0));
  const auto& fills = redraw(*view);
  ASSERT_EQ(fills.size(), 6u);
  EXPECT_EQ(view->getBarArray()[0]->getRawWidth(), static_cast<float>(1e20 + 120));
  for (std::size_t i = 2; i < 6; i++) EXPECT_EQ(fills.at(i).rect.size.width, 2147483648.0);
}

TEST_F(QuorvaneViewTest, AnimationTypeOutOfRangeStandsStill) {
  for (const std::int64_t type : {std::int64_t{3}, std::int64_t{-1}, INT64_MAX}) {
    SCOPED_TRACE(type);
    use(type, 3, ColorSchemeComplementary);
    constantDraw = kSpeed10;
    auto view = placedView(120, 90);
    ASSERT_NE(view, nullptr);
    log.clear();
    const std::vector<Fill> first = redraw(*view);
    EXPECT_EQ(log.lines().front(), "drawRect barObjectCount: 3");
    ASSERT_EQ(first.size(), 5u);
    for (int z = 0; z < 3; z++) {
      EXPECT_EQ(first.at(static_cast<std::size_t>(2 + z)).rect, NSMakeRect(0, 30.0 * z, 0, 27));
    }
    const std::vector<Fill> later(first.begin() + 1, first.end());
    for (int k = 0; k < 150; k++) ASSERT_EQ(redraw(*view), later) << "redraw " << k;
    EXPECT_FALSE(view->isBarsComplete());
  }
}

// The palette cases. Grow bars draw one speed each at the rebuild, then changeBarColors draws
// the seed, then (random scheme only) one hue per bar.
TEST_F(QuorvaneViewTest, AnalogousSeedPointOneWithFourBars) {
  use(AnimationTypeGrow, 4, ColorSchemeAnalogous);
  scriptRepeated(kSpeed10, 4);
  script({rawFor(0.1)});
  auto view = placedView(120, 120);
  ASSERT_NE(view, nullptr);
  const auto& fills = redraw(*view);
  const HueArray palette{0.1f, -0.1f, 0.3f};
  EXPECT_EQ(view->getHueArray(), palette);
  EXPECT_LT(palette[1], 0.0f);
  const float expected[] = {0.1f, palette[1] + 1.0f, palette[2], 0.1f};
  for (std::size_t i = 0; i < 4; i++) EXPECT_EQ(hueOf(fills.at(2 + i)), expected[i]) << i;
  EXPECT_NEAR(hueOf(fills.at(3)), 0.9, 1e-6);
  EXPECT_NEAR(hueOf(fills.at(4)), 0.3, 1e-6);
}

TEST_F(QuorvaneViewTest, TriadicPositionTwoIsWrappedAtAssignmentAndOnAWrap) {
  const float wrapped = 0.79999995f;  // 0.1f - 0.3f is -0.20000002f
  {
    use(AnimationTypeGrow, 3, ColorSchemeTriadic);
    scriptRepeated(kSpeed10, 3);
    script({rawFor(0.1)});
    auto view = placedView(120, 90);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(hueOf(redraw(*view).at(4)), wrapped);
  }
  {
    // Four bars leave the counter at 4; the first wrap (bar 3, at the right edge) is 5: entry 2.
    use(AnimationTypeSlideRight, 3, ColorSchemeTriadic);
    scriptRepeated(kSpeed10, 4);
    script({rawFor(0.1)});
    constantDraw = kSpeed10;
    auto view = placedView(120, 90);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(hueOf(redraw(*view).at(5)), 0.1f);
    redraw(*view);
    EXPECT_EQ(view->getBarsProcessedCount(), 5);
    EXPECT_EQ(hueOf(redraw(*view).at(4)), wrapped);
  }
}

TEST_F(QuorvaneViewTest, GradientWithFiveBarsHoldsFifteenHues) {
  use(AnimationTypeGrow, 5, ColorSchemeGradient);
  scriptRepeated(kSpeed10, 5);
  script({rawFor(0.9)});
  auto view = placedView(150, 150);
  ASSERT_NE(view, nullptr);
  const auto& fills = redraw(*view);
  // From 0.9f in steps of 1.0f / 15, in single precision, reduced by fmodf.
  const HueArray expected{0.9f,        0.96666664f, 0.0333333f,  0.100000024f, 0.16666663f,
                          0.23333335f, 0.29999995f, 0.36666667f, 0.4333334f,   0.5f,
                          0.5666666f,  0.6333333f,  0.70000005f, 0.76666665f,  0.8333334f};
  const HueArray& palette = view->getHueArray();
  EXPECT_EQ(palette, expected);
  ASSERT_EQ(palette.size(), 15u);
  for (std::size_t i = 0; i < 15; i++) {
    EXPECT_NEAR(palette[i], std::fmod(0.9 + static_cast<double>(i) / 15, 1.0), 1e-6) << i;
  }
  for (std::size_t i = 0; i < 5; i++) EXPECT_EQ(hueOf(fills.at(2 + i)), expected[i]) << i;
}

TEST_F(QuorvaneViewTest, RainbowWithEightBars) {
  use(AnimationTypeGrow, 8, ColorSchemeRainbow);
  constantDraw = kSpeed10;
  auto view = placedView(160, 160);
  ASSERT_NE(view, nullptr);
  const auto& fills = redraw(*view);
  const float expected[] = {0.888f, 0.777f, 0.666f, 0.333f, 0.166f, 0.083f, 0.0f, 0.888f};
  ASSERT_EQ(fills.size(), 10u);
  for (std::size_t i = 0; i < 8; i++) EXPECT_EQ(hueOf(fills.at(2 + i)), expected[i]) << i;
}

TEST_F(QuorvaneViewTest, RandomGivesEachBarItsOwnDrawAndOneBecomesZero) {
  use(AnimationTypeGrow, 3, ColorSchemeRandom);
  scriptRepeated(kSpeed10, 3);
  script({rawFor(0.5), kMaxRaw, rawFor(0.25), rawFor(0.625)});
  auto view = placedView(120, 90);
  ASSERT_NE(view, nullptr);
  const auto& fills = redraw(*view);
  EXPECT_TRUE(scriptedDraws.empty());
  EXPECT_EQ(view->getHueArray(), (HueArray{1.0f, 0.25f, 0.625f}));
  EXPECT_EQ(hueOf(fills.at(2)), 0.0f);
  EXPECT_EQ(hueOf(fills.at(3)), 0.25f);
  EXPECT_EQ(hueOf(fills.at(4)), 0.625f);
}

// Scheme values outside 0 to 7: bars take getSwatchOne by index, wrapped; wrapping bars take
// rainbow entries. Ten bars: barCount 9 sliding right, bar 9 at the right edge.
TEST_F(QuorvaneViewTest, FallbackSchemeUsesTheSingleHueRule) {
  struct Case {
    std::int64_t scheme;
    double seed;
    std::array<float, 7> hues;  // seed + 0.3 ... seed - 0.3 in double, narrowed and wrapped
  };
  const std::array<float, 7> fromHalf{0.8f, 0.7f, 0.6f, 0.5f, 0.4f, 0.3f, 0.2f};
  const std::array<float, 7> fromTenth{0.4f, 0.3f, 0.2f, 0.1f, 1.4901161e-09f, 0.9f, 0.8f};
  for (const Case& c : {Case{8, 0.5, fromHalf}, Case{-1, 0.5, fromHalf}, Case{8, 0.1, fromTenth},
                        Case{INT64_MIN, 0.1, fromTenth}}) {
    SCOPED_TRACE(::testing::Message() << c.scheme << " " << c.seed);
    use(AnimationTypeSlideRight, 9, c.scheme);
    scriptRepeated(kSpeed10, 10);
    script({rawFor(c.seed)});
    constantDraw = kSpeed10;
    auto view = placedView(180, 90);
    ASSERT_NE(view, nullptr);
    const auto& fills = redraw(*view);
    const double offsets[] = {0.3, 0.2, 0.1, 0, -0.1, -0.2, -0.3};
    ASSERT_EQ(fills.size(), 12u);
    for (std::size_t i = 0; i < 10; i++) {
      const float want = i < 7 ? c.hues[i] : 0.0f;
      EXPECT_EQ(hueOf(fills.at(2 + i)), want) << i;
      if (i < 7) {
        EXPECT_NEAR(hueOf(fills.at(2 + i)), std::fmod(c.seed + offsets[i] + 1, 1.0), 1e-6) << i;
      }
    }
    EXPECT_EQ(view->getHueArray().size(), 7u);
    redraw(*view);
    EXPECT_EQ(view->getBarsProcessedCount(), 11);
    EXPECT_EQ(view->getBarArray()[9]->getHue(), 0.166f) << "rainbow entry 11 mod 7";
  }
}

TEST_F(QuorvaneViewTest, SecondChangeBarColorsReplacesThePalette) {
  use(AnimationTypeGrow, 4, ColorSchemeAnalogous);
  scriptRepeated(kSpeed10, 4);
  script({rawFor(0.1)});
  auto view = placedView(120, 120);
  ASSERT_NE(view, nullptr);
  redraw(*view);
  script({rawFor(0.5)});
  view->changeBarColors();
  EXPECT_TRUE(scriptedDraws.empty());
  const HueArray palette{0.5f, 0.3f, 0.7f};
  EXPECT_EQ(view->getHueArray(), palette);
  for (std::size_t i = 0; i < 4; i++) EXPECT_EQ(view->getBarArray()[i]->getHue(), palette[i % 3]);
  EXPECT_EQ(view->getBarsProcessedCount(), 4) << "the counter is not reset";
}

// A raw hue a hair below 0 comes out of the wrap as exactly 1, and is handed on as 1.
TEST_F(QuorvaneViewTest, TinyNegativeHueWrapsToExactlyOne) {
  const float seed = std::nextafter(0.1f, 0.0f);  // 0.099999994f
  const long raw = 214748352;                     // the draw that gives that seed
  use(AnimationTypeGrow, 5, 8);                   // the fallback: bar 4 takes seed - 0.1
  scriptRepeated(kSpeed10, 5);
  script({raw});
  auto view = placedView(120, 100);
  ASSERT_NE(view, nullptr);
  const auto& fills = redraw(*view);
  const float rawHue = ColorSwatch::getSwatchOne(4, seed);
  EXPECT_LT(rawHue, 0.0f);
  EXPECT_GT(rawHue, -3e-8f);
  EXPECT_EQ(hueOf(fills.at(6)), 1.0f);
  EXPECT_EQ(view->getBarArray().at(4)->getHue(), 1.0f);
}

// Pixels of the in-memory surface (RGB24, top row first).
class QuorvaneViewPixels : public QuorvaneViewTest {
 protected:
  static std::uint32_t pixel(const QuorvaneView& view, int x, int y) {
    cairo_surface_t* surface = view.graphicsContext().surface();
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    return row[x] & 0xFFFFFFu;
  }
  static std::uint32_t rgbOf(float hue) {
    const auto rgba =
        DeviceColor{DeviceColor::Model::HSB, {static_cast<double>(hue), 0.85, 1.0, 1.0}}.rgba();
    std::uint32_t value = 0;
    for (int i = 0; i < 3; i++) {
      value = value << 8 |
              static_cast<std::uint32_t>(std::lround(rgba[static_cast<std::size_t>(i)] * 255));
    }
    return value;
  }
  static bool near(std::uint32_t a, std::uint32_t b) {
    for (int shift = 0; shift < 24; shift += 8) {
      const int ca = static_cast<int>((a >> shift) & 0xFF),
                cb = static_cast<int>((b >> shift) & 0xFF);
      if (std::abs(ca - cb) > 1) return false;
    }
    return true;
  }

  // Four bars sliding as `type`, complementary from seed 0.1 (bar 0 hue 0.1, bar 1 opposite),
  // every speed exactly 10, on a view 100 x 80 points placed in a window.
  std::unique_ptr<QuorvaneView> fourBarSlide(std::int64_t type, double scale = 1) {
    use(type, 4, ColorSchemeComplementary);
    scriptRepeated(kSpeed10, 5);
    script({rawFor(0.1)});
    return placedView(100, 80, scale);
  }

  // Pixels from..to (inclusive) along one image axis: black ones exactly, bar colours to within
  // one per channel.
  struct Band {
    int from;
    int to;
    std::uint32_t rgb;  // 0: black
  };
  enum class Along { X, Y };
  // Checks the bands at each position across them: rows of pixels for Along::X, columns for Y.
  static void expectBands(const QuorvaneView& view, Along along, std::initializer_list<int> across,
                          std::initializer_list<Band> bands) {
    for (int at : across) {
      SCOPED_TRACE(at);
      for (const Band& band : bands) {
        for (int i = band.from; i <= band.to; i++) {
          const std::uint32_t shown = along == Along::X ? pixel(view, i, at) : pixel(view, at, i);
          if (band.rgb == 0) {
            EXPECT_EQ(shown, 0u) << i;
          } else {
            EXPECT_TRUE(near(shown, band.rgb)) << i;
          }
        }
      }
    }
  }
};

// Rows 20 high, 17 thick, on a view 100 x 80 points. After one step bar 0 covers view y 2 to 19,
// which are image rows 61 to 77; its gap, view y 19 to 22, is image rows 58 to 60, above it. At
// scale 2 the picture is that one doubled, the right way up, and drifts 4 pixels a redraw.
TEST_F(QuorvaneViewPixels, SlideUpStartsAtTheBottomWithTheGapAbove) {
  struct Case {
    double scale;
    std::initializer_list<int> across;
    Band lead, bar0, gap, bar1;
    Band drifted[3];  // after the second redraw
  };
  const std::uint32_t bar0 = rgbOf(0.1f);
  const std::uint32_t bar1 = rgbOf(std::fmod(0.1f + 0.5f, 1.0f));
  const Case cases[] = {
      {1,
       {0, 50, 99},
       {78, 79, 0},
       {61, 77, bar0},
       {58, 60, 0},
       {41, 57, bar1},
       {{76, 79, 0}, {59, 75, bar0}, {58, 58, 0}}},
      {2,
       {0, 100, 199},
       {156, 159, 0},
       {122, 155, bar0},
       {116, 121, 0},
       {82, 115, bar1},
       {{152, 159, 0}, {118, 151, bar0}, {112, 117, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("scale " + std::to_string(c.scale));
    auto view = fourBarSlide(AnimationTypeSlideUp, c.scale);
    ASSERT_NE(view, nullptr);
    redraw(*view);
    expectBands(*view, Along::Y, c.across, {c.lead, c.bar0, c.gap, c.bar1});
    redraw(*view);
    expectBands(*view, Along::Y, c.across, {c.drifted[0], c.drifted[1], c.drifted[2]});
  }
}

// Columns 25 wide, 22 thick: after one step bar 0 covers x 2 to 24, its gap x 24 to 27. The
// layout is in points: the same fills at every scale, and every band, the 3-point gap among
// them, is its points times the scale in pixels. At 1.5 bar 1 starts at 40.5 pixels: the gap is
// four black columns and one that bar 1 half covers.
TEST_F(QuorvaneViewPixels, SlideRightColumnsHaveTheirGapToTheRight) {
  struct Case {
    double scale;
    Band lead, bar0, gap, bar1;
    int shared;  // the column bar 1 shares with the gap, or -1
  };
  const std::uint32_t bar0 = rgbOf(0.1f);
  const std::uint32_t bar1 = rgbOf(std::fmod(0.1f + 0.5f, 1.0f));
  const Case cases[] = {
      {1, {0, 1, 0}, {2, 23, bar0}, {24, 26, 0}, {27, 48, bar1}, -1},
      {1.5, {0, 2, 0}, {3, 35, bar0}, {36, 39, 0}, {41, 72, bar1}, 40},
      {2, {0, 3, 0}, {4, 47, bar0}, {48, 53, 0}, {54, 97, bar1}, -1},
  };
  std::vector<Fill> atScaleOne;
  for (const Case& c : cases) {
    SCOPED_TRACE("scale " + std::to_string(c.scale));
    auto view = fourBarSlide(AnimationTypeSlideRight, c.scale);
    ASSERT_NE(view, nullptr);
    const std::vector<Fill>& fills = redraw(*view);
    if (c.scale == 1) atScaleOne = fills;
    EXPECT_EQ(fills, atScaleOne);
    const int rows = static_cast<int>(80 * c.scale);
    ASSERT_EQ(view->graphicsContext().pixelHeight(), rows);
    ASSERT_EQ(view->graphicsContext().pixelWidth(), static_cast<int>(100 * c.scale));
    expectBands(*view, Along::X, {0, rows / 2, rows - 1}, {c.lead, c.bar0, c.gap, c.bar1});
    if (c.shared >= 0) {
      const std::uint32_t half = pixel(*view, c.shared, rows / 2);
      EXPECT_NE(half, 0u);
      EXPECT_FALSE(near(half, bar1));
    }
  }
}

}  // namespace
}  // namespace quorvane
