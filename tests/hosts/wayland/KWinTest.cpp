// The Wayland host under KWin 5.27 (virtual backend, QPainter renderer), as KDE Plasma users
// run it: outputs that go and come back and change scale while the saver runs, input through
// KWin's fake-input protocol, and pictures. KWin cannot take screenshots headless, so for
// pictures it runs as a window of a headless sway whose screenshots show KWin's output one
// pixel to one: sway's output has the integer scale KWin gives its window's buffer (so at 1.5 it
// fills only the middle of its tile, which sway centres).
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>
#include <tuple>

#include "hosts/wayland/WaylandTestSupport.h"
#include "platform/PixelRect.h"
#include "support/TestSupport.h"

namespace quorvane::testing {
namespace {

const Settings kGrow{0, 5, 3};  // grow, 5 bars, rainbow: each finished picture held 100 frames
constexpr std::uint32_t kSeed = 7;

std::vector<std::string> saver(std::vector<std::string> options, std::uint32_t seed = kSeed) {
  return quorvaneCommand(std::move(options), settingsArgs(seed, kGrow));
}

std::size_t count(const std::string& text, const std::regex& pattern) {
  return static_cast<std::size_t>(
      std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), {}));
}

class KWinTest : public ::testing::Test {
 protected:
  void SetUp() override { QUORVANE_REQUIRE_COMPOSITOR(Compositor::Kind::KWin); }

  // A KWin of its own, on the virtual backend.
  void start(int width, int height, double scale = 1, int outputs = 1) {
    Compositor::Config config;
    config.kind = Compositor::Kind::KWin;
    config.width = width;
    config.height = height;
    config.scale = scale;
    config.outputCount = outputs;
    kwin_ = std::make_unique<Compositor>(config);
    ASSERT_TRUE(started(*kwin_));
  }

  // KWin as a window of sway: its output T = width x height surface units at `scale`, in a
  // sway output of T at the next integer scale, so that KWin's pixels are sway's.
  void startNested(int width, int height, double scale) {
    const int hostScale = static_cast<int>(std::ceil(scale));
    Compositor::Config swayConfig;
    swayConfig.kind = Compositor::Kind::Sway;
    swayConfig.width = width * hostScale;
    swayConfig.height = height * hostScale;
    swayConfig.swayConfig =
        "default_border none\noutput HEADLESS-1 scale " + std::to_string(hostScale) + "\n";
    sway_ = std::make_unique<Compositor>(swayConfig);
    ASSERT_TRUE(started(*sway_));
    Compositor::Config config;
    config.kind = Compositor::Kind::KWin;
    config.width = width;
    config.height = height;
    config.scale = scale;
    config.host = sway_.get();
    kwin_ = std::make_unique<Compositor>(config);
    ASSERT_TRUE(started(*kwin_));
    shown_ = {0, 0, static_cast<int>(std::lround(width * scale)),
              static_cast<int>(std::lround(height * scale))};
  }

  // Waits for KWin's output to show `expected` exactly; on failure saves what it showed.
  ::testing::AssertionResult shows(const Picture& expected) {
    std::optional<Picture> last;
    const bool ok = waitUntil(60s, [&] {
      const std::optional<Picture> shot = sway_->screenshot("HEADLESS-1");
      if (!shot || !locate(*shot)) return false;
      last = shot->crop(shown_.x, shown_.y, shown_.width, shown_.height);
      return *last == expected;
    });
    if (ok) return ::testing::AssertionSuccess();
    // A parameterised test's name has a '/' in it.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    const std::string where = "/tmp/quorvane-kwin-" + name;
    if (last) last->writePng(where + "-shown.png");
    expected.writePng(where + "-expected.png");
    return ::testing::AssertionFailure()
           << "KWin did not show the view's picture (saved " << where << "-*.png)";
  }

  // Finds KWin's output in sway's screenshot: the first pixel that is not sway's grey around a
  // window smaller than its tile (where sway rounds half a pixel is its business).
  bool locate(const Picture& shot) {
    for (int y = 0; y < shot.height; ++y) {
      for (int x = 0; x < shot.width; ++x) {
        if (shot.at(x, y) == kSwayGrey) {
          continue;
        }
        shown_.x = x;
        shown_.y = y;
        return x + shown_.width <= shot.width && y + shown_.height <= shot.height;
      }
    }
    return false;
  }

  static constexpr std::uint32_t kSwayGrey = 0x3f3f3f;
  std::unique_ptr<Compositor> sway_;
  std::unique_ptr<Compositor> kwin_;
  PixelRect shown_;  // where sway's screenshot holds KWin's output
};

// KWin nested in sway: both must be there.
class KWinNestedTest : public KWinTest {
 protected:
  void SetUp() override {
    KWinTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    QUORVANE_REQUIRE_COMPOSITOR(Compositor::Kind::Sway);
  }
};

TEST_F(KWinNestedTest, SaverCoversAWindowWithTheViewsPicture) {
  ASSERT_NO_FATAL_FAILURE(startNested(640, 360, 1));
  const std::vector<Picture> expected = {heldPictures(kSeed + 1, kGrow, {{640, 360}})[0],
                                         heldPictures(kSeed + 2, kGrow, {{640, 360}})[0]};
  Child window(saver({"--window", "--fullscreen"}, kSeed + 1), kwin_->env());
  ASSERT_TRUE(shows(expected[0])) << window.output();
  Child overlay(saver({"--wayland"}, kSeed + 2), kwin_->env());
  EXPECT_TRUE(shows(expected[1])) << overlay.output();
  EXPECT_TRUE(window.running() && overlay.running()) << overlay.output();
}

// The pointer moved over the saver, less than it takes to end it: the saver answers each enter
// with no cursor image. (Sway's screenshot of a nested KWin shows no KWin cursor either way.)
TEST_F(KWinTest, PointerOverTheSaverIsHidden) {
  ASSERT_NO_FATAL_FAILURE(start(640, 360));
  VirtualInput device(*kwin_);
  ASSERT_TRUE(device.ready()) << device.process().output();
  expectThePointerHiddenOverTheSaver(*kwin_, saver({"--wayland"}));
}

struct PictureCase {
  const char* name;
  double scale;
  int width, height;  // of KWin's output, in surface units
};

void PrintTo(const PictureCase& c, std::ostream* out) {
  *out << c.name;
}

class KWinPictureTest : public KWinNestedTest, public ::testing::WithParamInterface<PictureCase> {};

// Pixel for pixel what a view of the buffer's size paints at KWin's scale: at 2 through the
// buffer scale, at 1.5 through a viewport of a 2160 x 1212 buffer on a 1440 x 808 surface.
TEST_P(KWinPictureTest, OutputShowsTheViewsPicture) {
  const PictureCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(startNested(c.width, c.height, c.scale));
  const Picture expected = heldPictures(kSeed, kGrow, {{shown_.width, shown_.height}}, c.scale)[0];
  Child quorvane(saver({"--wayland"}), kwin_->env());
  EXPECT_TRUE(shows(expected)) << quorvane.output();
  EXPECT_TRUE(quorvane.running()) << quorvane.output();
}

INSTANTIATE_TEST_SUITE_P(Cases, KWinPictureTest,
                         ::testing::Values(PictureCase{"ScaleOne", 1, 640, 360},
                                           PictureCase{"ScaleTwo", 2, 640, 360}),
                         [](const auto& info) { return std::string(info.param.name); });

// KWin 5.27's QPainter renderer copies a viewported surface's damage from the buffer at its
// output's integer scale (2), not at the viewport's 1.5: without damageRequests()' surface
// damage, damage-driven frames leave stale strips. At 1.25 it also rounds its repaint into
// unpainted rows unless the damage's edges fall on whole pixels.
INSTANTIATE_TEST_SUITE_P(Fractional, KWinPictureTest,
                         ::testing::Values(PictureCase{"ScaleOneAndAQuarter", 1.25, 1280, 720},
                                           PictureCase{"ScaleOneAndAHalf", 1.5, 1440, 808},
                                           PictureCase{"ScaleOneAndThreeQuarters", 1.75, 1280,
                                                       720}),
                         [](const auto& info) { return std::string(info.param.name); });

// A slide right's picture, all alike rows, where sway, weston and Mutter have it shown
// as one stretched row: on KWin, which repaints its whole output for any commit, the saver keeps
// its own buffers (none one row high in its protocol log), and each screenshot is a whole frame of
// the view, pixel for pixel.
TEST_P(KWinPictureTest, SlidesKeepTheirOwnBufferAndShowWholeFrames) {
  const PictureCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(startNested(c.width, c.height, c.scale));
  for (const Settings& slide : {Settings{1, 7, 3}, Settings{2, 7, 3}}) {
    SCOPED_TRACE(slide.animationType);
    const auto begun = std::chrono::steady_clock::now();
    Child quorvane(quorvaneCommand({"--wayland"}, settingsArgs(kSeed, slide)),
                   kwin_->env({{"WAYLAND_DEBUG", "1"}}));
    static const std::regex commit(R"(wl_surface@\d+\.commit\(\))");
    ASSERT_TRUE(waitUntil(
        60s, [&] { return count(quorvane.output(), commit) > 60 || !quorvane.running(); }));
    ASSERT_TRUE(quorvane.running()) << quorvane.output().substr(0, 4000);
    static const std::regex row(R"(create_buffer\(new id wl_buffer@\d+, 0, \d+, 1,)");
    EXPECT_FALSE(std::regex_search(quorvane.output(), row));
    ViewFrames viewFrames(kSeed, slide, {shown_.width, shown_.height}, c.scale);
    for (int i = 0; i < 3; ++i) {
      std::optional<Picture> shot = sway_->screenshot("HEADLESS-1");
      ASSERT_TRUE(shot && locate(*shot));
      const Picture shown = shot->crop(shown_.x, shown_.y, shown_.width, shown_.height);
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::steady_clock::now() - begun);
      const int frames = static_cast<int>(seconds.count() + 5) * 30;
      EXPECT_TRUE(viewFrames.find(shown, frames))
          << "screenshot " << i << " is none of the first " << frames << " frames";
      std::this_thread::sleep_for(1500ms);
    }
  }
}

struct Strip {
  int x, y, width, height;
  std::uint32_t colour;
};

struct ProbeCase {
  const char* name;
  double scale;
  std::string damage;  // the probe's mode
  bool exact;          // whether KWin shows the buffer exactly
  // Each frame's strips (in a buffer of 1800 x 1010 at 1.25, larger at the other scales), or
  // none for stripsOf()'s.
  std::vector<std::vector<Strip>> frames = {};
};

void PrintTo(const ProbeCase& c, std::ostream* out) {
  *out << c.name;
}

// One strip a frame, of every shape: edge to edge, wide, narrow, tiny.
std::vector<std::vector<Strip>> stripsOf(int w, int h) {
  return {{{79, 0, 11, h, 0xff0000}},
          {{300, 100, 302, 600, 0x00ff00}},
          {{1001, 333, 7, 500, 0x0000ff}},
          {{w - 460, h - 110, 5, 3, 0xffff00}}};
}

// Bars of 180 rows growing as the saver's do, several fronts a frame in two buffers taken in
// turn: at 1.25 the green bar's surface damage [146, 288) meets the blue one's [181, 270) at
// 337.5 pixels, which KWin rounds into a row left unpainted unless every edge is on a pixel.
const std::vector<std::vector<Strip>> kBars = {
    {{400, 183, 200, 176, 0x00ff00}, {400, 363, 200, 176, 0x0000ff}},
    {{0, 3, 300, 176, 0xffff00}, {600, 183, 13, 176, 0x00ff00}, {600, 363, 27, 176, 0x0000ff}},
    {{300, 3, 11, 176, 0xffff00}, {613, 183, 12, 176, 0x00ff00}, {627, 363, 14, 176, 0x0000ff}}};

class KWinDamageTest : public KWinNestedTest, public ::testing::WithParamInterface<ProbeCase> {};

// Strips of a viewported buffer, damaged frame by frame: with damageRequests()' surface damage
// KWin shows exactly the buffer at every fractional scale; with plain buffer damage, or surface
// damage whose edges fall between pixels, it does not (when those start to pass, KWin has been
// mended and the extra requests can go).
TEST_P(KWinDamageTest, StripsOfAViewportedBuffer) {
  const ProbeCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(startNested(1440, 808, c.scale));
  const int w = shown_.width, h = shown_.height;
  const std::vector<std::vector<Strip>> frames = c.frames.empty() ? stripsOf(w, h) : c.frames;
  std::vector<std::string> argv = {QUORVANE_DAMAGE_PROBE, c.damage};
  Picture expected{w, h, std::vector<std::uint32_t>(static_cast<std::size_t>(w) * h, 0)};
  for (const std::vector<Strip>& frame : frames) {
    std::ostringstream arg;
    for (const Strip& s : frame) {
      if (&s != &frame.front()) arg << "+";
      arg << std::dec << s.x << "," << s.y << "," << s.width << "," << s.height << "," << std::hex
          << s.colour;
      for (int y = s.y; y < s.y + s.height; ++y) {
        for (int x = s.x; x < s.x + s.width; ++x) {
          expected.pixels[static_cast<std::size_t>(y) * w + x] = s.colour;
        }
      }
    }
    argv.push_back(arg.str());
  }
  Child probe(argv, kwin_->env());
  ASSERT_TRUE(waitUntil(
      30s, [&] { return !probe.running() || probe.output().find("done") != std::string::npos; }));
  ASSERT_NE(probe.output().find("size " + std::to_string(w) + " " + std::to_string(h)),
            std::string::npos)
      << probe.output();
  if (c.exact) {
    EXPECT_TRUE(shows(expected)) << probe.output();
  } else {
    std::optional<Picture> shot = sway_->screenshot("HEADLESS-1");
    ASSERT_TRUE(shot && locate(*shot));
    EXPECT_NE(shot->crop(shown_.x, shown_.y, w, h), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KWinDamageTest,
    ::testing::Values(ProbeCase{"PlannedSurfaceDamageAtOneAndAQuarter", 1.25, "planned", true},
                      ProbeCase{"PlannedSurfaceDamageAtOneAndAHalf", 1.5, "planned", true},
                      ProbeCase{"PlannedSurfaceDamageAtOneAndThreeQuarters", 1.75, "planned", true},
                      ProbeCase{"BufferDamageAtOneAndAHalfIsMisread", 1.5, "buffer", false},
                      ProbeCase{"PlainSurfaceDamageAtOneAndAHalfIsMisread", 1.5, "surface", false},
                      ProbeCase{"PlannedBarsAtOneAndAQuarter", 1.25, "planned+reuse", true, kBars},
                      ProbeCase{"UnalignedBarsAtOneAndAQuarterAreMisread", 1.25,
                                "planned+reuse+unaligned", false, kBars}),
    [](const auto& info) { return std::string(info.param.name); });

// A 320x200 window under a KWin nested in sway (its protocol logged, and a fake device keeping
// a pointer on KWin's seat), and where sway's screenshot, which `shot_` holds, shows its picture.
class KWinWindowTest : public KWinNestedTest {
 protected:
  void SetUp() override {
    KWinNestedTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    startNested(640, 360, 1);
    if (HasFatalFailure() || IsSkipped()) return;
    device_ = std::make_unique<VirtualInput>(*kwin_);
    ASSERT_TRUE(device_->ready()) << device_->process().output();
    window_ = std::make_unique<Child>(saver({"--window", "--geometry", "320x200"}),
                                      kwin_->env({{"WAYLAND_DEBUG", "1"}}));
    const Picture expected = heldPictures(kSeed, kGrow, {{320, 200}})[0];
    std::optional<std::pair<int, int>> at;
    ASSERT_TRUE(waitUntil(60s,
                          [&] {
                            shot_ = sway_->screenshot("HEADLESS-1");
                            at = shot_ && locate(*shot_) ? find(*shot_, expected) : std::nullopt;
                            return at || !window_->running();
                          }) &&
                at)
        << window_->output().substr(0, 4000);
    std::tie(left_, top_) = *at;
    // The title bar: the light rows over the content.
    titleBar_ = top_;
    while (titleBar_ > 0 && !dark(left_ + 318, titleBar_ - 1)) --titleBar_;
  }

  bool dark(int x, int y) const {
    const std::uint32_t p = shot_->at(x, y);
    return ((p >> 16) & 0xffu) < 0x80 && ((p >> 8) & 0xffu) < 0x80 && (p & 0xffu) < 0x80;
  }

  // Moves KWin's pointer to a point of sway's screenshot.
  bool pointTo(int x, int y) {
    return kwin_->input({"to", std::to_string(x - shown_.x), std::to_string(y - shown_.y)});
  }

  std::unique_ptr<VirtualInput> device_;
  std::unique_ptr<Child> window_;
  std::optional<Picture> shot_;
  int left_ = 0, top_ = 0;  // the content's top-left corner in sway's screenshot
  int titleBar_ = 0;        // the title bar's first row
};

// F11 there and back, twice, brings the window back to its size each time.
TEST_F(KWinWindowTest, F11RoundTripsComeBackToTheSameContentSize) {
  const auto sizes = [&] { return windowBufferSizes(window_->output()); };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const std::size_t before = sizes().size();
    ASSERT_TRUE(kwin_->input({"key", std::to_string(KEY_F11)}));
    ASSERT_TRUE(waitUntil(20s, [&] { return sizes().size() > before; }))
        << ::testing::PrintToString(sizes());
    ASSERT_TRUE(kwin_->input({"key", std::to_string(KEY_F11)}));
    ASSERT_TRUE(waitUntil(20s, [&] { return sizes().size() > before + 1; }))
        << ::testing::PrintToString(sizes());
    EXPECT_EQ(sizes().back(), std::make_pair(320, 200)) << ::testing::PrintToString(sizes());
  }
  EXPECT_TRUE(window_->running());
}

// F11 while the grow animation holds the picture the fixture found: the settle 150 ms after the
// resize shows new bars, where the old picture would stay to the end of the hold (over 3 s)
// with no commit at all.
TEST_F(KWinWindowTest, AResizedWindowShowsNewBarsAfterTheSettleWhateverTheAnimationHolds) {
  ASSERT_TRUE(kwin_->input({"key", std::to_string(KEY_F11)}));
  EXPECT_TRUE(commitsGoOnAfterTheResize(*window_));
}

// KWin draws decorations: the window asks for them (KWin answers server_side to the toplevel
// decoration asked for) and draws none itself, every buffer going to its own surface. KWin's
// title bar (Breeze's) sits over the view's picture, and a click on its close button, at the
// bar's right end, ends the window with status 0.
TEST_F(KWinWindowTest, WindowLeavesItsDecorationsToKWinWhoseCloseButtonEndsIt) {
  const std::string log = window_->output();
  expectServerSideDecorations(log);
  // The close button: the dark glyph in the title bar's last 40 columns.
  const int right = left_ + 320;
  int x0 = right, y0 = top_, x1 = 0, y1 = 0;
  for (int y = titleBar_; y < top_; ++y) {
    for (int x = right - 40; x < right; ++x) {
      if (dark(x, y)) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
    }
  }
  ASSERT_TRUE(top_ - titleBar_ >= 20 && x1 >= x0 && y1 >= y0 && x1 - x0 < 30 && y1 - y0 < 30)
      << "no title bar with a close button over the window: " << top_ - titleBar_ << " rows, glyph "
      << x0 << "," << y0 << " to " << x1 << "," << y1;
  ASSERT_TRUE(pointTo((x0 + x1) / 2, (y0 + y1) / 2));
  ASSERT_TRUE(kwin_->input({"button", std::to_string(BTN_LEFT)}));
  EXPECT_TRUE(exitedWith(window_->wait(20s), 0)) << window_->output().substr(0, 4000);
  static const std::regex closed(R"(xdg_toplevel@\d+\.close\(\))");
  EXPECT_TRUE(std::regex_search(window_->output(), closed));
}

// A press on KWin's title bar and a drag move the window: KWin moves it itself once the pointer
// has gone a few pixels with the button down, keeping it where it is under the pointer. The
// title bar's right half (which the pointer is not on) and the picture are found where they
// were dropped, while the button is down and after.
TEST_F(KWinWindowTest, DraggingKWinsTitleBarMovesTheWindow) {
  const int height = top_ - titleBar_;
  ASSERT_GE(height, 20) << "no title bar over the window";
  const ShownWindow shown =
      shownWindow(*shot_, {left_, top_, 320, 200}, {160, -height, 160, height});
  const int x = left_ + 100, y = top_ - height / 2;
  // Towards the middle of KWin's output, so that the window stays on it.
  const auto [right, down] =
      dragTowardsTheMiddle(left_, top_, {shown_.x, shown_.y, shown_.width, shown_.height});
  ASSERT_TRUE(pointTo(x, y));
  ASSERT_TRUE(kwin_->input({"press", std::to_string(BTN_LEFT)}));
  // Past KWin's drag distance first, then to the end.
  ASSERT_TRUE(pointTo(x + right / 2, y + down / 2));
  ASSERT_TRUE(pointTo(x + right, y + down));
  expectMovedWhileHeldAndAfter([&] { return sway_->screenshot("HEADLESS-1"); }, shown, right, down,
                               [&] {
                                 return kwin_->input({"release", std::to_string(BTN_LEFT)});
                               },
                               "/tmp/quorvane-kwin-drag");
  EXPECT_TRUE(window_->running()) << window_->output().substr(0, 4000);
}

// The saver is a layer-shell overlay on KWin too; key, button and pointer motion end it.
TEST_F(KWinTest, InputEndsTheSaver) {
  ASSERT_NO_FATAL_FAILURE(start(640, 360));
  // A pointer on the seat first: KWin adds it with a fake device, which a saver that binds it
  // only then would miss the first event of.
  VirtualInput device(*kwin_);
  ASSERT_TRUE(device.ready()) << device.process().output();
  const std::vector<std::vector<std::string>> inputs = {
      {"key", std::to_string(KEY_X)}, {"button", std::to_string(BTN_LEFT)}, {"motion", "40", "30"}};
  for (const std::vector<std::string>& input : inputs) {
    SCOPED_TRACE(input[0]);
    Child quorvane(saver({"--wayland"}), kwin_->env({{"WAYLAND_DEBUG", "1"}}));
    // Mapped, with the keyboard: its first frame has been attached and shown (a frame callback
    // done), not only asked for; on a loaded machine input sent earlier can be lost.
    ASSERT_TRUE(waitUntil(30s, [&] {
      const std::string log = quorvane.output();
      return !quorvane.running() || (log.find(".attach(wl_buffer@") != std::string::npos &&
                                     log.find("wl_callback@") != std::string::npos &&
                                     log.find(".done(") != std::string::npos);
    })) << quorvane.output().substr(0, 4000);
    ASSERT_TRUE(kwin_->input(input));
    EXPECT_TRUE(exitedWith(quorvane.wait(20s), 0)) << quorvane.output().substr(0, 4000);
  }
}

// KWin removes an output's wl_output when it is disabled and adds a new one when it is enabled
// again (sway 1.7 headless cannot): the view goes with the output and a new one comes.
TEST_F(KWinTest, AnOutputDisabledAndEnabledAgainGetsANewView) {
  ASSERT_NO_FATAL_FAILURE(start(640, 360, 1, 2));
  Child quorvane(saver({"--wayland"}), kwin_->env({{"WAYLAND_DEBUG", "1"}}));
  static const std::regex made(R"(-> zwlr_layer_shell_v1@\d+\.get_layer_surface\()");
  static const std::regex gone(R"(-> zwlr_layer_surface_v1@\d+\.destroy\(\))");
  static const std::regex removed(R"(wl_registry@\d+\.global_remove\()");
  ASSERT_TRUE(waitUntil(30s, [&] { return count(quorvane.output(), made) == 2; }))
      << quorvane.output().substr(0, 4000);
  std::string said;
  ASSERT_TRUE(kwin_->kscreenDoctor({"output.2.disable"}, &said)) << said;
  EXPECT_TRUE(waitUntil(30s, [&] {
    const std::string log = quorvane.output();
    return count(log, removed) >= 1 && count(log, gone) >= 1;
  })) << quorvane.output().substr(0, 4000);
  EXPECT_EQ(count(quorvane.output(), made), 2u);
  ASSERT_TRUE(kwin_->kscreenDoctor({"output.2.enable"}, &said)) << said;
  EXPECT_TRUE(waitUntil(30s, [&] { return count(quorvane.output(), made) == 3; }))
      << quorvane.output().substr(0, 4000);
  EXPECT_TRUE(quorvane.running());
}

// A scale change while the saver runs: KWin's preferred scale goes from 1 to 2, and the saver
// makes buffers of the same pixels at buffer scale 2.
TEST_F(KWinTest, AScaleChangeWhileRunningGivesBuffersOfTheNewScale) {
  ASSERT_NO_FATAL_FAILURE(start(1280, 720));
  Child quorvane(saver({"--wayland"}), kwin_->env({{"WAYLAND_DEBUG", "1"}}));
  static const std::regex buffer(R"(create_buffer\(new id wl_buffer@\d+, 0, 1280, 720,)");
  ASSERT_TRUE(waitUntil(30s, [&] { return std::regex_search(quorvane.output(), buffer); }))
      << quorvane.output().substr(0, 4000);
  std::string said;
  ASSERT_TRUE(kwin_->kscreenDoctor({"output.1.scale.2"}, &said)) << said;
  EXPECT_TRUE(waitUntil(30s, [&] {
    const std::string log = quorvane.output();
    const std::size_t scaled = log.find("set_buffer_scale(2)");
    return scaled != std::string::npos &&
           std::regex_search(log.begin() + static_cast<std::ptrdiff_t>(scaled), log.end(), buffer);
  })) << quorvane.output().substr(0, 4000);
  EXPECT_NE(quorvane.output().find("preferred_scale(240)"), std::string::npos);
  EXPECT_TRUE(quorvane.running());
}

}  // namespace
}  // namespace quorvane::testing

namespace quorvane::testing {
namespace {

// At 175 % KWin first tells a new layer surface a preferred scale of 120, and 210 only once its
// first buffer shows: that first buffer is drawn at the scale at which the surface fills its
// output, so every buffer is the output's 1920x1080, never one of 1097x617 at scale 1.
TEST_F(KWinTest, TheFirstBufferAtAFractionalScaleIsOfThatScale) {
  ASSERT_NO_FATAL_FAILURE(start(1097, 617, 1.75));
  Child quorvane(saver({"--wayland"}), kwin_->env({{"WAYLAND_DEBUG", "1"}}));
  static const std::regex buffer(R"(create_buffer\(new id wl_buffer@\d+, 0, (\d+), (\d+),)");
  ASSERT_TRUE(waitUntil(30s, [&] {
    const std::string log = quorvane.output();
    return count(log, buffer) >= 2 || !quorvane.running();
  })) << quorvane.output().substr(0, 4000);
  const std::string log = quorvane.output();
  for (auto m = std::sregex_iterator(log.begin(), log.end(), buffer); m != std::sregex_iterator();
       ++m) {
    EXPECT_EQ((*m)[1].str() + "x" + (*m)[2].str(), "1920x1080");
  }
  EXPECT_TRUE(quorvane.running());
}

// At 175 % a 1920x1080 output is 1097x617 points, 1919.75 x 1079.75 pixels: the view is those
// points, bottom-left in the buffer's 1920x1080 as in `render --size 1097x617 --scale 1.75`.
TEST_F(KWinNestedTest, AViewOfAFractionalPixelSizeSitsBottomLeftAsRendered) {
  ASSERT_NO_FATAL_FAILURE(startNested(1097, 617, 1.75));
  const Picture expected = heldPicturesInPoints(kSeed, kGrow, {{1097, 617}}, 1.75)[0];
  ASSERT_EQ(expected.width, 1920);
  Child quorvane(saver({"--wayland"}), kwin_->env());
  EXPECT_TRUE(shows(expected)) << quorvane.output();
  EXPECT_TRUE(quorvane.running()) << quorvane.output();
}

}  // namespace
}  // namespace quorvane::testing
