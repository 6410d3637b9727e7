// The idle saver's fade-in under sway 1.7 headless: grim's pictures during the fade show the
// desktop darkened through the saver's black field (its ARGB frames blended over it), not
// black, and after it exactly the picture a view of the same seed and settings paints (as
// `render` does); a key during the fade takes the saver down at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "hosts/idle/IdleSwaySession.h"

namespace quorvane::testing {
namespace {

const Settings kGrow{0, 5, 3};  // grow, 5 bars, rainbow
constexpr std::uint32_t kSeed = 7;
constexpr std::uint32_t kDesktop = 0x6080a0;

// Whether `pixel` is `desktop` darkened: every channel scaled by one factor between 0 and 1
// (to a rounding step), neither the desktop itself nor black.
bool darkened(std::uint32_t pixel, std::uint32_t desktop) {
  if (pixel == desktop || pixel == 0) return false;
  const int shifts[] = {16, 8, 0};
  int top = 0;
  for (const int s : shifts) top = std::max(top, static_cast<int>(desktop >> s & 0xff));
  const int shownTop = [&] {
    int most = 0;
    for (const int s : shifts) {
      if ((desktop >> s & 0xff) == static_cast<std::uint32_t>(top)) {
        most = static_cast<int>(pixel >> s & 0xff);
      }
    }
    return most;
  }();
  for (const int s : shifts) {
    const int d = static_cast<int>(desktop >> s & 0xff);
    const int p = static_cast<int>(pixel >> s & 0xff);
    if (p > d) return false;
    // p / d == shownTop / top, to within a step either way.
    if (std::abs(p * top - shownTop * d) > 2 * top) return false;
  }
  return true;
}

// sway with a desktop of one colour (swaybg's), for the fade to darken.
class IdleFadeSwayTest : public IdleSwaySession {
 protected:
  IdleFadeSwayTest() { ownSway_ = true; }
  void SetUp() override {
    QUORVANE_REQUIRE(access("/usr/bin/swaybg", X_OK) == 0, "no swaybg");
    Compositor::Config config;
    config.swayConfig = "output * bg #6080a0 solid_color\n";
    const Startup up = startSway(config);
    QUORVANE_REQUIRE(up.missing.empty(), up.missing);
    ASSERT_TRUE(up.failure.empty()) << up.failure;
    ASSERT_TRUE(waitUntil(20s, [&] { return desktopShown(); })) << "swaybg's colour not shown";
  }

  std::optional<Picture> shot() { return sway_->screenshot("HEADLESS-1"); }
  std::vector<std::string> saver(std::vector<std::string> options) const {
    return quorvaneCommand(std::move(options), settingsArgs(kSeed, kGrow));
  }
  // Whether the desktop shows, bare: swaybg's colour nearly everywhere (sway may draw a few
  // pixels of its own).
  bool desktopShown() {
    const std::optional<Picture> now = shot();
    return now && static_cast<std::size_t>(std::count(now->pixels.begin(), now->pixels.end(),
                                                      kDesktop)) > now->pixels.size() * 9 / 10;
  }
  // Of a shot: how dark the darkened desktop is where a quarter of the screen or more shows it
  // (its most common darkened colour), else none.
  static std::optional<std::uint32_t> fadeLevel(const Picture& shot, std::uint32_t desktop) {
    std::map<std::uint32_t, std::size_t> counts;
    std::size_t all = 0;
    for (const std::uint32_t p : shot.pixels) {
      if (darkened(p, desktop)) {
        ++counts[p];
        ++all;
      }
    }
    if (all < shot.pixels.size() / 4) return std::nullopt;
    return std::max_element(counts.begin(), counts.end(),
                            [](const auto& a, const auto& b) { return a.second < b.second; })
        ->first;
  }
};

TEST_F(IdleFadeSwayTest, TheDesktopDarkensThroughTheFadeAndThenTheSaversPictureIsExact) {
  const std::optional<std::uint32_t> desktop = kDesktop;
  const Picture expected = heldPictures(kSeed, kGrow, {{640, 360}})[0];
  Child quorvane(saver({"--idle", "1", "--fade", "2500", "--verbose"}), env());
  std::set<std::uint32_t> levels;
  ASSERT_TRUE(waitUntil(20s, [&] {
    const std::optional<Picture> now = shot();
    if (!now) return false;
    if (const auto level = fadeLevel(*now, *desktop)) levels.insert(*level);
    return now->saturatedCount() > now->pixels.size() / 20 && !fadeLevel(*now, *desktop) &&
           !levels.empty();
  })) << quorvane.output();
  // At least two steps of the fade seen, each the desktop darkened, none black.
  EXPECT_GE(levels.size(), 2u);
  std::printf("fade levels seen: %zu\n", levels.size());
  const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  EXPECT_TRUE(showsPicture([&] { return shot(); }, expected, std::nullopt, 30s, "HEADLESS-1",
                           "/tmp/quorvane-idle-" + name))
      << quorvane.output();
  EXPECT_TRUE(hostLines(quorvane).empty()) << quorvane.output();
}

TEST_F(IdleFadeSwayTest, AKeyDuringTheFadeTakesTheSaverDownAtOnce) {
  const std::optional<std::uint32_t> desktop = kDesktop;
  // The longest fade: the key surely comes during it.
  Child quorvane(saver({"--idle", "1", "--fade", "10000", "--verbose"}), env());
  ASSERT_TRUE(waitUntil(20s, [&] {
    const std::optional<Picture> now = shot();
    return now && fadeLevel(*now, *desktop);
  })) << quorvane.output();
  typeKey();
  EXPECT_TRUE(waitUntil(5s, [&] {
    return quorvane.output().find("idle: saver taken down") != std::string::npos;
  })) << quorvane.output();
  EXPECT_TRUE(waitUntil(5s, [&] { return desktopShown(); })) << quorvane.output();
  EXPECT_TRUE(quorvane.running()) << quorvane.output();
}

// --fade 0, and the saver run on its own (as swayidle runs it): its own picture from its first
// frame, with no darkened desktop on the way.
TEST_F(IdleFadeSwayTest, FadeZeroAndTheStandaloneSaverShowAtOnce) {
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--idle", "1", "--fade", "0"}, {"--wayland"}}) {
    SCOPED_TRACE(options.front());
    ASSERT_TRUE(waitUntil(10s, [&] { return desktopShown(); })) << "the last saver stayed";
    Child quorvane(saver(options), env());
    bool sawFade = false;
    ASSERT_TRUE(waitUntil(20s, [&] {
      const std::optional<Picture> now = shot();
      if (!now) return false;
      sawFade = sawFade || fadeLevel(*now, kDesktop).has_value();
      return now->saturatedCount() > now->pixels.size() / 20;
    })) << quorvane.output();
    EXPECT_FALSE(sawFade);
  }
}

}  // namespace
}  // namespace quorvane::testing
