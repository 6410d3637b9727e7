// The idle watcher under Mutter 43 headless on a private session bus, through GNOME's
// org.gnome.Mutter.IdleMonitor; input through org.gnome.Mutter.RemoteDesktop.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "hosts/idle/IdleTestSupport.h"

namespace quorvane::testing {
namespace {

// Runs a headless Mutter on a private session bus and checks the watcher's timing, its end when
// Mutter dies, and the real program's window at each showing. SetUp waits for Mutter's two bus
// names, then creates and starts a remote-desktop session, whose path move() uses to send pointer
// motion. The watcher takes idleness from the same bus. The probe test needs no Wayland socket;
// the test of the real program has to find Mutter's, since it opens a window there.
constexpr const char* kMutter = "/usr/bin/mutter";

class IdleMutterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const Startup up = startMutter();
    QUORVANE_REQUIRE(up.missing.empty(), up.missing);
    ASSERT_TRUE(up.failure.empty()) << up.failure;
    connection_ = bus_.connect();
    ASSERT_NE(connection_, nullptr);
    GVariant* reply = call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop",
                           "CreateSession", nullptr, G_VARIANT_TYPE("(o)"));
    ASSERT_NE(reply, nullptr);
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    session_ = path;
    g_variant_unref(reply);
    reply =
        call(session_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session", "Start", nullptr, nullptr);
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
  }

  // Mutter headless on the private bus, once it serves its idle monitor and remote desktop.
  Startup startMutter() {
    if (access(kMutter, X_OK) != 0) return {"no mutter", ""};
    if (!bus_.running()) return {"", "no private dbus-daemon"};
    mutter_ = std::make_unique<Child>(
        std::vector<std::string>{kMutter, "--wayland", "--headless", "--no-x11",
                                 "--virtual-monitor", "640x360"},
        std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
                                           {"XDG_RUNTIME_DIR", mutterRuntime_.path()},
                                           {"DISPLAY", ""},
                                           {"WAYLAND_DISPLAY", ""}});
    const bool up = waitUntil(60s, [&] {
      return !mutter_->running() || (bus_.hasOwner("org.gnome.Mutter.IdleMonitor") &&
                                     bus_.hasOwner("org.gnome.Mutter.RemoteDesktop"));
    });
    if (!up || !mutter_->running()) return {"", "Mutter did not come up:\n" + mutter_->output()};
    return {};
  }
  void TearDown() override {
    if (connection_ != nullptr) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
  }

  // Blocks for up to 5 s and returns null on any failure, with the error details dropped. A reply
  // that is not null belongs to the caller, who must unref it; args may be a floating variant,
  // which the call consumes. A null reply type accepts whatever comes back.
  GVariant* call(const char* path, const char* interface, const char* method, GVariant* args,
                 const GVariantType* reply) {
    return g_dbus_connection_call_sync(connection_, "org.gnome.Mutter.RemoteDesktop", path,
                                       interface, method, args, reply, G_DBUS_CALL_FLAGS_NONE, 5000,
                                       nullptr, nullptr);
  }

  // Pointer motion through the remote-desktop session; when it was sent.
  Clock::time_point move() {
    // Taken before the blocking call, so the time the call takes counts towards the measured
    // delay.
    const auto at = Clock::now();
    GVariant* reply =
        call(session_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session",
             "NotifyPointerMotionRelative", g_variant_new("(dd)", 20.0, 10.0), nullptr);
    EXPECT_NE(reply, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
    return at;
  }

  // Both display variables are empty, so the probe has only the session bus to watch through.
  std::map<std::string, std::string> env() const {
    return {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
            {"XDG_RUNTIME_DIR", runtime_.path()},
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""}};
  }

  // The environment of a saver on Mutter's Wayland socket, once there is one (else empty).
  std::map<std::string, std::string> saverEnv() const {
    std::string socket;
    waitUntil(10s, [&] {
      for (const char* name : {"wayland-0", "wayland-1"}) {
        if (access((mutterRuntime_.path() + "/" + name).c_str(), F_OK) == 0) socket = name;
      }
      return !socket.empty();
    });
    if (socket.empty()) return {};
    std::map<std::string, std::string> environment = env();
    environment["WAYLAND_DISPLAY"] = mutterRuntime_.path() + "/" + socket;
    environment["XDG_CONFIG_HOME"] = runtime_.path();
    return environment;
  }

  // DisplayConfig's PowerSaveMode as Mutter reports it now (none when it does not answer).
  std::optional<int> powerSaveMode() {
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
        "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.gnome.Mutter.DisplayConfig", "PowerSaveMode"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply == nullptr) return std::nullopt;
    GVariant* mode = nullptr;
    g_variant_get(reply, "(v)", &mode);
    const int value = g_variant_get_int32(mode);
    g_variant_unref(mode);
    g_variant_unref(reply);
    return value;
  }

  // Destruction runs in reverse order, so mutter_ goes before its runtime directory and the bus.
  PrivateBus bus_;
  RuntimeDir mutterRuntime_;
  RuntimeDir runtime_;
  std::unique_ptr<Child> mutter_;
  GDBusConnection* connection_ = nullptr;
  std::string session_;
};

TEST_F(IdleMutterTest, ShowsAfterTheTimeoutGoesAtInputAndEndsWithMutter) {
  const auto started = Clock::now();
  Probe probe({"--idle", "2"}, env());
  const auto shown = probe.waitForChanges(1, 20s);
  ASSERT_TRUE(shown) << probe.process().output();
  EXPECT_GE(shown->at - started, 1800ms);
  EXPECT_NE(probe.process().output().find("watching through org.gnome.Mutter.IdleMonitor"),
            std::string::npos)
      << probe.process().output();
  expectEachInputRestartsTheIdlePeriod(probe, [&] { return move(); });
  // Mutter going: its name leaves the bus, the watcher says so and ends, the saver down.
  mutter_->signal(SIGKILL);
  EXPECT_TRUE(exitedWith(probe.process().wait(10s), 1)) << probe.process().output();
  EXPECT_EQ(probe.changes().size(), 6u);
  EXPECT_FALSE(probe.changes().back().shown);
  const std::vector<std::string> lines = hostLines(probe.process());
  ASSERT_EQ(lines.size(), 1u) << probe.process().output();
  EXPECT_EQ(lines[0], "quorvane: org.gnome.Mutter.IdleMonitor left the session bus");
}

// quorvane --idle itself on GNOME: the idle monitor says when, and the saver is a fullscreen
// toplevel (Mutter has no layer-shell) made at each showing and dropped at the input.
TEST_F(IdleMutterTest, TheSaverIsAFullscreenWindowMadeAtEachShowing) {
  std::map<std::string, std::string> environment = saverEnv();
  ASSERT_FALSE(environment.empty());
  Child quorvane(quorvaneCommand({"--idle", "2", "--verbose"}, {}), environment);
  ASSERT_TRUE(waitUntil(20s, [&] { return count(quorvane.output(), "idle: saver shown") == 1; }))
      << quorvane.output();
  EXPECT_NE(quorvane.output().find("watching through org.gnome.Mutter.IdleMonitor"),
            std::string::npos)
      << quorvane.output();
  // The view was made and drew its bars.
  ASSERT_TRUE(waitUntil(5s, [&] {
    return count(quorvane.output(), "drawRect barObjectCount") == 1;
  })) << quorvane.output();
  move();
  ASSERT_TRUE(waitUntil(5s, [&] {
    return count(quorvane.output(), "idle: saver taken down") == 1;
  })) << quorvane.output();
  ASSERT_TRUE(waitUntil(20s, [&] { return count(quorvane.output(), "idle: saver shown") == 2; }))
      << quorvane.output();
  EXPECT_TRUE(
      waitUntil(5s, [&] { return count(quorvane.output(), "drawRect barObjectCount") == 2; }))
      << "no new view at the second showing\n"
      << quorvane.output();
  EXPECT_TRUE(hostLines(quorvane).empty()) << quorvane.output();
}

// --blank-after on GNOME: Mutter takes PowerSaveMode on its virtual monitors (3 while off, 0
// again after the input that takes the saver down), and nothing is drawn meanwhile.
TEST_F(IdleMutterTest, BlankAfterSetsPowerSaveModeDrawsNothingAndInputTurnsItBack) {
  std::map<std::string, std::string> environment = saverEnv();
  ASSERT_FALSE(environment.empty());
  ASSERT_EQ(powerSaveMode(), 0);
  environment["WAYLAND_DEBUG"] = "1";
  Child quorvane(quorvaneCommand({"--idle", "1", "--blank-after", "2", "--verbose"}, {}),
                 environment);
  ASSERT_TRUE(waitUntil(20s, [&] { return count(quorvane.output(), "idle: saver shown") == 1; }))
      << quorvane.output();
  EXPECT_NE(quorvane.output().find("idle: the displays go off through "
                                   "org.gnome.Mutter.DisplayConfig (GNOME, D-Bus) after 2 s"),
            std::string::npos)
      << quorvane.output();
  ASSERT_TRUE(waitUntil(10s, [&] { return powerSaveMode() == 3; })) << quorvane.output();
  const DarkSpan dark = watchWhileDark(quorvane, 10s);
  std::printf("CPU: %.3f s in 10 s with the displays off (PowerSaveMode %d after)\n",
              dark.cpuSeconds, powerSaveMode().value_or(-2));
  EXPECT_EQ(dark.commits, 0) << "it kept drawing with the displays off";
  // The first motion may only bring the remote desktop's pointer in; the saver's slop decides.
  EXPECT_TRUE(waitUntil(10s, [&] {
    move();
    return count(quorvane.output(), "idle: saver taken down") == 1;
  })) << quorvane.output();
  EXPECT_TRUE(waitUntil(10s, [&] { return powerSaveMode() == 0; }));
  EXPECT_TRUE(hostLines(quorvane).empty()) << quorvane.output();
}

}  // namespace
}  // namespace quorvane::testing
