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
#include "support/TestSupport.h"

namespace quorvane::testing {
namespace {

// A D-Bus service of the test's own, served from a thread: one object, its calls handed to
// `handler` in that thread (which may answer later through later()).
class StandIn {
 public:
  using Handler = std::function<void(StandIn&, const std::string& method, GVariant* parameters,
                                     GDBusMethodInvocation* invocation)>;
  StandIn(const std::string& address, std::string name, std::string path, std::string xml,
          Handler handler)
      : name_(std::move(name)),
        path_(std::move(path)),
        xml_(std::move(xml)),
        handler_(std::move(handler)) {
    thread_ = std::thread([this, address] { run(address); });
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
  void emit(const char* interface, const char* signal, GVariant* parameters) {
    g_dbus_connection_emit_signal(bus_, nullptr, path_.c_str(), interface, signal, parameters,
                                  nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

 private:
  void run(const std::string& address) {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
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
        nullptr,
        nullptr,
        {}};
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml_.c_str(), nullptr);
    g_dbus_connection_register_object(bus_, path_.c_str(), node->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    g_dbus_node_info_unref(node);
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

  std::string name_, path_, xml_;
  Handler handler_;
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

  explicit StandInMutter(const std::string& address)
      : service_(address, kInterface, "/org/gnome/Mutter/IdleMonitor/Core",
                 "<node><interface name='org.gnome.Mutter.IdleMonitor'>"
                 "<method name='AddIdleWatch'><arg type='t' direction='in'/>"
                 "<arg type='u' direction='out'/></method>"
                 "<method name='AddUserActiveWatch'><arg type='u' direction='out'/></method>"
                 "<method name='RemoveWatch'><arg type='u' direction='in'/></method>"
                 "<signal name='WatchFired'><arg type='u'/></signal>"
                 "</interface></node>",
                 [this](StandIn& self, const std::string& method, GVariant*,
                        GDBusMethodInvocation* invocation) {
                   if (method == "RemoveWatch") {
                     g_dbus_method_invocation_return_value(invocation, nullptr);
                   } else if (method == "AddIdleWatch") {
                     g_dbus_method_invocation_return_value(invocation,
                                                           g_variant_new("(u)", kIdleWatch));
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
    service_.emit(kInterface, "WatchFired", g_variant_new("(u)", watch));
  }
  void answerActiveWatchAfter(std::chrono::milliseconds delay) { activeWatchDelay_ = delay; }
  int activeWatchesAsked() const { return activeWatchesAsked_; }

 private:
  std::atomic<std::chrono::milliseconds> activeWatchDelay_{0ms};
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
    mutter_ = std::make_unique<StandInMutter>(bus_.address());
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
  auto probe = watcher({"--idle", "600", "--lock-after", "0", "--lock-command",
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
