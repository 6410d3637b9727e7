// `quorvane --idle` itself on a private Xvfb: after the idle time (MIT-SCREEN-SAVER) a window
// over the screen shows bars on each monitor (XGetImage of the root window), XTest input takes
// it down and it comes back after another idle time; a lock command that fails is one line and
// the saver stays; the X server going ends it with status 1.
#include <gtest/gtest.h>
// After gtest: Xlib defines None.
#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "hosts/idle/IdleX11Session.h"
#include "hosts/idle/PulseServer.h"

namespace quorvane::testing {
namespace {

// Replaces the server's monitors with two side by side, each half the screen; empty when it
// worked, else why not.
std::string splitIntoTwoMonitors(Display* display, int width, int height) {
  const Window root = DefaultRootWindow(display);
  XRRScreenResources* resources = XRRGetScreenResources(display, root);
  if (resources == nullptr || resources->noutput < 1) return "no RandR output";
  for (int i = 0; i < 2; ++i) {
    XRRMonitorInfo* monitor = XRRAllocateMonitor(display, i == 0 ? 1 : 0);
    monitor->name = XInternAtom(display, i == 0 ? "IDLE-0" : "IDLE-1", False);
    monitor->primary = i == 0;
    monitor->x = i * width / 2;
    monitor->width = width / 2;
    monitor->height = height;
    monitor->mwidth = 100;
    monitor->mheight = 100;
    if (i == 0) monitor->outputs[0] = resources->outputs[0];
    XRRSetMonitor(display, root, monitor);
    XFree(monitor);
  }
  XRRFreeScreenResources(resources);
  int count = 0;
  XRRFreeMonitors(XRRGetMonitors(display, root, True, &count));
  return count == 2 ? "" : "this server does not keep the monitors a client sets";
}

class IdleSaverX11Test : public IdleX11BusTest {
 protected:
  std::vector<std::string> command(std::vector<std::string> options) const {
    return quorvaneCommand(std::move(options), {"--seed", "5"});
  }

  // How many pixels of each half of the screen have bar colours.
  std::pair<std::size_t, std::size_t> barsPerHalf() {
    const std::optional<Picture> root =
        capture(server_->connection(), DefaultRootWindow(server_->connection()));
    if (!root) return {0, 0};
    const int half = root->width / 2;
    return {root->crop(0, 0, half, root->height).saturatedCount(),
            root->crop(half, 0, root->width - half, root->height).saturatedCount()};
  }
  bool covered() {
    const auto [left, right] = barsPerHalf();
    const std::size_t half = 640 / 2 * 480;
    return left > half / 2 && right > half / 2;
  }
  bool bare() {
    const auto [left, right] = barsPerHalf();
    return left + right == 0;
  }
  // The pointer to (x, y) through XTest, as the user's mouse moves it.
  void pointTo(int x, int y) {
    XTestFakeMotionEvent(server_->connection(), -1, x, y, 0);
    XSync(server_->connection(), False);
  }
  void waitForCorners(Child& quorvane) {
    ASSERT_TRUE(waitUntil(10s, [&] {
      return quorvane.output().find("idle: hot corners through input-only windows (X11)") !=
             std::string::npos;
    })) << quorvane.output();
  }
};

TEST_F(IdleSaverX11Test, CoversEachMonitorAfterTheIdleTimeGoesAtInputAndComesBack) {
  const std::string why = splitIntoTwoMonitors(server_->connection(), 640, 480);
  if (!why.empty()) GTEST_SKIP() << why;
  const auto started = Clock::now();
  Child quorvane(command({"--idle", "2", "--verbose"}), env());
  ASSERT_TRUE(waitUntil(20s, [&] { return covered(); })) << quorvane.output();
  EXPECT_GE(Clock::now() - started, 1800ms);
  EXPECT_NE(quorvane.output().find("idle: watching through MIT-SCREEN-SAVER (X11), 2 s"),
            std::string::npos)
      << quorvane.output();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("dismissal " + std::to_string(round + 1));
    const auto input = press();
    ASSERT_TRUE(waitUntil(5s, [&] { return bare(); })) << quorvane.output();
    const auto gone = Clock::now();
    std::printf("input to saver gone: %.0f ms\n",
                std::chrono::duration<double, std::milli>(gone - input).count());
    EXPECT_TRUE(waitUntil(20s, [&] { return covered(); })) << quorvane.output();
    EXPECT_GE(Clock::now() - input, 1800ms) << "it came straight back";
  }
  quorvane.signal(SIGTERM);
  EXPECT_TRUE(killedBy(quorvane.wait(10s), SIGTERM)) << quorvane.output();
  EXPECT_TRUE(bare());
}

TEST_F(IdleSaverX11Test, ALockCommandThatFailsIsOneLineAndTheSaverStays) {
  Child quorvane(
      command({"--idle", "1", "--lock-after", "1", "--lock-command", "/nonexistent/locker --now"}),
      env());
  ASSERT_TRUE(waitUntil(20s, [&] { return covered(); })) << quorvane.output();
  ASSERT_TRUE(waitUntil(5s, [&] { return !hostLines(quorvane).empty(); })) << quorvane.output();
  const std::vector<std::string> lines = hostLines(quorvane);
  ASSERT_EQ(lines.size(), 1u) << quorvane.output();
  EXPECT_NE(lines[0].find("/nonexistent/locker"), std::string::npos) << lines[0];
  usleep(500000);
  EXPECT_TRUE(covered());
  EXPECT_TRUE(quorvane.running());
}

// 0 is "never" on the command line as in the settings app, whatever delay is saved.
TEST_F(IdleSaverX11Test, LockAfterZeroNeverLocks) {
  ASSERT_EQ(mkdir((runtime_.path() + "/quorvane").c_str(), 0700), 0);
  {
    std::ofstream settings(runtime_.path() + "/quorvane/settings.ini");
    settings << "[org.quorvane.Quorvane]\nlockAfterSeconds=1\n";
  }
  const std::string marker = runtime_.path() + "/locked";
  Child quorvane(command({"--idle", "1", "--lock-after", "0", "--lock-command", "touch " + marker}),
                 env());
  ASSERT_TRUE(waitUntil(20s, [&] { return covered(); })) << quorvane.output();
  std::this_thread::sleep_for(3s);
  EXPECT_NE(access(marker.c_str(), F_OK), 0) << "locked";
  EXPECT_TRUE(covered());
}

// Its own lock: the lock command hands the session to a locker that tells logind (here a
// stand-in logind session, set as a locker sets it); the saver goes once the lock is reported,
// and comes back only after the unlock and another idle time.
TEST_F(IdleSaverX11Test, TheSaverGoesWhenItsOwnLockIsReportedAndComesBackAfterTheUnlock) {
  PrivateBus system;
  ASSERT_TRUE(system.running());
  FakeLockService logind(FakeLockService::Kind::Logind, system.address(), false);
  ASSERT_TRUE(logind.ready());
  std::map<std::string, std::string> environment = env();
  environment["DBUS_SYSTEM_BUS_ADDRESS"] = system.address();
  environment["XDG_SESSION_ID"] = FakeLockService::kSessionId;
  const std::string locker = std::string("dbus-send --system --dest=org.freedesktop.login1 ") +
                             "--type=method_call --print-reply " + FakeLockService::kSessionPath +
                             " org.freedesktop.login1.Session.SetLockedHint boolean:true";
  Child quorvane(command({"--idle", "1", "--lock-after", "1", "--lock-command", locker}),
                 environment);
  ASSERT_TRUE(waitUntil(20s, [&] { return covered(); })) << quorvane.output();
  ASSERT_TRUE(waitUntil(10s, [&] { return logind.locked(); })) << quorvane.output();
  EXPECT_TRUE(waitUntil(5s, [&] { return bare(); })) << quorvane.output();
  press();
  usleep(2500000);
  EXPECT_TRUE(bare()) << "shown under the lock";
  logind.setLocked(false);
  const auto input = press();
  ASSERT_TRUE(waitUntil(20s, [&] { return covered(); })) << quorvane.output();
  EXPECT_GE(Clock::now() - input, 900ms);
  EXPECT_TRUE(hostLines(quorvane).empty()) << quorvane.output();
}

// docs/idle.md's lock command for a locker that reports nothing (swaylock, here a sleep in its
// place), run as written by a shell: the saver stays down while it runs, through logind's
// "auto" session (no XDG_SESSION_ID, as under the systemd unit), and shows again after it.
TEST_F(IdleSaverX11Test, TheDocumentedLockCommandKeepsTheSaverDownWhileTheLockerRuns) {
  std::ifstream in(QUORVANE_SOURCE_DIR "/docs/idle.md");
  std::stringstream text;
  text << in.rdbuf();
  const std::string docs = text.str();
  const std::size_t start = docs.find("\nquorvane --idle 300 --lock-after 60 --lock-command");
  ASSERT_NE(start, std::string::npos) << "no lock command in docs/idle.md";
  std::string recipe = docs.substr(start + 1, docs.find("\n```", start) - start - 1);
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"quorvane --idle 300 --lock-after 60", quorvaneBinary() + " --idle 1 --lock-after 1"},
           {"swaylock -c 000000", "sleep 3"}}) {
    ASSERT_NE(recipe.find(from), std::string::npos) << recipe;
    recipe.replace(recipe.find(from), from.size(), to);
  }
  PrivateBus system;
  ASSERT_TRUE(system.running());
  FakeLockService logind(FakeLockService::Kind::Logind, system.address(), false);
  ASSERT_TRUE(logind.ready());
  std::map<std::string, std::string> environment = env();
  environment["DBUS_SYSTEM_BUS_ADDRESS"] = system.address();
  environment["XDG_SESSION_ID"] = "";
  Child quorvane({"/bin/sh", "-c", "exec " + recipe}, environment);
  ASSERT_TRUE(waitUntil(20s, [&] { return covered(); })) << quorvane.output();
  ASSERT_TRUE(waitUntil(10s, [&] { return logind.locked(); })) << quorvane.output();
  EXPECT_TRUE(waitUntil(5s, [&] { return bare(); })) << quorvane.output();
  // The locker ends (the password typed): the hint goes, and the next idle shows the saver.
  ASSERT_TRUE(waitUntil(10s, [&] { return !logind.locked(); })) << quorvane.output();
  EXPECT_TRUE(bare());
  press();
  EXPECT_TRUE(waitUntil(20s, [&] { return covered(); })) << quorvane.output();
  EXPECT_TRUE(hostLines(quorvane).empty()) << quorvane.output();
}

TEST_F(IdleSaverX11Test, ActivateAndDeactivateReachTheRunningWatcher) {
  Child quorvane(command({"--idle", "600"}), env());
  ASSERT_TRUE(waitUntil(10s, [&] {
    return access((runtime_.path() + "/quorvane-idle.socket").c_str(), F_OK) == 0;
  })) << quorvane.output();
  Child activate(quorvaneCommand({"activate"}, {}), env());
  EXPECT_TRUE(exitedWith(activate.wait(10s), 0)) << activate.output();
  EXPECT_TRUE(waitUntil(5s, [&] { return covered(); })) << quorvane.output();
  // A second watcher of the same session does not start.
  Child second(command({"--idle", "600"}), env());
  EXPECT_TRUE(exitedWith(second.wait(10s), 1)) << second.output();
  Child deactivate(quorvaneCommand({"deactivate"}, {}), env());
  EXPECT_TRUE(exitedWith(deactivate.wait(10s), 0)) << deactivate.output();
  EXPECT_TRUE(waitUntil(5s, [&] { return bare(); })) << quorvane.output();
  // SIGUSR2 is the same as activate; SIGHUP ends it by that signal, the saver down first.
  quorvane.signal(SIGUSR2);
  EXPECT_TRUE(waitUntil(5s, [&] { return covered(); })) << quorvane.output();
  // A request, not a stop: past the half second a stop has to free everything, it still runs.
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(quorvane.running()) << quorvane.output();
  quorvane.signal(SIGHUP);
  EXPECT_TRUE(killedBy(quorvane.wait(10s), SIGHUP)) << quorvane.output();
  EXPECT_TRUE(bare());
}

TEST_F(IdleSaverX11Test, WithoutANumberItTakesTheSavedIdleTime) {
  ASSERT_EQ(mkdir((runtime_.path() + "/quorvane").c_str(), 0700), 0);
  {
    std::ofstream settings(runtime_.path() + "/quorvane/settings.ini");
    settings << "[org.quorvane.Quorvane]\nBarCount=3\nidleSeconds=1\n";
  }
  Child quorvane(command({"--idle", "--verbose"}), env());
  ASSERT_TRUE(waitUntil(20s, [&] { return covered(); })) << quorvane.output();
  EXPECT_NE(quorvane.output().find("idle: watching through MIT-SCREEN-SAVER (X11), 1 s"),
            std::string::npos)
      << quorvane.output();
  EXPECT_NE(quorvane.output().find("initWithFrame barCount: 3"), std::string::npos)
      << quorvane.output();
}

// A running watcher takes the idle time and lock delay saved while it runs (as quorvane-settings
// saves them: a new file renamed over the old), but not over a value the command line gave.
TEST_F(IdleSaverX11Test, ItTakesTheValuesSavedWhileItRunsUnlessTheCommandLineGaveThem) {
  const std::string dir = runtime_.path() + "/quorvane";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const auto save = [&](const std::string& values) {
    std::ofstream(dir + "/settings.ini.new") << "[org.quorvane.Quorvane]\n" << values;
    ASSERT_EQ(rename((dir + "/settings.ini.new").c_str(), (dir + "/settings.ini").c_str()), 0);
  };
  const auto watching = [&] {
    return access((runtime_.path() + "/quorvane-idle.socket").c_str(), F_OK) == 0;
  };
  const std::string marker = runtime_.path() + "/locked";
  save("idleSeconds=600\n");
  {
    Child quorvane(command({"--idle", "--lock-command", "touch " + marker}), env());
    ASSERT_TRUE(waitUntil(10s, watching)) << quorvane.output();
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(bare());
    save("idleSeconds=1\nlockAfterSeconds=1\n");
    EXPECT_TRUE(waitUntil(20s, [&] { return covered(); })) << quorvane.output();
    EXPECT_TRUE(waitUntil(10s, [&] { return access(marker.c_str(), F_OK) == 0; }))
        << "no lock after the saved delay\n"
        << quorvane.output();
    quorvane.signal(SIGTERM);
    quorvane.wait(10s);
  }
  save("idleSeconds=600\n");
  Child fixed(command({"--idle", "600"}), env());
  ASSERT_TRUE(waitUntil(10s, watching)) << fixed.output();
  save("idleSeconds=1\n");
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(bare()) << "the saved idle time replaced --idle 600";
}

// Xlib ends the process from its I/O-error handler: the control socket goes all the same.
TEST_F(IdleSaverX11Test, TheServerGoingEndsItWithOneLineAndStatusOneAndNoSocketLeft) {
  const std::string socket = runtime_.path() + "/quorvane-idle.socket";
  Child quorvane(command({"--idle", "1"}), env());
  ASSERT_TRUE(waitUntil(20s, [&] { return covered(); })) << quorvane.output();
  struct stat info;
  ASSERT_EQ(stat(socket.c_str(), &info), 0) << "no control socket at " << socket;
  server_.reset();
  EXPECT_TRUE(exitedWith(quorvane.wait(10s), 1)) << quorvane.output();
  EXPECT_EQ(hostLines(quorvane).size(), 1u) << quorvane.output();
  EXPECT_NE(stat(socket.c_str(), &info), 0) << "the control socket was left behind";
}

// A client of the session with the keyboard's focus: a window of its own on a connection of its
// own, which counts the key presses it receives.
class FocusedClient {
 public:
  // Under a window manager, `focus` is the manager's to give.
  explicit FocusedClient(const std::string& display, bool focus = true)
      : display_(XOpenDisplay(display.c_str())) {
    if (display_ == nullptr) return;
    const int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, 200, 200, 0, 0,
                                  BlackPixel(display_, screen));
    XSelectInput(display_, window_, KeyPressMask);
    XMapWindow(display_, window_);
    XSync(display_, False);
    if (focus) XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
  }
  ~FocusedClient() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ready() const { return display_ != nullptr; }
  // The key presses that reached the window since the last call.
  int keyPresses() {
    XSync(display_, False);
    int presses = 0;
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      presses += event.type == KeyPress;
    }
    return presses;
  }
  bool grabKeyboard() {
    const bool grabbed = XGrabKeyboard(display_, window_, False, GrabModeAsync, GrabModeAsync,
                                       CurrentTime) == GrabSuccess;
    XSync(display_, False);
    return grabbed;
  }
  void ungrabKeyboard() {
    XUngrabKeyboard(display_, CurrentTime);
    XSync(display_, False);
  }
  // Asks the window manager for fullscreen, or out of it, as a player does (EWMH).
  void setFullscreen(bool on) {
    XClassHint hint{const_cast<char*>("player"), const_cast<char*>("Player")};
    XSetClassHint(display_, window_, &hint);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = XInternAtom(display_, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = on ? 1 : 0;  // _NET_WM_STATE_ADD, _NET_WM_STATE_REMOVE
    event.xclient.data.l[1] =
        static_cast<long>(XInternAtom(display_, "_NET_WM_STATE_FULLSCREEN", False));
    event.xclient.data.l[3] = 1;  // from an application
    XSendEvent(display_, DefaultRootWindow(display_), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display_, False);
  }
  // Whether the window manager says the window has the focus.
  bool active() {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display_, DefaultRootWindow(display_),
                       XInternAtom(display_, "_NET_ACTIVE_WINDOW", False), 0, 1, False, XA_WINDOW,
                       &type, &format, &count, &after, &data);
    const bool is = data != nullptr && count == 1 &&
                    *reinterpret_cast<unsigned long*>(data) == static_cast<unsigned long>(window_);
    if (data != nullptr) XFree(data);
    return is;
  }
  // Whether the window manager says the window is fullscreen.
  bool fullscreen() {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom wanted = XInternAtom(display_, "_NET_WM_STATE_FULLSCREEN", False);
    bool found = false;
    if (XGetWindowProperty(display_, window_, XInternAtom(display_, "_NET_WM_STATE", False), 0, 64,
                           False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
      for (unsigned long i = 0; i < count; ++i) {
        found = found || reinterpret_cast<unsigned long*>(data)[i] == wanted;
      }
    }
    if (data != nullptr) XFree(data);
    return found;
  }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
};

TEST_F(IdleSaverX11Test, TheSaverHoldsTheKeyboardSoNoKeyReachesTheFocusedClient) {
  FocusedClient client(server_->display());
  ASSERT_TRUE(client.ready());
  press();
  ASSERT_TRUE(waitUntil(5s, [&] { return client.keyPresses() == 1; })) << "the fixture's key";
  Child quorvane(command({"--idle", "1"}), env());
  ASSERT_TRUE(waitUntil(20s, [&] { return covered(); })) << quorvane.output();
  EXPECT_FALSE(client.grabKeyboard()) << "the keyboard is free under the saver";
  // The key that ends it goes to the saver too.
  press();
  ASSERT_TRUE(waitUntil(5s, [&] { return bare(); })) << quorvane.output();
  EXPECT_EQ(client.keyPresses(), 0);
  // Given back as the saver goes.
  press();
  EXPECT_TRUE(waitUntil(5s, [&] { return client.keyPresses() == 1; }));
  EXPECT_TRUE(hostLines(quorvane).empty()) << quorvane.output();
}

// A grab another client holds as the saver shows (an open menu): it is waited for briefly, and
// when it lasts, the saver goes with one line rather than stay over a keyboard it cannot hear.
TEST_F(IdleSaverX11Test, AnotherClientsGrabIsWaitedForBrieflyAndTheSaverGoesWhenItLasts) {
  FocusedClient client(server_->display());
  ASSERT_TRUE(client.ready());
  for (const bool lasts : {false, true}) {
    SCOPED_TRACE(lasts ? "the grab lasts" : "the grab ends after 300 ms");
    ASSERT_TRUE(client.grabKeyboard());
    Child quorvane(command({"--idle", "1"}), env());
    ASSERT_TRUE(waitUntil(20s, [&] { return covered(); })) << quorvane.output();
    if (lasts) {
      EXPECT_TRUE(waitUntil(5s, [&] { return bare(); })) << quorvane.output();
      const std::vector<std::string> lines = hostLines(quorvane);
      ASSERT_EQ(lines.size(), 1u) << quorvane.output();
      EXPECT_NE(lines[0].find("another client holds the keyboard"), std::string::npos);
      client.ungrabKeyboard();
      continue;
    }
    std::this_thread::sleep_for(300ms);
    client.ungrabKeyboard();
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(covered());
    press();
    EXPECT_TRUE(waitUntil(5s, [&] { return bare(); })) << quorvane.output();
    EXPECT_EQ(client.keyPresses(), 0);
    EXPECT_TRUE(hostLines(quorvane).empty()) << quorvane.output();
  }
}

// mpv resets the server's idle time every 10 s while it plays (XResetScreenSaver); with an idle
// time shorter than that, the reset must not take the saver down as input would.
TEST_F(IdleSaverX11Test, APlayersIdleResetWhileItShowsIsNotInput) {
  Child quorvane(command({"--idle", "1"}), env());
  ASSERT_TRUE(waitUntil(20s, [&] { return covered(); })) << quorvane.output();
  Display* player = server_->connection();
  for (int beat = 0; beat < 6; ++beat) {
    XResetScreenSaver(player);
    XSync(player, False);
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(covered()) << "taken down by reset " << beat + 1;
  }
  const auto input = press();
  EXPECT_TRUE(waitUntil(5s, [&] { return bare(); })) << quorvane.output();
  // The wait starts again at that key.
  EXPECT_TRUE(waitUntil(20s, [&] { return covered(); })) << quorvane.output();
  EXPECT_GE(Clock::now() - input, 900ms);
}

// Xvfb has no DPMS (nor has Xorg with the dummy driver, Xephyr or Xvnc here): one line says
// so and the saver runs as without --blank-after.
TEST_F(IdleSaverX11Test, BlankAfterOnAServerWithoutDpmsIsOneLineAndTheSaverStays) {
  Child quorvane(command({"--idle", "1", "--blank-after", "1"}), env());
  ASSERT_TRUE(waitUntil(20s, [&] { return covered(); })) << quorvane.output();
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(covered());
  const std::vector<std::string> lines = hostLines(quorvane);
  ASSERT_EQ(lines.size(), 1u) << quorvane.output();
  EXPECT_NE(lines[0].find("--blank-after: this display system cannot turn the displays off"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("no DPMS"), std::string::npos) << lines[0];
  press();
  EXPECT_TRUE(waitUntil(5s, [&] { return bare(); })) << quorvane.output();
}

// --not-when-audio with PipeWire's pulse server.
TEST_F(IdleSaverX11Test, AStreamThatPlaysHoldsTheSaverBackAndOneJustBegunDoesNot) {
  QUORVANE_REQUIRE(PulseServer::installed(), "no PipeWire, pipewire-pulse, WirePlumber or pacat");
  PulseServer pulse;
  const std::string why = pulse.start();
  ASSERT_TRUE(why.empty()) << why;
  std::map<std::string, std::string> environment = env();
  environment["PULSE_SERVER"] = pulse.env().at("PULSE_SERVER");
  expectAStreamHoldsTheSaverBack(
      pulse,
      [&] {
        return std::make_unique<Child>(command({"--idle", "1", "--not-when-audio", "--verbose"}),
                                       environment);
      },
      [&] { return covered(); }, [&] { return bare(); }, [&] { return press(); });
}

// --not-when-fullscreen under a real EWMH window manager (openbox): a focused window it made
// fullscreen holds the saver back, and its leaving fullscreen lets the saver show.
TEST_F(IdleSaverX11Test, AFocusedFullscreenWindowHoldsTheSaverBack) {
  QUORVANE_REQUIRE(access("/usr/bin/openbox", X_OK) == 0, "no openbox");
  Child openbox({"/usr/bin/openbox"}, env());
  const Atom check = XInternAtom(server_->connection(), "_NET_SUPPORTING_WM_CHECK", False);
  ASSERT_TRUE(waitUntil(10s, [&] {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(server_->connection(), DefaultRootWindow(server_->connection()), check, 0, 1,
                       False, AnyPropertyType, &type, &format, &count, &after, &data);
    if (data != nullptr) XFree(data);
    return count == 1;
  })) << openbox.output();
  FocusedClient player(server_->display(), false);
  ASSERT_TRUE(player.ready());
  // Asked again until the manager has taken the window on and made it fullscreen.
  ASSERT_TRUE(waitUntil(10s, [&] {
    player.setFullscreen(true);
    return waitUntil(200ms, [&] { return player.fullscreen(); });
  })) << openbox.output();
  ASSERT_TRUE(waitUntil(10s, [&] { return player.active(); })) << openbox.output();
  press();
  Child quorvane(command({"--idle", "1", "--not-when-fullscreen", "--verbose"}), env());
  ASSERT_TRUE(waitUntil(10s, [&] {
    return quorvane.output().find("not showing, inhibited by the fullscreen window of player") !=
           std::string::npos;
  })) << quorvane.output();
  EXPECT_TRUE(bare());
  player.setFullscreen(false);
  EXPECT_TRUE(waitUntil(10s, [&] { return covered(); })) << quorvane.output();
  EXPECT_TRUE(hostLines(quorvane).empty()) << quorvane.output();
}

// --corner top-left=now: a pointer passing through the corner shows nothing, one that rests
// there shows the saver long before the idle time.
TEST_F(IdleSaverX11Test, APointerRestingInANowCornerShowsTheSaver) {
  pointTo(300, 200);
  Child quorvane(command({"--idle", "600", "--corner", "top-left=now", "--verbose"}), env());
  waitForCorners(quorvane);
  pointTo(0, 0);
  pointTo(300, 200);
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(bare()) << "a pointer passing through showed it";
  pointTo(0, 0);
  const auto rested = Clock::now();
  ASSERT_TRUE(waitUntil(10s, [&] { return covered(); })) << quorvane.output();
  EXPECT_GE(Clock::now() - rested, 400ms);
  // A key takes it down with the pointer still there: the saver's grab ending is not the
  // pointer arriving in the corner again.
  press();
  ASSERT_TRUE(waitUntil(10s, [&] { return bare(); })) << quorvane.output();
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(bare()) << quorvane.output();
  // Taken down by the pointer leaving the corner, it shows again when the pointer comes back.
  pointTo(300, 200);
  pointTo(0, 0);
  ASSERT_TRUE(waitUntil(10s, [&] { return covered(); })) << quorvane.output();
  // Its first motion is where the saver's slop is measured from.
  pointTo(2, 2);
  pointTo(300, 200);
  ASSERT_TRUE(waitUntil(10s, [&] { return bare(); })) << quorvane.output();
  pointTo(0, 0);
  EXPECT_TRUE(waitUntil(10s, [&] { return covered(); })) << quorvane.output();
  EXPECT_TRUE(hostLines(quorvane).empty()) << quorvane.output();
}

// --corner bottom-right=never: the pointer there holds the saver back past the idle time, and
// once it leaves the saver comes after another idle time; the other corner given still works.
TEST_F(IdleSaverX11Test, APointerInANeverCornerHoldsTheSaverBackUntilItLeaves) {
  Child quorvane(command({"--idle", "1", "--corner", "bottom-right=never", "--corner",
                          "top-left=now", "--verbose"}),
                 env());
  waitForCorners(quorvane);
  // A window mapped over the whole screen afterwards (a panel, a menu) does not cover a corner.
  Display* display = server_->connection();
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  const Window cover = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 640, 480, 0, 0,
                                     InputOnly, CopyFromParent, CWOverrideRedirect, &attributes);
  XMapRaised(display, cover);
  XSync(display, False);
  pointTo(639, 479);
  ASSERT_TRUE(waitUntil(10s, [&] {
    return quorvane.output().find(
               "not showing, inhibited by the pointer in the bottom-right corner") !=
           std::string::npos;
  })) << quorvane.output();
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(bare());
  pointTo(300, 200);
  EXPECT_TRUE(waitUntil(10s, [&] { return covered(); })) << quorvane.output();
  EXPECT_TRUE(hostLines(quorvane).empty()) << quorvane.output();
}

TEST(IdleSaverCommandLine, BadValuesAreOneLineAndStatusTwo) {
  for (const std::vector<std::string>& options : {std::vector<std::string>{"--idle", "0"},
                                                  {"--idle", "-5"},
                                                  {"--idle", "abc"},
                                                  {"--idle", "86401"},
                                                  {"--idle", "60", "--lock-after", "1d"},
                                                  {"--idle", "60", "--blank-after", "-1"},
                                                  {"--blank-after", "60"},
                                                  {"--not-when-audio"},
                                                  {"--not-when-fullscreen"},
                                                  {"--idle", "60", "--corner", "top-left"},
                                                  {"--idle", "60", "--corner", "middle=now"},
                                                  {"--corner", "top-left=now"}}) {
    Child quorvane(quorvaneCommand(options, {}), {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    EXPECT_TRUE(exitedWith(quorvane.wait(10s), 2)) << quorvane.output();
    EXPECT_EQ(quorvane.outputLines().size(), 1u) << quorvane.output();
  }
  // No instance to talk to.
  Child activate(quorvaneCommand({"activate"}, {}), {{"XDG_RUNTIME_DIR", RuntimeDir().path()}});
  EXPECT_TRUE(exitedWith(activate.wait(10s), 1)) << activate.output();
  EXPECT_EQ(activate.outputLines().size(), 1u) << activate.output();
}

}  // namespace
}  // namespace quorvane::testing
