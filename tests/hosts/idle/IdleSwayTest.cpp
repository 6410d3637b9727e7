// The idle watcher under sway 1.7 headless (org_kde_kwin_idle): shows after the timeout, goes
// at a key from a virtual keyboard, comes back once per idle period and not before, stays away
// while a client holds an idle inhibitor, and ends with one line when sway goes.
#include <gtest/gtest.h>

#include "hosts/idle/IdleTestSupport.h"
#include "hosts/wayland/WaylandTestSupport.h"

namespace quorvane::testing {
namespace {

class IdleSwayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Compositor::installed(Compositor::Kind::Sway)) GTEST_SKIP() << "no sway";
    if (access("/usr/bin/wtype", X_OK) != 0) GTEST_SKIP() << "no wtype";
    sway_ = std::make_unique<Compositor>(Compositor::Config{});
    if (!sway_->skipReason().empty()) GTEST_SKIP() << sway_->skipReason();
    ASSERT_TRUE(sway_->failure().empty()) << sway_->failure();
    input_ = std::make_unique<VirtualInput>(*sway_);
    ASSERT_TRUE(input_->ready()) << input_->process().output();
  }

  // The probe's environment: sway's socket by its full name (the probe has a runtime directory
  // of its own, for its control socket), no X display, no session bus.
  std::map<std::string, std::string> env() const {
    std::map<std::string, std::string> compositor = sway_->env();
    return {
        {"WAYLAND_DISPLAY", compositor["XDG_RUNTIME_DIR"] + "/" + compositor["WAYLAND_DISPLAY"]},
        {"XDG_RUNTIME_DIR", runtime_.path()},
        {"DISPLAY", ""},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
  }

  Clock::time_point type() {
    const auto at = Clock::now();
    Child wtype({"/usr/bin/wtype", "x"}, sway_->env());
    EXPECT_TRUE(exitedWith(wtype.wait(10s), 0)) << wtype.output();
    return at;
  }

  std::unique_ptr<Compositor> sway_;
  std::unique_ptr<VirtualInput> input_;
  RuntimeDir runtime_;
};

TEST_F(IdleSwayTest, OneShowingPerIdlePeriodEachEndedByAKey) {
  const auto started = Clock::now();
  Probe probe({"--idle", "2"}, env());
  const auto first = probe.waitForChanges(1, 20s);
  ASSERT_TRUE(first) << probe.process().output();
  EXPECT_GE(first->at - started, 1800ms);
  EXPECT_NE(probe.process().output().find("idle: watching through org_kde_kwin_idle (Wayland)"),
            std::string::npos)
      << probe.process().output();
  // Two dismissals: each brings one showing, after a full idle period, never one at once.
  for (std::size_t round = 0; round < 2; ++round) {
    const auto input = type();
    const auto hidden = probe.waitForChanges(2 + 2 * round, 10s);
    ASSERT_TRUE(hidden) << probe.process().output();
    EXPECT_FALSE(hidden->shown);
    EXPECT_LT(hidden->at - input, 1s);
    std::printf("input to hidden: %.0f ms\n",
                std::chrono::duration<double, std::milli>(hidden->at - input).count());
    const auto again = probe.waitForChanges(3 + 2 * round, 20s);
    ASSERT_TRUE(again) << probe.process().output();
    EXPECT_TRUE(again->shown);
    EXPECT_GE(again->at - input, 1800ms);
  }
  EXPECT_FALSE(probe.waitForChanges(6, 1500ms)) << "a second saver while one shows";
}

TEST_F(IdleSwayTest, AClientHoldingAnIdleInhibitorKeepsItAway) {
  Child inhibitor({QUORVANE_IDLE_INHIBITOR}, sway_->env());
  ASSERT_TRUE(waitUntil(20s,
                        [&] {
                          return !inhibitor.running() ||
                                 inhibitor.output().find("ready") != std::string::npos;
                        }) &&
              inhibitor.running())
      << inhibitor.output();
  Probe probe({"--idle", "1"}, env());
  EXPECT_FALSE(probe.waitForChanges(1, 4s)) << "shown under an idle inhibitor";
  inhibitor.signal(SIGTERM);
  inhibitor.wait(10s);
  // sway starts the idle period again once the inhibitor is gone.
  EXPECT_TRUE(probe.waitForChanges(1, 10s)) << probe.process().output();
}

TEST_F(IdleSwayTest, SwayGoingIsOneLineAndExitStatus1WithTheSaverDown) {
  Probe probe({"--idle", "600"}, env());
  ASSERT_TRUE(waitUntil(
      10s, [&] { return probe.process().output().find("watching through") != std::string::npos; }));
  const auto environment = env();
  EXPECT_TRUE(exitedWith(control("activate", environment), 0));
  ASSERT_TRUE(probe.waitForChanges(1, 5s));
  sway_->kill();
  EXPECT_TRUE(exitedWith(probe.process().wait(10s), 1)) << probe.process().output();
  ASSERT_EQ(probe.changes().size(), 2u);
  EXPECT_FALSE(probe.changes().back().shown);
  const std::vector<std::string> lines = hostLines(probe.process());
  ASSERT_EQ(lines.size(), 1u) << probe.process().output();
  EXPECT_EQ(lines[0], "quorvane: the Wayland compositor is gone");
}

}  // namespace
}  // namespace quorvane::testing
