// The watcher on a plain X11 window manager (openbox), where xdg-utils does not know the
// session's saver: `xdg-screensaver suspend` turns X's own screen saver off and resume sets it
// back, and the watcher holds off in between; a screen saver the user keeps off holds nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "hosts/idle/IdleX11Session.h"
#include "support/TestSupport.h"

namespace quorvane::testing {
namespace {

class IdleOpenboxTest : public ::testing::Test, protected IdleX11Session {
 protected:
  void SetUp() override {
    for (const char* tool : {"/usr/bin/openbox", "/usr/bin/xdg-screensaver", "/usr/bin/xprop"})
      QUORVANE_REQUIRE(access(tool, X_OK) == 0, std::string("no ") + tool);
    const Startup up = startServer();
    QUORVANE_REQUIRE(up.missing.empty(), up.missing);
    ASSERT_TRUE(up.failure.empty()) << up.failure;
    ASSERT_TRUE(bus_.running());
    env_ = sessionEnv(bus_.address());
    // xdg-utils takes the session for a plain window manager's.
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                             "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID"})
      env_[name] = "";
    env_["HOME"] = home_.path();
    env_["XDG_CONFIG_HOME"] = home_.path();
    openbox_ =
        std::make_unique<Child>(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"}, env_);
    Display* display = server_->connection();
    const Atom manager = XInternAtom(display, "WM_S0", False);
    ASSERT_TRUE(waitUntil(20s, [&] { return XGetSelectionOwner(display, manager) != None; }))
        << openbox_->output();
    // The window a player would name to xdg-screensaver.
    window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, 0, 0);
    XMapWindow(display, window_);
    XSync(display, False);
  }

  bool run(const std::vector<std::string>& argv) {
    std::string output;
    const bool ok = runToSuccess(argv, env_, {}, &output);
    EXPECT_TRUE(ok) << output;
    return ok;
  }
  std::string windowId() const {
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", window_);
    return id;
  }
  int shown(const Child& quorvane) const {
    return static_cast<int>(count(quorvane.output(), "idle: saver shown"));
  }

  PrivateBus bus_;
  RuntimeDir home_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<Child> openbox_;
  Window window_ = 0;
};

TEST_F(IdleOpenboxTest, XdgScreensaverSuspendHoldsTheSaverOffUntilResume) {
  Child quorvane(quorvaneCommand({"--idle", "2", "--verbose"}, {}), env_);
  ASSERT_TRUE(waitUntil(20s, [&] { return count(quorvane.output(), "watching through") == 1; }))
      << quorvane.output();
  ASSERT_TRUE(run({"/usr/bin/xdg-screensaver", "suspend", windowId()}));
  press();  // takes down a saver that came before the suspend
  const int before = shown(quorvane);
  EXPECT_TRUE(waitUntil(15s, [&] {
    return count(quorvane.output(), "inhibited by X's own screen saver") > 0;
  })) << quorvane.output();
  EXPECT_FALSE(waitUntil(6s, [&] { return shown(quorvane) > before; })) << quorvane.output();

  ASSERT_TRUE(run({"/usr/bin/xdg-screensaver", "resume", windowId()}));
  EXPECT_TRUE(waitUntil(20s, [&] { return shown(quorvane) > before; }))
      << "no saver after the resume\n"
      << quorvane.output();
  EXPECT_TRUE(hostLines(quorvane).empty()) << quorvane.output();
}

TEST_F(IdleOpenboxTest, AScreenSaverOffBeforeTheStartHoldsNothing) {
  ASSERT_TRUE(run({"/usr/bin/xset", "s", "off"}));
  Child quorvane(quorvaneCommand({"--idle", "2", "--verbose"}, {}), env_);
  EXPECT_TRUE(waitUntil(20s, [&] { return shown(quorvane) == 1; })) << quorvane.output();
  EXPECT_EQ(count(quorvane.output(), "inhibited by"), 0u) << quorvane.output();
}

}  // namespace
}  // namespace quorvane::testing
