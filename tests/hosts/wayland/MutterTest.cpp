// The Wayland host under Mutter 43 headless, GNOME's compositor: no layer-shell, so the saver
// is a fullscreen toplevel on each monitor, and the wallpaper cannot be. Input comes through
// Mutter's remote-desktop service; what the client asks is read from its protocol log.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <signal.h>

#include <algorithm>
#include <map>
#include <memory>
#include <regex>
#include <set>

#include "hosts/wayland/WaylandTestSupport.h"
#include "support/TestSupport.h"

namespace quorvane::testing {
namespace {

const Settings kGrow{0, 5, 3};
constexpr std::uint32_t kSeed = 7;

std::vector<std::string> saver(std::vector<std::string> options) {
  return quorvaneCommand(std::move(options), settingsArgs(kSeed, kGrow));
}

class MutterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVANE_REQUIRE_COMPOSITOR(Compositor::Kind::Mutter);
    start(false);
  }

  void start(bool nestedInX) {
    Compositor::Config config;
    config.kind = Compositor::Kind::Mutter;
    config.monitors = {{1280, 720}, {640, 360}};
    config.nestedInX = nestedInX;
    mutter_.reset();
    mutter_ = std::make_unique<Compositor>(config);
    ASSERT_TRUE(started(*mutter_));
  }

  // Nested in X: a 320x200 window (its protocol logged) and where the X screen shows its
  // picture, which `shot_` holds.
  std::pair<int, int> openWindow() {
    start(true);
    if (HasFatalFailure() || IsSkipped()) return {};
    window_ = std::make_unique<Child>(saver({"--window", "--geometry", "320x200"}),
                                      mutter_->env({{"WAYLAND_DEBUG", "1"}}));
    const Picture expected = heldPictures(kSeed, kGrow, {{320, 200}})[0];
    std::optional<std::pair<int, int>> at;
    const bool shown = waitUntil(30s, [&] {
      shot_ = mutter_->screenshot("");
      at = shot_ ? find(*shot_, expected) : std::nullopt;
      return at || !window_->running();
    });
    if (!shown || !at) {
      ADD_FAILURE() << "the window's picture is not on the screen\n"
                    << window_->output().substr(0, 4000);
      return {};
    }
    if (at->second < kTitleBar) ADD_FAILURE() << "the window's title bar is off the screen";
    return *at;
  }

  static constexpr int kTitleBar = 24;  // libdecor's, in pixels
  std::unique_ptr<Compositor> mutter_;
  std::unique_ptr<Child> window_;
  std::optional<Picture> shot_;
};

TEST_F(MutterTest, EachMonitorGetsAFullscreenViewOfItsSize) {
  Child quorvane(saver({"--wayland"}), mutter_->env({{"WAYLAND_DEBUG", "1"}}));
  static const std::regex fullscreen(R"(-> xdg_toplevel@\d+\.set_fullscreen\((wl_output@\d+)\))");
  static const std::regex buffer(R"(create_buffer\(new id wl_buffer@\d+, 0, (\d+), (\d+),)");
  std::set<std::string> outputs;
  std::set<std::pair<int, int>> sizes;
  ASSERT_TRUE(waitUntil(30s, [&] {
    const std::string log = quorvane.output();
    outputs.clear();
    sizes.clear();
    for (auto m = std::sregex_iterator(log.begin(), log.end(), fullscreen);
         m != std::sregex_iterator(); ++m) {
      outputs.insert((*m)[1]);
    }
    for (auto m = std::sregex_iterator(log.begin(), log.end(), buffer); m != std::sregex_iterator();
         ++m) {
      sizes.insert({std::stoi((*m)[1]), std::stoi((*m)[2])});
    }
    return sizes.size() >= 2 || !quorvane.running();
  })) << quorvane.output().substr(0, 4000);
  EXPECT_EQ(outputs.size(), 2u);
  EXPECT_EQ(sizes, (std::set<std::pair<int, int>>{{1280, 720}, {640, 360}}));
  EXPECT_EQ(quorvane.output().find("zwlr_layer_shell_v1"), std::string::npos);
  EXPECT_TRUE(quorvane.running());
}

// A key through the remote-desktop service ends the saver (in a Mutter nested in X: headless,
// it has no keyboard to give clients).
TEST_F(MutterTest, RemoteDesktopKeyEndsTheSaver) {
  ASSERT_NO_FATAL_FAILURE(start(true));
  if (HasFatalFailure() || IsSkipped()) return;
  Child quorvane(saver({"--wayland"}), mutter_->env({{"WAYLAND_DEBUG", "1"}}));
  // The keyboard's focus on the saver's window, not only the keyboard bound: a key sent before
  // the enter event goes elsewhere.
  static const std::regex focused(R"(wl_keyboard@\d+\.enter\()");
  ASSERT_TRUE(waitUntil(30s, [&] {
    return !quorvane.running() || std::regex_search(quorvane.output(), focused);
  })) << quorvane.output().substr(0, 4000);
  ASSERT_TRUE(mutter_->input({"key", "0x78"}));  // XK_x
  EXPECT_TRUE(exitedWith(quorvane.wait(20s), 0)) << quorvane.output().substr(0, 4000);
}

// Nested in X (headless, Mutter's seat has no pointer), the pointer moved over the saver, less
// than it takes to end it: the saver answers each enter with no cursor image. (The X screen's
// picture shows no Mutter cursor either way.)
TEST_F(MutterTest, PointerOverTheSaverIsHidden) {
  ASSERT_NO_FATAL_FAILURE(start(true));
  expectThePointerHiddenOverTheSaver(*mutter_, saver({"--wayland"}));
}

// Mutter offers no zxdg_decoration_manager_v1: libdecor draws the window's title bar (a dark
// strip as wide as the content just above it, 24 pixels high, with the title and the buttons on
// it), and a click on its close button, the last 24 pixels square at its right end, ends the
// window with status 0. Nested in X, the picture is the X server's screen and the click comes
// through XTest.
TEST_F(MutterTest, WindowDrawsItsOwnTitleBarWhoseCloseButtonEndsIt) {
  const auto [left, top] = openWindow();
  if (HasFailure() || IsSkipped()) return;
  EXPECT_EQ(window_->output().find("zxdg_decoration_manager_v1"), std::string::npos);
  const Picture bar = shot_->crop(left, top - kTitleBar, 320, kTitleBar);
  expectLibdecorTitleBar(bar);
  ASSERT_TRUE(mutter_->input(
      {"to", std::to_string(left + 320 - kTitleBar / 2), std::to_string(top - kTitleBar / 2)}));
  ASSERT_TRUE(mutter_->input({"button", std::to_string(BTN_LEFT)}));
  EXPECT_TRUE(exitedWith(window_->wait(20s), 0)) << window_->output().substr(0, 4000);
}

// A press on libdecor's title bar asks Mutter for an interactive move, which follows the pointer
// until the button is released: the window's title bar (whose right half the pointer is not on)
// and its picture are found where they were dropped, while the button is down and after.
TEST_F(MutterTest, DraggingTheTitleBarMovesTheWindow) {
  const auto [left, top] = openWindow();
  if (HasFailure() || IsSkipped()) return;
  const ShownWindow shown =
      shownWindow(*shot_, {left, top, 320, 200}, {160, -kTitleBar, 160, kTitleBar});
  const int x = left + 100, y = top - kTitleBar / 2;
  ASSERT_TRUE(mutter_->input({"to", std::to_string(x), std::to_string(y)}));
  ASSERT_TRUE(mutter_->input({"press", std::to_string(BTN_LEFT)}));
  static const std::regex grabbed(R"(-> xdg_toplevel@\d+\.move\()");
  ASSERT_TRUE(waitUntil(20s, [&] { return std::regex_search(window_->output(), grabbed); }))
      << window_->output().substr(0, 4000);
  // Towards the middle of the screen, so that the window stays on it.
  const auto [right, down] = dragTowardsTheMiddle(left, top, {0, 0, shot_->width, shot_->height});
  ASSERT_TRUE(mutter_->input({"to", std::to_string(x + right), std::to_string(y + down)}));
  expectMovedWhileHeldAndAfter([&] { return mutter_->screenshot(""); }, shown, right, down,
                               [&] {
                                 return mutter_->input({"release", std::to_string(BTN_LEFT)});
                               },
                               "/tmp/quorvane-mutter-drag");
  EXPECT_TRUE(window_->running()) << window_->output().substr(0, 4000);
}

// F11 there and back, twice, brings the window back to its size each time: Mutter's configure
// out of fullscreen gives the whole window's size, title bar included, which libdecor (0.1)
// passes on as the content's.
TEST_F(MutterTest, F11RoundTripsComeBackToTheSameContentSize) {
  openWindow();
  if (HasFailure() || IsSkipped()) return;
  const auto sizes = [&] { return windowBufferSizes(window_->output()); };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const std::size_t before = sizes().size();
    ASSERT_TRUE(mutter_->input({"key", "0xffc8"}));  // XK_F11
    ASSERT_TRUE(waitUntil(20s, [&] { return sizes().size() > before; }))
        << window_->output().substr(0, 4000);
    ASSERT_TRUE(mutter_->input({"key", "0xffc8"}));
    ASSERT_TRUE(waitUntil(20s, [&] { return sizes().size() > before + 1; }))
        << ::testing::PrintToString(sizes());
    EXPECT_EQ(sizes().back(), std::make_pair(320, 200)) << ::testing::PrintToString(sizes());
  }
  EXPECT_TRUE(window_->running());
}

// The same status as for any compositor that cannot show the wallpaper.
TEST_F(MutterTest, WallpaperIsRefusedWithOneLine) {
  Child wallpaper(saver({"--wayland", "--background"}), mutter_->env());
  EXPECT_TRUE(exitedWith(wallpaper.wait(20s), 2)) << wallpaper.output();
  const std::vector<std::string> lines = hostLines(wallpaper);
  ASSERT_EQ(lines.size(), 1u) << wallpaper.output();
  EXPECT_NE(lines[0].find("no layer-shell"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace quorvane::testing
