// What the idle tests under sway share: a headless sway with a virtual keyboard and pointer, a
// runtime directory of the test's own (for the watcher's control socket), the environment that
// points a watcher at them, a key typed through wtype, and a client holding an idle inhibitor.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "hosts/idle/IdleTestSupport.h"
#include "hosts/wayland/WaylandTestSupport.h"

namespace quorvane::testing {

class IdleSwaySession : public ::testing::Test {
 protected:
  // The default sway, unless the test starts one of its own (ownSway_).
  void SetUp() override {
    if (ownSway_) return;
    const Startup up = startSway();
    QUORVANE_REQUIRE(up.missing.empty(), up.missing);
    ASSERT_TRUE(up.failure.empty()) << up.failure;
  }

  // sway with its virtual keyboard and pointer.
  Startup startSway(const Compositor::Config& config = {}) {
    if (!Compositor::installed(Compositor::Kind::Sway)) return {"no sway", ""};
    if (access("/usr/bin/wtype", X_OK) != 0) return {"no wtype", ""};
    sway_ = std::make_unique<Compositor>(config);
    if (!sway_->skipReason().empty()) return {sway_->skipReason(), ""};
    if (!sway_->failure().empty()) return {"", sway_->failure()};
    input_ = std::make_unique<VirtualInput>(*sway_);
    if (!input_->ready()) return {"", "no virtual input: " + input_->process().output()};
    return {};
  }

  // sway's socket by its full name (the watcher has a runtime directory of its own), no X
  // display, no session bus.
  std::map<std::string, std::string> env() const {
    std::map<std::string, std::string> compositor = sway_->env();
    return {
        {"WAYLAND_DISPLAY", compositor["XDG_RUNTIME_DIR"] + "/" + compositor["WAYLAND_DISPLAY"]},
        {"XDG_RUNTIME_DIR", runtime_.path()},
        {"XDG_CONFIG_HOME", runtime_.path()},
        {"DISPLAY", ""},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
  }

  // A space typed through wtype; when it was sent.
  Clock::time_point typeKey() {
    const auto at = Clock::now();
    Child wtype({"/usr/bin/wtype", "-k", "space"}, sway_->env());
    EXPECT_TRUE(exitedWith(wtype.wait(std::chrono::seconds(10)), 0)) << wtype.output();
    return at;
  }

  // A client holding an idle inhibitor, once it says it holds it.
  std::unique_ptr<Child> holdIdleInhibitor() {
    auto inhibitor =
        std::make_unique<Child>(std::vector<std::string>{QUORVANE_IDLE_INHIBITOR}, sway_->env());
    const bool ready = waitUntil(std::chrono::seconds(20), [&] {
      return !inhibitor->running() || inhibitor->output().find("ready") != std::string::npos;
    });
    EXPECT_TRUE(ready && inhibitor->running()) << inhibitor->output();
    return inhibitor;
  }

  bool ownSway_ = false;
  std::unique_ptr<Compositor> sway_;
  std::unique_ptr<VirtualInput> input_;
  RuntimeDir runtime_;
};

}  // namespace quorvane::testing
