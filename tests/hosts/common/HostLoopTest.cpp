// The frame loop's pieces that every host shares: frame deadlines and the signal pipe.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "hosts/common/FrameClock.h"
#include "hosts/common/SignalPipe.h"

namespace quorvane {
namespace {

constexpr std::int64_t kSecond = 1000000000;

TEST(FrameClockTest, DeadlinesStayOnTheGridHoweverLateTheWakeUps) {
  FrameClock clock(1.0 / 30.0, 1000);
  EXPECT_FALSE(clock.due(999));
  EXPECT_TRUE(clock.due(1000));
  // Sixty seconds of wake-ups, each a little late: exactly 1800 frames, the last one due on
  // the grid, with nothing gained or lost to rounding.
  int frames = 1;
  std::int64_t now = 1000;
  while (now < 1000 + 60 * kSecond) {
    now = clock.deadline() + 3'000'000;  // 3 ms late every time
    if (now < 1000 + 60 * kSecond && clock.due(now)) ++frames;
  }
  EXPECT_EQ(frames, 1800);
  EXPECT_EQ(clock.frameIndex(), 1800);
  EXPECT_EQ(clock.deadline(), 1000 + 60 * kSecond);
}

TEST(FrameClockTest, FallingBehindSkipsMissedFramesInsteadOfBursting) {
  FrameClock clock(0.1, 0);
  ASSERT_TRUE(clock.due(0));
  EXPECT_TRUE(clock.due(kSecond / 2 + 1));  // five intervals late
  EXPECT_EQ(clock.deadline(), kSecond * 6 / 10);
  EXPECT_FALSE(clock.due(kSecond / 2 + 2));
}

TEST(FrameClockTest, UnusableIntervalsFallBackOrAreBounded) {
  struct Case {
    double interval;
    std::int64_t expected;
  };
  for (const Case& c : {Case{0, 33'333'333}, Case{-1, 33'333'333}, Case{std::nan(""), 33'333'333},
                        Case{HUGE_VAL, 33'333'333}, Case{1e-9, 1'000'000}}) {
    SCOPED_TRACE(c.interval);
    EXPECT_EQ(FrameClock(c.interval, 0).interval(), c.expected);
  }
}

TEST(SignalPipeTest, CatchesStopAndResetSignalsAndRestoresTheOldHandlers) {
  struct sigaction before {};
  sigaction(SIGUSR1, nullptr, &before);
  {
    SignalPipe signals;
    ASSERT_TRUE(signals.ok());
    raise(SIGUSR1);
    raise(SIGTERM);
    raise(SIGPIPE);  // ignored: a broken connection must not kill the host
    EXPECT_EQ(signals.take(), (std::vector<int>{SIGUSR1, SIGTERM}));
    EXPECT_TRUE(signals.take().empty());
  }
  struct sigaction after {};
  sigaction(SIGUSR1, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(SignalPipeTest, ReraiseEndsTheProcessByTheSignal) {
  EXPECT_EXIT(
      {
        SignalPipe signals;
        raise(SIGTERM);
        const std::vector<int> caught = signals.take();
        if (caught.size() != 1) std::_Exit(3);
        reraise(caught[0]);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
}  // namespace quorvane
