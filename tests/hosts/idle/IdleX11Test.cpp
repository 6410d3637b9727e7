// The idle watcher on a private Xvfb through MIT-SCREEN-SAVER, input through XTest, and the
// org.freedesktop.ScreenSaver inhibits it serves on a private session bus.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "hosts/idle/IdleX11Session.h"

namespace quorvane::testing {
namespace {

class IdleX11Test : public IdleX11BusTest {
 protected:
  std::map<std::string, std::string> env() const { return sessionEnv(bus_.address()); }

  // Waits until the probe serves org.freedesktop.ScreenSaver.
  bool serving() {
    return waitUntil(10s, [&] { return bus_.hasOwner("org.freedesktop.ScreenSaver"); });
  }
};

TEST_F(IdleX11Test, ShowsAfterTheTimeoutGoesAtInputAndComesBackAfterAnother) {
  const auto started = Clock::now();
  Probe probe({"--idle", "2"}, env());
  const auto shown = probe.waitForChanges(1, 20s);
  ASSERT_TRUE(shown) << probe.process().output();
  EXPECT_TRUE(shown->shown);
  EXPECT_GE(shown->at - started, 1800ms);
  expectEachInputRestartsTheIdlePeriod(probe, [&] { return press(); });
  EXPECT_NE(probe.process().output().find("idle: watching through MIT-SCREEN-SAVER (X11), 2 s"),
            std::string::npos)
      << probe.process().output();
  probe.process().signal(SIGTERM);
  EXPECT_TRUE(killedBy(probe.process().wait(10s), SIGTERM));
  // Taken down before it ended.
  EXPECT_EQ(probe.changes().size(), 6u);
  EXPECT_FALSE(probe.changes().back().shown);
}

// A SIGUSR2 while the watcher starts, before it has set anything up, waits for it (and then
// shows the saver) rather than end it by its default action.
TEST_F(IdleX11Test, AShowRequestWhileStartingWaitsForTheWatcher) {
  Probe probe({"--slow-start", "1500", "--idle", "600"}, env());
  std::this_thread::sleep_for(500ms);  // past the exec and the loading of its libraries
  ASSERT_TRUE(probe.process().running()) << probe.process().output();
  ASSERT_TRUE(probe.changes().empty());
  probe.process().signal(SIGUSR2);
  const auto shown = probe.waitForChanges(1, 10s);
  EXPECT_TRUE(shown && shown->shown) << probe.process().output();
  ASSERT_TRUE(probe.process().running()) << probe.process().output();
  probe.process().signal(SIGTERM);
  EXPECT_TRUE(killedBy(probe.process().wait(10s), SIGTERM)) << probe.process().output();
}

GVariant* callScreenSaver(GDBusConnection* connection, const char* method, GVariant* args,
                          const GVariantType* reply) {
  return g_dbus_connection_call_sync(connection, "org.freedesktop.ScreenSaver",
                                     "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                                     method, args, reply, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                     nullptr);
}

std::optional<std::uint32_t> inhibit(GDBusConnection* connection) {
  GVariant* reply =
      callScreenSaver(connection, "Inhibit", g_variant_new("(ss)", "a video player", "playing"),
                      G_VARIANT_TYPE("(u)"));
  if (reply == nullptr) return std::nullopt;
  std::uint32_t cookie = 0;
  g_variant_get(reply, "(u)", &cookie);
  g_variant_unref(reply);
  return cookie;
}

TEST_F(IdleX11Test, AnInhibitKeepsItAwayUntilUnInhibitOrItsCallerLeaves) {
  Probe probe({"--idle", "1"}, env());
  ASSERT_TRUE(serving()) << probe.process().output();
  GDBusConnection* player = bus_.connect();
  GDBusConnection* other = bus_.connect();
  ASSERT_NE(player, nullptr);
  const auto cookie = inhibit(player);
  ASSERT_TRUE(cookie);
  press();
  EXPECT_FALSE(probe.waitForChanges(1, 3s)) << "shown while inhibited";
  // Only the caller that holds an inhibit can end it.
  GVariant* refused = callScreenSaver(other, "UnInhibit", g_variant_new("(u)", *cookie), nullptr);
  EXPECT_EQ(refused, nullptr);
  EXPECT_FALSE(probe.waitForChanges(1, 1500ms));
  // UnInhibit while the user is still idle: it shows now, not after another idle time.
  GVariant* done = callScreenSaver(player, "UnInhibit", g_variant_new("(u)", *cookie), nullptr);
  ASSERT_NE(done, nullptr);
  g_variant_unref(done);
  const auto shown = probe.waitForChanges(1, 5s);
  ASSERT_TRUE(shown) << probe.process().output();

  // An inhibit whose caller leaves the bus without UnInhibit ends with it.
  ASSERT_TRUE(inhibit(other));
  press();
  ASSERT_TRUE(probe.waitForChanges(2, 5s));
  EXPECT_FALSE(probe.waitForChanges(3, 3s)) << "shown while inhibited";
  g_dbus_connection_close_sync(other, nullptr, nullptr);
  EXPECT_TRUE(probe.waitForChanges(3, 5s)) << probe.process().output();
  g_object_unref(other);
  g_object_unref(player);
}

// The times the process's main thread went to sleep and woke (its voluntary context switches).
std::size_t wakeUps(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stoul(line.substr(24));
  }
  return 0;
}

// While an inhibit holds an idle back the saver is down, and the source looks for the user's
// return as seldom as it does then (once a second), not as while the saver shows (10 Hz).
TEST_F(IdleX11Test, AnIdleHeldBackByAnInhibitWakesTheWatcherSeldom) {
  Probe probe({"--idle", "1"}, env());
  ASSERT_TRUE(serving()) << probe.process().output();
  GDBusConnection* player = bus_.connect();
  ASSERT_NE(player, nullptr);
  ASSERT_TRUE(inhibit(player));
  ASSERT_TRUE(waitUntil(10s, [&] {
    return probe.process().output().find("not showing, inhibited by") != std::string::npos;
  })) << probe.process().output();
  const std::size_t before = wakeUps(probe.process().pid());
  std::this_thread::sleep_for(3s);
  const std::size_t woken = wakeUps(probe.process().pid()) - before;
  std::printf("wake-ups in 3 s while inhibited: %zu\n", woken);
  EXPECT_LE(woken, 10u);
  EXPECT_TRUE(probe.changes().empty()) << "shown while inhibited";
  g_object_unref(player);
}

TEST_F(IdleX11Test, ControlCommandsAndSignalsAndTheServerGoing) {
  Probe probe({"--idle", "600"}, env());
  ASSERT_TRUE(serving()) << probe.process().output();
  EXPECT_TRUE(exitedWith(control("activate", env()), 0));
  EXPECT_TRUE(probe.waitForChanges(1, 5s));
  EXPECT_TRUE(exitedWith(control("deactivate", env()), 0));
  EXPECT_TRUE(probe.waitForChanges(2, 5s));
  // A second instance of the same session does not start beside the first.
  Probe second({"--idle", "600"}, env());
  EXPECT_TRUE(exitedWith(second.process().wait(10s), 1));
  EXPECT_NE(second.process().output().find("already runs"), std::string::npos)
      << second.process().output();
  // Shown on request, it goes at input as after an idle, but not at input in the first half
  // second: the release of the key that asked for it.
  probe.process().signal(SIGUSR2);
  const auto shown = probe.waitForChanges(3, 5s);
  ASSERT_TRUE(shown);
  press();
  EXPECT_FALSE(probe.waitForChanges(4, 1s)) << "taken down by the key that asked for it";
  ASSERT_GE(Clock::now() - shown->at, 600ms);
  press();
  ASSERT_TRUE(probe.waitForChanges(4, 5s)) << probe.process().output();
  probe.process().signal(SIGUSR2);
  ASSERT_TRUE(probe.waitForChanges(5, 5s));

  // The X server going is one line and exit status 1, the saver taken down.
  const auto environment = env();
  server_.reset();
  EXPECT_TRUE(exitedWith(probe.process().wait(10s), 1)) << probe.process().output();
  const auto changes = probe.changes();
  ASSERT_EQ(changes.size(), 6u);
  EXPECT_FALSE(changes.back().shown);
  EXPECT_NE(probe.process().output().find("quorvane: the X server is gone"), std::string::npos)
      << probe.process().output();
  EXPECT_FALSE(exitedWith(control("activate", environment), 0));
}

TEST_F(IdleX11Test, TheDesktopsOwnScreenSaverServiceIsLeftAlone) {
  // The desktop (KDE's, GNOME's) has the name first: the watcher neither takes it nor queues.
  GDBusConnection* desktop = bus_.connect();
  ASSERT_NE(desktop, nullptr);
  GVariant* owned = g_dbus_connection_call_sync(
      desktop, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", "org.freedesktop.ScreenSaver", 0u),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  ASSERT_NE(owned, nullptr);
  g_variant_unref(owned);
  Probe probe({"--idle", "1"}, env());
  ASSERT_TRUE(waitUntil(10s, [&] {
    return probe.process().output().find("has another owner") != std::string::npos;
  })) << probe.process().output();
  EXPECT_TRUE(probe.waitForChanges(1, 10s)) << probe.process().output();
  g_dbus_connection_close_sync(desktop, nullptr, nullptr);
  g_object_unref(desktop);
}

// A stand-in for a desktop service that answers whether idle is inhibited: GNOME's session
// manager (IsInhibited) or logind (the BlockInhibited property), on a bus of the test's own,
// served from a thread of its own so that the probe's calls are answered while the test waits.
class FakeInhibitService {
 public:
  enum class Kind { GnomeSession, Logind };
  FakeInhibitService(Kind kind, const std::string& address) : kind_(kind) {
    thread_ = std::thread([this, address] { run(address); });
    waitUntil(10s, [&] { return ready_.load(); });
  }
  ~FakeInhibitService() {
    stop_ = true;
    if (context_ != nullptr) g_main_context_wakeup(context_);
    thread_.join();
  }
  void setInhibited(bool inhibited) { inhibited_ = inhibited; }

 private:
  void run(const std::string& address) {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    const bool gnome = kind_ == Kind::GnomeSession;
    const char* xml = gnome ? "<node><interface name='org.gnome.SessionManager'>"
                              "<method name='IsInhibited'><arg type='u' direction='in'/>"
                              "<arg type='b' direction='out'/></method></interface></node>"
                            : "<node><interface name='org.freedesktop.login1.Manager'>"
                              "<property name='BlockInhibited' type='s' access='read'/>"
                              "</interface></node>";
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {onCall, onGetProperty, nullptr, {}};
    g_dbus_connection_register_object(
        bus, gnome ? "/org/gnome/SessionManager" : "/org/freedesktop/login1", node->interfaces[0],
        &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariant* owned = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", gnome ? "org.gnome.SessionManager" : "org.freedesktop.login1", 0u),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (owned != nullptr) g_variant_unref(owned);
    ready_ = true;
    while (!stop_) g_main_context_iteration(context_, TRUE);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeInhibitService*>(data);
    std::uint32_t flags = 0;
    g_variant_get(parameters, "(u)", &flags);
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(b)", flags == 8 && self->inhibited_.load()));
  }
  static GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar*, GError**, gpointer data) {
    auto* self = static_cast<FakeInhibitService*>(data);
    return g_variant_new_string(self->inhibited_ ? "shutdown:sleep:idle" : "shutdown:sleep");
  }

  Kind kind_;
  std::thread thread_;
  GMainContext* context_ = nullptr;
  std::atomic<bool> ready_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> inhibited_{true};
};

TEST_F(IdleX11Test, GnomesAndLogindsIdleInhibitsKeepItAwayWhileTheyHold) {
  PrivateBus system;
  ASSERT_TRUE(system.running());
  std::map<std::string, std::string> environment = env();
  environment["DBUS_SYSTEM_BUS_ADDRESS"] = system.address();
  struct Case {
    FakeInhibitService::Kind kind;
    const PrivateBus& bus;
    const char* logged;
  };
  const Case cases[] = {
      {FakeInhibitService::Kind::GnomeSession, bus_, "inhibited by GNOME's session manager"},
      {FakeInhibitService::Kind::Logind, system, "inhibited by a logind idle lock"},
  };
  for (const Case& c : cases) {
    FakeInhibitService service(c.kind, c.bus.address());
    Probe probe({"--idle", "1"}, environment);
    EXPECT_FALSE(probe.waitForChanges(1, 3s)) << "shown while inhibited";
    EXPECT_NE(probe.process().output().find(c.logged), std::string::npos)
        << probe.process().output();
    // Neither says when its inhibit ends: the watcher asks again while the user stays idle.
    service.setInhibited(false);
    EXPECT_TRUE(probe.waitForChanges(1, 15s)) << probe.process().output();
  }
}

TEST(IdleSources, NoneIsOneLineNamingWhatIsMissingAndExitStatus1) {
  RuntimeDir runtime;
  // A bus address that leads nowhere, and none at all (no bus is launched in its place).
  for (const char* address : {"unix:path=/nonexistent/bus", ""}) {
    Probe probe({"--idle", "5"}, {{"DISPLAY", ""},
                                  {"WAYLAND_DISPLAY", ""},
                                  {"DBUS_SESSION_BUS_ADDRESS", address},
                                  {"XDG_RUNTIME_DIR", runtime.path()}});
    EXPECT_TRUE(exitedWith(probe.process().wait(10s), 1));
    const std::vector<std::string> lines = hostLines(probe.process());
    ASSERT_EQ(lines.size(), 1u) << probe.process().output();
    for (const char* missing :
         {"no Wayland compositor (WAYLAND_DISPLAY is not set)", "no session bus", "no X display"}) {
      EXPECT_NE(lines[0].find(missing), std::string::npos) << lines[0];
    }
  }
}

}  // namespace
}  // namespace quorvane::testing
