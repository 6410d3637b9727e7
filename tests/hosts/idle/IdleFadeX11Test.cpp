// The idle saver's fade-in on X11, on a private Xvfb: under a real compositing manager
// (xcompmgr, which owns _NET_WM_CM_S0) the overlay's _NET_WM_WINDOW_OPACITY steps from 0 towards
// whole over the fade and is then removed; without one, or with --fade 0, the overlay never has
// the property and the saver shows at once; a key during the fade takes the saver down.
#include <gtest/gtest.h>
// After gtest: Xlib defines None.
#include <X11/Xatom.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <thread>

#include "hosts/idle/IdleX11Session.h"

namespace quorvane::testing {
namespace {

// What the overlay's opacity property did, as a client of its own sees it.
class OpacityWatch {
 public:
  explicit OpacityWatch(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (display_ != nullptr) property_ = XInternAtom(display_, "_NET_WM_WINDOW_OPACITY", False);
  }
  ~OpacityWatch() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  // Follows the saver's overlay window once it exists; false when none came.
  bool follow() {
    const std::optional<Window> overlay = findWindow(display_, "quorvane", 10s);
    if (!overlay) return false;
    window_ = *overlay;
    XSelectInput(display_, window_, PropertyChangeMask | StructureNotifyMask);
    XSync(display_, False);
    return true;
  }
  // Reads what came, until `done` holds or the timeout passes; true when it held.
  bool readUntil(std::chrono::milliseconds timeout, const std::function<bool()>& done) {
    return waitUntil(timeout, [&] {
      XSync(display_, False);
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        take(event);
      }
      return done();
    });
  }

  std::vector<unsigned long> values;  // each value set, in order
  std::optional<Clock::time_point> firstSet;
  std::optional<Clock::time_point> removed;
  bool mapped = false;
  bool unmapped = false;

 private:
  void take(const XEvent& event) {
    if (event.type == MapNotify) mapped = true;
    if (event.type == UnmapNotify) unmapped = true;
    if (event.type != PropertyNotify || event.xproperty.atom != property_) return;
    if (event.xproperty.state == PropertyDelete) {
      removed = Clock::now();
      return;
    }
    if (!firstSet) firstSet = Clock::now();
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window_, property_, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr && count == 1) {
      values.push_back(*reinterpret_cast<unsigned long*>(data) & 0xffffffffUL);
    }
    if (data != nullptr) XFree(data);
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  Atom property_ = 0;
};

class IdleFadeX11Test : public IdleX11BusTest {
 protected:
  // xcompmgr on the server, once it owns the screen's compositing-manager selection.
  void startCompositingManager() {
    QUORVANE_REQUIRE(access("/usr/bin/xcompmgr", X_OK) == 0, "no xcompmgr");
    manager_ = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/xcompmgr"}, env());
    Display* display = server_->connection();
    const Atom selection = XInternAtom(display, "_NET_WM_CM_S0", False);
    ASSERT_TRUE(waitUntil(10s, [&] { return XGetSelectionOwner(display, selection) != 0; }))
        << manager_->output();
  }

  // Bars over most of the screen, as the root window's pixels show them.
  bool covered() {
    const std::optional<Picture> root =
        capture(server_->connection(), DefaultRootWindow(server_->connection()));
    return root && root->saturatedCount() > root->pixels.size() / 2;
  }

  std::unique_ptr<Child> manager_;
};

TEST_F(IdleFadeX11Test, UnderACompositingManagerTheOpacityStepsUpAndIsThenRemoved) {
  ASSERT_NO_FATAL_FAILURE(startCompositingManager());
  OpacityWatch watch(server_->display());
  Child quorvane(quorvaneCommand({"--idle", "1", "--fade", "3000"}, {"--seed", "5"}), env());
  ASSERT_TRUE(watch.follow()) << quorvane.output();
  ASSERT_TRUE(watch.readUntil(20s, [&] { return watch.removed.has_value(); })) << quorvane.output();
  ASSERT_FALSE(watch.values.empty());
  std::string seen;
  for (const unsigned long value : watch.values) seen += " " + std::to_string(value);
  SCOPED_TRACE("values:" + seen);
  // Each value is read as its change is seen, so the first may be a later step than 0 on a
  // loaded machine; it is far from whole all the same.
  EXPECT_LT(watch.values.front(), 0x80000000UL) << "mapped before it was transparent";
  EXPECT_TRUE(std::is_sorted(watch.values.begin(), watch.values.end()));
  EXPECT_LT(watch.values.back(), 0xffffffffUL);
  EXPECT_GE(std::set<unsigned long>(watch.values.begin(), watch.values.end()).size(), 5u);
  // Removed once whole, not before the fade's length.
  EXPECT_GE(*watch.removed - *watch.firstSet, 2800ms);
  EXPECT_TRUE(watch.mapped);
  EXPECT_FALSE(watch.unmapped);
  EXPECT_TRUE(waitUntil(10s, [&] { return covered(); })) << quorvane.output();
  EXPECT_TRUE(hostLines(quorvane).empty()) << quorvane.output();
}

TEST_F(IdleFadeX11Test, AKeyDuringTheFadeTakesTheSaverDown) {
  ASSERT_NO_FATAL_FAILURE(startCompositingManager());
  OpacityWatch watch(server_->display());
  // The longest fade: the key surely comes during it.
  Child quorvane(quorvaneCommand({"--idle", "1", "--fade", "10000", "--verbose"}, {}), env());
  ASSERT_TRUE(watch.follow()) << quorvane.output();
  ASSERT_TRUE(watch.readUntil(20s, [&] { return watch.values.size() >= 2; })) << quorvane.output();
  press();
  EXPECT_TRUE(watch.readUntil(5s, [&] { return watch.unmapped && watch.removed; }))
      << quorvane.output();
  EXPECT_NE(quorvane.output().find("idle: saver taken down"), std::string::npos)
      << quorvane.output();
  EXPECT_TRUE(quorvane.running()) << quorvane.output();
}

// Nothing blends without a compositing manager, and --fade 0 asks for none: the overlay never
// has the property, and the saver's picture is there as it maps.
TEST_F(IdleFadeX11Test, WithoutACompositingManagerOrWithFadeZeroThereIsNoOpacity) {
  for (const bool manager : {false, true}) {
    SCOPED_TRACE(manager ? "xcompmgr, --fade 0" : "no compositing manager");
    if (manager) {
      // A server of its own, which the first case's saver has not been idle on.
      ASSERT_TRUE(startServer().failure.empty());
      ASSERT_NO_FATAL_FAILURE(startCompositingManager());
    }
    OpacityWatch watch(server_->display());
    Child quorvane(
        quorvaneCommand({"--idle", "1", "--fade", manager ? "0" : "1000"}, {"--seed", "5"}), env());
    ASSERT_TRUE(watch.follow()) << quorvane.output();
    ASSERT_TRUE(watch.readUntil(20s, [&] { return watch.mapped; })) << quorvane.output();
    EXPECT_TRUE(waitUntil(10s, [&] { return covered(); })) << quorvane.output();
    // Past the fade it would have had.
    std::this_thread::sleep_for(1500ms);
    watch.readUntil(0ms, [] { return true; });
    EXPECT_TRUE(watch.values.empty() && !watch.removed) << watch.values.size() << " values set";
    quorvane.signal(SIGTERM);
    EXPECT_TRUE(killedBy(quorvane.wait(10s), SIGTERM)) << quorvane.output();
  }
}

}  // namespace
}  // namespace quorvane::testing
