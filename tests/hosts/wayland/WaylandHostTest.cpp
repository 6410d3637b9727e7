// The Wayland host end to end, under compositors the tests start: sway (layer-shell; its
// screenshots with grim are compared pixel for pixel with what a view of the same size, seed and
// settings paints in this process) and weston (xdg-shell only: the fullscreen toplevel path,
// checked through the client's own protocol log). The grow animation holds each finished
// picture for 100 frames (over 3 s), which leaves time to catch it on screen.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>

#include "hosts/wayland/WaylandTestSupport.h"
#include "support/TestSupport.h"

namespace quorvane::testing {
namespace {

const Settings kGrow{0, 5, 3};        // grow, 5 bars, rainbow
const Settings kSlideRight{1, 7, 3};  // slide right, 7 bars, rainbow
constexpr std::uint32_t kSeed = 7;

std::vector<std::string> saver(std::vector<std::string> options = {}, std::uint32_t seed = kSeed,
                               const Settings& settings = kGrow) {
  return quorvaneCommand(std::move(options), settingsArgs(seed, settings));
}

// Waits for sway's screen to show a 320x200 window's first held picture, which the grow
// animation holds for 100 frames (over 3 s).
::testing::AssertionResult showsHeldWindow(Compositor& sway, Child& window) {
  const Picture held = heldPictures(kSeed, kGrow, {{320, 200}})[0];
  if (waitUntil(30s,
                [&] {
                  const std::optional<Picture> shot = sway.screenshot("HEADLESS-1");
                  return (shot && find(*shot, held)) || !window.running();
                }) &&
      window.running()) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "no held picture of the window on the screen\n"
                                       << window.output().substr(0, 4000);
}

class SwayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVANE_REQUIRE_COMPOSITOR(Compositor::Kind::Sway);
    start({});
  }

  void start(const std::string& swayConfig, int width = 640, int height = 360) {
    compositor_.reset();
    compositor_ = std::make_unique<Compositor>(
        Compositor::Config{Compositor::Kind::Sway, width, height, swayConfig, {}});
    ASSERT_TRUE(started(*compositor_));
  }

  // Waits for the output to show `expected` exactly; on failure saves what it showed.
  ::testing::AssertionResult shows(const std::string& output, const Picture& expected) {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    return showsPicture([&] { return compositor_->screenshot(output); }, expected, std::nullopt,
                        30s, output, "/tmp/quorvane-wayland-" + name + "-" + output);
  }

  // Waits until most of the output is bars.
  bool showsBars(const std::string& output) {
    return waitUntil(30s, [&] {
      const std::optional<Picture> shot = compositor_->screenshot(output);
      return shot && shot->saturatedCount() > shot->pixels.size() / 2;
    });
  }

  // Puts a keyboard and a pointer on the seat, for tests that type or move the cursor.
  void addInput() {
    input_ = std::make_unique<VirtualInput>(*compositor_);
    ASSERT_TRUE(input_->ready()) << input_->process().output();
  }

  bool type(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/wtype"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runToSuccess(argv, compositor_->env());
  }

  std::unique_ptr<Compositor> compositor_;
  std::unique_ptr<VirtualInput> input_;
};

TEST_F(SwayTest, SaverCoversTheOutputWithTheViewsPicture) {
  const Picture expected = heldPictures(kSeed, kGrow, {{640, 360}})[0];
  Child quorvane(saver({"--wayland"}), compositor_->env());
  EXPECT_TRUE(shows("HEADLESS-1", expected)) << quorvane.output();
  EXPECT_TRUE(quorvane.running()) << quorvane.output();
}

// The pointer moved over the saver (less than it takes to end it) shows no arrow: a screenshot
// with the cursor drawn in is the view's picture exactly. A window keeps the arrow.
TEST_F(SwayTest, PointerOverTheSaverIsHiddenAndOverAWindowShown) {
  addInput();
  ASSERT_TRUE(compositor_->swaymsg({"seat", "seat0", "cursor", "set", "320", "180"}));
  const Picture expected = heldPictures(kSeed, kGrow, {{640, 360}})[0];
  Child quorvane(saver({"--wayland"}), compositor_->env());
  ASSERT_TRUE(showsBars("HEADLESS-1")) << quorvane.output();
  ASSERT_TRUE(compositor_->input({"motion", "4", "3"}));
  const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  EXPECT_TRUE(showsPicture([&] { return compositor_->screenshot("HEADLESS-1", true); }, expected,
                           std::nullopt, 30s, "HEADLESS-1 with its cursor",
                           "/tmp/quorvane-wayland-" + name))
      << quorvane.output();
  EXPECT_TRUE(quorvane.running()) << quorvane.output();

  // The same window, tiled over the output without a border, and the arrow over it.
  ASSERT_NO_FATAL_FAILURE(start("default_border none\n"));
  addInput();
  ASSERT_TRUE(compositor_->swaymsg({"seat", "seat0", "cursor", "set", "320", "180"}));
  Child window(saver({"--window"}), compositor_->env());
  ASSERT_TRUE(showsBars("HEADLESS-1")) << window.output();
  ASSERT_TRUE(compositor_->input({"motion", "4", "3"}));
  // While the picture is held, the two screenshots differ by the arrow alone.
  EXPECT_TRUE(waitUntil(30s, [&] {
    const std::optional<Picture> with = compositor_->screenshot("HEADLESS-1", true);
    const std::optional<Picture> without = compositor_->screenshot("HEADLESS-1");
    return with && without && *with != *without &&
           with->crop(0, 0, 640, 150) == without->crop(0, 0, 640, 150);
  })) << "no arrow over the window";
}

// The frame-rate overlay covers the bottom-left corner only, drawn over a copy of the picture.
TEST_F(SwayTest, FpsOverlayCoversOnlyTheBottomLeftCorner) {
  const Picture expected = heldPictures(kSeed, kGrow, {{640, 360}})[0];
  Child quorvane(saver({"--wayland", "--fps"}), compositor_->env());
  std::optional<Picture> shot;
  const bool shown = waitUntil(30s, [&] {
    shot = compositor_->screenshot("HEADLESS-1");
    return shot && shot->crop(0, 0, 640, 310) == expected.crop(0, 0, 640, 310) &&
           shot->crop(120, 0, 520, 360) == expected.crop(120, 0, 520, 360);
  });
  ASSERT_TRUE(shown) << quorvane.output();
  const Picture corner = shot->crop(0, 320, 100, 40);
  EXPECT_NE(corner, expected.crop(0, 320, 100, 40));
  EXPECT_TRUE(std::any_of(corner.pixels.begin(), corner.pixels.end(),
                          [](std::uint32_t p) { return (p & 0xff) > 200 && (p >> 16) > 200; }));
}

// The wallpaper goes under a normal window, the saver over it. Without borders the tiled window
// covers the whole output, so each step shows one picture exactly.
TEST_F(SwayTest, WallpaperSitsUnderANormalWindowAndTheSaverOverIt) {
  ASSERT_NO_FATAL_FAILURE(start("default_border none\n"));
  const std::vector<Picture> expected = {heldPictures(kSeed, kGrow, {{640, 360}})[0],
                                         heldPictures(kSeed + 1, kGrow, {{640, 360}})[0],
                                         heldPictures(kSeed + 2, kGrow, {{640, 360}})[0]};
  Child wallpaper(saver({"--wayland", "--background"}, kSeed), compositor_->env());
  ASSERT_TRUE(shows("HEADLESS-1", expected[0])) << wallpaper.output();
  Child window(saver({"--window"}, kSeed + 1), compositor_->env());
  ASSERT_TRUE(shows("HEADLESS-1", expected[1])) << window.output();
  Child overlay(saver({"--wayland"}, kSeed + 2), compositor_->env());
  ASSERT_TRUE(shows("HEADLESS-1", expected[2])) << overlay.output();
  EXPECT_TRUE(wallpaper.running() && window.running() && overlay.running());
}

TEST_F(SwayTest, EachOutputGetsAViewOfItsOwnAndOneThatComesBackGetsANewOne) {
  ASSERT_NO_FATAL_FAILURE(start("output HEADLESS-2 mode 320x240\n"));
  ASSERT_TRUE(compositor_->swaymsg({"create_output"}));
  const std::vector<Picture> expected = heldPictures(kSeed, kGrow, {{640, 360}, {320, 240}});
  Child quorvane(saver({"--wayland"}), compositor_->env());
  EXPECT_TRUE(shows("HEADLESS-1", expected[0])) << quorvane.output();
  EXPECT_TRUE(shows("HEADLESS-2", expected[1])) << quorvane.output();
  // An output that goes takes its view along; the other one goes on, and the output that comes
  // back gets a view again.
  ASSERT_TRUE(compositor_->swaymsg({"output", "HEADLESS-2", "disable"}));
  ASSERT_TRUE(compositor_->swaymsg({"output", "HEADLESS-2", "enable"}));
  EXPECT_TRUE(showsBars("HEADLESS-2")) << quorvane.output();
  EXPECT_TRUE(showsBars("HEADLESS-1")) << quorvane.output();
  EXPECT_TRUE(quorvane.running()) << quorvane.output();
}

// An output at scale 2: the view is in points and its buffer in device pixels, shown one to
// one, so the 3-point gaps between the bars are 6 pixels.
TEST_F(SwayTest, OutputOfScaleTwoShowsAViewInPointsWithSixPixelGaps) {
  ASSERT_NO_FATAL_FAILURE(start("output HEADLESS-1 scale 2\n", 1280, 720));
  const Picture expected = heldPictures(kSeed, kGrow, {{1280, 720}}, 2)[0];
  Child quorvane(saver({"--wayland"}), compositor_->env());
  EXPECT_TRUE(shows("HEADLESS-1", expected)) << quorvane.output();
  // The black runs between coloured ones across the middle row and down the middle column
  // (the bars grow from either).
  std::vector<int> gaps;
  auto measure = [&](int count, auto pixel) {
    int run = 0;
    bool coloured = false;
    for (int i = 0; i < count; ++i) {
      if (pixel(i) == 0) {
        ++run;
        continue;
      }
      if (coloured && run > 0) gaps.push_back(run);
      coloured = true;
      run = 0;
    }
  };
  measure(expected.width, [&](int x) { return expected.at(x, expected.height / 2); });
  measure(expected.height, [&](int y) { return expected.at(expected.width / 2, y); });
  ASSERT_FALSE(gaps.empty());
  EXPECT_TRUE(std::all_of(gaps.begin(), gaps.end(), [](int gap) { return gap == 6; }))
      << ::testing::PrintToString(gaps);
}

// An output whose scale changes while the saver runs gets buffers of the new scale: the same
// pixels, half the surface size, buffer scale 2, and the bars still cover it.
TEST_F(SwayTest, AnOutputThatChangesScaleGetsBuffersOfTheNewScale) {
  ASSERT_NO_FATAL_FAILURE(start("", 1280, 720));
  Child quorvane(saver({"--wayland"}), compositor_->env({{"WAYLAND_DEBUG", "1"}}));
  ASSERT_TRUE(showsBars("HEADLESS-1")) << quorvane.output();
  ASSERT_TRUE(compositor_->swaymsg({"output", "HEADLESS-1", "scale", "2"}));
  static const std::regex buffer(R"(create_buffer\(new id wl_buffer@\d+, 0, 1280, 720,)");
  EXPECT_TRUE(waitUntil(30s, [&] {
    const std::string log = quorvane.output();
    const std::size_t scaled = log.find("set_buffer_scale(2)");
    return scaled != std::string::npos &&
           std::regex_search(log.begin() + static_cast<std::ptrdiff_t>(scaled), log.end(), buffer);
  }));
  EXPECT_TRUE(showsBars("HEADLESS-1"));
  EXPECT_TRUE(quorvane.running());
}

// sway does not draw the wallpaper under a fullscreen window and sends it no frame callbacks: it
// stops drawing and committing until the window goes, and goes on then.
TEST_F(SwayTest, NothingIsDrawnWhileTheCompositorHidesTheSurface) {
  Child wallpaper(saver({"--wayland", "--background", "--quiet"}, kSeed, kSlideRight),
                  compositor_->env({{"WAYLAND_DEBUG", "1"}}));
  auto commits = [&] {
    const std::string log = wallpaper.output();
    std::size_t count = 0;
    for (std::size_t at = log.find(".commit()"); at != std::string::npos;
         at = log.find(".commit()", at + 1)) {
      ++count;
    }
    return count;
  };
  ASSERT_TRUE(waitUntil(30s, [&] { return commits() > 10; })) << wallpaper.output();
  auto window = std::make_unique<Child>(saver({"--window", "--fullscreen", "--quiet"}, kSeed + 1),
                                        compositor_->env());
  // Still for a whole second (a frame already on its way may still come).
  std::size_t last = commits();
  auto since = Clock::now();
  EXPECT_TRUE(waitUntil(30s, [&] {
    const std::size_t now = commits();
    if (now != last) {
      last = now;
      since = Clock::now();
    }
    return Clock::now() - since >= 1s;
  }));
  ASSERT_TRUE(wallpaper.running() && window->running()) << window->output();
  window.reset();
  EXPECT_TRUE(waitUntil(20s, [&] { return commits() > last + 10; }));
}

struct InputCase {
  const char* name;
  std::vector<std::vector<std::string>> swaymsg;
  std::vector<std::string> wtype;  // wtype's arguments, if it types
  bool ends;                       // ends a saver that ends on input
};

void PrintTo(const InputCase& c, std::ostream* out) {
  *out << c.name;
}

class SwayInputTest : public SwayTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(SwayInputTest, EndsTheSaverUnlessToldNotTo) {
  const InputCase& c = GetParam();
  addInput();
  for (const bool noInputExit : {false, true}) {
    SCOPED_TRACE(noInputExit ? "--no-input-exit" : "ends on input");
    std::vector<std::string> options = {"--wayland"};
    if (noInputExit) options.push_back("--no-input-exit");
    Child quorvane(saver(options), compositor_->env());
    ASSERT_TRUE(showsBars("HEADLESS-1")) << quorvane.output();
    for (const std::vector<std::string>& command : c.swaymsg) {
      ASSERT_TRUE(compositor_->swaymsg(command));
    }
    if (!c.wtype.empty()) {
      ASSERT_TRUE(type(c.wtype));
    }
    if (c.ends && !noInputExit) {
      EXPECT_TRUE(exitedWith(quorvane.wait(20s), 0)) << quorvane.output();
    } else {
      // Nothing to wait for when it rightly goes on: a bounded look instead.
      EXPECT_FALSE(quorvane.wait(2s)) << quorvane.output();
      quorvane.signal(SIGTERM);
      EXPECT_TRUE(killedBy(quorvane.wait(20s), SIGTERM)) << quorvane.output();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SwayInputTest,
    ::testing::Values(
        InputCase{"Key", {}, {"x"}, true},
        InputCase{"Button",
                  {{"seat", "seat0", "cursor", "press", "button1"},
                   {"seat", "seat0", "cursor", "release", "button1"}},
                  {},
                  true},
        InputCase{"PointerMovement", {{"seat", "seat0", "cursor", "move", "40", "30"}}, {}, true},
        InputCase{"PointerNudge", {{"seat", "seat0", "cursor", "move", "3", "2"}}, {}, false}),
    [](const ::testing::TestParamInfo<InputCase>& info) { return std::string(info.param.name); });

TEST_F(SwayTest, WallpaperTakesNoInput) {
  addInput();
  Child wallpaper(saver({"--wayland", "--background"}), compositor_->env());
  ASSERT_TRUE(showsBars("HEADLESS-1")) << wallpaper.output();
  ASSERT_TRUE(type({"x"}));
  ASSERT_TRUE(compositor_->swaymsg({"seat", "seat0", "cursor", "move", "40", "30"}));
  ASSERT_TRUE(compositor_->swaymsg({"seat", "seat0", "cursor", "press", "button1"}));
  EXPECT_FALSE(wallpaper.wait(2s)) << wallpaper.output();
}

TEST_F(SwayTest, StopSignalsEndItByThatSignalAndUsr1DoesNot) {
  const Picture held = heldPictures(kSeed, kGrow, {{640, 360}})[0];
  for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signo));
    Child quorvane(saver({"--wayland"}), compositor_->env());
    ASSERT_TRUE(shows("HEADLESS-1", held)) << quorvane.output();
    if (signo == SIGTERM) {
      // xsecurelock's reset: not a stop.
      for (int i = 0; i < 3; ++i) quorvane.signal(SIGUSR1);
      EXPECT_FALSE(quorvane.wait(300ms)) << quorvane.output();
    }
    quorvane.signal(signo);
    EXPECT_TRUE(killedBy(quorvane.wait(20s), signo)) << quorvane.output();
  }
}

TEST_F(SwayTest, WindowIsATitledToplevelThatF11MakesFullscreenAndEscQOrItsCloseEnd) {
  addInput();
  // The window's node in sway's tree, and whether it is fullscreen.
  static const std::regex node(
      R"re("name": "Quorvane",[^{}]*?"fullscreen_mode": (\d),[^{}]*?"app_id": "quorvane")re");
  auto fullscreen = [&]() -> std::optional<bool> {
    std::string tree;
    std::smatch m;
    if (!compositor_->swaymsg({"-t", "get_tree"}, &tree) || !std::regex_search(tree, m, node)) {
      return std::nullopt;
    }
    return m[1] == "1";
  };
  // The last way is sway's `kill`, the close button of a window.
  for (const std::string key : {"q", "Escape", ""}) {
    SCOPED_TRACE(key.empty() ? "closed" : key);
    Child window(saver({"--window"}), compositor_->env());
    ASSERT_TRUE(waitUntil(30s, [&] { return fullscreen().has_value(); })) << window.output();
    EXPECT_EQ(fullscreen(), false);
    ASSERT_TRUE(type({"-k", "F11"}));
    EXPECT_TRUE(waitUntil(20s, [&] { return fullscreen() == true; })) << window.output();
    ASSERT_TRUE(type({"-k", "F11"}));
    EXPECT_TRUE(waitUntil(20s, [&] { return fullscreen() == false; })) << window.output();
    // Other keys do nothing to a window.
    ASSERT_TRUE(type({"x"}));
    if (key.empty()) {
      ASSERT_TRUE(compositor_->swaymsg({"[app_id=quorvane]", "kill"}));
    } else {
      ASSERT_TRUE(type({"-k", key}));
    }
    EXPECT_TRUE(exitedWith(window.wait(20s), 0)) << window.output();
  }
}

// A resize while the grow animation holds its finished picture (for 100 frames, over 3 s): the
// settle 150 ms later shows new bars at the new size, where the old picture would stay to the
// end of the hold with no commit at all. From the window's protocol log: the commits after the
// resize go on without a pause of the hold's length.
TEST_F(SwayTest, AResizedWindowShowsNewBarsAfterTheSettleWhateverTheAnimationHolds) {
  ASSERT_NO_FATAL_FAILURE(
      start("for_window [app_id=quorvane] floating enable\ndefault_floating_border none\n"));
  Child window(saver({"--window", "--geometry", "320x200"}),
               compositor_->env({{"WAYLAND_DEBUG", "1"}}));
  ASSERT_TRUE(showsHeldWindow(*compositor_, window));
  ASSERT_TRUE(compositor_->swaymsg({"[app_id=quorvane]", "resize", "set", "400", "300"}));
  EXPECT_TRUE(commitsGoOnAfterTheResize(window));
  EXPECT_TRUE(window.running());
}

// F11 there and back, twice, brings a floating window back to its size each time.
TEST_F(SwayTest, F11RoundTripsComeBackToTheSameContentSize) {
  ASSERT_NO_FATAL_FAILURE(start("for_window [app_id=quorvane] floating enable\n"));
  addInput();
  Child window(saver({"--window", "--geometry", "320x200"}),
               compositor_->env({{"WAYLAND_DEBUG", "1"}}));
  const auto sizes = [&] { return windowBufferSizes(window.output()); };
  ASSERT_TRUE(waitUntil(30s, [&] { return !sizes().empty() || !window.running(); }))
      << window.output().substr(0, 4000);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const std::size_t before = sizes().size();
    ASSERT_TRUE(type({"-k", "F11"}));
    ASSERT_TRUE(waitUntil(20s, [&] { return sizes().size() > before; }))
        << ::testing::PrintToString(sizes());
    ASSERT_TRUE(type({"-k", "F11"}));
    ASSERT_TRUE(waitUntil(20s, [&] { return sizes().size() > before + 1; }))
        << ::testing::PrintToString(sizes());
    EXPECT_EQ(sizes().back(), std::make_pair(320, 200)) << ::testing::PrintToString(sizes());
  }
  EXPECT_TRUE(window.running());
}

// What it binds of the seat it gives back on leaving: sway's seat (version 7), keyboard and
// pointer are released, which frees them in the compositor too, not only destroyed on our side.
TEST_F(SwayTest, TheSeatAndItsDevicesAreReleased) {
  addInput();
  Child window(saver({"--window"}), compositor_->env({{"WAYLAND_DEBUG", "1"}}));
  static const std::regex focused(R"(wl_keyboard@\d+\.enter\()");
  ASSERT_TRUE(waitUntil(30s, [&] {
    return !window.running() || std::regex_search(window.output(), focused);
  })) << window.output().substr(0, 4000);
  ASSERT_TRUE(type({"q"}));
  ASSERT_TRUE(exitedWith(window.wait(20s), 0)) << window.output().substr(0, 4000);
  for (const char* device : {"wl_seat", "wl_keyboard", "wl_pointer"}) {
    EXPECT_TRUE(std::regex_search(window.output(),
                                  std::regex(std::string("-> ") + device + R"(@\d+\.release\(\))")))
        << device;
  }
}

// sway tiles the window over the whole output, which at this scale is more pixels than a view
// can have: the view cannot follow, and that is the exit status of a view that cannot be made.
TEST_F(SwayTest, AWindowSizedBeyondWhatItsScaleAllowsEndsWithExitStatusTwo) {
  ASSERT_NO_FATAL_FAILURE(
      start({}, 1280, 720));  // 1280 points at the largest scale, 32, pass 32767 pixels
  Child window(saver({"--window", "--geometry", "10x10", "--scale", "32"}), compositor_->env());
  EXPECT_TRUE(exitedWith(window.wait(20s), 2)) << window.output();
  const std::vector<std::string> lines = hostLines(window);
  ASSERT_EQ(lines.size(), 1u) << window.output();
  EXPECT_NE(lines[0].find("cannot make a view"), std::string::npos) << lines[0];
}

TEST_F(SwayTest, CompositorKilledEndsItWithOneLine) {
  Child quorvane(saver({"--wayland"}), compositor_->env());
  ASSERT_TRUE(showsBars("HEADLESS-1")) << quorvane.output();
  compositor_->process().signal(SIGKILL);
  EXPECT_TRUE(exitedWith(quorvane.wait(20s), 1)) << quorvane.output();
  const std::vector<std::string> lines = hostLines(quorvane);
  ASSERT_EQ(lines.size(), 1u) << quorvane.output();
  EXPECT_NE(lines[0].find("compositor is gone"), std::string::npos) << lines[0];
}

// weston has no layer-shell: the saver is a fullscreen toplevel. Its protocol log shows the
// whole first frame sent, then only the bars' moving edges; its frame log, that the view draws
// straight into every buffer it makes, and that it makes few.
TEST(WestonTest, SaverIsAFullscreenToplevelThatSendsOnlyDamageAfterTheFirstFrame) {
  QUORVANE_REQUIRE_COMPOSITOR(Compositor::Kind::Weston);
  Compositor weston({Compositor::Kind::Weston, 640, 360, "", {}});
  ASSERT_TRUE(started(weston));
  const std::string frameLog = "/tmp/quorvane-weston-frames-" + std::to_string(getpid()) + ".log";
  Child quorvane(saver({"--wayland"}, kSeed, kSlideRight),
                 weston.env({{"WAYLAND_DEBUG", "1"}, {"QUORVANE_FRAME_LOG", frameLog}}));
  static const std::regex commit(R"(-> wl_surface@\d+\.commit\(\))");
  static const std::regex damage(
      R"(-> wl_surface@\d+\.damage_buffer\((\d+), (\d+), (\d+), (\d+)\))");
  // The damaged area of every commit that sent any.
  std::vector<long long> areas;
  bool fullscreen = false;
  ASSERT_TRUE(waitUntil(60s, [&] {
    areas.clear();
    long long area = 0;
    std::istringstream lines(quorvane.output());
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (line.find("xdg_toplevel@") != std::string::npos &&
          line.find(".set_fullscreen(wl_output@") != std::string::npos) {
        fullscreen = true;
      } else if (std::regex_search(line, m, damage)) {
        area += std::stoll(m[3]) * std::stoll(m[4]);
      } else if (std::regex_search(line, commit) && area > 0) {
        areas.push_back(area);
        area = 0;
      }
    }
    return areas.size() > 30 || !quorvane.running();
  })) << quorvane.output().substr(0, 4000);
  ASSERT_TRUE(quorvane.running()) << quorvane.output().substr(0, 4000);
  EXPECT_TRUE(fullscreen);
  EXPECT_EQ(areas[0], 640 * 360);
  for (std::size_t i = 1; i < areas.size(); ++i) {
    EXPECT_LT(areas[i], 640 * 360 / 4) << "commit " << i;
  }
  std::vector<std::string> images;
  std::ifstream log(frameLog);
  for (std::string line; std::getline(log, line);) {
    if (line.rfind("image ", 0) == 0) images.push_back(line.substr(6));
  }
  std::remove(frameLog.c_str());
  EXPECT_GE(images.size(), 1u);
  EXPECT_LE(images.size(), 3u);
  EXPECT_TRUE(std::all_of(images.begin(), images.end(), [](const std::string& image) {
    return image == "640x360 adopted";
  })) << ::testing::PrintToString(images);
  weston.process().signal(SIGKILL);
  EXPECT_TRUE(exitedWith(quorvane.wait(20s), 1));
  EXPECT_EQ(hostLines(quorvane).size(), 1u);
}

// A window's test under weston run as a window of sway, whose seat (with a virtual keyboard)
// carries wtype's keys to it.
class WestonWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVANE_REQUIRE_COMPOSITOR(Compositor::Kind::Sway);
    QUORVANE_REQUIRE_COMPOSITOR(Compositor::Kind::Weston);
    sway_ = std::make_unique<Compositor>(
        Compositor::Config{Compositor::Kind::Sway, 1280, 720, "default_border none\n", {}});
    ASSERT_TRUE(started(*sway_));
    input_ = std::make_unique<VirtualInput>(*sway_);
    ASSERT_TRUE(input_->ready()) << input_->process().output();
    Compositor::Config config{Compositor::Kind::Weston, 1280, 720, "", {"--use-pixman"}};
    config.host = sway_.get();
    weston_ = std::make_unique<Compositor>(config);
    ASSERT_TRUE(started(*weston_));
  }

  bool press(const char* key) {
    Child wtype({"/usr/bin/wtype", "-k", key}, sway_->env());
    return exitedWith(wtype.wait(20s), 0);
  }

  std::unique_ptr<Compositor> sway_;
  std::unique_ptr<VirtualInput> input_;
  std::unique_ptr<Compositor> weston_;
};

// weston answers unset_fullscreen with configure(0, 0), which leaves the size to the client: F11
// twice must bring the window back to the size it had. The 0 of weston's configure after
// unset_fullscreen means that earlier size (or the --geometry size), not the fullscreen one.
TEST_F(WestonWindowTest, F11TwiceReturnsToTheEarlierSize) {
  Child window(saver({"--window", "--geometry", "320x200"}),
               weston_->env({{"WAYLAND_DEBUG", "1"}}));
  auto sizes = [&] { return windowBufferSizes(window.output()); };
  ASSERT_TRUE(waitUntil(30s, [&] { return !sizes().empty(); })) << window.output().substr(0, 4000);
  EXPECT_EQ(sizes().front(), std::make_pair(320, 200));
  ASSERT_TRUE(press("F11"));
  ASSERT_TRUE(waitUntil(20s, [&] { return sizes().size() >= 2; }))
      << window.output().substr(0, 4000);
  EXPECT_NE(sizes()[1], std::make_pair(320, 200));
  ASSERT_TRUE(press("F11"));
  ASSERT_TRUE(waitUntil(20s, [&] {
    const std::string log = window.output();
    const std::size_t unset = log.find(".unset_fullscreen()");
    return unset != std::string::npos && log.find("xdg_toplevel@", unset) != std::string::npos &&
           log.find(".configure(0, 0,", unset) != std::string::npos;
  })) << window.output().substr(0, 4000);
  EXPECT_TRUE(waitUntil(20s, [&] { return sizes().size() >= 3; }))
      << ::testing::PrintToString(sizes());
  EXPECT_EQ(sizes().back(), std::make_pair(320, 200)) << ::testing::PrintToString(sizes());
  EXPECT_TRUE(window.running());
}

// weston's part of the settle's test on sway: F11 while the grow animation holds the window's
// picture (found on sway's screen, under which weston runs) goes on committing new bars, where
// weston's commits would stop until the hold ends.
TEST_F(WestonWindowTest, AResizedWindowShowsNewBarsAfterTheSettleWhateverTheAnimationHolds) {
  Child window(saver({"--window", "--geometry", "320x200"}),
               weston_->env({{"WAYLAND_DEBUG", "1"}}));
  ASSERT_TRUE(showsHeldWindow(*sway_, window));
  ASSERT_TRUE(press("F11"));
  EXPECT_TRUE(commitsGoOnAfterTheResize(window));
}

// The window's decorations. weston draws none: the title bar is the window's own, a dark strip
// as wide as the content just above it, and the content is the view's picture of the size asked
// for, not shrunk by the decorations. weston places a window where it likes: one whose title bar
// it put off the output is made again.
TEST(WestonTest, WindowDrawsItsOwnTitleBarOverTheViewsPicture) {
  QUORVANE_REQUIRE_COMPOSITOR(Compositor::Kind::Weston);
  Compositor weston({.kind = Compositor::Kind::Weston,
                     .swayConfig = "",
                     .westonOptions = {"--use-pixman", "--debug"},
                     .westonIni = "[shell]\npanel-position=none\n"});
  ASSERT_TRUE(started(weston));
  const Picture expected = heldPictures(kSeed, kGrow, {{320, 200}})[0];
  // libdecor's title bar is 24 pixels high.
  constexpr int kTitleBar = 24;
  for (int attempt = 0; attempt < 5; ++attempt) {
    Child window(saver({"--window", "--geometry", "320x200"}), weston.env());
    std::optional<Picture> shot;
    std::optional<std::pair<int, int>> at;
    ASSERT_TRUE(waitUntil(30s,
                          [&] {
                            shot = weston.screenshot("");
                            at = shot ? find(*shot, expected) : std::nullopt;
                            return at.has_value() || !window.running();
                          }) &&
                at)
        << window.output();
    const auto [left, top] = *at;
    if (top < kTitleBar) continue;
    const Picture bar = shot->crop(left, top - kTitleBar, expected.width, kTitleBar);
    expectLibdecorTitleBar(bar);
    EXPECT_TRUE(window.running()) << window.output();
    return;
  }
  FAIL() << "weston never put the window's title bar on its output";
}

// Started fullscreen, the window covers the output with the view's picture: no title bar.
TEST(WestonTest, WindowStartedFullscreenShowsOnlyTheViewsPicture) {
  QUORVANE_REQUIRE_COMPOSITOR(Compositor::Kind::Weston);
  Compositor weston({Compositor::Kind::Weston, 640, 360, "", {"--use-pixman", "--debug"}});
  ASSERT_TRUE(started(weston));
  const Picture expected = heldPictures(kSeed, kGrow, {{640, 360}})[0];
  Child window(saver({"--window", "--fullscreen"}), weston.env());
  std::optional<Picture> shot;
  EXPECT_TRUE(waitUntil(30s, [&] {
    shot = weston.screenshot("");
    return !window.running() || shot == expected;
  })) << window.output();
  EXPECT_TRUE(window.running()) << window.output();
}

// sway draws decorations: the window leaves them to it (sway answers server_side to the toplevel
// decoration asked for) and draws none itself: every buffer it sends goes to its own surface,
// none to a decoration's subsurface. Floating, sway's title bar sits over the view's picture.
TEST_F(SwayTest, WindowLeavesItsDecorationsToSwayAndDrawsNone) {
  ASSERT_NO_FATAL_FAILURE(start("for_window [app_id=quorvane] floating enable\n"));
  const Picture expected = heldPictures(kSeed, kGrow, {{320, 200}})[0];
  Child window(saver({"--window", "--geometry", "320x200"}),
               compositor_->env({{"WAYLAND_DEBUG", "1"}}));
  EXPECT_TRUE(waitUntil(30s, [&] {
    const std::optional<Picture> shot = compositor_->screenshot("HEADLESS-1");
    return !window.running() || (shot && find(*shot, expected));
  })) << window.output().substr(0, 4000);
  const std::string log = window.output();
  expectServerSideDecorations(log);
  EXPECT_TRUE(window.running());
}

// sway's title bar under the mouse: a press on it starts sway's move of the floating window,
// which follows the pointer (a virtual one, since sway's `cursor move` does not move what a
// button holds) until the button is released. sway's tree has the window's box moved by the
// drag, and the picture its title bar (whose left half, with the title, the pointer is not on)
// and its content.
TEST_F(SwayTest, DraggingSwaysTitleBarMovesTheFloatingWindow) {
  ASSERT_NO_FATAL_FAILURE(start("for_window [app_id=quorvane] floating enable\n"));
  addInput();
  ASSERT_TRUE(compositor_->swaymsg({"seat", "seat0", "cursor", "set", "630", "350"}));
  const Picture expected = heldPictures(kSeed, kGrow, {{320, 200}})[0];
  Child window(saver({"--window", "--geometry", "320x200"}), compositor_->env());
  // The window's box in sway's tree (without its title bar) and the title bar's height.
  static const std::regex node(
      R"re("rect":\s*\{\s*"x":\s*(-?\d+),\s*"y":\s*(-?\d+),[^{}]*\},\s*)re"
      R"re("deco_rect":\s*\{[^{}]*"height":\s*(\d+)\s*\},\s*"window_rect":\s*\{[^{}]*\},\s*)re"
      R"re("geometry":\s*\{[^{}]*\},\s*"name":\s*"Quorvane")re");
  int titleBar = 0;
  const auto box = [&]() -> std::optional<std::pair<int, int>> {
    std::string tree;
    std::smatch m;
    if (!compositor_->swaymsg({"-t", "get_tree"}, &tree) || !std::regex_search(tree, m, node)) {
      return std::nullopt;
    }
    titleBar = std::stoi(m[3]);
    return std::pair{std::stoi(m[1]), std::stoi(m[2])};
  };
  std::optional<Picture> shot;
  std::optional<std::pair<int, int>> at;
  ASSERT_TRUE(waitUntil(30s,
                        [&] {
                          shot = compositor_->screenshot("HEADLESS-1");
                          at = shot ? find(*shot, expected) : std::nullopt;
                          return at || !window.running();
                        }) &&
              at)
      << window.output();
  const std::optional<std::pair<int, int>> before = box();
  ASSERT_TRUE(before) << "no floating window in sway's tree";
  const auto [left, top] = *at;
  ASSERT_TRUE(titleBar >= 10 && top >= titleBar) << "no title bar over the window";
  // The title bar's left half, with the title: sway draws its pointer, which goes on the other.
  const ShownWindow shown =
      shownWindow(*shot, {left, top, 320, 200}, {0, -titleBar, 160, titleBar});
  const auto [right, down] = dragTowardsTheMiddle(left, top, {0, 0, 640, 360});
  ASSERT_TRUE(compositor_->swaymsg({"seat", "seat0", "cursor", "set", std::to_string(left + 240),
                                    std::to_string(top - titleBar / 2)}));
  ASSERT_TRUE(compositor_->swaymsg({"seat", "seat0", "cursor", "press", "button1"}));
  ASSERT_TRUE(compositor_->input({"motion", std::to_string(right), std::to_string(down)}));
  expectMovedWhileHeldAndAfter(
      [&] { return compositor_->screenshot("HEADLESS-1"); }, shown, right, down,
      [&] {
        return compositor_->swaymsg({"seat", "seat0", "cursor", "release", "button1"});
      },
      "/tmp/quorvane-wayland-sway-drag");
  const std::pair<int, int> moved{before->first + right, before->second + down};
  EXPECT_TRUE(waitUntil(20s, [&] { return box() == moved; }))
      << "sway has the window at " << ::testing::PrintToString(box()) << ", not "
      << ::testing::PrintToString(moved);
  EXPECT_TRUE(window.running()) << window.output();
}

// The window's own title bar and border under the mouse: weston runs in sway for sway's seat,
// and the pointer is sway's virtual one. weston places a window where it likes, and draws its
// own pointer at (100, 100) until it moves: the window is found by a third of its picture the
// pointer cannot be on, and made again where its title bar is off the output.
class WestonInSwayTest : public SwayTest {
 protected:
  static constexpr int kTitleBar = 24;  // libdecor's, in pixels

  void SetUp() override {
    QUORVANE_REQUIRE_COMPOSITOR(Compositor::Kind::Sway);
    QUORVANE_REQUIRE_COMPOSITOR(Compositor::Kind::Weston);
    // Larger than weston's window and its frame, which sway leaves where it is.
    start("default_border none\n", 960, 540);
    if (IsSkipped() || HasFatalFailure()) return;
    addInput();
    // Off weston's window until the test moves it.
    ASSERT_TRUE(cursor({"set", "950", "530"}));
    weston_ = std::make_unique<Compositor>(
        Compositor::Config{.kind = Compositor::Kind::Weston,
                           .swayConfig = "",
                           .westonOptions = {"--use-pixman"},
                           .host = compositor_.get(),
                           .westonIni = "[shell]\npanel-position=none\n"});
    ASSERT_TRUE(started(*weston_));
  }

  bool cursor(std::vector<std::string> args) {
    args.insert(args.begin(), {"seat", "seat0", "cursor"});
    return compositor_->swaymsg(args);
  }

  // A 320x200 window whose title bar is on the output, and where its content is on sway's.
  std::pair<int, int> openWindow(std::map<std::string, std::string> env = {}) {
    const Picture expected = heldPictures(kSeed, kGrow, {{320, 200}})[0];
    const int third = expected.height / 3;
    const Picture first = expected.crop(0, 0, expected.width, third);
    const Picture last = expected.crop(0, expected.height - third, expected.width, third);
    for (int attempt = 0; attempt < 5; ++attempt) {
      window_ =
          std::make_unique<Child>(saver({"--window", "--geometry", "320x200"}), weston_->env(env));
      std::optional<Picture> shot;
      std::optional<std::pair<int, int>> at;
      const bool shown = waitUntil(30s, [&] {
        shot = compositor_->screenshot("HEADLESS-1");
        if (!shot) return !window_->running();
        at = find(*shot, first);
        if (!at) {
          at = find(*shot, last);
          if (at) at->second -= expected.height - third;
        }
        return at.has_value() || !window_->running();
      });
      if (!shown || !at) {
        ADD_FAILURE() << "the window's picture is not on the output\n" << window_->output();
        return {};
      }
      // The title bar is on the output where the strip over the content is mostly dark.
      const auto [left, top] = *at;
      int dark = 0;
      for (int x = left; top >= kTitleBar && x < left + expected.width; ++x) {
        const std::uint32_t pixel = shot->at(x, top - kTitleBar / 2);
        dark += ((pixel >> 16) & 0xffu) < 0x80 && ((pixel >> 8) & 0xffu) < 0x80 &&
                (pixel & 0xffu) < 0x80;
      }
      if (dark >= expected.width * 6 / 10) return *at;
    }
    ADD_FAILURE() << "weston never put the window's title bar on its output";
    return {};
  }

  std::unique_ptr<Compositor> weston_;
  std::unique_ptr<Child> window_;
};

// A click on the close button, the last of the title bar's (24 pixels square at its right end),
// ends the window as its keys do.
TEST_F(WestonInSwayTest, CloseButtonEndsTheWindow) {
  const auto [left, top] = openWindow();
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(cursor(
      {"set", std::to_string(left + 320 - kTitleBar / 2), std::to_string(top - kTitleBar / 2)}));
  ASSERT_TRUE(cursor({"press", "button1"}));
  ASSERT_TRUE(cursor({"release", "button1"}));
  EXPECT_TRUE(exitedWith(window_->wait(20s), 0)) << window_->output();
}

// A press on the title bar and a drag move the window by the drag: libdecor asks weston for an
// interactive move, which follows the pointer until the button is released. The motion comes
// through a virtual pointer once weston has taken the pointer for the move (the window's pointer
// leaves it), towards the middle so that the window stays on weston's output; the window's
// title bar (whose right half the pointer is not on) and its picture are then where they were
// dropped.
TEST_F(WestonInSwayTest, DraggingTheTitleBarMovesTheWindow) {
  const auto [left, top] = openWindow({{"WAYLAND_DEBUG", "1"}});
  ASSERT_FALSE(HasFailure());
  const std::optional<Picture> before = compositor_->screenshot("HEADLESS-1");
  ASSERT_TRUE(before);
  const ShownWindow window =
      shownWindow(*before, {left, top, 320, 200}, {160, -kTitleBar, 160, kTitleBar});
  ASSERT_TRUE(cursor({"set", std::to_string(left + 100), std::to_string(top - kTitleBar / 2)}));
  ASSERT_TRUE(cursor({"press", "button1"}));
  static const std::regex grabbed(R"(-> xdg_toplevel@\d+\.move\([^]*wl_pointer@\d+\.leave\()");
  ASSERT_TRUE(waitUntil(20s, [&] { return std::regex_search(window_->output(), grabbed); }))
      << window_->output().substr(0, 4000);
  const auto [right, down] = dragTowardsTheMiddle(left, top, {0, 0, 960, 540});
  ASSERT_TRUE(compositor_->input({"motion", std::to_string(right), std::to_string(down)}));
  expectMovedWhileHeldAndAfter([&] { return compositor_->screenshot("HEADLESS-1"); }, window, right,
                               down,
                               [&] {
                                 return cursor({"release", "button1"});
                               },
                               "/tmp/quorvane-wayland-weston-drag");
  EXPECT_TRUE(window_->running());
}

// A click on the maximise button, the one before it, sizes the window to weston's output: the
// content is the output less the title bar, in buffers of that size, and the window geometry
// adds the title bar back. A second click on it, now at the output's top right corner, restores
// the window: weston's configure(0, 0) then means the size before maximising.
TEST_F(WestonInSwayTest, MaximiseButtonGivesTheContentTheOutputLessTheTitleBarAndBack) {
  const auto [left, top] = openWindow({{"WAYLAND_DEBUG", "1"}});
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(
      cursor({"set", std::to_string(left + 320 - 48), std::to_string(top - kTitleBar / 2)}));
  ASSERT_TRUE(cursor({"press", "button1"}));
  ASSERT_TRUE(cursor({"release", "button1"}));
  static const std::regex buffer(R"(create_buffer\(new id wl_buffer@\d+, 0, 640, 336,)");
  static const std::regex geometry(R"(set_window_geometry\(0, -24, 640, 360\))");
  EXPECT_TRUE(waitUntil(20s, [&] {
    const std::string log = window_->output();
    return std::regex_search(log, buffer) && std::regex_search(log, geometry);
  })) << "no maximised content in the protocol log";
  // The maximised title bar, along the top of weston's output: the first row of sway's screen
  // with 600 pixels of one near-black colour in a row (sway's background is a lighter grey).
  std::optional<std::pair<int, int>> bar;
  ASSERT_TRUE(waitUntil(20s, [&] {
    const std::optional<Picture> shot = compositor_->screenshot("HEADLESS-1");
    for (int y = 0; shot && y < shot->height; ++y) {
      int run = 0;
      for (int x = 1; x < shot->width; ++x) {
        const std::uint32_t pixel = shot->at(x, y);
        const bool dark = ((pixel >> 16) & 0xffu) < 0x30 && ((pixel >> 8) & 0xffu) < 0x30 &&
                          (pixel & 0xffu) < 0x30;
        run = dark && pixel == shot->at(x - 1, y) ? run + 1 : 0;
        if (run == 600) {
          bar = std::pair{x - 600, y};
          return true;
        }
      }
    }
    return false;
  })) << "no maximised title bar on the screen";
  const auto [barLeft, barTop] = *bar;
  ASSERT_TRUE(cursor({"set", std::to_string(barLeft + 640 - 48), std::to_string(barTop + 12)}));
  ASSERT_TRUE(cursor({"press", "button1"}));
  ASSERT_TRUE(cursor({"release", "button1"}));
  EXPECT_TRUE(waitUntil(20s, [&] {
    const std::vector<std::pair<int, int>> sizes = windowBufferSizes(window_->output());
    return sizes.size() >= 3 && sizes.back() == std::make_pair(320, 200);
  })) << ::testing::PrintToString(windowBufferSizes(window_->output()));
  EXPECT_TRUE(window_->running());
}

struct ScaleCase {
  const char* name;
  int outputScale;                   // weston's --scale
  std::vector<std::string> options;  // quorvane's
  std::map<std::string, std::string> env;
  int bufferWidth, bufferHeight;  // of a 640x360 fullscreen surface
  int bufferScale;
  bool viewport;  // shown at 640x360 through a viewport
};

void PrintTo(const ScaleCase& c, std::ostream* out) {
  *out << c.name;
}

class WestonScaleTest : public ::testing::TestWithParam<ScaleCase> {};

// What the client asks of the compositor, from its protocol log: the size of its buffers, its
// buffer scale and its viewport.
TEST_P(WestonScaleTest, BuffersAreInDevicePixelsOfTheChosenScale) {
  const ScaleCase& c = GetParam();
  // weston's headless output is its --width x --height in surface coordinates, whatever the scale.
  QUORVANE_REQUIRE_COMPOSITOR(Compositor::Kind::Weston);
  Compositor weston(
      {Compositor::Kind::Weston, 640, 360, "", {"--scale=" + std::to_string(c.outputScale)}});
  ASSERT_TRUE(started(weston));
  std::vector<std::string> options = {"--wayland", "--quiet"};
  options.insert(options.end(), c.options.begin(), c.options.end());
  std::map<std::string, std::string> env = c.env;
  env["WAYLAND_DEBUG"] = "1";
  Child quorvane(saver(options), weston.env(env));
  static const std::regex buffer(R"(create_buffer\(new id wl_buffer@\d+, 0, (\d+), (\d+),)");
  static const std::regex bufferScale(R"(wl_surface@\d+\.set_buffer_scale\((\d+)\))");
  static const std::regex destination(R"(wp_viewport@\d+\.set_destination\((-?\d+), (-?\d+)\))");
  std::smatch m;
  std::string log;
  ASSERT_TRUE(waitUntil(30s, [&] {
    log = quorvane.output();
    return std::regex_search(log, m, buffer) || !quorvane.running();
  })) << log.substr(0, 4000);
  EXPECT_EQ(std::stoi(m[1]), c.bufferWidth);
  EXPECT_EQ(std::stoi(m[2]), c.bufferHeight);
  ASSERT_TRUE(std::regex_search(log, m, bufferScale)) << log.substr(0, 4000);
  EXPECT_EQ(std::stoi(m[1]), c.bufferScale);
  const bool viewport = std::regex_search(log, m, destination);
  EXPECT_EQ(viewport, c.viewport);
  if (viewport) {
    EXPECT_EQ(m[1], "640");
    EXPECT_EQ(m[2], "360");
  }
  EXPECT_TRUE(quorvane.running()) << log.substr(0, 4000);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WestonScaleTest,
    ::testing::Values(
        ScaleCase{"OutputScaleOne", 1, {}, {}, 640, 360, 1, false},
        ScaleCase{"OutputScaleTwo", 2, {}, {}, 1280, 720, 2, false},
        ScaleCase{"OptionOverridesTheOutput", 2, {"--scale", "1"}, {}, 640, 360, 1, false},
        ScaleCase{"FractionalOptionThroughAViewport", 1, {"--scale", "1.5"}, {}, 960, 540, 1, true},
        ScaleCase{
            "EnvironmentOverridesTheOutput", 1, {}, {{"QUORVANE_SCALE", "2"}}, 1280, 720, 2, false},
        ScaleCase{
            "JunkInTheEnvironmentIsIgnored", 2, {}, {{"GDK_SCALE", "two"}}, 1280, 720, 2, false},
        ScaleCase{
            "TooLargeForAViewIsIgnored", 1, {}, {{"QUORVANE_SCALE", "100"}}, 640, 360, 1, false}),
    [](const ::testing::TestParamInfo<ScaleCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane::testing
