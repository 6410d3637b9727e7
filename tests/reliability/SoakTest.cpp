// A long headless run: a small view redrawn hundreds of thousands of times, as a saver left on
// overnight is. Resident memory must stay flat after warm-up, a fresh run with the same seed
// must show the same picture at the same frame, and the picture the persistent surface holds
// after all those redraws must be exactly what painting that frame afresh gives.
//
// QUORVANE_SOAK_REDRAWS sets the number of redraws (the full soak is a million, about nine
// hours of animation at 30 redraws a second; docs/reliability.md has the command).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Drawing.h"
#include "platform/ScreenSaverDefaults.h"
#include "saver/Constants.h"
#include "saver/QuorvaneView.h"
#include "saver/Settings.h"
#include "support/TestSupport.h"

namespace quorvane {
namespace {

constexpr unsigned kSeed = 20261218;
constexpr std::int64_t kCheckpoint = 5000;  // the frame compared with a fresh short run

std::int64_t soakRedraws() {
  if (const char* text = std::getenv("QUORVANE_SOAK_REDRAWS")) {
    const long long value = std::atoll(text);
    if (value > 0) return std::max<long long>(value, kCheckpoint);
  }
#ifdef QUORVANE_TEST_SANITIZED
  return 20000;  // about 4 s under the sanitizers; the plain build soaks the full million
#else
  return 1000000;
#endif
}

long residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

std::vector<std::uint32_t> pixels(const GraphicsContext& context) {
  cairo_surface_t* surface = context.surface();
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  std::vector<std::uint32_t> out;
  for (int y = 0; y < context.pixelHeight(); y++) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    for (int x = 0; x < context.pixelWidth(); x++) out.push_back(row[x] & 0x00FFFFFFu);
  }
  return out;
}

class Soak : public ::testing::TestWithParam<std::int64_t> {
 protected:
  void SetUp() override {
    ScreenSaverDefaults::setOverride(MyModuleName, kAnimationTypeKey,
                                     NSNumber::numberWithLong(GetParam()));
    ScreenSaverDefaults::setOverride(MyModuleName, kBarCountKey, NSNumber::numberWithLong(7));
    ScreenSaverDefaults::setOverride(MyModuleName, kColorSchemeTypeKey,
                                     NSNumber::numberWithLong(ColorSchemeGradient));
  }
  void TearDown() override { ScreenSaverDefaults::clearOverrides(); }

  static std::unique_ptr<QuorvaneView> startView() {
    srandom(kSeed);
    auto view = ScreenSaverView::make<QuorvaneView>(NSMakeRect(0, 0, 64, 48), false);
    view->viewDidMoveToWindow();
    view->startAnimation();
    return view;
  }
  static void redraw(QuorvaneView& view) {
    view.animateOneFrame();
    view.displayIfNeeded();
  }
};

TEST_P(Soak, MemoryFlatAndPictureExactOverAMillionFrames) {
  testing::LogCapture logs;
  const std::int64_t redraws = soakRedraws();
  const std::int64_t warmUp = std::min<std::int64_t>(redraws / 10, 20000);
  auto view = startView();

  std::vector<std::uint32_t> atCheckpoint;
  std::vector<Fill> lastPainted;  // the fills of the last redraw that painted
  long rssAfterWarmUp = 0, rssMax = 0;
  for (std::int64_t frame = 1; frame <= redraws; frame++) {
    redraw(*view);
    const auto& fills = view->graphicsContext().fills();
    if (!fills.empty()) lastPainted.assign(fills.begin(), fills.end());
    if (frame == kCheckpoint) atCheckpoint = pixels(view->graphicsContext());
    if (frame == warmUp) rssAfterWarmUp = residentBytes();
    if (frame > warmUp && frame % 1000 == 0) rssMax = std::max(rssMax, residentBytes());
    ASSERT_LE(view->getBarArray().size(), 8u);
  }
  const long growth = rssMax - rssAfterWarmUp;
  std::printf("%lld redraws (%.2f h of animation), resident %ld KB after warm-up, growth %ld KB\n",
              static_cast<long long>(redraws), static_cast<double>(redraws) / 30 / 3600,
              rssAfterWarmUp / 1024, growth / 1024);
#ifndef QUORVANE_TEST_SANITIZED
  // Allocator settling is a few pages at most; AddressSanitizer's quarantine of freed memory
  // makes resident size meaningless there (LeakSanitizer checks at exit instead).
  EXPECT_LE(growth, 256 * 1024) << "resident memory grew after warm-up";
#endif

  // The surface after all those redraws holds exactly the last painted frame.
  ASSERT_FALSE(lastPainted.empty());
  GraphicsContext fresh(view->graphicsContext().pixelWidth(),
                        view->graphicsContext().pixelHeight());
  fresh.beginRedraw();
  for (const Fill& fill : lastPainted) {
    fresh.setFillColor(fill.color);
    fresh.fillRect(fill.rect);
  }
  fresh.endRedraw();
  EXPECT_EQ(pixels(view->graphicsContext()), pixels(fresh));

  // A fresh run with the same seed shows the same picture at the checkpoint.
  view.reset();
  auto shortRun = startView();
  for (std::int64_t frame = 1; frame <= kCheckpoint; frame++) redraw(*shortRun);
  EXPECT_EQ(pixels(shortRun->graphicsContext()), atCheckpoint);
}

INSTANTIATE_TEST_SUITE_P(Types, Soak, ::testing::Values(AnimationTypeSlideRight, AnimationTypeGrow),
                         [](const ::testing::TestParamInfo<std::int64_t>& info) {
                           return info.param == AnimationTypeGrow ? "Grow" : "SlideRight";
                         });

}  // namespace
}  // namespace quorvane
