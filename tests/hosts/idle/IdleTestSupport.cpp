/*
 * Runs and observes what an idle test needs around the watcher: a private D-Bus daemon, KWin, the
 * probe binary itself, and a fake lock service that answers as logind or as GNOME's screen saver.
 * Much of it works by polling child output: the bus address is found there, and Probe turns its
 * show and hide lines into timed changes counted from the probe's start. A bus address such as
 * PrivateBus finds is handed to startKwin and FakeLockService, so the daemon has to be up first.
 * FakeLockService answers calls on a thread of its own while a test emits signals from another;
 * the two share bus_, the flags and a mutex-guarded list of inhibitors.
 */
#include "hosts/idle/IdleTestSupport.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

namespace quorvane::testing {

std::string idleProbeBinary() {
  return QUORVANE_IDLE_PROBE;
}

// With --nofork the daemon stays the direct child, so running() tells whether it lives, and
// --print-address=1 sends its address to the standard output read here. The constructor returns
// with address_ unset if the daemon exits early or prints no address within ten seconds.
PrivateBus::PrivateBus() {
  daemon_ = std::make_unique<Child>(
      std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                               "--print-address=1"},
      std::map<std::string, std::string>{});
  waitUntil(10s, [&] {
    for (const std::string& line : daemon_->outputLines()) {
      if (line.rfind("unix:", 0) == 0) {
        address_ = line;
        return true;
      }
    }
    // A daemon that has died prints nothing more, so the wait ends at once instead of using up its
    // ten seconds.
    return !daemon_->running();
  });
}

PrivateBus::~PrivateBus() = default;

// Opens a new connection on each call, not GLib's shared one, so a test can act as several bus
// clients. The caller owns the reference; null means the connection failed, and the reason is
// dropped.
GDBusConnection* PrivateBus::connect() const {
  return g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

bool PrivateBus::hasOwner(const char* name) const {
  return busHasOwner(address_, name);
}

// Asks over a short-lived connection of its own. An unreachable bus, a failed call and a name
// without an owner all give false, which lets startKwin call it repeatedly while the service is
// still coming up.
bool busHasOwner(const std::string& address, const char* name) {
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      nullptr);
  // The "(b)" format writes a gboolean, which is as wide as an int; a C++ bool here would be
  // overrun.
  gboolean owned = FALSE;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return owned != FALSE;
}

// The search resumes one character after each match, so overlapping matches count: "aa" is found
// twice in "aaa".
std::size_t count(const std::string& output, const std::string& text) {
  std::size_t n = 0;
  for (std::size_t at = output.find(text); at != std::string::npos;
       at = output.find(text, at + 1)) {
    ++n;
  }
  return n;
}

bool writeVideoPage(const std::string& dir) {
  if (!runToSuccess({"/usr/bin/ffmpeg",
                     "-loglevel",
                     "error",
                     "-f",
                     "lavfi",
                     "-i",
                     "testsrc=size=160x120:rate=15",
                     "-f",
                     "lavfi",
                     "-i",
                     "sine=frequency=440",
                     "-t",
                     "10",
                     "-c:v",
                     "libvpx",
                     "-deadline",
                     "realtime",
                     "-c:a",
                     "libvorbis",
                     dir + "/clip.webm"},
                    {}))
    return false;
  std::ofstream(dir + "/page.html")
      << "<!doctype html><video src='clip.webm' autoplay loop></video>";
  return true;
}

// The last part has to match the --socket argument in startKwin, which waits for this path to
// become a socket.
std::string kwinSocket(const std::string& runtime) {
  return runtime + "/quorvane-test";
}

// User plus system time of the process so far, from /proc. A process that is gone or can't be read
// gives 0, the same as one that has used no time yet.
double cpuSeconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The fields after the command's closing parenthesis, from the third on.
  const std::size_t close = stat.rfind(')');
  // The command name may itself hold spaces and parentheses, so the last ')' is the one that ends
  // it. Two characters on, past the bracket and a space, the third field begins.
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::vector<std::string> fields(std::istream_iterator<std::string>(rest), {});
  // fields[0] is the stat line's third field, so fields[11] and fields[12] are the 14th and 15th,
  // utime and stime, in clock ticks. At 100 ticks a second, 150 and 50 make 2.0 seconds.
  if (fields.size() < 13) return 0;
  return (std::stod(fields[11]) + std::stod(fields[12])) /
         static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Blocks for the whole span, then reports the CPU time and surface commits that fell inside it.
// The commits are counted in the saver's own output, so it has to be run with its Wayland protocol
// trace on; without one the count is 0.
DarkSpan watchWhileDark(Child& saver, std::chrono::seconds span) {
  const double cpuFrom = cpuSeconds(saver.pid());
  // The output so far is remembered by its length, so that commits from before the span are cut
  // off below.
  const std::size_t from = saver.output().size();
  std::this_thread::sleep_for(span);
  DarkSpan seen;
  seen.cpuSeconds = cpuSeconds(saver.pid()) - cpuFrom;
  const std::string during = saver.output().substr(from);
  static const std::regex commit("wl_surface@[0-9]+\\.commit");
  seen.commits = std::distance(std::sregex_iterator(during.begin(), during.end(), commit), {});
  return seen;
}

// Returns KWin once it can be used, or null with the reason and KWin's output in *why. why is
// written without a check, so it must point to a string. With locker set, being usable includes
// the screen saver name on the bus.
std::unique_ptr<Child> startKwin(const std::string& busAddress, const std::string& runtime,
                                 bool locker, std::string* why, const std::string& dataDir) {
  // The installed binary carries a file capability that exec refuses here; a copy has none.
  const std::string binary = runtime + "/kwin_wayland";
  std::error_code error;
  // The result isn't looked at. When an earlier start in the same directory has left a copy,
  // copy_file reports an error and that copy is run.
  std::filesystem::copy_file("/usr/bin/kwin_wayland", binary, error);
  std::vector<std::string> argv{binary,
                                "--virtual",
                                "--width",
                                "640",
                                "--height",
                                "360",
                                "--socket",
                                "quorvane-test",
                                "--no-global-shortcuts",
                                "--no-kactivities"};
  if (!locker) argv.push_back("--no-lockscreen");
  std::map<std::string, std::string> environment{{"DBUS_SESSION_BUS_ADDRESS", busAddress},
                                                 {"XDG_RUNTIME_DIR", runtime},
                                                 {"HOME", runtime},
                                                 {"KWIN_COMPOSE", "Q"},
                                                 {"KWIN_WAYLAND_NO_PERMISSION_CHECKS", "1"},
                                                 {"QT_QPA_PLATFORM", "offscreen"},
                                                 {"DISPLAY", ""},
                                                 {"WAYLAND_DISPLAY", ""}};
  if (!dataDir.empty()) {
    // As Plasma runs it: the restricted protocols go only to the programs desktop files name.
    environment["KWIN_WAYLAND_NO_PERMISSION_CHECKS"] = "";
    // dataDir comes first, so its desktop files take precedence over installed ones of the same
    // name.
    environment["XDG_DATA_DIRS"] = dataDir + ":/usr/local/share:/usr/share";
  }
  auto kwin = std::make_unique<Child>(argv, environment);
  // The wait ends on success or when KWin exits. The socket alone isn't enough with a locker,
  // whose bus name is a separate condition.
  const bool up = waitUntil(60s, [&] {
    std::error_code ignored;
    return !kwin->running() ||
           (std::filesystem::is_socket(kwinSocket(runtime), ignored) &&
            (!locker || busHasOwner(busAddress, "org.freedesktop.ScreenSaver")));
  });
  // up is also true when KWin has exited, hence the second look at running().
  if (up && kwin->running()) return kwin;
  *why = "KWin did not come up" + std::string(locker ? " with its locker" : "") + "\n" +
         kwin->output();
  return nullptr;
}

// mkdtemp replaces the X's in place, so path_ has to hold the template in a writable buffer. An
// empty path_ marks failure, and the destructor then removes nothing.
RuntimeDir::RuntimeDir() {
  path_ = (std::filesystem::temp_directory_path() / "quorvane-idle-run-XXXXXX").string();
  if (mkdtemp(path_.data()) == nullptr) path_.clear();
}

RuntimeDir::~RuntimeDir() {
  // The overload taking an error code reports a failed removal without throwing, as a destructor
  // must not let an exception out.
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

// The lambda is called on the spot because child_ needs its whole argument list in the
// initializer: the probe's path first, then args.
Probe::Probe(const std::vector<std::string>& args, const std::map<std::string, std::string>& env)
    : child_(
          [&] {
            std::vector<std::string> argv = {idleProbeBinary()};
            argv.insert(argv.end(), args.begin(), args.end());
            return argv;
          }(),
          env) {}

// Reads the whole output anew on each call, so the result holds all changes since the probe
// started, in the order printed. Other lines are skipped.
std::vector<SaverChange> Probe::changes() const {
  // The probe stamps CLOCK_MONOTONIC, which steady_clock reads too.
  std::vector<SaverChange> result;
  for (const std::string& line : child_.outputLines()) {
    const bool shown = line.rfind("show ", 0) == 0;
    if (!shown && line.rfind("hide ", 0) != 0) continue;
    // "show " and "hide " are both five characters long, so the stamp starts at the same place:
    // "show 1234.5" gives 1234.5 ms.
    const double ms = std::stod(line.substr(5));
    result.push_back({shown, Clock::time_point(std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double, std::milli>(ms)))});
  }
  return result;
}

// count is a total since the probe's start, not a number of further changes, and begins at 1. The
// result is the change at that position even if later ones have arrived: with 2 asked for and 3
// seen, it is the second. Too few by the timeout gives nullopt.
std::optional<SaverChange> Probe::waitForChanges(std::size_t count,
                                                 std::chrono::milliseconds timeout) {
  std::vector<SaverChange> seen;
  waitUntil(timeout, [&] {
    seen = changes();
    return seen.size() >= count;
  });
  if (seen.size() < count) return std::nullopt;
  return seen[count - 1];
}

// Expects the saver to be showing as change 1. Each round sends one input, then waits for a hide
// and a show: changes 2 and 3, then 4 and 5. After a full pass five changes exist, so a caller
// checking for an unwanted one asks for the sixth.
void expectEachInputRestartsTheIdlePeriod(Probe& probe,
                                          const std::function<Clock::time_point()>& input,
                                          int idle) {
  using namespace std::chrono_literals;
  // Leaves 200 ms of slack below the idle time: for an idle of 2 the saver may return from 1.8 s
  // after the input.
  const auto period = std::chrono::seconds(idle) - 200ms;
  for (std::size_t round = 0; round < 2; ++round) {
    SCOPED_TRACE("dismissal " + std::to_string(round + 1));
    const Clock::time_point at = input();
    const std::optional<SaverChange> hidden = probe.waitForChanges(2 + 2 * round, 10s);
    if (!hidden) {
      ADD_FAILURE() << "not taken down\n" << probe.process().output();
      // Without this change the numbering of the later ones no longer holds, so the remaining
      // rounds are given up.
      return;
    }
    EXPECT_FALSE(hidden->shown);
    // Well within the idle time: it went at the input, not at some later wake-up.
    EXPECT_LT(hidden->at - at, 1s);
    std::printf("input to hidden: %.0f ms\n",
                std::chrono::duration<double, std::milli>(hidden->at - at).count());
    const std::optional<SaverChange> again = probe.waitForChanges(3 + 2 * round, 20s);
    if (!again) {
      ADD_FAILURE() << "not back after the idle time\n" << probe.process().output();
      return;
    }
    EXPECT_TRUE(again->shown);
    // Measured from the input, not from the hide, as it is the input that restarts the idle
    // period.
    EXPECT_GE(again->at - at, period);
  }
}

// The complement of changes(): what the probe printed besides its show and hide stamps.
std::vector<std::string> Probe::otherLines() const {
  std::vector<std::string> result;
  for (const std::string& line : child_.outputLines()) {
    if (line.rfind("show ", 0) != 0 && line.rfind("hide ", 0) != 0) result.push_back(line);
  }
  return result;
}

// Runs the probe binary a second time with a verb for the watcher already running. env has to be
// that watcher's, since the control socket lies in its runtime directory.
std::optional<int> control(const std::string& verb, const std::map<std::string, std::string>& env) {
  Child command({idleProbeBinary(), verb}, env);
  return command.wait(10s);
}

}  // namespace quorvane::testing

namespace quorvane::testing {

// Returns once the service has its objects registered and has asked for its name, or once run()
// has given up on the bus, or after ten seconds.
FakeLockService::FakeLockService(Kind kind, const std::string& address, bool locked,
                                 bool callersInSession)
    : kind_(kind), locked_(locked), callersInSession_(callersInSession) {
  // The address is captured by value, because the wait below can time out and leave the thread
  // running after the caller's string is gone.
  thread_ = std::thread([this, address] { run(address); });
  waitUntil(10s, [&] { return ready_.load() || stop_.load(); });
}

FakeLockService::~FakeLockService() {
  // Set before the wakeup: the loop in run() blocks inside an iteration, and when woken it has to
  // find stop_ true or it would block again.
  stop_ = true;
  if (context_ != nullptr) g_main_context_wakeup(context_);
  // The read ends are closed after the join, as onCall can add to inhibitorEnds_ for as long as
  // the thread runs.
  thread_.join();
  for (int fd : inhibitorEnds_) close(fd);
}

// Broadcasts a signal without arguments, such as Lock or Unlock, from the session's own path. The
// flush makes sure it has been written out before the test goes on.
void FakeLockService::emitSessionSignal(const char* name) {
  g_dbus_connection_emit_signal(bus_, nullptr, kSessionPath, "org.freedesktop.login1.Session", name,
                                nullptr, nullptr);
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

// logind's meaning: true just before the machine sleeps, false once it is awake again.
void FakeLockService::emitPrepareForSleep(bool sleeping) {
  g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/login1",
                                "org.freedesktop.login1.Manager", "PrepareForSleep",
                                g_variant_new("(b)", sleeping), nullptr);
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

// Returns a copy taken under the mutex, as onCall appends from the service thread. Released
// inhibitors stay in this list; inhibitorsHeld() counts the ones still open.
std::vector<std::string> FakeLockService::inhibitors() const {
  const std::lock_guard<std::mutex> hold(inhibitMutex_);
  return inhibitors_;
}

// Looks at the read end of each pipe handed out by Inhibit. Nothing is written to the pipes, so
// poll reports an event when the last write end closes. Three inhibitors taken and one released
// give 2.
int FakeLockService::inhibitorsHeld() const {
  const std::lock_guard<std::mutex> hold(inhibitMutex_);
  int held = 0;
  for (int fd : inhibitorEnds_) {
    pollfd end = {fd, POLLIN, 0};
    if (poll(&end, 1, 0) == 0) ++held;  // no hang-up yet: a write end is open
  }
  return held;
}

// The state is stored before the signal goes out, since announce() reads it and a client may ask
// for it as soon as it hears the signal. A signal is sent even if the value hasn't changed.
void FakeLockService::setLocked(bool locked) {
  locked_ = locked;
  announce();
}

// The same state in two forms: GNOME's ActiveChanged with a bare boolean, or logind's LockedHint
// inside the standard PropertiesChanged.
void FakeLockService::announce() {
  // GDBus connections may be used from any thread.
  const bool locked = locked_;
  if (kind_ == Kind::GnomeScreenSaver) {
    g_dbus_connection_emit_signal(bus_, nullptr, "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver",
                                  "ActiveChanged", g_variant_new("(b)", locked), nullptr);
  } else {
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", "LockedHint", g_variant_new_boolean(locked));
    // g_variant_new consumes the builder, so it needs no clearing. The null stands for an empty
    // list of invalidated properties.
    g_dbus_connection_emit_signal(
        bus_, nullptr, kSessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
        g_variant_new("(sa{sv}as)", "org.freedesktop.login1.Session", &changed, nullptr), nullptr);
  }
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

// The body of the service thread: connects, registers the objects, asks for the name, then
// dispatches until stop_ is set.
void FakeLockService::run(const std::string& address) {
  context_ = g_main_context_new();
  // GDBus delivers an object's calls to the context that was the thread's default at registration.
  // Without this push they would go to the global default context, which this loop doesn't run.
  g_main_context_push_thread_default(context_);
  bus_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (bus_ == nullptr) {
    // Ends the constructor's wait at once, as ready_ will not be set on this path.
    stop_ = true;
    return;
  }
  // No setter is given, as the properties declared below are read-only.
  static const GDBusInterfaceVTable vtable = {onCall, onGetProperty, nullptr, {}};
  // The caller's session by its "auto" name too, as logind resolves it.
  static constexpr const char* kSessionXml =
      "<node><interface name='org.freedesktop.login1.Session'>"
      "<method name='SetLockedHint'><arg type='b' direction='in'/></method>"
      "<method name='SetIdleHint'><arg type='b' direction='in'/></method>"
      "<signal name='Lock'/><signal name='Unlock'/>"
      "<property name='Id' type='s' access='read'/>"
      "<property name='LockedHint' type='b' access='read'/>"
      "</interface></node>";
  const bool gnome = kind_ == Kind::GnomeScreenSaver;
  struct Object {
    const char* path;
    const char* xml;
  };
  const std::vector<Object> objects =
      gnome ? std::vector<Object>{{"/org/gnome/ScreenSaver",
                                   "<node><interface name='org.gnome.ScreenSaver'>"
                                   "<method name='GetActive'><arg type='b' direction='out'/>"
                                   "</method><signal name='ActiveChanged'><arg type='b'/>"
                                   "</signal></interface></node>"}}
            : std::vector<Object>{
                  {"/org/freedesktop/login1",
                   "<node><interface name='org.freedesktop.login1.Manager'>"
                   "<method name='GetSession'><arg type='s' direction='in'/>"
                   "<arg type='o' direction='out'/></method>"
                   "<method name='GetSessionByPID'><arg type='u' direction='in'/>"
                   "<arg type='o' direction='out'/></method>"
                   "<method name='Inhibit'><arg type='s' direction='in'/>"
                   "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
                   "<arg type='s' direction='in'/><arg type='h' direction='out'/></method>"
                   "<signal name='PrepareForSleep'><arg type='b'/></signal>"
                   "</interface></node>"},
                  {kSessionPath, kSessionXml},
                  {"/org/freedesktop/login1/session/auto", kSessionXml}};
  for (const Object& object : objects) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(object.xml, nullptr);
    g_dbus_connection_register_object(bus_, object.path, node->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    // The registration keeps its own reference to the interface description, so the parsed node
    // can go straight away.
    g_dbus_node_info_unref(node);
  }
  // Asked for after the objects are registered, so that a client that sees the name appear finds
  // them in place.
  GVariant* owned = g_dbus_connection_call_sync(
      bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", gnome ? "org.gnome.ScreenSaver" : "org.freedesktop.login1", 0u),
      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (owned != nullptr) g_variant_unref(owned);
  ready_ = true;
  while (!stop_) g_main_context_iteration(context_, TRUE);
  g_dbus_connection_close_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

// Runs on the service thread and serves every registered object, choosing by method name alone.
// GDBus rejects methods and argument types that the XML doesn't declare, which is why the last
// branch can take whatever is left as SetLockedHint.
void FakeLockService::onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<FakeLockService*>(data);
  const std::string name = method;
  if (name == "GetActive") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", self->locked_.load()));
  } else if (name == "GetSession") {
    const gchar* id = nullptr;
    // "&s" borrows the string from parameters, so it must not be freed.
    g_variant_get(parameters, "(&s)", &id);
    if (std::string(id) == kSessionId) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kSessionPath));
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.login1.NoSuchSession",
                                                 "no such session");
    }
  } else if (name == "GetSessionByPID" && self->callersInSession_) {
    // The pid asked about isn't read: callersInSession_ decides the answer for every caller.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kSessionPath));
  } else if (name == "GetSessionByPID") {
    // As for a process of the user's systemd manager, which is in no session.
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.login1.NoSessionForPID",
                                               "not in a session");
  } else if (name == "Inhibit") {
    // As logind does: the caller holds the lock for as long as the fd it gets stays open.
    const gchar* what = nullptr;
    const gchar* mode = nullptr;
    // The nulls skip the second and third arguments, the holder's name and its reason.
    g_variant_get(parameters, "(&s&s&s&s)", &what, nullptr, nullptr, &mode);
    int ends[2];
    // Close-on-exec matters here: a child started meanwhile would otherwise inherit the write end
    // and keep the inhibitor looking held after its caller let go.
    if (pipe2(ends, O_CLOEXEC) != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "no pipe");
      return;
    }
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&ends[1], 1);  // takes the write end
    {
      // Recorded before the reply is sent, so a caller that has its answer is already in the list,
      // as for example "sleep delay".
      const std::lock_guard<std::mutex> hold(self->inhibitMutex_);
      self->inhibitors_.push_back(std::string(what) + " " + mode);
      self->inhibitorEnds_.push_back(ends[0]);
    }
    // The "h" value is an index into the descriptor list, not a descriptor; 0 is its single entry.
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0),
                                                            fds);
    // Letting go of the list lets this process's write end close once the reply is out, leaving
    // the caller's as the last one. If it stayed open, inhibitorsHeld() would never see the
    // hang-up.
    g_object_unref(fds);
  } else if (name == "SetIdleHint") {
    gboolean idle = FALSE;
    g_variant_get(parameters, "(b)", &idle);
    self->idleHint_ = idle != FALSE ? 1 : 0;
    ++self->idleHintsSet_;
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {  // SetLockedHint, as a locker calls it
    gboolean locked = FALSE;
    g_variant_get(parameters, "(b)", &locked);
    // Answered first, so the caller gets its reply ahead of the change signal that setLocked()
    // sends.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    self->setLocked(locked != FALSE);
  }
}

// Id and LockedHint are the two properties declared, so anything but Id is the lock state, read
// afresh for each request.
GVariant* FakeLockService::onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                         const gchar* property, GError**, gpointer data) {
  if (std::string(property) == "Id") return g_variant_new_string(kSessionId);
  return g_variant_new_boolean(static_cast<FakeLockService*>(data)->locked_.load());
}

}  // namespace quorvane::testing
