// The idle watcher under sway 1.7 headless (org_kde_kwin_idle): shows after the timeout, goes
// at a key from a virtual keyboard, comes back once per idle period and not before, stays away
// while a client holds an idle inhibitor, and ends with one line when sway goes.
#include <gtest/gtest.h>

#include "hosts/idle/IdleSwaySession.h"

namespace quorvane::testing {
namespace {

class IdleSwayTest : public IdleSwaySession {};

TEST_F(IdleSwayTest, OneShowingPerIdlePeriodEachEndedByAKey) {
  const auto started = Clock::now();
  Probe probe({"--idle", "2"}, env());
  const auto first = probe.waitForChanges(1, 20s);
  ASSERT_TRUE(first) << probe.process().output();
  EXPECT_GE(first->at - started, 1800ms);
  EXPECT_NE(probe.process().output().find("idle: watching through org_kde_kwin_idle (Wayland)"),
            std::string::npos)
      << probe.process().output();
  expectEachInputRestartsTheIdlePeriod(probe, [&] { return typeKey(); });
  EXPECT_FALSE(probe.waitForChanges(6, 1500ms)) << "a second saver while one shows";
}

TEST_F(IdleSwayTest, AClientHoldingAnIdleInhibitorKeepsItAway) {
  std::unique_ptr<Child> inhibitor = holdIdleInhibitor();
  if (HasFailure()) return;
  Probe probe({"--idle", "1"}, env());
  EXPECT_FALSE(probe.waitForChanges(1, 4s)) << "shown under an idle inhibitor";
  inhibitor->signal(SIGTERM);
  inhibitor->wait(10s);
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
