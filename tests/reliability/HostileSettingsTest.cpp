// Hostile settings through the whole frame cycle: every combination of out-of-range and extreme
// animation types, bar counts and colour schemes, on tiny, ordinary, 4K and shifted views, runs
// through rebuild, stepping, holds and restarts. The sanitizer build runs the same cases under
// AddressSanitizer and UndefinedBehaviorSanitizer, so any overflow, bad cast or stray access in
// the cycle aborts the case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/Drawing.h"
#include "platform/Log.h"
#include "platform/ScreenSaverDefaults.h"
#include "saver/Constants.h"
#include "saver/QuorvaneView.h"
#include "saver/Settings.h"
#include "support/TestSupport.h"

// Allocation stacks of 4 frames are enough to place a report in this test, and collecting the
// default 30 on each of the hundreds of thousands of allocations of a 16384-bar rebuild costs
// a sixth of the test's time under AddressSanitizer. Detection is unchanged.
extern "C" const char* __asan_default_options() {
  return "malloc_context_size=4";
}

namespace quorvane {
namespace {

constexpr std::int64_t kBarLimit = 16384;
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

struct ViewShape {
  const char* name;
  NSSize size;
  NSPoint origin;
};

const ViewShape kViews[] = {
    {"1x1", {1, 1}, {0, 0}},
    {"2x3", {2, 3}, {0, 0}},
    {"640x480", {640, 480}, {0, 0}},
    {"3840x2160", {3840, 2160}, {0, 0}},
    {"320x240_at_100_60", {320, 240}, {100, 60}},
};
const std::int64_t kAnimationTypes[] = {-1, 0, 1, 2, 3, kMin, kMax};
const std::int64_t kBarCounts[] = {-1, 0, 1, 2, 7, 1000, 1000000000000, kMin, kMax};
const std::int64_t kColorSchemes[] = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, kMax};

bool isSlide(std::int64_t type) {
  return type == AnimationTypeSlideRight || type == AnimationTypeSlideUp;
}
bool isKnownType(std::int64_t type) {
  return type >= 0 && type <= 2;
}

// barObjectCount: the count as given up to the limit, one more for the slide types except at 0;
// negative counts make no bars but are reported as they come.
std::int64_t expectedObjectCount(std::int64_t barCount, std::int64_t type) {
  const std::int64_t slots = std::min(barCount, kBarLimit);
  return isSlide(type) && slots != 0 ? slots + 1 : slots;
}

bool finite(const NSRect& r) {
  return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
         std::isfinite(r.size.height);
}

bool surfaceAllBlack(const GraphicsContext& context) {
  cairo_surface_t* surface = context.surface();
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < context.pixelHeight(); y++) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    for (int x = 0; x < context.pixelWidth(); x++) {
      if ((row[x] & 0x00FFFFFFu) != 0) return false;
    }
  }
  return true;
}

std::string label(std::int64_t v) {
  if (v == kMin) return "Min";
  if (v == kMax) return "Max";
  if (v < 0) return "Minus" + std::to_string(-v);
  return std::to_string(v);
}

// The log of a case, silenced like testing::LogCapture, with the per-bar "drawRect z: %d" lines
// checked in order as they come rather than stored: storing the 16384 of a rebuild at the limit
// is a sixth of a case's time under AddressSanitizer.
class LogTally {
 public:
  LogTally() {
    log::setStderrEnabled(false);
    log::setSyslogEnabled(false);
    token_ = log::addSink([this](std::string_view line) { take(line); });
  }
  ~LogTally() { log::setStderrEnabled(true); }
  std::int64_t barLines() const { return barLines_; }
  bool barLinesInOrder() const { return inOrder_; }
  std::size_t count(const std::string& line) const {
    return static_cast<std::size_t>(std::count(others_.begin(), others_.end(), line));
  }

 private:
  void take(std::string_view line) {
    constexpr std::string_view kBarLine = "drawRect z: ";
    if (line.substr(0, kBarLine.size()) == kBarLine) {
      inOrder_ = inOrder_ && line.substr(kBarLine.size()) == std::to_string(barLines_);
      barLines_++;
    } else {
      others_.emplace_back(line);
    }
  }
  std::int64_t barLines_ = 0;
  bool inOrder_ = true;
  std::vector<std::string> others_;
  log::SinkToken token_;
};

// How one case is driven. Every case runs the rebuild and the first steps. The grow cycle (and
// the cycle of a view without bars) also crosses holds and restarts: twice wherever that costs
// less than kBarSteps bars stepped, else once on views up to 640x480 with up to 1000 bars. That
// leaves out 4K and the counts at the bar limit on the larger views, which would take minutes
// under the sanitizers and repeat what the small views show (a rebuild of 16384 bars alone is
// a sizeable share of a second there). Rasterising thousands of bars or a 4K surface on every
// redraw would only measure cairo: most redraws there record their fills in a context without
// pixels instead.
constexpr double kBarSteps = 100000;

struct Plan {
  int maxRedraws = 0;
  int wantedRestarts = 0;  // the case fails if fewer happen within maxRedraws
  bool tiny = false;
  bool big = false;
  bool manyBars = false;
  bool firstScheme = false;  // costly rasterisations are shown once per shard
  std::int64_t bars = 0;
  bool rasterise(int redraw) const {
    if (manyBars || big) return redraw == 0 && firstScheme && !(big && manyBars);
    return tiny || redraw % (bars <= 8 ? 8 : 32) == 0;
  }
};

Plan planFor(const ViewShape& shape, std::int64_t type, std::int64_t bars, bool firstScheme) {
  const double maxX = shape.origin.x + shape.size.width;
  const double maxY = shape.origin.y + shape.size.height;
  const double stepped = static_cast<double>(std::max<std::int64_t>(bars, 1));
  Plan plan;
  plan.tiny = shape.size.width * shape.size.height <= 64;
  plan.big = shape.size.width * shape.size.height > 640.0 * 480.0;
  plan.manyBars = bars > 1001;
  plan.bars = bars;
  plan.firstScheme = firstScheme;
  if (bars == 0 || type == AnimationTypeGrow) {
    // A cycle: growing across the view at 8 or more units a redraw, one redraw that finds all
    // complete, 100 held (free), one that restarts. Right first, then down.
    const int right = static_cast<int>(std::ceil(maxX / 8)) + 2;
    const int down = static_cast<int>(std::ceil(maxY / 8)) + 2;
    if ((right + down) * stepped <= kBarSteps) {
      plan.maxRedraws = right + down + 2 * 101 + 8;
      plan.wantedRestarts = 2;
    } else if (!plan.big && !plan.manyBars) {
      plan.maxRedraws = right + 101 + 4;
      plan.wantedRestarts = 1;
    } else {
      plan.maxRedraws = 2;
    }
  } else if (isSlide(type)) {
    // Up to a crossing of the view; the extra bar starts at the far edge, so wraps begin at once.
    const double span = type == AnimationTypeSlideRight ? maxX : maxY;
    plan.maxRedraws = static_cast<int>(std::clamp(kBarSteps / stepped, 2.0, span / 2 + 4));
  } else {
    // Bars that stand still: past 100 redraws a hold would have shown; from the first redraw
    // on, every redraw repeats the same state.
    plan.maxRedraws = plan.manyBars ? 1 : 110;
  }
  return plan;
}

// The checks on every fill of a redraw; an empty answer when all hold.
std::string checkFills(const std::vector<Fill>& fills) {
  for (const Fill& fill : fills) {
    const NSRect& r = fill.rect;
    if (!finite(r) || r.size.width < 0 || r.size.height < 0) return "a fill of no usable size";
    if (fill.color.model != DeviceColor::Model::HSB) continue;
    const auto& c = fill.color.components;
    if (!(c[0] >= 0 && c[0] <= 1)) return "hue " + std::to_string(c[0]);
    if (c[1] != 0.85 || c[2] != 1.0 || c[3] != 1.0) return "not saturation 0.85, brightness 1";
  }
  return {};
}

// Rows of width 0 at the left edge: what bars of an unknown animation type stay.
bool allRowsOfWidthZero(const std::vector<std::unique_ptr<Bar>>& bars) {
  return std::all_of(bars.begin(), bars.end(), [](const auto& bar) {
    return bar->getWidth() == 0.0f && bar->getX() == 0.0f;
  });
}

class HostileSettings
    : public ::testing::TestWithParam<std::tuple<int, std::int64_t, std::int64_t>> {
 protected:
  void TearDown() override { ScreenSaverDefaults::clearOverrides(); }
  void runCase(const ViewShape& shape, std::int64_t type, std::int64_t barCount,
               std::int64_t scheme);
};

void HostileSettings::runCase(const ViewShape& shape, std::int64_t type, std::int64_t barCount,
                              std::int64_t scheme) {
  std::ostringstream trace;
  trace << "view " << shape.name << ", animationType " << type << ", barCount " << barCount
        << ", colorSchemeType " << scheme;
  SCOPED_TRACE(trace.str());
  srandom(7);
  LogTally logs;
  ScreenSaverDefaults::setOverride(MyModuleName, kAnimationTypeKey, NSNumber::numberWithLong(type));
  ScreenSaverDefaults::setOverride(MyModuleName, kBarCountKey, NSNumber::numberWithLong(barCount));
  ScreenSaverDefaults::setOverride(MyModuleName, kColorSchemeTypeKey,
                                   NSNumber::numberWithLong(scheme));

  auto view = ScreenSaverView::make<QuorvaneView>(
      NSMakeRect(0, 0, shape.size.width, shape.size.height), false);
  ASSERT_NE(view, nullptr);
  // Settings out of range are loaded unchanged.
  ASSERT_EQ(view->getAnimationType(), type);
  ASSERT_EQ(view->getBarCount(), barCount);
  ASSERT_EQ(view->getColorSchemeType(), scheme);
  if (shape.origin.x != 0 || shape.origin.y != 0) view->setBoundsOrigin(shape.origin);
  view->viewDidMoveToWindow();
  view->startAnimation();

  const std::int64_t objectCount = expectedObjectCount(barCount, type);
  const std::int64_t bars = std::max<std::int64_t>(objectCount, 0);
  const Plan plan = planFor(shape, type, bars, scheme == kColorSchemes[0]);
  const NSRect bounds = view->bounds();
  const auto maxX = static_cast<float>(bounds.origin.x + bounds.size.width);
  const auto maxY = static_cast<float>(bounds.origin.y + bounds.size.height);
  const std::size_t hueLimit = std::max<std::size_t>(7, 3 * static_cast<std::size_t>(bars));
  // Slide bars are spread over the view, and so never all wrap in one redraw, only when their
  // slots are wider than a step; thinner slots (a tiny view, or a count far beyond the bars
  // made) may all wrap together, hold and restart like grow.
  const float slot = (type == AnimationTypeSlideRight ? maxX : maxY) / static_cast<float>(barCount);
  const bool spread = slot >= 3;
  GraphicsContext recorder(0, 0);

  int restarts = 0;
  int holdsBegun = 0;
  int heldRedraws = 0;
  bool wasHolding = false;
  std::int32_t direction = view->getBarDirection();
  for (int redraw = 0; redraw < plan.maxRedraws; redraw++) {
    const bool rasterise = plan.rasterise(redraw);
    const bool holding = view->isBarsComplete() && view->getBarsCompleteCount() < 100;
    view->animateOneFrame();
    const GraphicsContext* context = &view->graphicsContext();
    if (rasterise) {
      ASSERT_TRUE(view->displayIfNeeded());
    } else {
      recorder.beginRedraw();
      GraphicsContext::MakeCurrent current(recorder);
      view->drawRect(bounds);
      view->setNeedsDisplay(false);
      context = &recorder;
    }
    const auto& fills = context->fills();

    // Bounded memory and work.
    const auto& barArray = view->getBarArray();
    ASSERT_EQ(static_cast<std::int64_t>(barArray.size()), bars);
    ASSERT_EQ(view->getBarObjectCount(), objectCount);
    ASSERT_LE(view->getHueArray().size(), hueLimit);
    ASSERT_LE(fills.size(), barArray.size() + 3);
    ASSERT_GE(view->getBarsProcessedCount(), 0);

    if (redraw == 0) {
      // The rebuild paints exactly the bounds, then the clear from (0, 0).
      ASSERT_GE(fills.size(), 2u);
      EXPECT_EQ(fills[0].rect, bounds);
      EXPECT_EQ(fills[1].rect,
                NSMakeRect(0, 0, static_cast<double>(maxX), static_cast<double>(maxY)));
    }
    if (holding) {
      ASSERT_TRUE(fills.empty()) << "a held redraw painted, redraw " << redraw;
      heldRedraws++;
    }
    const std::string fault = checkFills(fills);
    ASSERT_EQ(fault, "") << "redraw " << redraw;
    if (!isKnownType(type) && bars > 0) {
      // Rows of width 0 at the left edge that never move, never complete, never hold.
      ASSERT_FALSE(view->isBarsComplete()) << "redraw " << redraw;
      ASSERT_TRUE(allRowsOfWidthZero(barArray)) << "redraw " << redraw;
    }
    if (isSlide(type) && bars > 0 && spread) {
      ASSERT_FALSE(view->isBarsComplete()) << "redraw " << redraw;
    }

    if (view->isBarsComplete() && !wasHolding) holdsBegun++;
    wasHolding = view->isBarsComplete();
    if (view->getBarDirection() != direction) {
      ASSERT_EQ(view->getBarDirection(), (direction + 1) % 4);
      direction = view->getBarDirection();
      restarts++;
    }
    if (plan.wantedRestarts > 0 && restarts >= plan.wantedRestarts) break;
  }

  EXPECT_GE(restarts, plan.wantedRestarts);
  if (plan.wantedRestarts > 0) {
    EXPECT_GE(holdsBegun, plan.wantedRestarts);
    EXPECT_GE(heldRedraws, 100 * plan.wantedRestarts);
  }
  if (isSlide(type) && bars > 0 && spread) {
    // The extra bar starts at the far edge: wraps take palette hues from the first redraws on.
    EXPECT_GT(view->getBarsProcessedCount(), bars);
  }
  if ((!isKnownType(type) || bars == 0) && !plan.big) {
    EXPECT_TRUE(surfaceAllBlack(view->graphicsContext()));
  }

  EXPECT_EQ(logs.count("drawRect barObjectCount: " + std::to_string(objectCount)), 1u);
  EXPECT_EQ(logs.barLines(), bars);
  EXPECT_TRUE(logs.barLinesInOrder());
  const std::string limitLine = "drawRect barCount: " + std::to_string(barCount) +
                                " is above the limit of " + std::to_string(kBarLimit) +
                                "; making " + std::to_string(bars) + " bars";
  EXPECT_EQ(logs.count(limitLine), barCount > kBarLimit ? 1u : 0u);
  view->stopAnimation();
}

TEST_P(HostileSettings, FrameCycleSurvives) {
  const auto [viewIndex, type, barCount] = GetParam();
  for (const std::int64_t scheme : kColorSchemes) {
    runCase(kViews[viewIndex], type, barCount, scheme);
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Matrix, HostileSettings,
    ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kViews))),
                       ::testing::ValuesIn(kAnimationTypes), ::testing::ValuesIn(kBarCounts)),
    [](const ::testing::TestParamInfo<HostileSettings::ParamType>& info) {
      return std::string("view") + kViews[std::get<0>(info.param)].name + "_type" +
             label(std::get<1>(info.param)) + "_bars" + label(std::get<2>(info.param));
    });

// Rebuilds of a view at the limit replace the bars and the palette whole instead of piling up,
// and the limit is reported once per view, not once per rebuild.
TEST(HostileSettingsRebuild, RepeatedRebuildsAtTheLimitStayBounded) {
  testing::LogCapture logs;
  ScreenSaverDefaults::setOverride(MyModuleName, kAnimationTypeKey, NSNumber::numberWithLong(1));
  ScreenSaverDefaults::setOverride(MyModuleName, kBarCountKey, NSNumber::numberWithLong(kMax));
  ScreenSaverDefaults::setOverride(MyModuleName, kColorSchemeTypeKey, NSNumber::numberWithLong(2));
  auto view = ScreenSaverView::make<QuorvaneView>(NSMakeRect(0, 0, 64, 48), false);
  ScreenSaverDefaults::clearOverrides();
  ASSERT_NE(view, nullptr);
  GraphicsContext recorder(0, 0);
  GraphicsContext::MakeCurrent current(recorder);
  for (int rebuild = 0; rebuild < 3; rebuild++) {
    view->viewDidMoveToWindow();
    recorder.beginRedraw();
    view->drawRect(view->bounds());
    ASSERT_EQ(view->getBarArray().size(), static_cast<std::size_t>(kBarLimit + 1));
    ASSERT_EQ(view->getHueArray().size(), static_cast<std::size_t>(3 * (kBarLimit + 1)));
  }
  EXPECT_EQ(logs.count("drawRect barCount: 9223372036854775807 is above the limit of 16384; "
                       "making 16385 bars"),
            1u);
  EXPECT_EQ(logs.count("drawRect barObjectCount: 16385"), 3u);
}

}  // namespace
}  // namespace quorvane
