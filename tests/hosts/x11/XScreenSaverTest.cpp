// Quorvane under the real XScreenSaver daemon: a throw-away home whose ~/.xscreensaver lists
// only Quorvane, the daemon on a private Xvfb, activate, bars on the screen, deactivate, and
// the display mode gone. Under root the daemon runs as an unprivileged system user
// (XScreenSaverSession).
// GoogleTest before Xlib, whose macros (None, Bool) would break its templates.
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <X11/Xlib.h>

#include <memory>

#include "hosts/x11/X11TestSupport.h"
#include "support/TestSupport.h"

namespace quorvane::testing {
namespace {

class XScreenSaverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVANE_REQUIRE(XScreenSaverSession::installed(),
                     "XScreenSaver is not installed (package xscreensaver)");
    QUORVANE_REQUIRE(haveXvfb(), "Xvfb is not installed; X cannot run here");
    session_ = std::make_unique<XScreenSaverSession>(
        XScreenSaverSession::Config{640, 480, "xscreensaver", false});
    QUORVANE_REQUIRE(session_->skipReason().empty(), session_->skipReason());
    ASSERT_TRUE(session_->failure().empty()) << session_->failure();
  }

  void TearDown() override { session_.reset(); }

  std::unique_ptr<XScreenSaverSession> session_;
};

TEST_F(XScreenSaverTest, ActivateShowsTheBarsAndDeactivateEndsQuorvane) {
  Display* display = session_->server().connection();
  const Window root = DefaultRootWindow(display);
  ASSERT_TRUE(session_->quorvaneProcesses().empty())
      << "a Quorvane of an earlier run is still there";
  ASSERT_TRUE(session_->startDaemon()) << "the daemon did not come up:\n"
                                       << session_->daemon().output();

  ASSERT_TRUE(session_->command("-activate")) << session_->daemon().output();
  // Slide right with seven bars (the defaults): saturated columns over most of the screen.
  std::optional<Picture> shown;
  const bool bars = waitUntil(30s, [&] {
    shown = capture(display, root);
    return shown && shown->saturatedCount() > 640u * 480u / 2;
  });
  if (!bars && shown) shown->writePng("/tmp/quorvane-xscreensaver-shown.png");
  ASSERT_TRUE(bars) << "no bars on the screen after -activate (saved "
                       "/tmp/quorvane-xscreensaver-shown.png)\n"
                    << session_->daemon().output();
  // and they move.
  const Picture first = *shown;
  EXPECT_TRUE(waitUntil(10s, [&] {
    shown = capture(display, root);
    return shown && !(*shown == first);
  }));
  EXPECT_EQ(session_->quorvaneProcesses().size(), 1u);

  ASSERT_TRUE(session_->command("-deactivate")) << session_->daemon().output();
  EXPECT_TRUE(waitUntil(20s, [&] { return session_->quorvaneProcesses().empty(); }))
      << "Quorvane still runs after -deactivate\n"
      << session_->daemon().output();
  EXPECT_EQ(session_->daemon().output().find("X Error"), std::string::npos)
      << session_->daemon().output();
  // The daemon's log holds our standard error: a normal run writes nothing there (the
  // diagnostic lines go to syslog only without --verbose).
  for (const char* ours : {"initWithFrame", "drawRect", "seed: ", "\nquorvane: "}) {
    EXPECT_EQ(session_->daemon().output().find(ours), std::string::npos)
        << ours << "\n"
        << session_->daemon().output();
  }
}

}  // namespace
}  // namespace quorvane::testing
