// What the idle tests on X11 share: a private Xvfb, a runtime directory of the test's own, the
// environment that points a watcher at them, and a key typed through XTest. Include after gtest
// (Xlib defines None).
#pragma once

#include <gtest/gtest.h>
// After gtest: Xlib defines None.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "hosts/idle/IdleTestSupport.h"
#include "hosts/x11/X11TestSupport.h"

namespace quorvane::testing {

class IdleX11Session {
 protected:
  Startup startServer() {
    if (!haveXvfb()) return {"no Xvfb", ""};
    server_ = std::make_unique<Xvfb>();
    return {"", server_->running() ? "" : "Xvfb: " + server_->error()};
  }

  // DISPLAY, no Wayland, the runtime directory, and the session bus at `sessionBus`.
  std::map<std::string, std::string> sessionEnv(const std::string& sessionBus) const {
    return {{"DISPLAY", server_->display()},
            {"WAYLAND_DISPLAY", ""},
            {"DBUS_SESSION_BUS_ADDRESS", sessionBus},
            {"XDG_RUNTIME_DIR", runtime_.path()}};
  }

  // A key press and release through XTest; when it was sent.
  Clock::time_point press() {
    Display* display = server_->connection();
    const KeyCode key = XKeysymToKeycode(display, XK_space);
    XTestFakeKeyEvent(display, key, True, 0);
    XTestFakeKeyEvent(display, key, False, 0);
    XSync(display, False);
    return Clock::now();
  }

  std::unique_ptr<Xvfb> server_;
  RuntimeDir runtime_;
};

// A test with a private Xvfb and a private session bus, both there before its body runs; the
// watcher's settings are the test's own.
class IdleX11BusTest : public ::testing::Test, public IdleX11Session {
 protected:
  void SetUp() override {
    const Startup up = startServer();
    QUORVANE_REQUIRE(up.missing.empty(), up.missing);
    ASSERT_TRUE(up.failure.empty()) << up.failure;
    ASSERT_TRUE(bus_.running()) << "no private dbus-daemon";
  }

  std::map<std::string, std::string> env() const {
    std::map<std::string, std::string> env = sessionEnv(bus_.address());
    env.emplace("XDG_CONFIG_HOME", runtime_.path());
    return env;
  }

  PrivateBus bus_;
};

// The same with a private session bus and a private system bus, for the stand-in logind (and
// GNOME's services) the watcher is to find there.
class IdleX11TwoBusSession : public IdleX11Session {
 protected:
  // The environment: DISPLAY, both buses and the stand-in logind's session.
  std::map<std::string, std::string> env() const {
    std::map<std::string, std::string> env = sessionEnv(session_.address());
    env.emplace("DBUS_SYSTEM_BUS_ADDRESS", system_.address());
    env.emplace("XDG_SESSION_ID", FakeLockService::kSessionId);
    return env;
  }

  PrivateBus session_;
  PrivateBus system_;
};

}  // namespace quorvane::testing
