// The idle watcher under KWin 5.27 (--virtual, software rendering) through ext-idle-notify-v1,
// which KWin offers beside KDE's older protocol; input through org_kde_kwin_fake_input.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "hosts/idle/IdleTestSupport.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
// Starts a KWin of the test's own on a private session bus, runs the watcher against its Wayland
// socket and checks when the saver shows, when it goes and how the watcher ends. SetUp waits for
// that socket, so the tests can connect at once. One test reads timed changes from the probe; the
// other runs the real program and counts phrases in its verbose output. Both send pointer motion
// through move() and finish by killing KWin.
constexpr const char* kKwin = "/usr/bin/kwin_wayland";

class IdleKwinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVANE_REQUIRE(access(kKwin, X_OK) == 0, "no kwin_wayland");
    ASSERT_TRUE(bus_.running()) << "no private dbus-daemon";
    std::string why;
    kwin_ = startKwin(bus_.address(), kwinRuntime_.path(), false, &why);
    ASSERT_TRUE(kwin_) << why;
    socket_ = kwinSocket(kwinRuntime_.path());
  }

  // The socket goes in by its full path because the watcher gets a runtime directory other than
  // KWin's. The bus address leads nowhere, which leaves Wayland as the way to learn of idleness.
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
  std::string socket_;
  std::unique_ptr<Child> kwin_;
};

TEST_F(IdleKwinTest, ShowsAfterTheTimeoutGoesAtInputAndEndsWithKwin) {
  const auto started = Clock::now();
  Probe probe({"--idle", "2"}, env());
  const auto shown = probe.waitForChanges(1, 20s);
  ASSERT_TRUE(shown) << probe.process().output();
  // 2 s of idle time less 200 ms of slack; the probe's start only adds to the measured time.
  EXPECT_GE(shown->at - started, 1800ms);
  EXPECT_NE(probe.process().output().find("watching through ext_idle_notifier_v1 (Wayland)"),
            std::string::npos)
      << probe.process().output();
  const auto input = move();
  // Changes are numbered from the probe's start: 1 show, 2 hide, 3 show, and 4 the hide when KWin
  // goes.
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
  // Fatal on a mismatch, so back() below is not called on an empty list.
  ASSERT_EQ(probe.changes().size(), 4u);
  EXPECT_FALSE(probe.changes().back().shown);
  const std::vector<std::string> lines = hostLines(probe.process());
  ASSERT_EQ(lines.size(), 1u) << probe.process().output();
  EXPECT_EQ(lines[0], "quorvane: the Wayland compositor is gone");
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

// --not-when-fullscreen under KWin as a Plasma session runs it, with its permission checks:
// KWin lists its windows (org_kde_plasma_window_management) only to a program that a desktop
// file names, here the one the package installs. A real client's window made fullscreen holds
// the saver back while it has the focus, and F11 taking it out of fullscreen lets the saver show.
class IdleKwinPlasmaTest : public IdleKwinTest {
 protected:
  void SetUp() override {
    QUORVANE_REQUIRE(access(kKwin, X_OK) == 0, "no kwin_wayland");
    ASSERT_TRUE(bus_.running()) << "no private dbus-daemon";
    // Before KWin starts, as a package's are: its cache of desktop files (ksycoca) sees later
    // ones only after a while.
    std::string entry = readBytes(QUORVANE_SOURCE_DIR "/resources/quorvane-idle-kwin.desktop.in");
    const std::string bin = "@QUORVANE_BIN@";
    ASSERT_NE(entry.find(bin), std::string::npos) << entry;
    entry.replace(entry.find(bin), bin.size(), quorvaneBinary());
    writeBytes(data_.path() + "/applications/quorvane-idle-kwin.desktop", entry);
    // The test's own input, which KWin restricts the same way.
    writeBytes(data_.path() + "/applications/fake-input.desktop",
               std::string("[Desktop Entry]\nType=Application\nName=input\nExec=") +
                   QUORVANE_FAKE_INPUT + "\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n");
    std::string why;
    kwin_ = startKwin(bus_.address(), kwinRuntime_.path(), false, &why, data_.path());
    ASSERT_TRUE(kwin_) << why;
    socket_ = kwinSocket(kwinRuntime_.path());
  }
  RuntimeDir data_;
};

TEST_F(IdleKwinPlasmaTest, AFocusedFullscreenWindowHoldsTheSaverBackWhereItsDesktopFileAsks) {
  std::map<std::string, std::string> environment = env();
  environment["XDG_CONFIG_HOME"] = runtime_.path();
  const auto watch = [&](const std::string& binary) {
    return std::make_unique<Child>(
        std::vector<std::string>{binary, "--idle", "1", "--not-when-fullscreen", "--verbose"},
        environment);
  };
  {
    // A copy that no desktop file names is refused the list: one line.
    const std::string copy = runtime_.path() + "/quorvane";
    std::filesystem::copy_file(quorvaneBinary(), copy);
    auto unnamed = watch(copy);
    EXPECT_TRUE(waitUntil(10s, [&] {
      return unnamed->output().find(
                 "--not-when-fullscreen: KWin lists its windows "
                 "(org_kde_plasma_window_management) only to a program") != std::string::npos;
    })) << unnamed->output();
  }

  Child client({quorvaneBinary(), "--wayland", "--window", "--fullscreen"}, environment);
  auto quorvane = watch(quorvaneBinary());
  const auto said = [&](const std::string& line, std::size_t from = 0) {
    return quorvane->output().find(line, from) != std::string::npos;
  };
  // The saver may show before the client's window is up: input takes it down, and the next
  // idle finds the window.
  const std::string held = "idle: not showing, inhibited by the fullscreen window of ";
  ASSERT_TRUE(waitUntil(30s, [&] {
    if (said(held)) return true;
    if (count(quorvane->output(), "idle: saver shown") >
        count(quorvane->output(), "idle: saver taken down")) {
      move("40", "30");
    }
    return false;
  })) << quorvane->output();
  EXPECT_TRUE(
      said("idle: not over a fullscreen window, through "
           "org_kde_plasma_window_management (Wayland)"))
      << quorvane->output();
  const std::size_t mark = quorvane->output().find(held);
  std::this_thread::sleep_for(2500ms);
  EXPECT_FALSE(said("idle: saver shown", mark)) << quorvane->output();

  Child f11({QUORVANE_FAKE_INPUT, "key", "87"}, env());  // KEY_F11: the client leaves fullscreen
  EXPECT_TRUE(exitedWith(f11.wait(10s), 0)) << f11.output();
  EXPECT_TRUE(waitUntil(20s, [&] { return said("idle: saver shown", mark); }))
      << quorvane->output();
  EXPECT_TRUE(client.running()) << client.output();
  EXPECT_TRUE(hostLines(*quorvane).empty()) << quorvane->output();
}

// --blank-after on KWin's virtual outputs, which have no DPMS: KWin answers each
// org_kde_kwin_dpms with supported(0) (and would ignore set), so when the displays would go off
// the watcher says so in one line, once, and the saver goes on drawing.
TEST_F(IdleKwinTest, BlankAfterOnOutputsWithoutDpmsIsOneLineAndTheSaverGoesOnDrawing) {
  std::map<std::string, std::string> environment = env();
  environment["XDG_CONFIG_HOME"] = runtime_.path();
  environment["WAYLAND_DEBUG"] = "1";
  Child quorvane(quorvaneCommand({"--idle", "1", "--blank-after", "2", "--verbose"}, {}),
                 environment);
  const std::string refused =
      "quorvane: --blank-after: the displays stay on: the compositor has no DPMS on its outputs "
      "(org_kde_kwin_dpms.supported 0)";
  ASSERT_TRUE(waitUntil(30s, [&] { return !hostLines(quorvane).empty(); })) << quorvane.output();
  EXPECT_EQ(hostLines(quorvane), std::vector<std::string>{refused}) << quorvane.output();
  const std::string output = quorvane.output();
  EXPECT_NE(output.find("idle: the displays go off through org_kde_kwin_dpms_manager (Wayland) "
                        "after 2 s"),
            std::string::npos);
  EXPECT_TRUE(std::regex_search(output, std::regex("org_kde_kwin_dpms@[0-9]+\\.supported\\(0\\)")))
      << "KWin's answer is not in the protocol log";
  EXPECT_EQ(count(output, "idle: the displays go off\n"), 0u);
  const DarkSpan lit = watchWhileDark(quorvane, 2s);
  EXPECT_GT(lit.commits, 0) << "the saver stopped drawing on displays that stay lit";
  // The next showing refuses in silence.
  ASSERT_TRUE(waitUntil(5s, [&] {
    move("40", "30");
    return count(quorvane.output(), "idle: saver taken down") == 1;
  })) << quorvane.output();
  ASSERT_TRUE(waitUntil(20s, [&] { return count(quorvane.output(), "idle: saver shown") == 2; }));
  std::this_thread::sleep_for(4s);  // past the blank time, which GLib may run a second late
  EXPECT_EQ(hostLines(quorvane).size(), 1u) << quorvane.output();
  EXPECT_FALSE(
      std::regex_search(quorvane.output(), std::regex("org_kde_kwin_dpms@[0-9]+\\.set\\(")))
      << "a request KWin said it cannot follow";
}

}  // namespace
}  // namespace quorvane::testing
