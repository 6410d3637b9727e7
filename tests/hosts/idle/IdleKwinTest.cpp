// The idle watcher under KWin 5.27 (--virtual, software rendering) through ext-idle-notify-v1,
// which KWin offers beside KDE's older protocol; input through org_kde_kwin_fake_input.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "hosts/idle/IdleTestSupport.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
constexpr const char* kKwin = "/usr/bin/kwin_wayland";

class IdleKwinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const Startup up = startKwin();
    QUORVANE_REQUIRE(up.missing.empty(), up.missing);
    ASSERT_TRUE(up.failure.empty()) << up.failure;
  }

  // KWin on the private bus, once its socket is there.
  Startup startKwin() {
    if (access(kKwin, X_OK) != 0) return {"no kwin_wayland", ""};
    if (!bus_.running()) return {"", "no private dbus-daemon"};
    // The installed binary carries a file capability that exec refuses here; a copy has none.
    binary_ = kwinRuntime_.path() + "/kwin_wayland";
    fs::copy_file(kKwin, binary_);
    socket_ = kwinRuntime_.path() + "/quorvane-test";
    kwin_ = std::make_unique<Child>(
        std::vector<std::string>{binary_, "--virtual", "--width", "640", "--height", "360",
                                 "--socket", "quorvane-test", "--no-lockscreen",
                                 "--no-global-shortcuts", "--no-kactivities"},
        std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
                                           {"XDG_RUNTIME_DIR", kwinRuntime_.path()},
                                           {"HOME", kwinRuntime_.path()},
                                           {"KWIN_COMPOSE", "Q"},
                                           {"KWIN_WAYLAND_NO_PERMISSION_CHECKS", "1"},
                                           {"QT_QPA_PLATFORM", "offscreen"},
                                           {"DISPLAY", ""},
                                           {"WAYLAND_DISPLAY", ""}});
    const bool up = waitUntil(60s, [&] {
      std::error_code ignored;
      return !kwin_->running() || fs::is_socket(socket_, ignored);
    });
    if (!up || !kwin_->running()) return {"", "KWin did not come up:\n" + kwin_->output()};
    return {};
  }

  std::map<std::string, std::string> env() const {
    return {{"WAYLAND_DISPLAY", socket_},
            {"XDG_RUNTIME_DIR", runtime_.path()},
            {"DISPLAY", ""},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
  }

  // Pointer motion by (dx, dy) through KWin's fake input; when it was sent.
  Clock::time_point move(const char* dx = "7", const char* dy = "5") {
    const auto at = Clock::now();
    Child tool({QUORVANE_FAKE_INPUT, "motion", dx, dy}, env());
    EXPECT_TRUE(exitedWith(tool.wait(10s), 0)) << tool.output();
    return at;
  }

  PrivateBus bus_;
  RuntimeDir kwinRuntime_;
  RuntimeDir runtime_;
  std::string binary_;
  std::string socket_;
  std::unique_ptr<Child> kwin_;
};

TEST_F(IdleKwinTest, ShowsAfterTheTimeoutGoesAtInputAndEndsWithKwin) {
  const auto started = Clock::now();
  Probe probe({"--idle", "2"}, env());
  const auto shown = probe.waitForChanges(1, 20s);
  ASSERT_TRUE(shown) << probe.process().output();
  EXPECT_GE(shown->at - started, 1800ms);
  EXPECT_NE(probe.process().output().find("watching through ext_idle_notifier_v1 (Wayland)"),
            std::string::npos)
      << probe.process().output();
  const auto input = move();
  const auto hidden = probe.waitForChanges(2, 10s);
  ASSERT_TRUE(hidden) << probe.process().output();
  EXPECT_FALSE(hidden->shown);
  EXPECT_LT(hidden->at - input, 1s);
  std::printf("input to hidden: %.0f ms\n",
              std::chrono::duration<double, std::milli>(hidden->at - input).count());
  const auto again = probe.waitForChanges(3, 20s);
  ASSERT_TRUE(again) << probe.process().output();
  EXPECT_GE(again->at - input, 1800ms);

  kwin_->signal(SIGKILL);
  EXPECT_TRUE(exitedWith(probe.process().wait(10s), 1)) << probe.process().output();
  ASSERT_EQ(probe.changes().size(), 4u);
  EXPECT_FALSE(probe.changes().back().shown);
  const std::vector<std::string> lines = hostLines(probe.process());
  ASSERT_EQ(lines.size(), 1u) << probe.process().output();
  EXPECT_EQ(lines[0], "quorvane: the Wayland compositor is gone");
}

std::size_t count(const std::string& output, const std::string& text) {
  std::size_t n = 0;
  for (std::size_t at = output.find(text); at != std::string::npos;
       at = output.find(text, at + 1)) {
    ++n;
  }
  return n;
}

// quorvane --idle itself on KDE Plasma's compositor: a layer-shell overlay made at each showing
// (its view draws its bars) and dropped at the input; KWin going ends it with status 1.
TEST_F(IdleKwinTest, TheSaverIsAnOverlayMadeAtEachShowing) {
  std::map<std::string, std::string> environment = env();
  environment["XDG_CONFIG_HOME"] = runtime_.path();
  Child quorvane(quorvaneCommand({"--idle", "2", "--verbose"}, {}), environment);
  ASSERT_TRUE(waitUntil(20s, [&] {
    return count(quorvane.output(), "drawRect barObjectCount") == 1;
  })) << quorvane.output();
  EXPECT_EQ(count(quorvane.output(), "idle: saver shown"), 1u) << quorvane.output();
  // Beyond the saver's own slop, which decides: the first motion may only bring the pointer in.
  ASSERT_TRUE(waitUntil(5s, [&] {
    move("40", "30");
    return count(quorvane.output(), "idle: saver taken down") == 1;
  })) << quorvane.output();
  EXPECT_TRUE(
      waitUntil(20s, [&] { return count(quorvane.output(), "drawRect barObjectCount") == 2; }))
      << "no new view at the second showing\n"
      << quorvane.output();
  EXPECT_TRUE(hostLines(quorvane).empty()) << quorvane.output();
  kwin_->signal(SIGKILL);
  EXPECT_TRUE(exitedWith(quorvane.wait(10s), 1)) << quorvane.output();
  EXPECT_EQ(hostLines(quorvane).size(), 1u) << quorvane.output();
}

}  // namespace
}  // namespace quorvane::testing
