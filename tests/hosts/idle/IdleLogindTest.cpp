// What the watcher (idle_probe on a private Xvfb) tells a stand-in logind on a system bus of the
// test's own and does at its word: with --lock-before-sleep a sleep delay held from the start,
// the lock command run at PrepareForSleep(true) and the delay let go once it has run (or, for a
// locker that stays, after a few seconds), and taken again on waking; and the session's
// IdleHint set while the user is idle and cleared when the user is back.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "hosts/idle/IdleX11Session.h"
#include "support/TestSupport.h"

namespace quorvane::testing {
namespace {

class IdleLogindTest : public ::testing::Test, public IdleX11TwoBusSession {
 protected:
  void SetUp() override {
    const Startup up = startServer();
    QUORVANE_REQUIRE(up.missing.empty(), up.missing);
    ASSERT_TRUE(up.failure.empty()) << up.failure;
    ASSERT_TRUE(session_.running() && system_.running()) << "no private dbus-daemon";
    logind_ =
        std::make_unique<FakeLockService>(FakeLockService::Kind::Logind, system_.address(), false);
    ASSERT_TRUE(logind_->ready());
  }

  bool exists(const std::string& path) const { return access(path.c_str(), F_OK) == 0; }

  std::unique_ptr<FakeLockService> logind_;
};

TEST_F(IdleLogindTest, LockBeforeSleepHoldsTheSleepUntilTheLockCommandHasRun) {
  // The command takes a while before it has locked, as a locker that forks once the screen is
  // covered (swaylock -f) does.
  const std::string locked = runtime_.path() + "/locked";
  Probe probe({"--idle", "600", "--lock-before-sleep", "--lock-command",
               "sh -c 'sleep 2; touch " + locked + "'"},
              env());
  ASSERT_TRUE(waitUntil(20s, [&] { return logind_->inhibitorsHeld() == 1; }))
      << probe.process().output();
  EXPECT_EQ(logind_->inhibitors(), std::vector<std::string>{"sleep delay"});

  for (int sleep = 0; sleep < 2; ++sleep) {
    SCOPED_TRACE("sleep " + std::to_string(sleep));
    std::remove(locked.c_str());
    logind_->emitPrepareForSleep(true);
    ASSERT_TRUE(waitUntil(20s, [&] { return logind_->inhibitorsHeld() == 0; }))
        << probe.process().output();
    // Let go only once the command had run.
    EXPECT_TRUE(exists(locked)) << "the sleep went on before the lock";
    logind_->emitPrepareForSleep(false);
    ASSERT_TRUE(waitUntil(20s, [&] { return logind_->inhibitorsHeld() == 1; }))
        << "no delay taken again on waking\n"
        << probe.process().output();
  }
  EXPECT_TRUE(probe.process().running()) << probe.process().output();
}

TEST_F(IdleLogindTest, ALockerThatStaysHoldsTheSleepAFewSecondsAtMost) {
  Probe probe({"--idle", "600", "--lock-before-sleep", "--lock-command", "sleep 3600"}, env());
  ASSERT_TRUE(waitUntil(20s, [&] { return logind_->inhibitorsHeld() == 1; }))
      << probe.process().output();
  const auto asked = Clock::now();
  logind_->emitPrepareForSleep(true);
  ASSERT_TRUE(waitUntil(30s, [&] { return logind_->inhibitorsHeld() == 0; }))
      << probe.process().output();
  std::printf("sleep held by a locker that stays: %.1f s\n",
              std::chrono::duration<double>(Clock::now() - asked).count());
  EXPECT_GE(Clock::now() - asked, 3s) << "let go before the locker had a moment";
  const std::set<pid_t> lockers =
      processesWith("XDG_RUNTIME_DIR=" + runtime_.path(), "/usr/bin/sleep");
  EXPECT_EQ(lockers.size(), 1u) << "the locker did not start, or not once";
  for (pid_t pid : lockers) kill(pid, SIGTERM);
}

TEST_F(IdleLogindTest, WithoutTheOptionNoSleepDelayIsTaken) {
  Probe probe({"--idle", "600"}, env());
  ASSERT_TRUE(waitUntil(20s, [&] {
    return probe.process().output().find("idle: the session's lock from") != std::string::npos;
  })) << probe.process().output();
  EXPECT_TRUE(logind_->inhibitors().empty());
}

TEST_F(IdleLogindTest, TheIdleHintIsSetWhileIdleAndClearedOnInput) {
  Probe probe({"--idle", "1"}, env());
  ASSERT_TRUE(probe.waitForChanges(1, 20s)) << probe.process().output();
  EXPECT_TRUE(waitUntil(10s, [&] { return logind_->idleHint() == 1; })) << probe.process().output();
  press();
  ASSERT_TRUE(probe.waitForChanges(2, 10s)) << probe.process().output();
  EXPECT_TRUE(waitUntil(10s, [&] { return logind_->idleHint() == 0; })) << probe.process().output();
  // The next idle sets it again; each change is told once.
  ASSERT_TRUE(probe.waitForChanges(3, 20s)) << probe.process().output();
  EXPECT_TRUE(waitUntil(10s, [&] { return logind_->idleHint() == 1; }));
  EXPECT_LE(logind_->idleHintsSet(), 3);
}

}  // namespace
}  // namespace quorvane::testing
