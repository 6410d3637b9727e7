// Fixtures for tests that run the idle watcher (idle_probe) against real display servers and
// buses: a private D-Bus session bus, and the probe with its "show"/"hide" lines read back.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/HostProcess.h"
#include "support/TestSupport.h"

namespace quorvane::testing {

// What a session's start-up (a display server, a compositor) found: what is missing here (the
// fixture skips with it, or under CI=true fails), or what went wrong (the test fails); both
// empty when it runs. Fixtures end the test on it in their SetUp or body:
//   QUORVANE_REQUIRE(up.missing.empty(), up.missing); ASSERT_TRUE(up.failure.empty()) << ...;
struct Startup {
  std::string missing;
  std::string failure;
};

// A dbus-daemon of the test's own; its clients get address() as DBUS_SESSION_BUS_ADDRESS.
class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  const std::string& address() const { return address_; }
  bool running() const { return !address_.empty(); }
  // A new connection of this process to it (none when it cannot connect).
  GDBusConnection* connect() const;
  bool hasOwner(const char* name) const;
  // SIGSTOP makes a bus that takes connections and answers nothing.
  void signal(int signo) { daemon_->signal(signo); }

 private:
  std::unique_ptr<Child> daemon_;
  std::string address_;
};

// How many times `text` occurs in `output` (a log line said so many times).
std::size_t count(const std::string& output, const std::string& text);

// Whether someone owns `name` on the bus at `address`.
bool busHasOwner(const std::string& address, const char* name);

// A runtime directory of the probe's own (0700), for its control socket.
class RuntimeDir {
 public:
  RuntimeDir();
  ~RuntimeDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct SaverChange {
  bool shown = false;  // "show", else "hide"
  Clock::time_point at;
};

// idle_probe with `args` in `env`, and what it printed so far.
class Probe {
 public:
  Probe(const std::vector<std::string>& args, const std::map<std::string, std::string>& env);
  Child& process() { return child_; }
  // Every show and hide so far, in order.
  std::vector<SaverChange> changes() const;
  // Waits until there are `count` changes; the last one, if it came.
  std::optional<SaverChange> waitForChanges(std::size_t count, std::chrono::milliseconds timeout);
  // The probe's output lines that are neither show nor hide.
  std::vector<std::string> otherLines() const;

 private:
  Child child_;
};

// Two dismissals in a row, each: `input`, the saver down within a second of it, then back only
// after a whole idle period of `idle` seconds from the input. The first showing has come.
void expectEachInputRestartsTheIdlePeriod(Probe& probe,
                                          const std::function<Clock::time_point()>& input,
                                          int idle = 2);

// Runs `idle_probe VERB` (activate, deactivate) in `env`; its wait status.
std::optional<int> control(const std::string& verb, const std::map<std::string, std::string>& env);

std::string idleProbeBinary();

// A looping local video with sound (players and browsers keep the screen on only for those):
// DIR/clip.webm, made with ffmpeg, and DIR/page.html that plays it; false when ffmpeg failed.
bool writeVideoPage(const std::string& dir);

// KWin 5.27 on its virtual backend (640x360, software rendering) on the bus at `busAddress`, its
// runtime directory and HOME in `runtime`, listening on kwinSocket(runtime); with its screen
// locker, as Plasma runs it (which owns org.freedesktop.ScreenSaver), when `locker`. Null, with
// the compositor's output in `why`, when it did not come up. With a `dataDir`, KWin checks
// permissions as in a Plasma session: the protocols it restricts go only to programs that a
// desktop file in dataDir/applications (or the system's) names with X-KDE-Wayland-Interfaces.
std::unique_ptr<Child> startKwin(const std::string& busAddress, const std::string& runtime,
                                 bool locker, std::string* why, const std::string& dataDir = {});
std::string kwinSocket(const std::string& runtime);

// utime + stime of a process so far, in seconds.
double cpuSeconds(pid_t pid);

// What a saver run with WAYLAND_DEBUG=1 did over `span` from now (the displays off): its CPU
// time and the wl_surface.commit requests its protocol log shows.
struct DarkSpan {
  double cpuSeconds = 0;
  long commits = 0;
};
DarkSpan watchWhileDark(Child& saver, std::chrono::seconds span);

}  // namespace quorvane::testing

namespace quorvane::testing {

// A stand-in for what reports the session's lock, served from a thread of its own on a bus of
// the test's own: logind's Manager (GetSession; GetSessionByPID finds none, as for a systemd
// user unit, unless the callers run in the session, as programs of ~/.xsession do; Inhibit
// hands out a pipe's end that holds the lock until closed; the PrepareForSleep signal) with one
// session, also at .../session/auto, whose LockedHint flips with PropertiesChanged (also
// through the session's SetLockedHint, as a locker sets it), whose IdleHint is kept as
// SetIdleHint sets it, and which sends Lock and Unlock, or
// GNOME's org.gnome.ScreenSaver (GetActive, ActiveChanged).
class FakeLockService {
 public:
  enum class Kind { Logind, GnomeScreenSaver };
  static constexpr const char* kSessionId = "c7";
  static constexpr const char* kSessionPath = "/org/freedesktop/login1/session/c7";

  FakeLockService(Kind kind, const std::string& address, bool locked,
                  bool callersInSession = false);
  ~FakeLockService();
  FakeLockService(const FakeLockService&) = delete;
  FakeLockService& operator=(const FakeLockService&) = delete;
  bool ready() const { return ready_; }
  void setLocked(bool locked);
  bool locked() const { return locked_; }
  // Logind: sends the session's Lock or Unlock, or the Manager's PrepareForSleep.
  void emitSessionSignal(const char* name);
  void emitPrepareForSleep(bool sleeping);
  // Logind: the inhibitors asked for ("WHAT MODE", e.g. "sleep delay"), and how many of the
  // fds handed out are still open somewhere.
  std::vector<std::string> inhibitors() const;
  int inhibitorsHeld() const;
  // Logind: the session's IdleHint as last set through SetIdleHint (-1: never set), and how
  // many times it was set.
  int idleHint() const { return idleHint_; }
  int idleHintsSet() const { return idleHintsSet_; }

 private:
  void run(const std::string& address);
  void announce();
  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                     GVariant*, GDBusMethodInvocation*, gpointer);
  static GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar*, GError**, gpointer);

  Kind kind_;
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::atomic<bool> ready_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> locked_{false};
  std::atomic<int> idleHint_{-1};
  std::atomic<int> idleHintsSet_{0};
  bool callersInSession_ = false;
  mutable std::mutex inhibitMutex_;
  std::vector<std::string> inhibitors_;
  std::vector<int> inhibitorEnds_;  // our read ends: a hang-up once every holder closed theirs
};

}  // namespace quorvane::testing
