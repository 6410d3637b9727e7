// `quorvane --idle` itself under sway 1.7 headless: after the idle time the overlay covers the
// output (grim sees the bars), a key from a virtual keyboard takes it down, it comes back after
// another idle time and not before, an idle inhibitor keeps it away, and the README's
// `exec quorvane --idle` line works as sway's configuration runs it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "hosts/idle/IdleSwaySession.h"

namespace quorvane::testing {
namespace {

bool barsIn(const std::optional<Picture>& shot) {
  return shot && shot->saturatedCount() > shot->pixels.size() / 2;
}

// Sway's own title bars and borders have a few saturated pixels at their edges.
bool noBarsIn(const std::optional<Picture>& shot) {
  return shot && shot->saturatedCount() < shot->pixels.size() / 20;
}

class IdleSaverSway : public IdleSwaySession {
 protected:
  std::optional<Picture> shot() { return sway_->screenshot("HEADLESS-1"); }

  bool showsBarsWithin(std::chrono::milliseconds timeout) {
    return waitUntil(timeout, [&] { return barsIn(shot()); });
  }
  // True when no screenshot over `span` shows the saver.
  bool staysDown(std::chrono::milliseconds span) {
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
      const std::optional<Picture> now = shot();
      if (now && !noBarsIn(now)) return false;  // (a shot grim could not take proves nothing)
    }
    return true;
  }
};

class IdleSaverSwayTest : public IdleSaverSway {};

// sway started by each test, with a configuration of its own.
class IdleSaverSwayConfigTest : public IdleSaverSway {
 protected:
  IdleSaverSwayConfigTest() { ownSway_ = true; }
};

TEST_F(IdleSaverSwayTest, TheOverlayShowsAfterTheIdleTimeGoesAtAKeyAndComesBackOnce) {
  Child quorvane({quorvaneBinary(), "--idle", "2", "--verbose"}, env());
  ASSERT_TRUE(noBarsIn(shot())) << "shown at once";
  ASSERT_TRUE(showsBarsWithin(20s)) << quorvane.output();
  EXPECT_NE(quorvane.output().find("idle: watching through org_kde_kwin_idle (Wayland), 2 s"),
            std::string::npos)
      << quorvane.output();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("dismissal " + std::to_string(round + 1));
    const auto input = typeKey();
    ASSERT_TRUE(waitUntil(5s, [&] { return noBarsIn(shot()); })) << quorvane.output();
    std::printf("key to overlay gone (with wtype's start and a grim): %.0f ms\n",
                std::chrono::duration<double, std::milli>(Clock::now() - input).count());
    // The idle time starts again with the key: the saver is not straight back.
    EXPECT_TRUE(staysDown(1200ms)) << "the saver came straight back";
    EXPECT_TRUE(showsBarsWithin(20s)) << "it did not come back after the idle time";
  }
  EXPECT_TRUE(quorvane.running()) << quorvane.output();
  quorvane.signal(SIGTERM);
  EXPECT_TRUE(killedBy(quorvane.wait(10s), SIGTERM)) << quorvane.output();
  EXPECT_TRUE(noBarsIn(shot()));
  EXPECT_EQ(access((runtime_.path() + "/quorvane-idle.socket").c_str(), F_OK), -1)
      << "the control socket outlived it";
}

// sway's idle protocol reports any input as the user back; the saver's own rule ignores motion
// under its 10-point slop, and that rule decides.
TEST_F(IdleSaverSwayTest, APointerNudgeLeavesTheSaverUpAndAKeyTakesItDown) {
  Child quorvane({quorvaneBinary(), "--idle", "1", "--verbose"}, env());
  ASSERT_TRUE(showsBarsWithin(20s)) << quorvane.output();
  const auto takenDown = [&] {
    return quorvane.output().find("idle: saver taken down") != std::string::npos;
  };
  for (const auto& [dx, dy] : {std::pair{"1", "0"}, {"0", "1"}, {"1", "0"}}) {
    ASSERT_TRUE(sway_->swaymsg({"seat", "seat0", "cursor", "move", dx, dy}));
  }
  EXPECT_FALSE(waitUntil(1500ms, takenDown)) << "a nudge took the saver down\n"
                                             << quorvane.output();
  EXPECT_TRUE(barsIn(shot()));
  typeKey();
  EXPECT_TRUE(waitUntil(5s, takenDown)) << quorvane.output();
  EXPECT_TRUE(waitUntil(5s, [&] { return noBarsIn(shot()); })) << quorvane.output();
}

TEST_F(IdleSaverSwayTest, AnIdleInhibitorKeepsItAwayAndActivateShowsItAnyway) {
  std::unique_ptr<Child> inhibitor = holdIdleInhibitor();
  if (HasFailure()) return;
  Child quorvane({quorvaneBinary(), "--idle", "1"}, env());
  // The inhibitor's window covers the output, so the overlay would be the only bars.
  EXPECT_TRUE(staysDown(4s)) << "shown under an idle inhibitor";
  EXPECT_TRUE(exitedWith(control("activate", env()), 0));
  EXPECT_TRUE(showsBarsWithin(10s)) << quorvane.output();
  EXPECT_TRUE(exitedWith(control("deactivate", env()), 0));
  EXPECT_TRUE(waitUntil(5s, [&] { return noBarsIn(shot()); })) << quorvane.output();
  EXPECT_TRUE(quorvane.running()) << quorvane.output();
}

// Shared memory past a file-size limit: no buffer can be made. That ends the showing with one
// line; the watcher stays and the next activation tries again, said again only after a showing
// succeeded.
TEST_F(IdleSaverSwayTest, ABufferThatCannotBeMadeEndsThatShowingOnlyAndIsSaidOncePerCause) {
  const rlimit tight{256 << 10, RLIM_INFINITY};  // a 640x360 buffer is 900 KB
  Child quorvane({quorvaneBinary(), "--idle", "600", "--verbose"}, env(), [tight] {
    signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &tight);
  });
  const auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (const std::string& line : quorvane.outputLines())
      n += line.find(text) != std::string::npos;
    return n;
  };
  const auto activate = [&](std::size_t showings) {
    EXPECT_TRUE(exitedWith(control("activate", env()), 0)) << quorvane.output();
    return waitUntil(10s, [&] { return count("idle: saver shown") >= showings; });
  };
  ASSERT_TRUE(waitUntil(10s, [&] { return exitedWith(control("deactivate", env()), 0); }))
      << quorvane.output();
  for (std::size_t showing = 1; showing <= 2; ++showing) {
    SCOPED_TRACE("showing " + std::to_string(showing));
    ASSERT_TRUE(activate(showing)) << quorvane.output();
    EXPECT_TRUE(waitUntil(10s, [&] { return count("idle: saver taken down") >= showing; }))
        << quorvane.output();
    EXPECT_TRUE(quorvane.running()) << quorvane.output();
  }
  EXPECT_EQ(hostLines(quorvane).size(), 1u) << "the same cause said again\n" << quorvane.output();
  EXPECT_NE(hostLines(quorvane).at(0).find("shared memory"), std::string::npos);
  EXPECT_TRUE(staysDown(1s));

  // Room again: a showing succeeds; then the same failure is said again.
  const rlimit room{RLIM_INFINITY, RLIM_INFINITY};
  ASSERT_EQ(prlimit(quorvane.pid(), RLIMIT_FSIZE, &room, nullptr), 0);
  ASSERT_TRUE(activate(3)) << quorvane.output();
  ASSERT_TRUE(showsBarsWithin(10s)) << quorvane.output();
  EXPECT_TRUE(exitedWith(control("deactivate", env()), 0));
  ASSERT_TRUE(waitUntil(10s, [&] { return count("idle: saver taken down") >= 3; }));
  ASSERT_EQ(prlimit(quorvane.pid(), RLIMIT_FSIZE, &tight, nullptr), 0);
  ASSERT_TRUE(activate(4)) << quorvane.output();
  EXPECT_TRUE(waitUntil(10s, [&] { return hostLines(quorvane).size() == 2; })) << quorvane.output();
  EXPECT_TRUE(quorvane.running()) << quorvane.output();
}

TEST_F(IdleSaverSwayTest, SwayGoingIsOneLineAndExitStatusOne) {
  Child quorvane({quorvaneBinary(), "--idle", "1"}, env());
  ASSERT_TRUE(showsBarsWithin(20s)) << quorvane.output();
  sway_->kill();
  EXPECT_TRUE(exitedWith(quorvane.wait(10s), 1)) << quorvane.output();
  const std::vector<std::string> lines = hostLines(quorvane);
  EXPECT_EQ(lines.size(), 1u) << quorvane.output();
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(IdleSaverSwayConfigTest, TheReadmesSwayLineRunsTheSaver) {
  const std::string readme = readFile(QUORVANE_SOURCE_DIR "/README.md");
  const std::string line = "exec quorvane --idle";
  ASSERT_NE(readme.find("`" + line + "`"), std::string::npos) << "no sway line in the README";
  Compositor::Config config;
  // As written, with this build's binary and a short idle time.
  config.swayConfig =
      std::regex_replace(std::regex_replace(line, std::regex("quorvane"), quorvaneBinary()),
                         std::regex("--idle$"), "--idle 2");
  const Startup up = startSway(config);
  QUORVANE_REQUIRE(up.missing.empty(), up.missing);
  ASSERT_TRUE(up.failure.empty()) << up.failure;
  ASSERT_TRUE(showsBarsWithin(20s)) << sway_->process().output();
  typeKey();
  EXPECT_TRUE(waitUntil(5s, [&] { return noBarsIn(shot()); })) << sway_->process().output();
  EXPECT_TRUE(showsBarsWithin(20s)) << sway_->process().output();
}

}  // namespace
}  // namespace quorvane::testing
