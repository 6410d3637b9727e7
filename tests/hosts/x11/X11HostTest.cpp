// The X11 host end to end: `quorvane` runs against a private Xvfb, and what reaches the screen
// is compared with what a view of the same size, seed and settings paints in this process.
// The grow animation holds each finished picture for 100 frames (over 3 s), which leaves time
// to catch it on screen.
// GoogleTest before Xlib, whose macros (None, Bool) would break its templates.
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include "hosts/x11/X11TestSupport.h"
#include "support/TestSupport.h"

namespace quorvane::testing {
namespace {

constexpr std::uint32_t kSeed = 7;
const Settings kGrow{0, 5, 3};  // grow, 5 bars, rainbow

std::string hex(unsigned long id) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", id);
  return text;
}

std::vector<std::string> command(std::vector<std::string> options) {
  return quorvaneCommand(std::move(options), settingsArgs(kSeed, kGrow));
}

// The "image WIDTHxHEIGHT HOW" lines of the host's frame log: how it presents each image it made.
std::vector<std::string> imageLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    if (line.rfind("image ", 0) == 0) lines.push_back(line.substr(6));
  }
  return lines;
}

class X11HostTest : public ::testing::Test {
 protected:
  void TearDown() override { std::remove(frameLog_.c_str()); }

  void SetUp() override {
    QUORVANE_REQUIRE(haveXvfb(), "Xvfb is not installed; the X11 host cannot be run here");
    server_ = std::make_unique<Xvfb>(config_);
    QUORVANE_REQUIRE(server_->running(), "no X server could be started: " + server_->error());
    display_ = server_->connection();
  }

  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) {
    extra.emplace("DISPLAY", server_->display());
    extra.emplace("XSCREENSAVER_WINDOW", "");
    // At scale 1 unless a test says otherwise, whatever the desktop running the tests uses.
    return withoutDesktopScale(std::move(extra));
  }

  // Waits for the window to show `expected` exactly; on failure saves what it showed.
  ::testing::AssertionResult shows(Window window, const Picture& expected, int x = 0, int y = 0) {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    return showsPicture([&] { return capture(display_, window); }, expected, At{x, y}, 20s,
                        "the window", "/tmp/quorvane-x11-" + name);
  }

  // Where the child writes its frame log (QUORVANE_FRAME_LOG).
  const std::string frameLog_ = "/tmp/quorvane-x11-frames-" + std::to_string(getpid()) + "-" +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                                ".log";
  Xvfb::Config config_;
  std::unique_ptr<Xvfb> server_;
  Display* display_ = nullptr;
};

TEST_F(X11HostTest, WindowModeShowsTheViewsPictureInATitledWindow) {
  const Picture expected = heldPictures(kSeed, kGrow, {{320, 240}})[0];
  Child quorvane(command({"--geometry", "320x240"}), env());
  const std::optional<Window> window = findWindow(display_, "Quorvane", 20s);
  ASSERT_TRUE(window) << quorvane.output();
  XClassHint hint{};
  ASSERT_TRUE(XGetClassHint(display_, *window, &hint));
  EXPECT_STREQ(hint.res_class, "Quorvane");
  XFree(hint.res_name);
  XFree(hint.res_class);
  EXPECT_TRUE(shows(*window, expected)) << quorvane.output();
  EXPECT_TRUE(quorvane.running());
}

// Xvfb has no window manager, so the window stays where the host puts it: the offsets of the
// left or top edge, or of the right or bottom one to the screen's (640x480), with size hints
// that give the position as the user's and the corner it is of.
TEST_F(X11HostTest, GeometryPositionsTheWindow) {
  struct Case {
    const char* geometry;
    int x, y, gravity;
  };
  for (const Case& c : {Case{"200x150+30+40", 30, 40, NorthWestGravity},
                        Case{"200x150-10-20", 430, 310, SouthEastGravity},
                        Case{"200x150-0+0", 440, 0, NorthEastGravity},
                        Case{"200x150+5-0", 5, 330, SouthWestGravity}}) {
    SCOPED_TRACE(c.geometry);
    Child quorvane({quorvaneBinary(), "--geometry", c.geometry}, env());
    const std::optional<Window> window = findWindow(display_, "Quorvane", 20s);
    ASSERT_TRUE(window) << quorvane.output();
    int x = -1, y = -1;
    Window child = 0;
    ASSERT_TRUE(XTranslateCoordinates(display_, *window, DefaultRootWindow(display_), 0, 0, &x, &y,
                                      &child));
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(display_, *window, &hints, &supplied));
    EXPECT_TRUE(hints.flags & USPosition);
    EXPECT_TRUE(hints.flags & PWinGravity);
    EXPECT_EQ(hints.win_gravity, c.gravity);
    quorvane.signal(SIGTERM);
    quorvane.wait(10s);
  }
  // Without a position, the window manager places it.
  Child quorvane({quorvaneBinary(), "--geometry", "200x150"}, env());
  const std::optional<Window> window = findWindow(display_, "Quorvane", 20s);
  ASSERT_TRUE(window) << quorvane.output();
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(display_, *window, &hints, &supplied));
  EXPECT_FALSE(hints.flags & (USPosition | PPosition));
}

TEST_F(X11HostTest, FpsOverlayCoversOnlyTheBottomLeftCorner) {
  const Picture expected = heldPictures(kSeed, kGrow, {{320, 240}})[0];
  Child quorvane(command({"--geometry", "320x240", "--fps"}),
                 env({{"QUORVANE_FRAME_LOG", frameLog_}}));
  const std::optional<Window> window = findWindow(display_, "Quorvane", 20s);
  ASSERT_TRUE(window) << quorvane.output();
  // Everything above the two text lines is the view's picture, pixel for pixel...
  EXPECT_TRUE(shows(*window, expected.crop(0, 0, 320, 190))) << quorvane.output();
  EXPECT_TRUE(shows(*window, expected.crop(120, 0, 200, 240), 120, 0)) << quorvane.output();
  // The overlay is drawn over a copy: the view's canvas never holds it. (Read once a picture
  // is shown: the window can map before its image is made.)
  EXPECT_EQ(imageLines(frameLog_), std::vector<std::string>{"320x240 shm"});
  // ...and the corner holds light text that the view never paints.
  const std::optional<Picture> shown = capture(display_, *window);
  ASSERT_TRUE(shown);
  const Picture corner = shown->crop(0, 200, 100, 40);
  EXPECT_NE(corner, expected.crop(0, 200, 100, 40));
  EXPECT_TRUE(std::any_of(corner.pixels.begin(), corner.pixels.end(),
                          [](std::uint32_t p) { return (p & 0xff) > 200 && (p >> 16) > 200; }));
}

TEST_F(X11HostTest, WindowIdDrawsOnTheGivenWindowOnly) {
  const Window target = makeWindow(display_, 300, 200);
  const Window other = makeWindow(display_, 300, 200);
  XMoveWindow(display_, other, 320, 0);
  XSync(display_, False);
  const Picture before = *capture(display_, other);
  const Picture expected = heldPictures(kSeed, kGrow, {{300, 200}})[0];
  Child quorvane(command({"--window-id", hex(target)}), env());
  EXPECT_TRUE(shows(target, expected)) << quorvane.output();
  EXPECT_EQ(*capture(display_, other), before);
}

// Sets the display's resources, as a desktop's xrdb does; false when xrdb cannot be run.
bool setResources(const std::string& display, const std::string& resources) {
  if (access("/usr/bin/xrdb", X_OK) != 0) return false;
  const std::string path = "/tmp/quorvane-xrdb-" + std::to_string(getpid());
  std::ofstream(path) << resources;
  Child xrdb({"/usr/bin/xrdb", "-nocpp", "-load", path}, {{"DISPLAY", display}});
  const std::optional<int> status = xrdb.wait(10s);
  std::remove(path.c_str());
  return exitedWith(status, 0);
}

// The heights of the black runs between coloured ones down a column: the gaps between bars.
std::vector<int> gapsDown(const Picture& picture, int x) {
  std::vector<int> gaps;
  int black = 0;
  bool coloured = false;
  for (int y = 0; y < picture.height; ++y) {
    if (picture.at(x, y) == 0) {
      ++black;
      continue;
    }
    if (coloured && black > 0) gaps.push_back(black);
    coloured = true;
    black = 0;
  }
  return gaps;
}

// A HiDPI desktop says its scale with Xft.dpi (96 at scale 1). At 192 the window of
// --geometry 320x240 (points) has twice the pixels and the 3-point gaps between bars are 6
// pixels, exactly as a view at scale 2 paints them; the preview of --window-id is drawn at
// the same scale, a small copy of the screen. 144 is 1.5. A junk value is ignored with one
// line.
TEST_F(X11HostTest, XftDpiGivesTheScale) {
  QUORVANE_REQUIRE(setResources(server_->display(), "Xft.dpi: 192\n"), "xrdb is not installed");
  const Picture expected = heldPictures(kSeed, kGrow, {{640, 480}}, 2)[0];
  EXPECT_EQ(gapsDown(expected, 10), std::vector<int>(4, 6));
  {
    Child quorvane(command({"--geometry", "320x240"}), env());
    const std::optional<Window> window = findWindow(display_, "Quorvane", 20s);
    ASSERT_TRUE(window) << quorvane.output();
    EXPECT_TRUE(shows(*window, expected)) << quorvane.output();
    const std::optional<Picture> shown = capture(display_, *window);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->width, 640);
    EXPECT_EQ(gapsDown(*shown, 10), std::vector<int>(4, 6));
  }
  {
    const Window target = makeWindow(display_, 300, 200);
    Child quorvane(command({"--window-id", hex(target)}), env());
    EXPECT_TRUE(shows(target, heldPictures(kSeed, kGrow, {{300, 200}}, 2)[0])) << quorvane.output();
  }
  {
    // A fractional scale: 320x240 points are exactly 480x360 pixels at 1.5.
    ASSERT_TRUE(setResources(server_->display(), "Xft.dpi: 144\n"));
    Child quorvane(command({"--geometry", "320x240"}), env());
    const std::optional<Window> window = findWindow(display_, "Quorvane", 20s);
    ASSERT_TRUE(window) << quorvane.output();
    EXPECT_TRUE(shows(*window, heldPictures(kSeed, kGrow, {{480, 360}}, 1.5)[0]))
        << quorvane.output();
  }
  for (const char* junk : {"0", "-96", "large"}) {
    SCOPED_TRACE(junk);
    ASSERT_TRUE(setResources(server_->display(), std::string("Xft.dpi: ") + junk + "\n"));
    Child quorvane(command({"--geometry", "320x240"}), env());
    const std::optional<Window> window = findWindow(display_, "Quorvane", 20s);
    ASSERT_TRUE(window) << quorvane.output();
    EXPECT_TRUE(shows(*window, heldPictures(kSeed, kGrow, {{320, 240}})[0])) << quorvane.output();
    std::vector<std::string> lines = quorvane.outputLines();
    std::erase_if(lines, [](const std::string& line) { return line.rfind("quorvane: ", 0) != 0; });
    ASSERT_EQ(lines.size(), 1u) << quorvane.output();
    EXPECT_NE(lines[0].find(std::string("Xft.dpi '") + junk + "'"), std::string::npos) << lines[0];
    quorvane.signal(SIGTERM);
    quorvane.wait(10s);
  }
}

// A window whose pixels would pass 32767 a side at the scale: --scale is refused as a bad
// option is, a scale from the environment is ignored with one line.
TEST_F(X11HostTest, AScaleThatPassesTheSideLimit) {
  {
    Child quorvane({quorvaneBinary(), "--geometry", "20000x100", "--scale", "2"}, env());
    EXPECT_TRUE(exitedWith(quorvane.wait(10s), 2)) << quorvane.output();
    const std::vector<std::string> lines = quorvane.outputLines();
    ASSERT_EQ(lines.size(), 1u) << quorvane.output();
    EXPECT_NE(lines[0].find("--scale"), std::string::npos) << lines[0];
  }
  Child quorvane(command({"--geometry", "20000x100"}), env({{"QUORVANE_SCALE", "2"}}));
  const std::optional<Window> window = findWindow(display_, "Quorvane", 20s);
  ASSERT_TRUE(window) << quorvane.output();
  XWindowAttributes attributes{};
  ASSERT_TRUE(XGetWindowAttributes(display_, *window, &attributes));
  EXPECT_EQ(attributes.width, 20000);
  EXPECT_NE(quorvane.output().find("ignoring QUORVANE_SCALE '2'"), std::string::npos)
      << quorvane.output();
}

// XScreenSaver writes the window id in hex, xsecurelock in decimal (its saver_quorvane runs
// quorvane --root).
TEST_F(X11HostTest, RootDrawsOnXscreensaverWindowInHexAndDecimal) {
  const Window target = makeWindow(display_, 400, 300);
  const Picture expected = heldPictures(kSeed, kGrow, {{400, 300}})[0];
  for (const std::string& id : {hex(target), std::to_string(target)}) {
    SCOPED_TRACE("XSCREENSAVER_WINDOW=" + id);
    Child quorvane(command({"--root"}), env({{"XSCREENSAVER_WINDOW", id}}));
    EXPECT_TRUE(shows(target, expected)) << quorvane.output();
    quorvane.signal(SIGTERM);
    ASSERT_TRUE(quorvane.wait(10s));
    // Its standard error is the daemon's log, no terminal: a normal run writes nothing there.
    EXPECT_EQ(quorvane.output(), "");
  }
}

// Replaces the root window's RandR monitors with these (x, y, width, height): the first takes
// over the server's one output (which drops that output's automatic monitor), the rest have
// none; those set before go. An empty string when the server keeps them, else why not.
std::string setMonitors(Display* display, const std::vector<std::array<int, 4>>& places) {
  const Window root = DefaultRootWindow(display);
  int eventBase = 0, errorBase = 0;
  if (!XRRQueryExtension(display, &eventBase, &errorBase)) return "no RandR";
  XRRScreenResources* resources = XRRGetScreenResources(display, root);
  if (resources == nullptr || resources->noutput < 1) return "no RandR output";
  int count = 0;
  XRRMonitorInfo* old = XRRGetMonitors(display, root, False, &count);
  for (int i = 0; i < count; ++i) {
    char* name = XGetAtomName(display, old[i].name);
    if (name != nullptr && std::strncmp(name, "TEST-", 5) == 0) {
      XRRDeleteMonitor(display, root, old[i].name);
    }
    XFree(name);
  }
  XRRFreeMonitors(old);
  for (std::size_t i = 0; i < places.size(); ++i) {
    XRRMonitorInfo* monitor = XRRAllocateMonitor(display, i == 0 ? 1 : 0);
    const std::string name = "TEST-" + std::to_string(i);
    monitor->name = XInternAtom(display, name.c_str(), False);
    monitor->primary = i == 0;
    monitor->x = places[i][0];
    monitor->y = places[i][1];
    monitor->width = places[i][2];
    monitor->height = places[i][3];
    monitor->mwidth = 100;
    monitor->mheight = 100;
    if (i == 0) monitor->outputs[0] = resources->outputs[0];
    XRRSetMonitor(display, root, monitor);
    XFree(monitor);
  }
  XRRFreeScreenResources(resources);
  XSync(display, False);
  XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count);
  XRRFreeMonitors(monitors);
  if (static_cast<std::size_t>(count) != places.size()) {
    return "this server does not keep the monitors a client sets";
  }
  return "";
}

TEST_F(X11HostTest, RootWithoutXscreensaverWindowPutsOneViewOnEachMonitor) {
  const Window root = DefaultRootWindow(display_);
  // Two side-by-side monitors of 320x480 on the 640x480 screen.
  const std::string why = setMonitors(display_, {{0, 0, 320, 480}, {320, 0, 320, 480}});
  QUORVANE_REQUIRE(why.empty(), why);

  const std::vector<Picture> expected = heldPictures(kSeed, kGrow, {{320, 480}, {320, 480}});
  Child quorvane(command({"--root"}), env());
  EXPECT_TRUE(shows(root, expected[0], 0, 0)) << quorvane.output();
  EXPECT_TRUE(shows(root, expected[1], 320, 0)) << quorvane.output();
}

// Tall bands of alike rows reach the screen as tiled fills from a tile pixmap per view: with
// two bars, each bar's growing end is such a band. Two monitors, the second at an offset in both
// directions, at whole and fractional scales, and by plain puts where the display is not local:
// the root shows each view's picture pixel for pixel.
TEST_F(X11HostTest, TiledBandsShowTheViewsPictureOnMonitorsAtAnOffset) {
  const Settings twoBars{0, 2, 3};
  struct Case {
    const char* scale;
    double value;
    bool tcp;
  };
  for (const Case& c : {Case{"1", 1, false}, Case{"1.5", 1.5, false}, Case{"2", 2, false},
                        Case{"1.5", 1.5, true}}) {
    SCOPED_TRACE(std::string("scale ") + c.scale + (c.tcp ? ", over TCP" : ""));
    server_.reset();
    config_.tcp = c.tcp;
    server_ = std::make_unique<Xvfb>(config_);
    QUORVANE_REQUIRE(server_->running(), "no X server: " + server_->error());
    display_ = server_->connection();
    const std::string why = setMonitors(display_, {{0, 0, 320, 480}, {330, 24, 300, 440}});
    QUORVANE_REQUIRE(why.empty(), why);
    const std::vector<Picture> expected =
        heldPictures(kSeed, twoBars, {{320, 480}, {300, 440}}, c.value);
    std::vector<std::string> argv = {quorvaneBinary(), "--root"};
    for (std::string& option : settingsArgs(kSeed, twoBars)) argv.push_back(std::move(option));
    std::map<std::string, std::string> extra = {{"QUORVANE_SCALE", c.scale}};
    if (c.tcp) extra.emplace("DISPLAY", server_->tcpDisplay());
    Child quorvane(argv, env(extra));
    const Window root = DefaultRootWindow(display_);
    EXPECT_TRUE(shows(root, expected[0], 0, 0)) << quorvane.output();
    EXPECT_TRUE(shows(root, expected[1], 330, 24)) << quorvane.output();
    if (HasFailure()) return;
  }
}

// Views it cannot make after a monitor change (here: no memory for a screen-sized canvas) end
// it as at start-up, with one line and status 2, not with the monitors left dark.
TEST_F(X11HostTest, MonitorChangeItCannotFollowEndsItWithStatusTwo) {
#ifdef QUORVANE_TEST_SANITIZED
  GTEST_SKIP() << "the sanitizer's own memory does not fit the limit this test sets";
#endif
  server_.reset();
  config_.width = 2048;
  config_.height = 2048;
  server_ = std::make_unique<Xvfb>(config_);
  QUORVANE_REQUIRE(server_->running(), "no 2048x2048 X server: " + server_->error());
  display_ = server_->connection();
  const std::string why = setMonitors(display_, {{0, 0, 64, 64}, {64, 0, 64, 64}});
  QUORVANE_REQUIRE(why.empty(), why);
  // 8 MB of private memory: two small views fit, one of 2048x2048 (16 MB) does not.
  Child quorvane(command({"--root"}), env(), [] {
    const rlimit limit{8 << 20, 8 << 20};
    setrlimit(RLIMIT_DATA, &limit);
  });
  ASSERT_TRUE(shows(DefaultRootWindow(display_),
                    heldPictures(kSeed, kGrow, {{64, 64}})[0].crop(0, 0, 8, 8)))
      << quorvane.output();
  // One monitor over the whole screen. The server announces a change of monitors alone to no
  // one; a CRTC switched off and on again it does, as a hot-plug is.
  ASSERT_TRUE(setMonitors(display_, {{0, 0, 2048, 2048}}).empty());
  const Window root = DefaultRootWindow(display_);
  XRRScreenResources* resources = XRRGetScreenResources(display_, root);
  ASSERT_TRUE(resources != nullptr && resources->ncrtc > 0);
  XRRCrtcInfo* crtc = XRRGetCrtcInfo(display_, resources, resources->crtcs[0]);
  ASSERT_NE(crtc, nullptr);
  XRRSetCrtcConfig(display_, resources, resources->crtcs[0], CurrentTime, 0, 0, None, RR_Rotate_0,
                   nullptr, 0);
  XSync(display_, False);
  XRRSetCrtcConfig(display_, resources, resources->crtcs[0], CurrentTime, crtc->x, crtc->y,
                   crtc->mode, crtc->rotation, crtc->outputs, crtc->noutput);
  XSync(display_, False);
  XRRFreeCrtcInfo(crtc);
  XRRFreeScreenResources(resources);
  const std::optional<int> status = quorvane.wait(10s);
  ASSERT_TRUE(status) << "still running with no views\n" << quorvane.output();
  EXPECT_TRUE(exitedWith(status, 2)) << "status " << *status << "\n" << quorvane.output();
  std::vector<std::string> lines = quorvane.outputLines();
  std::erase_if(lines, [](const std::string& line) { return line.rfind("quorvane: ", 0) != 0; });
  EXPECT_EQ(lines.size(), 1u) << quorvane.output();
}

// A foreign window resized to the largest X allows, with far less memory than its view would
// take: one line, the view keeps its size and picture, and a size that fits is taken again.
TEST_F(X11HostTest, AForeignWindowResizedBeyondTheMemoryLeftKeepsItsView) {
#ifdef QUORVANE_TEST_SANITIZED
  GTEST_SKIP() << "the sanitizer's own memory does not fit the limit this test sets";
#endif
  const Window target = makeWindow(display_, 300, 200);
  // 1 GiB of address space: a 32767x32767 view and image would take 8.6 GB.
  Child quorvane(command({"--window-id", hex(target)}), env(), [] {
    const rlimit limit{rlim_t{1} << 30, rlim_t{1} << 30};
    setrlimit(RLIMIT_AS, &limit);
  });
  ASSERT_TRUE(shows(target, heldPictures(kSeed, kGrow, {{300, 200}})[0])) << quorvane.output();
  XResizeWindow(display_, target, 32767, 32767);
  XSync(display_, False);
  const auto hostLineCount = [&] { return hostLines(quorvane).size(); };
  ASSERT_TRUE(waitUntil(10s, [&] { return hostLineCount() > 0; })) << quorvane.output();
  const std::vector<std::string> lines = hostLines(quorvane);
  EXPECT_NE(lines[0].find("32767x32767"), std::string::npos) << lines[0];
  XResizeWindow(display_, target, 320, 240);
  XSync(display_, False);
  EXPECT_TRUE(shows(target, heldPictures(kSeed, kGrow, {{320, 240}})[0])) << quorvane.output();
  ASSERT_TRUE(quorvane.running()) << quorvane.output();
  quorvane.signal(SIGTERM);
  EXPECT_TRUE(killedBy(quorvane.wait(10s), SIGTERM)) << quorvane.output();
  EXPECT_EQ(hostLines(quorvane).size(), 1u) << quorvane.output();
}

// A server that stops answering while the saver runs (stopped, or wedged): Xlib waits for its
// replies without end, and a stop signal must still end the saver, by that signal.
TEST_F(X11HostTest, SigtermEndsItWhileTheServerIsStopped) {
  for (const char* mode : {"--window", "--root"}) {
    SCOPED_TRACE(mode);
    Child quorvane(command({mode}), env());
    if (std::string(mode) == "--window") {
      ASSERT_TRUE(findWindow(display_, "Quorvane", 20s)) << quorvane.output();
    } else {
      ASSERT_TRUE(shows(DefaultRootWindow(display_),
                        heldPictures(kSeed, kGrow, {{640, 480}})[0].crop(0, 0, 8, 8)))
          << quorvane.output();
    }
    ASSERT_EQ(kill(server_->pid(), SIGSTOP), 0);
    std::this_thread::sleep_for(300ms);  // long enough to be inside a wait for a reply
    quorvane.signal(SIGTERM);
    const std::optional<int> status = quorvane.wait(1s);
    kill(server_->pid(), SIGCONT);
    ASSERT_TRUE(status) << "SIGTERM did not end it within a second:\n" << quorvane.output();
    EXPECT_TRUE(killedBy(status, SIGTERM)) << "status " << *status << "\n" << quorvane.output();
  }
}

TEST_F(X11HostTest, ExposeRepaintsFromTheCanvas) {
  const Picture expected = heldPictures(kSeed, kGrow, {{320, 240}})[0];
  Child quorvane(command({"--geometry", "320x240"}), env());
  const std::optional<Window> window = findWindow(display_, "Quorvane", 20s);
  ASSERT_TRUE(window);
  ASSERT_TRUE(shows(*window, expected));
  // A window over it and gone again: while the picture is held no frame paints, so only the
  // Expose handler can bring the covered part back.
  const Window cover = makeWindow(display_, 200, 150);
  XSetWindowBackground(display_, cover, WhitePixel(display_, DefaultScreen(display_)));
  XClearWindow(display_, cover);
  XSync(display_, False);
  XDestroyWindow(display_, cover);
  XSync(display_, False);
  EXPECT_TRUE(shows(*window, expected)) << quorvane.output();
}

TEST_F(X11HostTest, PlainPutImageWhenTheDisplayIsNotLocal) {
  server_.reset();
  config_.tcp = true;
  server_ = std::make_unique<Xvfb>(config_);
  QUORVANE_REQUIRE(server_->running(), "no X server with TCP: " + server_->error());
  display_ = server_->connection();
  const Picture expected = heldPictures(kSeed, kGrow, {{320, 240}})[0];
  Child quorvane(command({"--geometry", "320x240"}),
                 env({{"DISPLAY", server_->tcpDisplay()}, {"QUORVANE_FRAME_LOG", frameLog_}}));
  const std::optional<Window> window = findWindow(display_, "Quorvane", 20s);
  if (!window && !quorvane.running()) GTEST_SKIP() << "TCP connection refused here";
  ASSERT_TRUE(window) << quorvane.output();
  EXPECT_TRUE(shows(*window, expected)) << quorvane.output();
  EXPECT_EQ(imageLines(frameLog_), std::vector<std::string>{"320x240 put"});
}

// With shared memory and no overlay the view draws straight into the image the server reads:
// nothing is copied, and the screen still shows exactly the view's picture.
TEST_F(X11HostTest, TheViewDrawsStraightIntoTheSharedImage) {
  const Picture expected = heldPictures(kSeed, kGrow, {{320, 240}})[0];
  Child quorvane(command({"--geometry", "320x240"}), env({{"QUORVANE_FRAME_LOG", frameLog_}}));
  const std::optional<Window> window = findWindow(display_, "Quorvane", 20s);
  ASSERT_TRUE(window) << quorvane.output();
  EXPECT_TRUE(shows(*window, expected)) << quorvane.output();
  EXPECT_EQ(imageLines(frameLog_), std::vector<std::string>{"320x240 adopted"});
}

// The longest side the options accept, by each path from the canvas to the screen: drawn
// straight into shared memory, copied beside the frame-rate overlay, and put without shared
// memory. A tall window, since a wide one takes a minute and a half for its bars to grow; the
// offsets of a 32767-pixel square are checked in the presentation tests. The overlay's
// corner is left out of the comparison.
TEST_F(X11HostTest, ASideOf32767PixelsReachesTheScreenByEveryPath) {
  struct Case {
    bool fps, tcp;
    const char* how;
  };
  constexpr int kWidth = 2, kHeight = 32767;
  const Picture expected = heldPictures(kSeed, kGrow, {{kWidth, kHeight}})[0];
  for (const Case& c :
       {Case{false, false, "adopted"}, Case{true, false, "shm"}, Case{false, true, "put"}}) {
    SCOPED_TRACE(c.how);
    server_.reset();
    config_.width = 64;
    config_.height = kHeight;
    config_.tcp = c.tcp;
    server_ = std::make_unique<Xvfb>(config_);
    QUORVANE_REQUIRE(server_->running(), "no X server of that size: " + server_->error());
    display_ = server_->connection();
    std::vector<std::string> options = {"--geometry", "2x32767"};
    if (c.fps) options.emplace_back("--fps");
    Child quorvane(command(options),
                   env({{"DISPLAY", c.tcp ? server_->tcpDisplay() : server_->display()},
                        {"QUORVANE_FRAME_LOG", frameLog_}}));
    const std::optional<Window> window = findWindow(display_, "Quorvane", 20s);
    if (!window && c.tcp && !quorvane.running()) GTEST_SKIP() << "TCP connection refused here";
    ASSERT_TRUE(window) << quorvane.output();
    EXPECT_TRUE(shows(*window, c.fps ? expected.crop(0, 0, kWidth, kHeight - 400) : expected))
        << quorvane.output();
    EXPECT_EQ(imageLines(frameLog_), std::vector<std::string>{std::string("2x32767 ") + c.how});
  }
}

// A resize gives the view a new image to draw into, with the old picture kept at the bottom-left
// as the canvas keeps it, and the new bars come out exactly as a view of the new size draws them.
TEST_F(X11HostTest, ResizeDrawsIntoANewSharedImage) {
  const Picture before = heldPictures(kSeed, kGrow, {{320, 240}})[0];
  // The rainbow scheme takes no random colours, so the bars rebuilt after the resize give the
  // picture of a fresh view of that size, whatever the random numbers drawn so far.
  const Picture after = heldPictures(kSeed, kGrow, {{480, 320}})[0];
  ASSERT_EQ(after, heldPictures(kSeed + 1, kGrow, {{480, 320}})[0]);
  Picture kept{480, 320, std::vector<std::uint32_t>(480 * 320, 0)};
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x)
      kept.pixels[static_cast<std::size_t>((y + 80) * 480 + x)] = before.at(x, y);
  }

  Child quorvane(command({"--geometry", "320x240"}), env({{"QUORVANE_FRAME_LOG", frameLog_}}));
  const std::optional<Window> window = findWindow(display_, "Quorvane", 20s);
  ASSERT_TRUE(window) << quorvane.output();
  // Resized while it holds the picture (the host stopped meanwhile, as the hold counts frames),
  // the first picture at the new size is the old one, moved, with black around it. The hold
  // lasts about 3 s; on a machine too busy to look within that, shrinking the window brings a
  // fresh cycle at the old size, and the same picture, for another try.
  bool keptSeen = false;
  for (int attempt = 0; attempt < 3 && !keptSeen; ++attempt) {
    ASSERT_TRUE(shows(*window, before)) << quorvane.output();
    quorvane.signal(SIGSTOP);
    XResizeWindow(display_, *window, 480, 320);
    XSync(display_, False);
    quorvane.signal(SIGCONT);
    keptSeen = waitUntil(2s, [&] {
      const std::optional<Picture> shown = capture(display_, *window);
      return shown && *shown == kept;
    });
    if (!keptSeen) {
      XResizeWindow(display_, *window, 320, 240);
      XSync(display_, False);
    }
  }
  EXPECT_TRUE(keptSeen) << "the old picture was not kept at the bottom-left\n" << quorvane.output();
  EXPECT_TRUE(shows(*window, after)) << quorvane.output();
  const std::vector<std::string> images = imageLines(frameLog_);
  ASSERT_GE(images.size(), 2u);
  EXPECT_EQ(images.front(), "320x240 adopted");
  EXPECT_EQ(images.back(), "480x320 adopted");
  for (const std::string& image : images) EXPECT_NE(image.find(" adopted"), std::string::npos);
}

TEST_F(X11HostTest, ResizeGivesTheBarsTheNewSize) {
  const std::vector<std::string> argv = {quorvaneBinary(), "--geometry", "320x240",
                                         "--animation-type", "slide-right"};
  Child quorvane(argv, env());
  const std::optional<Window> window = findWindow(display_, "Quorvane", 20s);
  ASSERT_TRUE(window);
  ASSERT_TRUE(waitUntil(20s, [&] {
    auto shown = capture(display_, *window);
    return shown && shown->saturatedCount() > 320 * 200;
  }));
  XResizeWindow(display_, *window, 480, 320);
  XSync(display_, False);
  // Once the size has settled the bars are rebuilt across the whole new window.
  EXPECT_TRUE(waitUntil(20s, [&] {
    auto shown = capture(display_, *window);
    return shown && shown->width == 480 &&
           shown->crop(320, 240, 160, 80).saturatedCount() > 160 * 80 * 8 / 10;
  })) << quorvane.output();
}

TEST_F(X11HostTest, StopSignalsEndItQuicklyByThatSignal) {
  for (int signo : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signo));
    // The best of three runs, so that one scheduling hiccup on a busy machine does not count.
    std::chrono::nanoseconds best = 1h;
    for (int attempt = 0; attempt < 3 && best >= 100ms; ++attempt) {
      Child quorvane(command({"--geometry", "200x150"}), env());
      ASSERT_TRUE(findWindow(display_, "Quorvane", 20s));
      std::this_thread::sleep_for(300ms);
      const auto sent = Clock::now();
      quorvane.signal(signo);
      const std::optional<int> status = quorvane.wait(10s);
      best = std::min<std::chrono::nanoseconds>(best, Clock::now() - sent);
      ASSERT_TRUE(status) << "still running 10 s after the signal";
      ASSERT_TRUE(WIFSIGNALED(*status)) << "status " << *status << "\n" << quorvane.output();
      EXPECT_EQ(WTERMSIG(*status), signo);
      XSync(display_, False);
    }
    EXPECT_LT(best, 100ms);
  }
}

TEST_F(X11HostTest, Sigusr1RebuildsAndKeepsRunning) {
  Child quorvane(command({"--geometry", "200x150"}), env());
  ASSERT_TRUE(findWindow(display_, "Quorvane", 20s));
  for (int i = 0; i < 3; ++i) quorvane.signal(SIGUSR1);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(quorvane.running()) << quorvane.output();
}

TEST_F(X11HostTest, KeysAndTheCloseButtonEndTheWindowMode) {
  struct Case {
    const char* name;
    KeySym key;  // NoSymbol: the window manager's close button
  };
  for (const Case& c : {Case{"Escape", XK_Escape}, Case{"q", XK_q}, Case{"close", NoSymbol}}) {
    SCOPED_TRACE(c.name);
    Child quorvane(command({"--geometry", "200x150"}), env());
    const std::optional<Window> window = findWindow(display_, "Quorvane", 20s);
    ASSERT_TRUE(window);
    std::this_thread::sleep_for(200ms);
    XEvent event{};
    if (c.key != NoSymbol) {
      event.xkey.type = KeyPress;
      event.xkey.display = display_;
      event.xkey.window = *window;
      event.xkey.root = DefaultRootWindow(display_);
      event.xkey.keycode = XKeysymToKeycode(display_, c.key);
      event.xkey.same_screen = True;
      XSendEvent(display_, *window, False, KeyPressMask, &event);
    } else {
      event.xclient.type = ClientMessage;
      event.xclient.window = *window;
      event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
      XSendEvent(display_, *window, False, NoEventMask, &event);
    }
    XSync(display_, False);
    EXPECT_TRUE(exitedWith(quorvane.wait(10s), 0)) << quorvane.output();
  }
}

TEST_F(X11HostTest, DestroyedWindowEndsItQuietlyWithOneLine) {
  for (const bool own : {false, true}) {
    SCOPED_TRACE(own ? "its own window" : "a window given by id");
    Window window = 0;
    std::unique_ptr<Child> quorvane;
    if (own) {
      quorvane = std::make_unique<Child>(command({"--geometry", "200x150"}), env());
      window = findWindow(display_, "Quorvane", 20s).value_or(0);
    } else {
      window = makeWindow(display_, 200, 150);
      quorvane = std::make_unique<Child>(command({"--window-id", hex(window)}), env());
    }
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(waitUntil(20s, [&] {
      auto shown = capture(display_, window);
      return shown && shown->saturatedCount() > 0;
    })) << quorvane->output();
    XDestroyWindow(display_, window);
    XSync(display_, False);
    const std::optional<int> status = quorvane->wait(10s);
    ASSERT_TRUE(status) << "still running after its window was destroyed";
    EXPECT_TRUE(exitedWith(status, 0) || exitedWith(status, 1)) << "status " << *status;
    // Besides the view's own log lines, one line of the host's, and no X error dump.
    std::vector<std::string> lines = quorvane->outputLines();
    EXPECT_EQ(quorvane->output().find("X Error"), std::string::npos) << quorvane->output();
    std::erase_if(lines, [](const std::string& line) { return line.rfind("quorvane: ", 0) != 0; });
    ASSERT_EQ(lines.size(), 1u) << quorvane->output();
    EXPECT_NE(lines[0].find("gone"), std::string::npos) << lines[0];
  }
}

TEST_F(X11HostTest, LostDisplayEndsItWithOneLineAndStatusOne) {
  Child quorvane(command({"--geometry", "200x150"}), env());
  ASSERT_TRUE(findWindow(display_, "Quorvane", 20s));
  server_.reset();  // the X server goes away under it
  const std::optional<int> status = quorvane.wait(10s);
  ASSERT_TRUE(status) << "still running after its display went away";
  EXPECT_TRUE(exitedWith(status, 1)) << "status " << *status << "\n" << quorvane.output();
  std::vector<std::string> lines = quorvane.outputLines();
  EXPECT_EQ(quorvane.output().find("XIO"), std::string::npos) << quorvane.output();
  std::erase_if(lines, [](const std::string& line) { return line.rfind("quorvane: ", 0) != 0; });
  ASSERT_EQ(lines.size(), 1u) << quorvane.output();
  EXPECT_NE(lines[0].find("lost the connection"), std::string::npos) << lines[0];
}

TEST_F(X11HostTest, BadWindowIdsExitWithStatusTwoAndOneLine) {
  struct Case {
    std::vector<std::string> args;
    std::string xscreensaverWindow;
    std::string mentions;
  };
  const std::vector<Case> cases = {
      {{"--window-id", "0x7fffff0"}, "", "0x7fffff0"},
      {{"--window-id", "12ab"}, "", "12ab"},
      {{"--root"}, "0x7fffff0", "0x7fffff0"},
      {{"--root"}, "not-a-window", "not-a-window"},
      {{"--root"}, "-5", "-5"},
      // Control bytes are shown escaped: the message stays one line.
      {{"--root"}, "0x1\nquorvane: forged", "0x1\\nquorvane: forged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : c.xscreensaverWindow));
    std::vector<std::string> argv = {quorvaneBinary()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Child quorvane(argv, env({{"XSCREENSAVER_WINDOW", c.xscreensaverWindow}}));
    EXPECT_TRUE(exitedWith(quorvane.wait(10s), 2)) << quorvane.output();
    const std::vector<std::string> lines = quorvane.outputLines();
    ASSERT_EQ(lines.size(), 1u) << quorvane.output();
    EXPECT_NE(lines[0].find(c.mentions), std::string::npos) << lines[0];
  }
}

// Xlib refuses a screen number past the last, but not a negative one.
TEST_F(X11HostTest, ScreenNumberOutOfRangeExitsWithStatusTwoAndOneLine) {
  for (const std::string screen : {".-1", ".-2", ".-99999999"}) {
    SCOPED_TRACE(screen);
    Child quorvane({quorvaneBinary(), "--root"}, env({{"DISPLAY", server_->display() + screen}}));
    EXPECT_TRUE(exitedWith(quorvane.wait(10s), 2)) << quorvane.output();
    const std::vector<std::string> lines = quorvane.outputLines();
    ASSERT_EQ(lines.size(), 1u) << quorvane.output();
    EXPECT_NE(lines[0].find("has no screen " + screen.substr(1)), std::string::npos) << lines[0];
  }
}

// Worded as quorvane-settings words the same situations, with the hint to render instead.
TEST(X11HostNoDisplayTest, NoDisplayExitsWithStatusTwoSuggestingRender) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "quorvane: no display (DISPLAY is not set); to draw without one, use 'quorvane render'"},
      {":4095",
       "quorvane: cannot open the display ':4095'; to draw without one, use 'quorvane render'"},
      {":4095\n\x1b[2J",
       "quorvane: cannot open the display ':4095\\n\\x1b[2J'; to draw without "
       "one, use 'quorvane render'"},
  };
  for (const auto& [display, expected] : cases) {
    SCOPED_TRACE("DISPLAY=" + display);
    Child quorvane({quorvaneBinary()}, {{"DISPLAY", display}});
    EXPECT_TRUE(exitedWith(quorvane.wait(20s), 2)) << quorvane.output();
    const std::vector<std::string> lines = quorvane.outputLines();
    ASSERT_EQ(lines.size(), 1u) << quorvane.output();
    EXPECT_EQ(lines[0], expected);
  }
}

}  // namespace
}  // namespace quorvane::testing
