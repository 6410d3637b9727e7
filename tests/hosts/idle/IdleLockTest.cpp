// The idle watcher (idle_probe on a private Xvfb) and the session's lock, reported by a stand-in
// logind session (LockedHint) on a system bus of the test's own, or a stand-in GNOME
// org.gnome.ScreenSaver (ActiveChanged) on the session bus: no saver while locked, taken down
// when the lock comes, back after the unlock and another idle time.
#include <gtest/gtest.h>

#include "hosts/idle/IdleX11Session.h"

namespace quorvane::testing {
namespace {

class IdleLockTest : public ::testing::TestWithParam<FakeLockService::Kind>,
                     public IdleX11TwoBusSession {
 protected:
  void SetUp() override {
    const Startup up = startServer();
    QUORVANE_REQUIRE(up.missing.empty(), up.missing);
    ASSERT_TRUE(up.failure.empty()) << up.failure;
    ASSERT_TRUE(session_.running() && system_.running()) << "no private dbus-daemon";
  }

  const PrivateBus& busOf(FakeLockService::Kind kind) const {
    return kind == FakeLockService::Kind::Logind ? system_ : session_;
  }
};

TEST_P(IdleLockTest, NoSaverWhileLockedDownWhenTheLockComesBackAfterUnlockAndAnIdle) {
  FakeLockService lock(GetParam(), busOf(GetParam()).address(), true);
  ASSERT_TRUE(lock.ready());
  Probe probe({"--idle", "1"}, env());
  // Locked at start: several idle times pass, and activate is refused too.
  EXPECT_FALSE(probe.waitForChanges(1, 3s)) << "shown under the lock";
  EXPECT_TRUE(exitedWith(control("activate", env()), 0));
  EXPECT_FALSE(probe.waitForChanges(1, 1s)) << "activated under the lock";
  EXPECT_NE(probe.process().output().find("idle: the session is locked"), std::string::npos)
      << probe.process().output();

  lock.setLocked(false);
  const auto unlocked = press();  // the user typing the password
  const auto shown = probe.waitForChanges(1, 10s);
  ASSERT_TRUE(shown) << probe.process().output();
  EXPECT_TRUE(shown->shown);
  EXPECT_GE(shown->at - unlocked, 900ms) << "shown before another idle time";

  // The lock comes while it shows: taken down at once, and not shown again while it holds.
  const auto locking = Clock::now();
  lock.setLocked(true);
  const auto hidden = probe.waitForChanges(2, 5s);
  ASSERT_TRUE(hidden) << probe.process().output();
  EXPECT_FALSE(hidden->shown);
  EXPECT_LT(hidden->at - locking, 1s);
  std::printf("lock reported to saver down: %.1f ms\n",
              std::chrono::duration<double, std::milli>(hidden->at - locking).count());
  press();
  EXPECT_FALSE(probe.waitForChanges(3, 3s)) << "shown under the lock";

  lock.setLocked(false);
  const auto input = press();
  const auto again = probe.waitForChanges(3, 10s);
  ASSERT_TRUE(again) << probe.process().output();
  EXPECT_TRUE(again->shown);
  EXPECT_GE(again->at - input, 900ms);
}

INSTANTIATE_TEST_SUITE_P(Reporters, IdleLockTest,
                         ::testing::Values(FakeLockService::Kind::Logind,
                                           FakeLockService::Kind::GnomeScreenSaver),
                         [](const auto& info) {
                           return info.param == FakeLockService::Kind::Logind ? "LogindLockedHint"
                                                                              : "GnomeScreenSaver";
                         });

// GNOME's shell started after the watcher (or restarted): its lock is followed from then on, and
// its going ends what it held.
TEST_F(IdleLockTest, AGnomeShellThatComesLaterIsFollowed) {
  Probe probe({"--idle", "1"}, env());
  ASSERT_TRUE(probe.waitForChanges(1, 10s)) << probe.process().output();
  {
    FakeLockService shield(FakeLockService::Kind::GnomeScreenSaver, session_.address(), true);
    ASSERT_TRUE(shield.ready());
    ASSERT_TRUE(probe.waitForChanges(2, 5s)) << probe.process().output();
    press();
    EXPECT_FALSE(probe.waitForChanges(3, 3s)) << "shown under the lock";
  }
  // The shell gone, nothing covers the screen: the next idle shows the saver.
  press();
  EXPECT_TRUE(probe.waitForChanges(3, 10s)) << probe.process().output();
}

}  // namespace
}  // namespace quorvane::testing
