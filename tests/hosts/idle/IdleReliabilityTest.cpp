// What local programs and a broken session hand the idle watcher (idle_probe): a second
// watcher, a lock held by another, control clients that stall or stop, and session services
// that answer late or not at all. The watcher runs on a private session bus with a stand-in
// GNOME idle monitor of the test's own, so no display is needed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "hosts/idle/IdleTestSupport.h"
#include "hosts/x11/X11TestSupport.h"
#include "support/TestSupport.h"

namespace quorvane::testing {
namespace {

// A D-Bus service of the test's own, served from a thread: its objects' calls handed to
// `handler` in that thread (which may answer later through later()), their properties read
// through `property`.
class StandIn {
 public:
  struct Object {
    std::string path;
    std::string xml;
  };
  using Handler = std::function<void(StandIn&, const std::string& method, GVariant* parameters,
                                     GDBusMethodInvocation* invocation)>;
  using Property = std::function<GVariant*(const std::string& name)>;
  StandIn(const PrivateBus& bus, std::string name, std::vector<Object> objects, Handler handler,
          Property property = {})
      : name_(std::move(name)),
        objects_(std::move(objects)),
        handler_(std::move(handler)),
        property_(std::move(property)) {
    thread_ = std::thread([this, &bus] { run(bus); });
    waitUntil(10s, [&] { return ready_.load() || stop_.load(); });
  }
  ~StandIn() {
    stop_ = true;
    if (context_ != nullptr) g_main_context_wakeup(context_);
    thread_.join();
  }
  bool ready() const { return ready_; }
  // Runs `then` in the service's thread after `delay`.
  void later(std::chrono::milliseconds delay, std::function<void()> then) {
    GSource* timer = g_timeout_source_new(static_cast<guint>(delay.count()));
    auto* call = new std::function<void()>(std::move(then));
    g_source_set_callback(
        timer,
        [](gpointer data) {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        call, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(timer, context_);
    g_source_unref(timer);
  }
  // Sends what was answered so far on its way.
  void flush() { g_dbus_connection_flush_sync(bus_, nullptr, nullptr); }
  // From any thread: GDBus connections may be used from any.
  void emit(const std::string& path, const char* interface, const char* signal,
            GVariant* parameters) {
    g_dbus_connection_emit_signal(bus_, nullptr, path.c_str(), interface, signal, parameters,
                                  nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

 private:
  void run(const PrivateBus& bus) {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    bus_ = bus.connect();
    if (bus_ == nullptr) {
      stop_ = true;
      return;
    }
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<StandIn*>(data);
          self->handler_(*self, method, parameters, invocation);
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
           GError**, gpointer data) { return static_cast<StandIn*>(data)->property_(property); },
        nullptr,
        {}};
    for (const Object& object : objects_) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(object.xml.c_str(), nullptr);
      g_dbus_connection_register_object(bus_, object.path.c_str(), node->interfaces[0], &vtable,
                                        this, nullptr, nullptr);
      g_dbus_node_info_unref(node);
    }
    GVariant* owned = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name_.c_str(), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, nullptr);
    if (owned != nullptr) g_variant_unref(owned);
    ready_ = owned != nullptr;
    while (!stop_) g_main_context_iteration(context_, TRUE);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  std::string name_;
  std::vector<Object> objects_;
  Handler handler_;
  Property property_;
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::atomic<bool> ready_{false};
  std::atomic<bool> stop_{false};
};

// GNOME's idle monitor as the watcher uses it: idle watch 1, user-active watch 2, the latter
// answered after `activeWatchDelay`.
class StandInMutter {
 public:
  static constexpr std::uint32_t kIdleWatch = 1;
  static constexpr std::uint32_t kActiveWatch = 2;
  static constexpr const char* kInterface = "org.gnome.Mutter.IdleMonitor";
  static constexpr const char* kPath = "/org/gnome/Mutter/IdleMonitor/Core";

  explicit StandInMutter(const PrivateBus& bus)
      : service_(bus, kInterface,
                 {{kPath,
                   "<node><interface name='org.gnome.Mutter.IdleMonitor'>"
                   "<method name='AddIdleWatch'><arg type='t' direction='in'/>"
                   "<arg type='u' direction='out'/></method>"
                   "<method name='AddUserActiveWatch'><arg type='u' direction='out'/></method>"
                   "<method name='RemoveWatch'><arg type='u' direction='in'/></method>"
                   "<signal name='WatchFired'><arg type='u'/></signal>"
                   "</interface></node>"}},
                 [this](StandIn& self, const std::string& method, GVariant*,
                        GDBusMethodInvocation* invocation) {
                   if (method == "RemoveWatch") {
                     g_dbus_method_invocation_return_value(invocation, nullptr);
                   } else if (method == "AddIdleWatch") {
                     self.later(idleWatchDelay_.load(), [invocation] {
                       g_dbus_method_invocation_return_value(invocation,
                                                             g_variant_new("(u)", kIdleWatch));
                     });
                   } else {
                     ++activeWatchesAsked_;
                     self.later(activeWatchDelay_.load(), [invocation] {
                       g_dbus_method_invocation_return_value(invocation,
                                                             g_variant_new("(u)", kActiveWatch));
                     });
                   }
                 }) {}
  bool ready() const { return service_.ready(); }
  void fire(std::uint32_t watch) {
    service_.emit(kPath, kInterface, "WatchFired", g_variant_new("(u)", watch));
  }
  void answerActiveWatchAfter(std::chrono::milliseconds delay) { activeWatchDelay_ = delay; }
  void answerIdleWatchAfter(std::chrono::milliseconds delay) { idleWatchDelay_ = delay; }
  int activeWatchesAsked() const { return activeWatchesAsked_; }

 private:
  std::atomic<std::chrono::milliseconds> activeWatchDelay_{0ms};
  std::atomic<std::chrono::milliseconds> idleWatchDelay_{0ms};
  std::atomic<int> activeWatchesAsked_{0};
  StandIn service_;
};

std::size_t linesWith(const Child& child, const std::string& text) {
  std::size_t count = 0;
  for (const std::string& line : child.outputLines()) count += line.find(text) != std::string::npos;
  return count;
}

class IdleReliabilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVANE_REQUIRE(bus_.running(), "no dbus-daemon");
    ASSERT_FALSE(runtime_.path().empty());
    mutter_ = std::make_unique<StandInMutter>(bus_);
    ASSERT_TRUE(mutter_->ready());
  }

  std::map<std::string, std::string> env() const {
    return {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
            {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent"},
            {"XDG_RUNTIME_DIR", runtime_.path()},
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""}};
  }
  // A watcher that has started watching.
  std::unique_ptr<Probe> watcher(std::vector<std::string> args = {"--idle", "600"}) {
    auto probe = std::make_unique<Probe>(args, env());
    const bool watching = waitUntil(30s, [&] {
      return linesWith(probe->process(), "idle: watching through") > 0 ||
             !probe->process().running();
    });
    EXPECT_TRUE(watching && probe->process().running()) << probe->process().output();
    return probe;
  }
  // A client of the control socket that sends `parts` with `pause` between them; its answer.
  std::string rawClient(const std::vector<std::string>& parts, std::chrono::milliseconds pause) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const std::string path = runtime_.path() + "/quorvane-idle.socket";
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      return "no connection";
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(pause);
      (void)send(fd, parts[i].data(), parts[i].size(), MSG_NOSIGNAL);
    }
    timeval limit = {30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char reply[32] = {};
    const ssize_t got = recv(fd, reply, sizeof reply - 1, 0);
    close(fd);
    return got > 0 ? std::string(reply, static_cast<std::size_t>(got)) : "";
  }

  PrivateBus bus_;
  RuntimeDir runtime_;
  std::unique_ptr<StandInMutter> mutter_;
};

TEST_F(IdleReliabilityTest, TheInstanceLockComesBeforeTheBusAndDecidesWhoRuns) {
  // Held by another program (a watcher starting at this moment): this one touches nothing.
  {
    const std::string lockPath = runtime_.path() + "/quorvane-idle.lock";
    const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
    Probe refused({"--idle", "600"}, env());
    EXPECT_TRUE(exitedWith(refused.process().wait(30s), 1)) << refused.process().output();
    EXPECT_EQ(linesWith(refused.process(), "already runs"), 1u) << refused.process().output();
    EXPECT_EQ(linesWith(refused.process(), "idle: watching"), 0u) << refused.process().output();
    EXPECT_FALSE(bus_.hasOwner("org.freedesktop.ScreenSaver"));
    close(lock);
  }
  // Beside a running watcher: one line, and no word of GLib's about a name it never asked for.
  auto first = watcher();
  ASSERT_TRUE(waitUntil(30s, [&] { return bus_.hasOwner("org.freedesktop.ScreenSaver"); }));
  Probe second({"--idle", "600"}, env());
  EXPECT_TRUE(exitedWith(second.process().wait(30s), 1));
  EXPECT_EQ(second.process().outputLines().size(), 1u) << second.process().output();
  EXPECT_EQ(linesWith(second.process(), "already runs"), 1u) << second.process().output();
  first.reset();

  // Two started at once: one runs, the other says so.
  for (int pair = 0; pair < 8; ++pair) {
    SCOPED_TRACE("pair " + std::to_string(pair));
    Probe a({"--idle", "600"}, env());
    Probe b({"--idle", "600"}, env());
    ASSERT_TRUE(waitUntil(30s, [&] { return !a.process().running() || !b.process().running(); }));
    std::this_thread::sleep_for(300ms);  // the other is given the moment to fail too, if it would
    EXPECT_NE(a.process().running(), b.process().running()) << a.process().output() << "---\n"
                                                            << b.process().output();
    Probe& refused = a.process().running() ? b : a;
    EXPECT_EQ(linesWith(refused.process(), "already runs"), 1u) << refused.process().output();
  }
}

TEST_F(IdleReliabilityTest, AClientOfAStoppedWatcherGivesUpWithOneLine) {
  auto probe = watcher();
  probe->process().signal(SIGSTOP);
  Child client({idleProbeBinary(), "activate"}, env());
  const auto status = client.wait(60s);
  probe->process().signal(SIGCONT);
  EXPECT_TRUE(exitedWith(status, 1)) << client.output();
  EXPECT_EQ(client.outputLines(),
            std::vector<std::string>{"quorvane: quorvane --idle did not answer within 5 s"});
}

TEST_F(IdleReliabilityTest, AClientThatStallsHoldsNoOneElseUp) {
  auto probe = watcher();
  // One that connects and sends nothing, and one that sends its verb in two parts: both are
  // waited for in the loop, and the watcher answers others meanwhile.
  std::string silent, split;
  std::thread silentClient([&] { silent = rawClient({}, 0ms); });
  std::thread splitClient([&] { split = rawClient({"acti", "vate\n"}, 1s); });
  EXPECT_TRUE(exitedWith(control("deactivate", env()), 0));
  splitClient.join();
  EXPECT_EQ(split, "ok\n");
  EXPECT_TRUE(probe->waitForChanges(1, 10s)) << probe->process().output();
  silentClient.join();
  EXPECT_EQ(silent, "");  // hung up on, unanswered
  EXPECT_TRUE(probe->process().running());
}

TEST_F(IdleReliabilityTest, TheLockerStartsWithDefaultSignalsAndNoneBlocked) {
  const std::string status = runtime_.path() + "/locker-status";
  auto probe = watcher({"--idle", "600", "--lock-after", "1", "--lock-command",
                        "sh -c 'cat /proc/self/status > " + status + ".part && mv " + status +
                            ".part " + status + "'"});
  EXPECT_TRUE(exitedWith(control("activate", env()), 0));
  ASSERT_TRUE(waitUntil(30s, [&] { return access(status.c_str(), F_OK) == 0; }))
      << probe->process().output();
  const std::string text = readBytes(status);
  auto mask = [&](const char* field) {
    const std::size_t at = text.find(field);
    return at == std::string::npos ? ~0ull : std::stoull(text.substr(at + 8, 16), nullptr, 16);
  };
  // The watcher ignores SIGPIPE; the locker, and what it runs, must not. (Signals past 31 are
  // the C library's own, beyond a program's reach.)
  EXPECT_EQ(mask("SigIgn:\t") & 0x7fffffffull, 0u) << text;
  EXPECT_EQ(mask("SigBlk:\t") & 0x7fffffffull, 0u) << text;
}

// 0 is never where the watcher's settings are made, for every caller (quorvane's own command
// line is tested in IdleSaverX11Test): a showing that lasts is not locked.
TEST_F(IdleReliabilityTest, LockAfterZeroNeverLocks) {
  const std::string marker = runtime_.path() + "/locked";
  auto probe = watcher({"--idle", "600", "--lock-after", "0", "--lock-command", "touch " + marker});
  EXPECT_TRUE(exitedWith(control("activate", env()), 0));
  ASSERT_TRUE(probe->waitForChanges(1, 10s)) << probe->process().output();
  std::this_thread::sleep_for(2s);
  EXPECT_NE(access(marker.c_str(), F_OK), 0) << "locked at once";
  EXPECT_EQ(probe->changes().size(), 1u) << probe->process().output();
}

// Mutter whose monitors have no power saving (PowerSaveMode -1, as where its backend has no
// DPMS): one line when the displays would go off, once, and the watcher goes on.
TEST_F(IdleReliabilityTest, BlankAfterWhereMutterHasNoPowerSavingIsOneLineOnce) {
  StandIn displayConfig(
      bus_, "org.gnome.Mutter.DisplayConfig",
      {{"/org/gnome/Mutter/DisplayConfig",
        "<node><interface name='org.gnome.Mutter.DisplayConfig'>"
        "<property name='PowerSaveMode' type='i' access='readwrite'/></interface></node>"}},
      [](StandIn&, const std::string&, GVariant*, GDBusMethodInvocation* invocation) {
        g_dbus_method_invocation_return_value(invocation, nullptr);
      },
      [](const std::string&) { return g_variant_new_int32(-1); });
  ASSERT_TRUE(displayConfig.ready());
  auto probe = watcher({"--idle", "600", "--blank-after", "1"});
  // The choice asks the bus without waiting: its line may come after the watcher's.
  EXPECT_TRUE(waitUntil(10s, [&] {
    return linesWith(probe->process(),
                     "idle: the displays go off through "
                     "org.gnome.Mutter.DisplayConfig (GNOME, D-Bus) after 1 s") > 0;
  })) << probe->process().output();
  const std::string refused =
      "quorvane: --blank-after: the displays stay on: Mutter's monitors have no power saving "
      "(PowerSaveMode -1)";
  for (std::size_t showing = 1; showing <= 2; ++showing) {
    SCOPED_TRACE("showing " + std::to_string(showing));
    EXPECT_TRUE(exitedWith(control("activate", env()), 0));
    ASSERT_TRUE(probe->waitForChanges(2 * showing - 1, 10s)) << probe->process().output();
    // GLib's whole-second timers run up to a second late.
    if (showing == 1) {
      EXPECT_TRUE(waitUntil(10s, [&] { return linesWith(probe->process(), refused) > 0; }));
    } else {
      std::this_thread::sleep_for(2500ms);
    }
    EXPECT_EQ(linesWith(probe->process(), refused), 1u) << probe->process().output();
    EXPECT_TRUE(exitedWith(control("deactivate", env()), 0));
    ASSERT_TRUE(probe->waitForChanges(2 * showing, 10s)) << probe->process().output();
  }
  EXPECT_EQ(linesWith(probe->process(), "idle: the displays go off"), 1u)
      << "the displays were turned off\n"
      << probe->process().output();
}

TEST_F(IdleReliabilityTest, AMutterThatAnswersLateIsSaidOnceAndWaitedFor) {
  mutter_->answerActiveWatchAfter(7s);
  auto probe = watcher();
  // The watch is known once its answer is in, which may come after the watcher's line.
  ASSERT_TRUE(waitUntil(30s, [&] {
    mutter_->fire(StandInMutter::kIdleWatch);
    return probe->waitForChanges(1, 200ms).has_value();
  })) << probe->process().output();
  const auto asked = Clock::now();
  const std::string late =
      "idle: org.gnome.Mutter.IdleMonitor has not answered AddUserActiveWatch within 5 s; still "
      "waiting";
  ASSERT_TRUE(waitUntil(30s, [&] { return linesWith(probe->process(), late) > 0; }))
      << probe->process().output();
  std::printf("idle to the line of a late Mutter: %.1f s\n",
              std::chrono::duration<double>(Clock::now() - asked).count());
  // Once the answer came, the watch it named ends the showing.
  ASSERT_TRUE(waitUntil(30s, [&] {
    mutter_->fire(StandInMutter::kActiveWatch);
    return probe->changes().size() >= 2;
  })) << probe->process().output();
  EXPECT_TRUE(probe->process().running()) << probe->process().output();
  EXPECT_EQ(linesWith(probe->process(), late), 1u) << probe->process().output();
  EXPECT_EQ(mutter_->activeWatchesAsked(), 1);
}

// logind of the test's own on a second private bus, standing in for the system bus: one
// session, locked, whose LockedHint stops being answered on request.
class HungLogind {
 public:
  static constexpr const char* kSession = "/org/freedesktop/login1/session/c7";
  static constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";

  explicit HungLogind(const PrivateBus& bus)
      : service_(
            bus, "org.freedesktop.login1",
            {{"/org/freedesktop/login1",
              "<node><interface name='org.freedesktop.login1.Manager'>"
              "<method name='GetSession'><arg type='s' direction='in'/>"
              "<arg type='o' direction='out'/></method>"
              "</interface></node>"},
             {kSession,
              "<node><interface name='org.freedesktop.login1.Session'>"
              "<property name='Id' type='s' access='read'/>"
              "<property name='LockedHint' type='b' access='read'/>"
              "</interface></node>"}},
            [](StandIn&, const std::string&, GVariant*, GDBusMethodInvocation* invocation) {
              g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kSession));
            },
            [this](const std::string& name) -> GVariant* {
              if (name == "Id") return g_variant_new_string("c7");
              // Hung: this thread answers nothing more until the test ends.
              while (hung_) std::this_thread::sleep_for(10ms);
              return g_variant_new_boolean(TRUE);
            }) {}
  ~HungLogind() { hung_ = false; }
  bool ready() const { return service_.ready(); }
  void hang() { hung_ = true; }
  // PropertiesChanged with LockedHint said changed, without its value.
  void invalidateLockedHint() {
    const gchar* invalidated[] = {"LockedHint", nullptr};
    service_.emit(kSession, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                  g_variant_new("(sa{sv}^as)", kSessionInterface, nullptr, invalidated));
  }

 private:
  std::atomic<bool> hung_{false};
  StandIn service_;
};

TEST_F(IdleReliabilityTest, AHungLogindLeavesTheLockAsItWasAndTheLoopFree) {
  PrivateBus system;
  ASSERT_TRUE(system.running());
  auto logind = std::make_unique<HungLogind>(system);
  ASSERT_TRUE(logind->ready());
  auto environment = env();
  environment["DBUS_SYSTEM_BUS_ADDRESS"] = system.address();
  environment["XDG_SESSION_ID"] = "c7";
  Probe probe({"--idle", "600"}, environment);
  ASSERT_TRUE(waitUntil(30s, [&] { return linesWith(probe.process(), "idle: watching") > 0; }))
      << probe.process().output();
  ASSERT_TRUE(waitUntil(10s, [&] {
    return linesWith(probe.process(), "idle: the session is locked") > 0;
  })) << probe.process().output();

  logind->hang();
  const auto hung = Clock::now();
  for (int i = 0; i < 5; ++i) logind->invalidateLockedHint();
  // The loop answers meanwhile, and the session stays locked: nothing shows.
  EXPECT_TRUE(exitedWith(control("activate", environment), 0));
  const std::string slow =
      "idle: logind has not answered the session's LockedHint within 5 s; it stays locked";
  ASSERT_TRUE(waitUntil(60s, [&] { return linesWith(probe.process(), slow) > 0; }))
      << probe.process().output();
  std::printf("hung logind to its line: %.1f s\n",
              std::chrono::duration<double>(Clock::now() - hung).count());
  EXPECT_TRUE(exitedWith(control("activate", environment), 0)) << probe.process().output();
  EXPECT_EQ(probe.changes().size(), 0u) << probe.process().output();
  EXPECT_EQ(linesWith(probe.process(), "idle: the session is unlocked"), 0u)
      << probe.process().output();
  EXPECT_EQ(linesWith(probe.process(), slow), 1u) << probe.process().output();
  probe.process().signal(SIGTERM);
  probe.process().wait(10s);
  logind.reset();
}

// A peer that answers each of the watcher's questions of one kind after kLate, past the 5 s
// limit: the line comes, the loop answers the control socket meanwhile, and the late answer is
// taken when it comes (a slow peer is not a peer gone).
constexpr auto kLate = 6500ms;

enum class LatePeer {
  LogindSession,  // GetSession, for the session's LockedHint (locked)
  GnomeActive,    // org.gnome.ScreenSaver's GetActive (active)
  MutterIdleWatch,
  GnomeInhibit,   // org.gnome.SessionManager's IsInhibited (inhibited)
  LogindInhibit,  // logind's BlockInhibited ("sleep:idle")
};

// The late peer itself, on the bus it lives on; answered() counts its late answers sent.
class LateService {
 public:
  LateService(LatePeer peer, const PrivateBus& session, const PrivateBus& system) {
    auto answerLater = [this](StandIn& self, GDBusMethodInvocation* invocation, GVariant* value) {
      g_variant_ref_sink(value);
      self.later(kLate, [this, &self, invocation, value] {
        g_dbus_method_invocation_return_value(invocation, value);
        g_variant_unref(value);
        self.flush();
        ++answered_;
      });
    };
    const std::string managerXml =
        "<node><interface name='org.freedesktop.login1.Manager'>"
        "<method name='GetSession'><arg type='s' direction='in'/>"
        "<arg type='o' direction='out'/></method>"
        "<method name='GetSessionByPID'><arg type='u' direction='in'/>"
        "<arg type='o' direction='out'/></method>"
        "<property name='BlockInhibited' type='s' access='read'/>"
        "</interface></node>";
    switch (peer) {
      case LatePeer::LogindSession:
      case LatePeer::LogindInhibit:
        service_ = std::make_unique<StandIn>(
            system, "org.freedesktop.login1",
            std::vector<StandIn::Object>{{"/org/freedesktop/login1", managerXml},
                                         {HungLogind::kSession,
                                          "<node><interface name='org.freedesktop.login1.Session'>"
                                          "<property name='LockedHint' type='b' access='read'/>"
                                          "</interface></node>"}},
            [peer, answerLater](StandIn& self, const std::string& method, GVariant*,
                                GDBusMethodInvocation* invocation) {
              if (method == "GetSession" && peer == LatePeer::LogindSession) {
                answerLater(self, invocation, g_variant_new("(o)", HungLogind::kSession));
              } else {
                g_dbus_method_invocation_return_dbus_error(
                    invocation, "org.freedesktop.login1.NoSuchSession", "no such session");
              }
            },
            [this, peer](const std::string& name) -> GVariant* {
              if (name == "LockedHint") return g_variant_new_boolean(TRUE);
              // A property is answered from the service's thread: late means that thread waits.
              if (peer == LatePeer::LogindInhibit) std::this_thread::sleep_for(kLate);
              ++answered_;
              return g_variant_new_string(peer == LatePeer::LogindInhibit ? "sleep:idle" : "");
            });
        break;
      case LatePeer::GnomeActive:
      case LatePeer::GnomeInhibit: {
        const bool active = peer == LatePeer::GnomeActive;
        service_ = std::make_unique<StandIn>(
            session, active ? "org.gnome.ScreenSaver" : "org.gnome.SessionManager",
            std::vector<StandIn::Object>{
                {active ? "/org/gnome/ScreenSaver" : "/org/gnome/SessionManager",
                 active ? "<node><interface name='org.gnome.ScreenSaver'>"
                          "<method name='GetActive'><arg type='b' direction='out'/></method>"
                          "</interface></node>"
                        : "<node><interface name='org.gnome.SessionManager'>"
                          "<method name='IsInhibited'><arg type='u' direction='in'/>"
                          "<arg type='b' direction='out'/></method>"
                          "</interface></node>"}},
            [answerLater](StandIn& self, const std::string&, GVariant*,
                          GDBusMethodInvocation* invocation) {
              answerLater(self, invocation, g_variant_new("(b)", TRUE));
            });
        break;
      }
      case LatePeer::MutterIdleWatch:
        break;  // the fixture's Mutter, told to be late
    }
  }
  bool ready() const { return service_ == nullptr || service_->ready(); }
  int answered() const { return answered_; }

 private:
  std::atomic<int> answered_{0};
  std::unique_ptr<StandIn> service_;
};

struct LateCase {
  const char* name;
  LatePeer peer;
  const char* late;   // the line said at the limit
  const char* taken;  // the line that shows the late answer taken
};

void PrintTo(const LateCase& c, std::ostream* os) {
  *os << c.name;
}

class IdleLatePeerTest : public IdleReliabilityTest,
                         public ::testing::WithParamInterface<LateCase> {};

TEST_P(IdleLatePeerTest, IsOneLineAtTheLimitItsAnswerTakenAndTheLoopFreeMeanwhile) {
  const LateCase& c = GetParam();
  PrivateBus system;
  ASSERT_TRUE(system.running());
  LateService service(c.peer, bus_, system);
  ASSERT_TRUE(service.ready());
  if (c.peer == LatePeer::MutterIdleWatch) mutter_->answerIdleWatchAfter(kLate);
  auto environment = env();
  environment["DBUS_SYSTEM_BUS_ADDRESS"] = system.address();
  if (c.peer == LatePeer::LogindSession) environment["XDG_SESSION_ID"] = "c7";
  const auto started = Clock::now();
  Probe probe({"--idle", "600"}, environment);
  ASSERT_TRUE(waitUntil(30s, [&] { return linesWith(probe.process(), "idle: watching") > 0; }))
      << probe.process().output();
  // Asked at start (the inhibits: at their name's appearance) and not yet answered: the
  // watcher answers its clients.
  EXPECT_TRUE(exitedWith(control("deactivate", environment), 0)) << probe.process().output();
  ASSERT_TRUE(waitUntil(30s, [&] { return linesWith(probe.process(), c.late) > 0; }))
      << probe.process().output();
  std::printf("start to the late peer's line: %.1f s\n",
              std::chrono::duration<double>(Clock::now() - started).count());
  EXPECT_TRUE(exitedWith(control("deactivate", environment), 0)) << probe.process().output();
  if (c.peer == LatePeer::GnomeInhibit || c.peer == LatePeer::LogindInhibit) {
    ASSERT_TRUE(waitUntil(30s, [&] { return service.answered() > 0; }));
    // The reply on its way ahead of the idle.
    std::this_thread::sleep_for(500ms);
    mutter_->fire(StandInMutter::kIdleWatch);
  } else if (c.peer == LatePeer::MutterIdleWatch) {
    // The watch is known once answered: its firing shows the saver.
    ASSERT_TRUE(waitUntil(30s, [&] {
      mutter_->fire(StandInMutter::kIdleWatch);
      return probe.changes().size() > 0;
    })) << probe.process().output();
  }
  EXPECT_TRUE(waitUntil(30s, [&] { return linesWith(probe.process(), c.taken) > 0; }))
      << probe.process().output();
  EXPECT_EQ(linesWith(probe.process(), c.late), 1u) << probe.process().output();
  if (c.peer != LatePeer::MutterIdleWatch) {
    EXPECT_EQ(probe.changes().size(), 0u) << probe.process().output();
  }
  EXPECT_TRUE(probe.process().running()) << probe.process().output();
  probe.process().signal(SIGTERM);
  probe.process().wait(20s);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, IdleLatePeerTest,
    ::testing::Values(
        LateCase{"LogindSession", LatePeer::LogindSession,
                 "idle: logind has not answered GetSession within 5 s; still waiting",
                 "idle: the session is locked"},
        LateCase{"GnomeActive", LatePeer::GnomeActive,
                 "idle: org.gnome.ScreenSaver has not answered GetActive within 5 s; it stays "
                 "inactive",
                 "idle: the session is locked"},
        LateCase{"MutterIdleWatch", LatePeer::MutterIdleWatch,
                 "idle: org.gnome.Mutter.IdleMonitor has not answered AddIdleWatch within 5 s; "
                 "still waiting",
                 "show"},
        LateCase{"GnomeInhibit", LatePeer::GnomeInhibit,
                 "idle: GNOME's session manager has not answered IsInhibited within 5 s; its "
                 "inhibit stays free",
                 "idle: not showing, inhibited by GNOME's session manager"},
        LateCase{"LogindInhibit", LatePeer::LogindInhibit,
                 "idle: logind has not answered BlockInhibited within 5 s; its inhibit stays free",
                 "idle: not showing, inhibited by a logind idle lock"}),
    [](const auto& info) { return std::string(info.param.name); });

// GNOME's session manager and logind say when an inhibit comes or goes (InhibitorAdded and
// InhibitorRemoved; PropertiesChanged on BlockInhibited): the state kept follows, so an idle
// that came while one held shows as it ends, not at the next check 10 s later.
TEST_F(IdleReliabilityTest, AnInhibitSaidEndedByItsSignalLetsTheIdleShow) {
  for (const bool gnome : {true, false}) {
    SCOPED_TRACE(gnome ? "GNOME" : "logind");
    PrivateBus system;
    ASSERT_TRUE(system.running());
    std::atomic<bool> inhibited{false};
    std::atomic<int> answeredHeld{0};
    const char* path = gnome ? "/org/gnome/SessionManager" : "/org/freedesktop/login1";
    StandIn service(
        gnome ? bus_ : system, gnome ? "org.gnome.SessionManager" : "org.freedesktop.login1",
        {{path, gnome ? "<node><interface name='org.gnome.SessionManager'>"
                        "<method name='IsInhibited'><arg type='u' direction='in'/>"
                        "<arg type='b' direction='out'/></method>"
                        "<signal name='InhibitorAdded'><arg type='o'/></signal>"
                        "<signal name='InhibitorRemoved'><arg type='o'/></signal>"
                        "</interface></node>"
                      : "<node><interface name='org.freedesktop.login1.Manager'>"
                        "<property name='BlockInhibited' type='s' access='read'/>"
                        "</interface></node>"}},
        [&](StandIn&, const std::string& method, GVariant*, GDBusMethodInvocation* invocation) {
          if (method == "IsInhibited") {
            answeredHeld += inhibited ? 1 : 0;
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(b)", inhibited.load()));
          } else {
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no");
          }
        },
        [&](const std::string&) -> GVariant* {
          answeredHeld += inhibited ? 1 : 0;
          return g_variant_new_string(inhibited ? "sleep:idle" : "sleep");
        });
    ASSERT_TRUE(service.ready());
    auto say = [&](bool held) {
      inhibited = held;
      if (gnome) {
        service.emit(path, "org.gnome.SessionManager", held ? "InhibitorAdded" : "InhibitorRemoved",
                     g_variant_new("(o)", "/org/gnome/SessionManager/Inhibitor1"));
      } else {
        const gchar* invalidated[] = {"BlockInhibited", nullptr};
        service.emit(
            path, "org.freedesktop.DBus.Properties", "PropertiesChanged",
            g_variant_new("(sa{sv}^as)", "org.freedesktop.login1.Manager", nullptr, invalidated));
      }
    };
    auto environment = env();
    environment["DBUS_SYSTEM_BUS_ADDRESS"] = system.address();
    Probe probe({"--idle", "600"}, environment);
    ASSERT_TRUE(waitUntil(30s, [&] { return linesWith(probe.process(), "idle: watching") > 0; }))
        << probe.process().output();
    // An inhibit taken after the start is asked about at its signal; once answered (the reply
    // given a moment on its way), an idle is held back.
    say(true);
    ASSERT_TRUE(waitUntil(30s, [&] { return answeredHeld > 0; })) << probe.process().output();
    std::this_thread::sleep_for(500ms);
    mutter_->fire(StandInMutter::kIdleWatch);
    const std::string held = "idle: not showing, inhibited by";
    ASSERT_TRUE(waitUntil(30s, [&] {
      return linesWith(probe.process(), held) > 0 || !probe.changes().empty();
    })) << probe.process().output();
    ASSERT_TRUE(probe.changes().empty()) << "shown over the inhibit\n" << probe.process().output();
    const auto ended = Clock::now();
    say(false);
    const auto shown = probe.waitForChanges(1, 30s);
    ASSERT_TRUE(shown) << probe.process().output();
    EXPECT_LT(shown->at - ended, 8s) << "shown at the next check, not at the inhibit's end";
    probe.process().signal(SIGTERM);
    probe.process().wait(20s);
  }
}

// A new idle time is a new choice of the idle source, whose question to the bus (does GNOME's
// idle monitor run?) is not waited for: with the bus stopped, requests are still answered at
// once, the question is said late in one line, and the answer, when it comes, makes the change.
TEST_F(IdleReliabilityTest, ANewIdleTimeAskedOfAStoppedBusHoldsNothingUp) {
  const std::string settings = runtime_.path() + "/quorvane/settings.ini";
  writeBytes(settings, "[org.quorvane.Quorvane]\nidleSeconds=600\n");
  std::map<std::string, std::string> environment = env();
  environment["XDG_CONFIG_HOME"] = runtime_.path();
  Probe probe({"--follow-saved"}, environment);
  ASSERT_TRUE(waitUntil(30s, [&] {
    return linesWith(probe.process(), "idle: watching through org.gnome.Mutter.IdleMonitor") > 0;
  })) << probe.process().output();
  bus_.signal(SIGSTOP);
  writeBytes(settings + ".new", "[org.quorvane.Quorvane]\nidleSeconds=601\n");
  ASSERT_EQ(std::rename((settings + ".new").c_str(), settings.c_str()), 0);
  std::this_thread::sleep_for(500ms);  // past the settle of the file's change
  const auto asked = Clock::now();
  const auto status = control("activate", environment);
  const auto shown = probe.waitForChanges(1, 10s);
  const std::string late =
      "idle: the session bus has not answered NameHasOwner(org.gnome.Mutter.IdleMonitor) within "
      "5 s; still waiting";
  const bool saidLate = waitUntil(20s, [&] { return linesWith(probe.process(), late) > 0; });
  bus_.signal(SIGCONT);
  EXPECT_TRUE(exitedWith(status, 0)) << probe.process().output();
  ASSERT_TRUE(shown) << probe.process().output();
  EXPECT_LT(shown->at - asked, 2s) << "the watcher waited for the bus";
  EXPECT_TRUE(saidLate) << probe.process().output();
  EXPECT_TRUE(waitUntil(20s, [&] {
    return linesWith(probe.process(), "idle: the saved settings changed: 601 s") > 0;
  })) << probe.process().output();
  EXPECT_EQ(linesWith(probe.process(), late), 1u) << probe.process().output();
  EXPECT_TRUE(probe.process().running());
}

TEST(IdleStoppedBus, AStoppedSessionBusAtStartIsOneLineAndTheWatcherGoesOn) {
  QUORVANE_REQUIRE(haveXvfb(), "no Xvfb");
  Xvfb server;
  ASSERT_TRUE(server.running()) << server.error();
  PrivateBus bus;
  QUORVANE_REQUIRE(bus.running(), "no dbus-daemon");
  RuntimeDir runtime;
  const std::map<std::string, std::string> environment = {
      {"DISPLAY", server.display()},
      {"WAYLAND_DISPLAY", ""},
      {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
      {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent"},
      {"XDG_RUNTIME_DIR", runtime.path()}};
  bus.signal(SIGSTOP);
  const auto started = Clock::now();
  Probe probe({"--idle", "600"}, environment);
  const std::string stopped =
      "idle: the session bus did not answer within 5 s; going on without it";
  const bool watching = waitUntil(60s, [&] {
    return linesWith(probe.process(), "idle: watching through") > 0 || !probe.process().running();
  });
  std::printf("start to the stopped bus's line: %.1f s\n",
              std::chrono::duration<double>(Clock::now() - started).count());
  EXPECT_TRUE(watching && probe.process().running()) << probe.process().output();
  EXPECT_EQ(linesWith(probe.process(), stopped), 1u) << probe.process().output();
  EXPECT_TRUE(exitedWith(control("activate", environment), 0));
  EXPECT_TRUE(probe.waitForChanges(1, 10s)) << probe.process().output();
  probe.process().signal(SIGTERM);
  probe.process().wait(10s);
  bus.signal(SIGCONT);
}

TEST(IdleSavedValues, AnOutOfRangeIdleTimeIsOneWarningOnStandardError) {
  for (const char* saved : {"-5", "0", "86401"}) {
    SCOPED_TRACE(saved);
    RuntimeDir config;
    writeBytes(config.path() + "/quorvane/settings.ini",
               std::string("[org.quorvane.Quorvane]\nidleSeconds=") + saved + "\n");
    // No session to cover: it ends at once, after reading what was saved.
    Child quorvane({quorvaneBinary(), "--idle"},
                   {{"XDG_CONFIG_HOME", config.path()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    EXPECT_TRUE(exitedWith(quorvane.wait(30s), 2)) << quorvane.output();
    EXPECT_EQ(linesWith(quorvane, std::string("idle: the saved idleSeconds ") + saved +
                                      " is not 1 to 86400 seconds; using 300"),
              1u)
        << quorvane.output();
  }
}

}  // namespace
}  // namespace quorvane::testing
