// `quorvane --idle` on Xvfb beside a real mpv playing: mpv resets the server's idle time every
// ~10 s while it plays (its heartbeat), so with an idle time shorter than that the saver comes
// between two beats, and the beats that follow while it shows are not input. mpv also suspends
// X's own screen saver (XScreenSaverSuspend), which holds the saver off where X's own timeout
// is on and shorter than the idle time. An SDL2 program (ffplay) and Chromium inhibit over
// D-Bus while they play.
#include <gtest/gtest.h>
// After gtest: Xlib defines None.
#include <X11/extensions/scrnsaver.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "hosts/idle/IdleX11Session.h"
#include "platform/Handle.h"

namespace quorvane::testing {
namespace {

class IdleRealClientsTest : public IdleX11BusTest {
 protected:
  std::map<std::string, std::string> env() const {
    std::map<std::string, std::string> env = IdleX11BusTest::env();
    env.emplace("HOME", runtime_.path());
    return env;
  }

  // mpv's test card is coloured too, but it covers a sixteenth of the screen at most.
  std::size_t barPixels() {
    const std::optional<Picture> root =
        capture(server_->connection(), DefaultRootWindow(server_->connection()));
    return root ? root->saturatedCount() : 0;
  }
  bool covered() { return barPixels() > 640 * 480 / 4; }
  bool bare() { return barPixels() < 640 * 480 / 10; }

  unsigned long serverIdleMs() {
    XScreenSaverQueryInfo(server_->connection(), DefaultRootWindow(server_->connection()),
                          info_.get());
    return info_->idle;
  }

  std::unique_ptr<Child> startMpv() {
    auto mpv = std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/mpv", "--no-config", "--vo=x11", "--ao=null",
                                 "--title=player", "--geometry=160x120+0+0", "--really-quiet",
                                 "av://lavfi:testsrc=size=160x120:rate=15"},
        env());
    EXPECT_TRUE(findWindow(server_->connection(), "player", 30s)) << mpv->output();
    return mpv;
  }

  PrivateBus bus_;
  Handle<XScreenSaverInfo, XFree> info_{XScreenSaverAllocInfo()};
};

TEST_F(IdleRealClientsTest, MpvsHeartbeatWhileTheSaverShowsIsNotInput) {
  QUORVANE_REQUIRE(access("/usr/bin/mpv", X_OK) == 0, "no mpv");
  // Xvfb's own screen saver is 600 s away: its suspension shows nothing yet.
  const std::unique_ptr<Child> mpv = startMpv();
  ASSERT_FALSE(HasFailure());
  Child quorvane(quorvaneCommand({"--idle", "5", "--verbose"}, {"--seed", "5"}), env());
  // mpv holds it off no other way on X11: the saver comes in the 5 s after one of the beats.
  ASSERT_TRUE(waitUntil(40s, [&] { return covered(); })) << quorvane.output() << mpv->output();

  // The beats, seen as the server's idle time falling back while the saver shows.
  int beats = 0;
  unsigned long before = serverIdleMs();
  const auto shown = Clock::now();
  while (beats < 2 && Clock::now() - shown < 40s) {
    std::this_thread::sleep_for(100ms);
    const unsigned long idle = serverIdleMs();
    if (idle + 1000 < before) ++beats;
    before = idle;
    ASSERT_TRUE(covered()) << "down after " << beats << " beats\n" << quorvane.output();
  }
  ASSERT_EQ(beats, 2) << "mpv sent no heartbeat; " << mpv->output();
  ASSERT_TRUE(mpv->running()) << mpv->output();
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(covered());
  // Not down and up again between two looks either.
  EXPECT_EQ(count(quorvane.output(), "idle: saver shown"), 1u) << quorvane.output();
  EXPECT_EQ(count(quorvane.output(), "idle: saver taken down"), 0u) << quorvane.output();

  // A real key still takes it down.
  press();
  EXPECT_TRUE(waitUntil(5s, [&] { return bare(); })) << quorvane.output();
  EXPECT_EQ(count(quorvane.output(), "idle: saver taken down"), 1u) << quorvane.output();
  EXPECT_TRUE(hostLines(quorvane).empty()) << quorvane.output();
  mpv->signal(SIGTERM);
  mpv->endWithin(10s);
}

TEST_F(IdleRealClientsTest, MpvsSuspensionOfXsOwnSaverHoldsTheSaverOffUntilMpvEnds) {
  QUORVANE_REQUIRE(access("/usr/bin/mpv", X_OK) == 0, "no mpv");
  // X's own saver due after 2 s of idle, as `xset s 2` sets it.
  XSetScreenSaver(server_->connection(), 2, 0, PreferBlanking, AllowExposures);
  XSync(server_->connection(), False);
  const std::unique_ptr<Child> mpv = startMpv();
  ASSERT_FALSE(HasFailure());
  Child quorvane(quorvaneCommand({"--idle", "5", "--verbose"}, {"--seed", "5"}), env());
  EXPECT_TRUE(waitUntil(20s, [&] {
    return count(quorvane.output(), "inhibited by an X client's XScreenSaverSuspend") > 0;
  })) << quorvane.output();
  // Through a heartbeat and the inhibit's recheck 10 s on.
  EXPECT_FALSE(waitUntil(12s, [&] { return count(quorvane.output(), "idle: saver shown") > 0; }))
      << quorvane.output();

  // Its suspension goes with its connection; X's own saver then comes on at its timeout again,
  // which holds nothing.
  mpv->signal(SIGTERM);
  mpv->endWithin(10s);
  EXPECT_TRUE(waitUntil(25s, [&] { return count(quorvane.output(), "idle: saver shown") > 0; }))
      << "no saver after mpv ended\n"
      << quorvane.output();
  EXPECT_TRUE(hostLines(quorvane).empty()) << quorvane.output();
}

// Each inhibits at the watcher's org.freedesktop.ScreenSaver while it plays; the inhibit ends
// with the client.
TEST_F(IdleRealClientsTest, APlayingClientHoldsTheSaverOffUntilItEnds) {
  QUORVANE_REQUIRE(access("/usr/bin/ffmpeg", X_OK) == 0, "no ffmpeg");
  ASSERT_TRUE(writeVideoPage(runtime_.path()));
  const std::string page = "file://" + runtime_.path() + "/page.html";
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::chrono::seconds start;
  };
  const std::vector<Case> cases{
      {"SDL2 (ffplay)",
       {"/usr/bin/ffplay", "-loglevel", "error", "-an", "-f", "lavfi",
        "testsrc=size=160x120:rate=15"},
       20s},
      {"Chromium",
       {"/usr/bin/chromium", "--no-sandbox", "--no-first-run", "--disable-gpu",
        "--ozone-platform=x11", "--autoplay-policy=no-user-gesture-required",
        "--user-data-dir=" + runtime_.path() + "/chromium", page},
       90s},
  };
  for (const Case& client : cases) {
    SCOPED_TRACE(client.name);
    QUORVANE_REQUIRE(access(client.argv[0].c_str(), X_OK) == 0, "no " + client.argv[0]);
    Child quorvane(quorvaneCommand({"--idle", "3", "--verbose"}, {"--seed", "5"}), env());
    Child player(client.argv, env());
    // A saver that came before the client inhibited is taken down, as by a user waiting.
    std::size_t shown = 0;
    ASSERT_TRUE(waitUntil(client.start,
                          [&] {
                            const std::string output = quorvane.output();
                            if (count(output, "idle: saver shown") > shown) {
                              shown = count(output, "idle: saver shown");
                              press();
                            }
                            return count(output, "inhibited by org.freedesktop.ScreenSaver") > 0;
                          }))
        << quorvane.output() << player.output();
    shown = count(quorvane.output(), "idle: saver shown");
    // Two idle periods and the inhibit's recheck.
    EXPECT_FALSE(waitUntil(11s, [&] {
      return count(quorvane.output(), "idle: saver shown") > shown;
    })) << quorvane.output();

    player.signal(SIGTERM);
    player.endWithin(20s);
    EXPECT_TRUE(
        waitUntil(20s, [&] { return count(quorvane.output(), "idle: saver shown") > shown; }))
        << "no saver once it ended\n"
        << quorvane.output();
    EXPECT_TRUE(hostLines(quorvane).empty()) << quorvane.output();
  }
}

}  // namespace
}  // namespace quorvane::testing
