// The band present: where the whole picture has alike rows (the slide right's full-height
// bars), the saver's surface shows one row of it, a buffer one pixel high that its viewport
// stretches over the surface. Each case reads the client's protocol log for whether the band is
// in use, and compares screenshots taken while the slide runs, pixel for pixel, with the frames
// a view of the same size, seed and settings paints in this process: every screenshot must be
// one of them, whole. Alike columns (the slide up's) keep the surface's own buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "hosts/wayland/WaylandTestSupport.h"
#include "support/TestSupport.h"

namespace quorvane::testing {
namespace {

const Settings kSlideRight{1, 7, 3};
const Settings kSlideUp{2, 7, 3};
constexpr std::uint32_t kSeed = 7;

struct BandCase {
  const char* name;
  Compositor::Kind kind;
  int width, height;       // of the output, in pixels
  std::string swayConfig;  // sway: its output's scale
  double scale;            // device pixels per point of the view
  Settings settings;
  bool band;          // whether the band is chosen there
  bool exact = true;  // whether the compositor shows the buffer pixel for pixel
};

void PrintTo(const BandCase& c, std::ostream* out) {
  *out << c.name;
}

class BandTest : public ::testing::TestWithParam<BandCase> {
 protected:
  void SetUp() override {
    const BandCase& c = GetParam();
    QUORVANE_REQUIRE_COMPOSITOR(c.kind);
    Compositor::Config config{c.kind, c.width, c.height, c.swayConfig, {}};
    if (c.kind == Compositor::Kind::Weston) config.westonOptions = {"--use-pixman", "--debug"};
    if (c.kind == Compositor::Kind::Mutter) config.nestedInX = true;
    compositor_ = std::make_unique<Compositor>(config);
    ASSERT_TRUE(started(*compositor_));
  }

  std::optional<Picture> shot() {
    return compositor_->screenshot(GetParam().kind == Compositor::Kind::Sway ? "HEADLESS-1" : "");
  }

  std::unique_ptr<Compositor> compositor_;
};

TEST_P(BandTest, EveryScreenshotIsAWholeFrameOfTheView) {
  const BandCase& c = GetParam();
  // A Mutter nested in X draws its own cursor over the picture until the pointer enters a
  // surface, and a pointer that has not moved since it started enters none: moved first, it
  // enters the saver's, which hides it.
  if (c.kind == Compositor::Kind::Mutter) ASSERT_TRUE(compositor_->input({"to", "320", "180"}));
  const auto started = std::chrono::steady_clock::now();
  Child quorvane(quorvaneCommand({"--wayland"}, settingsArgs(kSeed, c.settings)),
                 compositor_->env({{"WAYLAND_DEBUG", "1"}}));
  // A hundred commits: the band, where chosen, is in use long since.
  ASSERT_TRUE(waitUntil(60s, [&] {
    const std::string log = quorvane.output();
    std::size_t commits = 0;
    for (std::size_t at = log.find(".commit()"); at != std::string::npos;
         at = log.find(".commit()", at + 1)) {
      ++commits;
    }
    return commits > 100 || !quorvane.running();
  }));
  ASSERT_TRUE(quorvane.running()) << quorvane.output().substr(0, 4000);
  if (c.kind == Compositor::Kind::Mutter) {
    EXPECT_TRUE(waitUntil(10s, [&] { return bool(hidesThePointerAtEachEnter(quorvane.output())); }))
        << hidesThePointerAtEachEnter(quorvane.output()).message();
  }
  const std::string log = quorvane.output();
  static const std::regex row(R"(create_buffer\(new id wl_buffer@\d+, 0, \d+, 1,)");
  const bool band = std::regex_search(log, row);
  EXPECT_EQ(band, c.band);
  ViewFrames viewFrames(kSeed, c.settings, {c.width, c.height}, c.scale);
  for (int i = 0; i < (c.exact ? 4 : 0); ++i) {
    SCOPED_TRACE(i);
    const std::optional<Picture> picture = shot();
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->width, c.width);
    ASSERT_EQ(picture->height, c.height);
    // The frames drawn so far, at the 30 a second the saver draws at most, and some to spare.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - started);
    const int frames = static_cast<int>(seconds.count() + 5) * 30;
    const std::optional<int> frame = viewFrames.find(*picture, frames);
    if (!frame) {
      const std::string saved = "/tmp/quorvane-band-" + std::string(c.name) + ".png";
      picture->writePng(saved);
      ADD_FAILURE() << "the screenshot (" << saved << ") is none of the first " << frames
                    << " frames";
    }
    std::this_thread::sleep_for(1500ms);
  }
  EXPECT_TRUE(quorvane.running());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BandTest,
    ::testing::Values(
        BandCase{"SwaySlideRight", Compositor::Kind::Sway, 640, 360, "", 1, kSlideRight, true},
        BandCase{"SwaySlideUp", Compositor::Kind::Sway, 640, 360, "", 1, kSlideUp, false},
        BandCase{"SwayScaleTwo", Compositor::Kind::Sway, 1280, 720, "output HEADLESS-1 scale 2\n",
                 2, kSlideRight, true},
        BandCase{"SwayScaleTwoSlideUp", Compositor::Kind::Sway, 1280, 720,
                 "output HEADLESS-1 scale 2\n", 2, kSlideUp, false},
        // sway 1.7 has no fractional scale for clients: it asks for 2 and scales the whole
        // output down to 1.5, which neither path shows exactly. The band's edges would fall
        // between output pixels there: it is not taken.
        BandCase{"SwayScaleOneAndAHalf", Compositor::Kind::Sway, 960, 540,
                 "output HEADLESS-1 scale 1.5\n", 2, kSlideRight, false, false},
        BandCase{"WestonSlideRight", Compositor::Kind::Weston, 640, 360, "", 1, kSlideRight, true},
        BandCase{"WestonSlideUp", Compositor::Kind::Weston, 640, 360, "", 1, kSlideUp, false},
        BandCase{"MutterSlideRight", Compositor::Kind::Mutter, 640, 360, "", 1, kSlideRight, true},
        BandCase{"MutterSlideUp", Compositor::Kind::Mutter, 640, 360, "", 1, kSlideUp, false}),
    [](const auto& info) { return std::string(info.param.name); });

// An output whose scale changes under a slide in its band: the commit of the new size sends a
// whole buffer of it, the band comes back at the new size, and what sway shows is then a slide's
// picture: every row alike, mostly bars, none of the old size's left.
TEST(BandResizeTest, AScaleChangeTakesTheBandAwayAndBringsItBack) {
  QUORVANE_REQUIRE_COMPOSITOR(Compositor::Kind::Sway);
  Compositor sway({Compositor::Kind::Sway, 1280, 720, "", {}});
  ASSERT_TRUE(started(sway));
  Child quorvane(quorvaneCommand({"--wayland"}, settingsArgs(kSeed, kSlideRight)),
                 sway.env({{"WAYLAND_DEBUG", "1"}}));
  const auto band = [&](std::size_t from) {
    return quorvane.output().find(", 1280, 1, ", from) != std::string::npos;
  };
  ASSERT_TRUE(waitUntil(30s, [&] { return band(0) || !quorvane.running(); }));
  ASSERT_TRUE(quorvane.running()) << quorvane.output().substr(0, 4000);
  ASSERT_TRUE(sway.swaymsg({"output", "HEADLESS-1", "scale", "2"}));
  std::size_t scaled = std::string::npos;
  ASSERT_TRUE(waitUntil(30s, [&] {
    scaled = quorvane.output().find("set_buffer_scale(2)");
    return scaled != std::string::npos || !quorvane.running();
  }));
  ASSERT_TRUE(waitUntil(30s, [&] {
    const std::string log = quorvane.output();
    const std::size_t whole = log.find("create_buffer(new id wl_buffer@", scaled);
    return (whole != std::string::npos && log.find(", 1280, 720, ", whole) != std::string::npos &&
            band(log.find(", 1280, 720, ", whole))) ||
           !quorvane.running();
  })) << quorvane.output().substr(scaled, 4000);
  std::this_thread::sleep_for(1s);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::optional<Picture> shot = sway.screenshot("HEADLESS-1");
    ASSERT_TRUE(shot);
    bool alike = true;
    for (int y = 1; y < shot->height && alike; ++y) {
      alike = std::equal(shot->pixels.begin() + y * shot->width,
                         shot->pixels.begin() + (y + 1) * shot->width, shot->pixels.begin());
    }
    EXPECT_TRUE(alike);
    EXPECT_GT(shot->saturatedCount(), shot->pixels.size() / 2);
    std::this_thread::sleep_for(500ms);
  }
  EXPECT_TRUE(quorvane.running());
}

}  // namespace
}  // namespace quorvane::testing
