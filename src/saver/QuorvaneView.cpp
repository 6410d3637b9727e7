/*
 * Animates coloured bars that either grow across the view or slide and wrap around. Each tick only
 * asks for a redraw; drawRect does the work, building the bars when mDrawBackground is set, then
 * stepping and painting them. Once every bar reports completion in the same step, it recolours
 * them, holds the picture for 100 calls and then turns them to the next direction. hueArray and
 * barsProcessedCount carry the colour sequence from one wrapping bar to the next.
 */
#include "saver/QuorvaneView.h"

#include <algorithm>
#include <cmath>

#include "platform/Drawing.h"
#include "platform/Log.h"
#include "platform/Random.h"
#include "saver/ColorSwatch.h"
#include "saver/Constants.h"
#include "saver/Settings.h"

namespace quorvane {
namespace {

// A store or an option can ask for any number of bars; beyond this many the slots are under two
// pixels even on the largest surface (32767 a side), and more would only cost memory and time.
constexpr std::int64_t kMaxBars = 16384;

bool isSlide(std::int64_t animationType) {
  return animationType == AnimationTypeSlideRight || animationType == AnimationTypeSlideUp;
}

// Brings a raw palette value into [0, 1); a tiny negative value may round up to exactly 1.
float wrapHue(float h) {
  // fmod keeps the sign, so -0.25 needs the added turn to become 0.75, while 1.0 becomes 0.
  h = std::fmod(h, 1.0f);
  if (h < 0) h = h + 1.0f;
  return h;
}

// The running bar counter never goes negative: past the largest 32-bit value it starts again
// at 0 rather than overflowing.
std::int32_t nextCount(std::int32_t count) {
  return count == INT32_MAX ? 0 : count + 1;
}

void fillBlack(NSRect rect) {
  NSColor::colorWithDeviceRed(0, 0, 0, 1).set();
  NSBezierPath::fillRect(rect);
}

}  // namespace

bool QuorvaneView::initWithFrame(NSRect frame, bool isPreview) {
  if (!ScreenSaverView::initWithFrame(frame, isPreview)) return false;
  loadSettings({animationType, barCount, colorSchemeType});
  setAnimationTimeInterval(1.0 / 30.0);
  return true;
}

void QuorvaneView::animateOneFrame() {
  setNeedsDisplay(true);
}

void QuorvaneView::viewDidMoveToWindow() {
  mDrawBackground = true;
}

bool QuorvaneView::isOpaque() const {
  return true;
}

void QuorvaneView::drawRect(NSRect) {
  const NSRect viewBounds = bounds();
  const float maxX = static_cast<float>(viewBounds.origin.x + viewBounds.size.width);
  const float maxY = static_cast<float>(viewBounds.origin.y + viewBounds.size.height);
  // With its origin at 0, an 800 x 600 view and barCount 4 give rows 150 high and columns 200
  // wide. A barCount of 0 gives no usable size, but then makeBars creates no bar to need one.
  const BarGrid grid{maxX, maxY, maxY / static_cast<float>(barCount),
                     maxX / static_cast<float>(barCount)};

  // Nothing is painted during the hold, so it relies on the last picture staying on the surface.
  // At the requested 30 frames a second it lasts about 3.3 seconds.
  if (barsComplete && barsCompleteCount < 100) {
    barsCompleteCount += 1;
    return;
  }

  if (mDrawBackground) makeBars(viewBounds, grid);

  fillBlack(NSMakeRect(0, 0, static_cast<double>(maxX), static_cast<double>(maxY)));

  if (!drawBars()) return;
  // Recolouring follows painting, so finished bars keep their old hues on screen through the hold.
  changeBarColors();
  // The first completion only starts the hold. The first call after it steps the grown bars
  // without changing them, so drawBars is true again and control reaches turnBars.
  if (!barsComplete) {
    barsComplete = true;
    barsCompleteCount = 0;
    return;
  }

  turnBars(grid);
}

void QuorvaneView::makeBars(NSRect viewBounds, const BarGrid& grid) {
  const float maxX = grid.maxX, maxY = grid.maxY;
  const float rowHeight = grid.rowHeight, columnWidth = grid.columnWidth;
  fillBlack(viewBounds);
  barArray = std::vector<std::unique_ptr<Bar>>();
  barDirection = BarDirectionRight;
  barsComplete = false;
  barsCompleteCount = 0;
  barsProcessedCount = 0;
  // A slide type adds one bar beyond the last slot; with no slots at all (barCount 0) there
  // is no slot size to place it by, so none is made. Negative counts make none either way.
  const std::int64_t slots = std::min(barCount, kMaxBars);
  // With barCount 4 a slide makes 5 bars, the last starting just past the far edge.
  barObjectCount = isSlide(animationType) && slots != 0 ? slots + 1 : slots;
  if (barCount > kMaxBars && !barLimitLogged) {
    log::warning("drawRect barCount: %ld is above the limit of %ld; making %ld bars",
                 static_cast<long>(barCount), static_cast<long>(kMaxBars),
                 static_cast<long>(barObjectCount));
    barLimitLogged = true;
  }
  NSLog("drawRect barObjectCount: %ld", static_cast<long>(barObjectCount));
  // A negative count cast to size_t would ask for an enormous reservation, hence the floor of 0.
  barArray.reserve(static_cast<std::size_t>(std::max<std::int64_t>(barObjectCount, 0)));
  for (std::int32_t z = 0; z < barObjectCount; z++) {
    NSLog("drawRect z: %d", z);
    const float slot = static_cast<float>(z);
    std::unique_ptr<Bar> bar;
    if (animationType == AnimationTypeSlideRight) {
      // Columns 200 wide put bars at x 0, 200, 400 and so on, each 197 wide, leaving a gap of 3.
      bar = std::make_unique<Bar>(NSMakePoint(static_cast<double>(columnWidth * slot), 0), maxY,
                                  columnWidth - 3.0f, maxY, maxX);
    } else {
      bar = std::make_unique<Bar>(NSMakePoint(0, static_cast<double>(rowHeight * slot)),
                                  rowHeight - 3.0f, 0.0f, maxY, maxX);
    }
    bar->setAnimationType(animationType);
    barArray.push_back(std::move(bar));
    barsProcessedCount = nextCount(barsProcessedCount);
  }
  // Must follow the loop: the palette can depend on the number of bars, and each bar gets its hue
  // here.
  changeBarColors();
  mDrawBackground = false;
}

bool QuorvaneView::drawBars() {
  // Stays true for an empty array; sliding bars leave it true only when all wrap on the same step.
  bool allComplete = true;
  for (const auto& bar : barArray) {
    const bool answer = bar->update();
    NSColor::colorWithDeviceHue(static_cast<double>(bar->getHue()), 0.85, 1.0, 1.0).set();
    NSBezierPath::fillRect(
        NSMakeRect(static_cast<double>(bar->getX()), static_cast<double>(bar->getY()),
                   static_cast<double>(bar->getWidth()), static_cast<double>(bar->getHeight())));
    // A bar that has just wrapped was painted above in its old hue and shows the new one from the
    // next frame. After makeBars has counted 5 bars, the first wrap raises the counter to 6 and
    // takes palette entry 6, modulo the palette size.
    if (answer && isSlide(animationType)) {
      barsProcessedCount = nextCount(barsProcessedCount);
      bar->setHue(getBarColor());
    }
    if (!answer) allComplete = false;
  }

  return allComplete;
}

void QuorvaneView::turnBars(const BarGrid& grid) {
  const float maxX = grid.maxX, maxY = grid.maxY;
  const float rowHeight = grid.rowHeight, columnWidth = grid.columnWidth;
  fillBlack(NSMakeRect(0, 0, static_cast<double>(maxX), static_cast<double>(maxY)));
  barDirection = (barDirection + 1) % 4;
  std::int32_t i = 0;
  for (const auto& bar : barArray) {
    // Sliding bars get only a new direction and speed here; their positions and sizes stay.
    bar->setDirection(barDirection);
    if (animationType == AnimationTypeGrow) {
      const float slot = static_cast<float>(i);
      // Each bar restarts at zero length on the edge it grows from. Down starts at maxY because y
      // counts upward.
      switch (barDirection) {
        case BarDirectionRight:
          bar->setPoint(NSMakePoint(0, static_cast<double>(rowHeight * slot)));
          bar->setWidth(0);
          bar->setHeight(rowHeight - 3.0f);
          break;
        case BarDirectionDown:
          bar->setPoint(
              NSMakePoint(static_cast<double>(columnWidth * slot), static_cast<double>(maxY)));
          bar->setWidth(columnWidth - 3.0f);
          bar->setHeight(0);
          break;
        case BarDirectionLeft:
          bar->setPoint(
              NSMakePoint(static_cast<double>(maxX), static_cast<double>(rowHeight * slot)));
          bar->setWidth(0);
          bar->setHeight(rowHeight - 3.0f);
          break;
        default:  // BarDirectionUp
          bar->setPoint(NSMakePoint(static_cast<double>(columnWidth * slot), 0));
          bar->setWidth(columnWidth - 3.0f);
          bar->setHeight(0);
          break;
      }
    }
    i++;
  }
  barsComplete = false;
  barsCompleteCount = 0;
}

float QuorvaneView::getBarColor() const {
  if (hueArray.empty()) return 0;  // only reachable without bars, which never wrap
  const auto position = static_cast<std::size_t>(barsProcessedCount) % hueArray.size();
  return wrapHue(hueArray[position]);
}

void QuorvaneView::changeBarColors() {
  const float seed = static_cast<float>(SSRandomFloatBetween(0, 1));
  hueArray = HueArray();
  const auto n = static_cast<std::int64_t>(barArray.size());
  const ColorScheme* scheme = colorSchemeFor(colorSchemeType);
  // Any other value: bars by getSwatchOne, and rainbow hues for the bars that wrap.
  if (scheme != nullptr) {
    scheme->fill(hueArray, seed, n);
  } else {
    ColorSwatch::getRainbowHSL(hueArray);
  }
  std::int32_t i = 0;
  for (const auto& bar : barArray) {
    // The modulo repeats a short palette: with 3 hues, bar 4 takes entry 1. Gradient and random
    // append nothing for 0 bars, but then this loop never runs, so there is no division by zero.
    const float raw = scheme != nullptr ? hueArray[static_cast<std::size_t>(i) % hueArray.size()]
                                        : ColorSwatch::getSwatchOne(i, seed);
    bar->setHue(wrapHue(raw));
    i++;
  }
}

}  // namespace quorvane
