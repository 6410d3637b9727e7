// The frame cycle driven by fuzzed settings, sizes, scales, bounds origins and host calls in any
// order:
// rebuilds, redraws with and without rasterising, resizes, shifts, stops and starts. Beyond
// the sanitizers it checks what must hold whatever the input: the bars stay within the limit,
// the palette is bounded by the bars, every painted hue lies in [0, 1] and a held redraw paints
// nothing.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "FuzzSupport.h"
#include "platform/Drawing.h"
#include "platform/ScreenSaverDefaults.h"
#include "saver/QuorvaneView.h"
#include "saver/Settings.h"

namespace {

using quorvane::GraphicsContext;
using quorvane::NSNumber;
using quorvane::QuorvaneView;
using quorvane::ScreenSaverDefaults;

constexpr std::size_t kBarLimit = 16384;
// Redraws times bars: keeps one input to well under a second even at the bar limit.
constexpr std::int64_t kWorkBudget = 3'000'000;

std::int64_t setting(FuzzedDataProvider& data, std::initializer_list<std::int64_t> interesting) {
  if (data.ConsumeBool()) return data.ConsumeIntegral<std::int64_t>();
  const auto index = data.ConsumeIntegralInRange<std::size_t>(0, interesting.size() - 1);
  return *(interesting.begin() + index);
}

// Sizes a host might hand over, within what a test machine can allocate; the base view refuses
// negative and non-finite ones itself.
double side(FuzzedDataProvider& data) {
  switch (data.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return data.ConsumeFloatingPointInRange<double>(0, 64);
    case 1:
      return data.ConsumeFloatingPointInRange<double>(0, 2048);
    case 2:
      return data.ConsumeFloatingPoint<double>();
    default:
      return static_cast<double>(data.ConsumeIntegralInRange<int>(-2, 8));
  }
}

double coordinate(FuzzedDataProvider& data) {
  return data.ConsumeBool() ? data.ConsumeFloatingPoint<double>()
                            : data.ConsumeFloatingPointInRange<double>(-1000, 1000);
}

// Device pixels per point: the usual ones, any in between, and any double (the base view
// refuses those that are not finite and above 0).
double scale(FuzzedDataProvider& data) {
  switch (data.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: {
      constexpr double kUsual[] = {1, 1.25, 1.5, 2, 3};
      return kUsual[data.ConsumeIntegralInRange<std::size_t>(0, 4)];
    }
    case 1:
      return data.ConsumeFloatingPointInRange<double>(0, 4);
    default:
      return data.ConsumeFloatingPoint<double>();
  }
}

bool usable(double width, double height, double scale) {
  // 2048 x 2048 pixels is the largest surface a fuzzing input may allocate (16 MB).
  return width >= 0 && height >= 0 && width * scale <= 2048 && height * scale <= 2048;
}

void check(const QuorvaneView& view, const GraphicsContext& context, bool held) {
  const auto& bars = view.getBarArray();
  fuzz::require(bars.size() <= kBarLimit + 1, "more bars than the limit");
  // A negative count is reported as it comes and makes no bars.
  fuzz::require(static_cast<std::int64_t>(bars.size()) ==
                        std::max<std::int64_t>(view.getBarObjectCount(), 0) ||
                    view.isDrawBackground(),
                "bar count differs from barObjectCount");
  fuzz::require(view.getHueArray().size() <= std::max<std::size_t>(7, 3 * bars.size()),
                "palette larger than the bars need");
  fuzz::require(view.getBarsProcessedCount() >= 0, "negative bar counter");
  fuzz::require(view.getBarsCompleteCount() >= 0 && view.getBarsCompleteCount() <= 100,
                "hold count out of range");
  fuzz::require(context.fills().size() <= bars.size() + 3, "more fills than bars");
  if (held) fuzz::require(context.fills().empty(), "a held redraw painted");
  for (const auto& fill : context.fills()) {
    if (fill.color.model != quorvane::DeviceColor::Model::HSB) continue;
    const double hue = fill.color.components[0];
    fuzz::require(hue >= 0 && hue <= 1, "hue outside [0, 1]");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  srandom(data.ConsumeIntegral<unsigned>());
  const std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::int64_t type = setting(data, {0, 1, 2, -1, 3, kMin, kMax});
  const std::int64_t count = setting(data, {1, 2, 3, 7, 0, -1, 1000, 16384, 16385, kMin, kMax});
  const std::int64_t scheme = setting(data, {0, 1, 2, 3, 4, 5, 6, 7, -1, 8, kMin, kMax});
  ScreenSaverDefaults::setOverride(quorvane::MyModuleName, quorvane::kAnimationTypeKey,
                                   NSNumber::numberWithLong(type));
  ScreenSaverDefaults::setOverride(quorvane::MyModuleName, quorvane::kBarCountKey,
                                   NSNumber::numberWithLong(count));
  ScreenSaverDefaults::setOverride(quorvane::MyModuleName, quorvane::kColorSchemeTypeKey,
                                   NSNumber::numberWithLong(scheme));

  const double width = side(data), height = side(data), pixelsPerPoint = scale(data);
  if (!usable(width, height, pixelsPerPoint)) return 0;
  auto view = quorvane::ScreenSaverView::make<QuorvaneView>(
      quorvane::NSMakeRect(0, 0, width, height), data.ConsumeBool(), pixelsPerPoint);
  ScreenSaverDefaults::clearOverrides();
  if (!view) return 0;
  fuzz::require(view->getAnimationType() == type && view->getBarCount() == count &&
                    view->getColorSchemeType() == scheme,
                "settings not loaded unchanged");

  GraphicsContext recorder(0, 0);
  std::int64_t work = 0;
  auto redraw = [&](bool rasterise) {
    const bool held = view->isBarsComplete() && view->getBarsCompleteCount() < 100;
    view->animateOneFrame();
    if (rasterise) {
      view->displayIfNeeded();
      check(*view, view->graphicsContext(), held);
    } else {
      recorder.beginRedraw();
      GraphicsContext::MakeCurrent current(recorder);
      view->drawRect(view->bounds());
      view->setNeedsDisplay(false);
      check(*view, recorder, held);
    }
    work += static_cast<std::int64_t>(view->getBarArray().size()) + 1;
  };

  view->viewDidMoveToWindow();
  view->startAnimation();
  while (data.remaining_bytes() > 0 && work < kWorkBudget) {
    switch (data.ConsumeIntegralInRange<int>(0, 7)) {
      case 0:
        redraw(true);
        break;
      case 1: {
        const int redraws = data.ConsumeIntegralInRange<int>(1, 400);
        for (int i = 0; i < redraws && work < kWorkBudget; i++) redraw(false);
        break;
      }
      case 2:
        view->viewDidMoveToWindow();
        break;
      case 3: {
        const double w = side(data), h = side(data);
        const double s = data.ConsumeBool() ? view->scale() : scale(data);
        if (usable(w, h, s) || !(w >= 0 && h >= 0)) view->setFrameSize({w, h}, s);
        const GraphicsContext& context = view->graphicsContext();
        fuzz::require(
            context.pixelWidth() == quorvane::pixelsFor(view->frame().size.width, view->scale()) &&
                context.pixelHeight() ==
                    quorvane::pixelsFor(view->frame().size.height, view->scale()),
            "surface pixels differ from the frame's at the scale");
        break;
      }
      case 4:
        view->setBoundsOrigin({coordinate(data), coordinate(data)});
        break;
      case 5:
        view->stopAnimation();
        view->startAnimation();
        break;
      case 6:
        view->drawRect(view->bounds());
        break;  // no current context: paints nowhere
      default:
        redraw(data.ConsumeBool());
        break;
    }
  }
  view->stopAnimation();
  return 0;
}
