// The inhibits sent to another owner of org.freedesktop.ScreenSaver: against an owner of the
// test's own on a private bus (cookies, who may end them, callers and owners that leave), and
// real Firefox playing a video under KWin as Plasma runs it, with its screen locker owning the
// name.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "hosts/idle/ForeignInhibits.h"
#include "hosts/idle/IdleTestSupport.h"
#include "support/TestSupport.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using idle::BusHandle;
using idle::ForeignInhibits;

constexpr const char* kName = "org.freedesktop.ScreenSaver";

// Runs the default main context until check() holds or the timeout passes.
bool spinUntil(std::chrono::milliseconds timeout, const std::function<bool()>& check) {
  const auto end = Clock::now() + timeout;
  while (!check()) {
    if (Clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  return true;
}

// The name's owner as KWin's locker serves it: a cookie from 100 on for each Inhibit.
class FakeOwner {
 public:
  explicit FakeOwner(const PrivateBus& bus) : bus_(bus.connect()) {
    static const char* xml =
        "<node><interface name='org.freedesktop.ScreenSaver'>"
        "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='u' direction='out'/></method>"
        "<method name='UnInhibit'><arg type='u' direction='in'/></method>"
        "</interface></node>";
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {}};
    object_ = g_dbus_connection_register_object(bus_.get(), "/ScreenSaver", node->interfaces[0],
                                                &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    owner_ = g_bus_own_name_on_connection(bus_.get(), kName, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                          nullptr, nullptr, nullptr);
  }
  ~FakeOwner() { leave(); }
  void leave() {
    if (owner_ != 0) g_bus_unown_name(owner_);
    if (object_ != 0) g_dbus_connection_unregister_object(bus_.get(), object_);
    owner_ = object_ = 0;
  }

 private:
  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                     const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                     gpointer data) {
    auto* self = static_cast<FakeOwner*>(data);
    g_dbus_method_invocation_return_value(invocation, g_strcmp0(method, "Inhibit") == 0
                                                          ? g_variant_new("(u)", self->next_++)
                                                          : nullptr);
  }
  BusHandle bus_;
  guint object_ = 0;
  guint owner_ = 0;
  std::uint32_t next_ = 100;
};

class ForeignInhibitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVANE_REQUIRE(bus_.running(), "no dbus-daemon");
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
    owner_ = std::make_unique<FakeOwner>(bus_);
    ASSERT_TRUE(spinUntil(10s, [&] { return bus_.hasOwner(kName); }));
    watcher_.reset(bus_.connect());
    inhibits_ = std::make_unique<ForeignInhibits>(watcher_.get(), [&] { ++released_; });
    ASSERT_TRUE(spinUntil(10s, [&] { return inhibits_->watching(); }));
  }

  // Inhibit from `caller`, as a player sends it; the owner's cookie.
  std::uint32_t inhibit(GDBusConnection* caller, const char* application) {
    std::optional<std::uint32_t> cookie;
    call(caller, "Inhibit", g_variant_new("(ss)", application, "Playing video"), &cookie);
    return cookie.value_or(0);
  }
  void uninhibit(GDBusConnection* caller, std::uint32_t cookie) {
    std::optional<std::uint32_t> ignored;
    call(caller, "UnInhibit", g_variant_new("(u)", cookie), &ignored);
  }
  // The reply comes through this context, which also serves the owner: no blocking call.
  static void call(GDBusConnection* caller, const char* method, GVariant* args,
                   std::optional<std::uint32_t>* cookie) {
    bool done = false;
    struct Reply {
      bool* done;
      std::optional<std::uint32_t>* cookie;
    } reply{&done, cookie};
    g_dbus_connection_call(
        caller, kName, "/ScreenSaver", kName, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* r = static_cast<Reply*>(data);
          GVariant* value =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE("(u)"))) {
            std::uint32_t got = 0;
            g_variant_get(value, "(u)", &got);
            *r->cookie = got;
          }
          if (value != nullptr) g_variant_unref(value);
          *r->done = true;
        },
        &reply);
    EXPECT_TRUE(spinUntil(10s, [&] { return done; })) << method;
  }
  bool heldBy(const std::string& application) {
    return spinUntil(5s,
                     [&] { return inhibits_->inhibitor().find(application) != std::string::npos; });
  }
  bool free() {
    return spinUntil(5s, [&] { return inhibits_->inhibitor().empty(); });
  }

  PrivateBus bus_;
  std::unique_ptr<FakeOwner> owner_;
  BusHandle watcher_;
  std::unique_ptr<ForeignInhibits> inhibits_;
  int released_ = 0;
};

TEST_F(ForeignInhibitsTest, AnInhibitHoldsUntilItsCallerEndsItOrLeaves) {
  BusHandle vlc(bus_.connect());
  BusHandle firefox(bus_.connect());
  const std::uint32_t vlcCookie = inhibit(vlc.get(), "vlc");
  const std::uint32_t firefoxCookie = inhibit(firefox.get(), "firefox");
  ASSERT_NE(vlcCookie, firefoxCookie);
  ASSERT_TRUE(spinUntil(5s, [&] { return inhibits_->held() == 2; }));
  // Firefox's UnInhibit of VLC's cookie ends nothing; its own ends its own.
  uninhibit(firefox.get(), vlcCookie);
  uninhibit(firefox.get(), firefoxCookie);
  ASSERT_TRUE(spinUntil(5s, [&] { return inhibits_->held() < 2; }));
  EXPECT_TRUE(heldBy("vlc (Playing video)")) << inhibits_->inhibitor();
  EXPECT_EQ(released_, 0);
  // VLC dies without UnInhibit: its inhibit goes with its connection.
  g_dbus_connection_close_sync(vlc.get(), nullptr, nullptr);
  EXPECT_TRUE(free());
  EXPECT_EQ(released_, 1);
}

TEST_F(ForeignInhibitsTest, AnOwnerThatLeavesTakesItsInhibitsAndANewOneIsWatched) {
  BusHandle player(bus_.connect());
  inhibit(player.get(), "mpv");
  ASSERT_TRUE(heldBy("mpv"));
  owner_->leave();
  EXPECT_TRUE(free());
  EXPECT_EQ(released_, 1);
  FakeOwner next(bus_);
  ASSERT_TRUE(spinUntil(10s, [&] { return inhibits_->watching(); }));
  inhibit(player.get(), "totem");
  EXPECT_TRUE(heldBy("totem"));
}

// KWin 5.27 as Plasma runs it, with its screen locker (which owns org.freedesktop.ScreenSaver),
// and firefox-esr on it playing a video: the saver waits while Firefox plays and shows once it
// is gone.
class KwinFirefoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVANE_REQUIRE(access("/usr/bin/kwin_wayland", X_OK) == 0, "no kwin_wayland");
    QUORVANE_REQUIRE(access("/usr/bin/firefox-esr", X_OK) == 0, "no firefox-esr");
    QUORVANE_REQUIRE(access("/usr/bin/ffmpeg", X_OK) == 0, "no ffmpeg");
    ASSERT_TRUE(bus_.running());
    ASSERT_TRUE(writeVideoPage(home_.path()));
    fs::create_directories(home_.path() + "/profile");
    std::ofstream(home_.path() + "/profile/user.js")
        << "user_pref(\"media.autoplay.default\", 0);\n";
    std::string why;
    kwin_ = startKwin(bus_.address(), kwinRuntime_.path(), true, &why);
    ASSERT_TRUE(kwin_) << why;
    socket_ = kwinSocket(kwinRuntime_.path());
  }

  std::map<std::string, std::string> env() const {
    return {{"WAYLAND_DISPLAY", socket_},
            {"XDG_RUNTIME_DIR", runtime_.path()},
            {"XDG_CONFIG_HOME", runtime_.path()},
            {"HOME", home_.path()},
            {"DISPLAY", ""},
            {"DBUS_SESSION_BUS_ADDRESS", bus_.address()}};
  }

  void move() {
    Child tool({QUORVANE_FAKE_INPUT, "motion", "7", "5"}, env());
    EXPECT_TRUE(exitedWith(tool.wait(10s), 0)) << tool.output();
  }

  PrivateBus bus_;
  RuntimeDir kwinRuntime_;
  RuntimeDir runtime_;
  RuntimeDir home_;
  std::string socket_;
  std::unique_ptr<Child> kwin_;
};

TEST_F(KwinFirefoxTest, FirefoxPlayingAVideoHoldsTheSaverOffUntilItEnds) {
  Child quorvane(quorvaneCommand({"--idle", "3", "--verbose"}, {}), env());
  ASSERT_TRUE(waitUntil(20s, [&] { return count(quorvane.output(), "watching through") == 1; }))
      << quorvane.output();
  std::map<std::string, std::string> browser = env();
  browser["MOZ_ENABLE_WAYLAND"] = "1";
  browser["MOZ_LOG"] = "LinuxWakeLock:4";
  Child firefox({"/usr/bin/firefox-esr", "--no-remote", "--profile", home_.path() + "/profile",
                 "file://" + home_.path() + "/page.html"},
                browser);
  // Firefox's own log says when KWin took its inhibit.
  ASSERT_TRUE(waitUntil(90s, [&] {
    return firefox.output().find("DBusInhibitSucceeded") != std::string::npos;
  })) << firefox.output();
  move();  // takes down a saver that came while Firefox started
  const std::size_t shown = count(quorvane.output(), "idle: saver shown");
  EXPECT_TRUE(waitUntil(20s, [&] { return count(quorvane.output(), "inhibited by") > 0; }))
      << quorvane.output();
  EXPECT_NE(quorvane.output().find("inhibit by firefox"), std::string::npos) << quorvane.output();
  // Two more idle periods, and a recheck of the inhibit, without a showing.
  EXPECT_FALSE(waitUntil(12s, [&] {
    return count(quorvane.output(), "idle: saver shown") > shown;
  })) << quorvane.output();

  firefox.signal(SIGTERM);
  firefox.endWithin(20s);
  EXPECT_TRUE(waitUntil(20s, [&] { return count(quorvane.output(), "idle: saver shown") > shown; }))
      << "no saver once Firefox ended\n"
      << quorvane.output();
  EXPECT_TRUE(hostLines(quorvane).empty()) << quorvane.output();
}

}  // namespace
}  // namespace quorvane::testing
