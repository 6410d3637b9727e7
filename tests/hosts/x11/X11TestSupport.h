// Fixtures for tests that run the `quorvane` executable against an X server: a private Xvfb,
// XScreenSaver, screenshots of windows (the display-free fixtures are in support/HostProcess.h).
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/HostProcess.h"

namespace quorvane::testing {

// An Xvfb of its own, numbered by the server (-displayfd), stopped with the fixture.
class Xvfb {
 public:
  struct Config {
    int width = 640;
    int height = 480;
    bool tcp = false;        // also listen on TCP, for a client that must not use shared memory
    bool anyClient = false;  // -ac: clients of every user may connect
  };
  explicit Xvfb(Config config);
  Xvfb() : Xvfb(Config{}) {}
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool running() const { return number_ >= 0; }
  const std::string& error() const { return error_; }
  std::string display() const { return ":" + std::to_string(number_); }
  std::string tcpDisplay() const { return "localhost:" + std::to_string(number_); }
  // The test's own connection.
  Display* connection() const { return connection_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int number_ = -1;
  std::string error_;
  Display* connection_ = nullptr;
};

// Whether an Xvfb binary can be run here.
bool haveXvfb();

// XScreenSaver on an Xvfb of its own with a throw-away HOME whose ~/.xscreensaver lists only
// Quorvane (run with --root). XScreenSaver refuses to run as root, so under root the daemon and
// its commands run as an unprivileged system user, created once and shared by every such test.
class XScreenSaverSession {
 public:
  struct Config {
    int width = 640;
    int height = 480;
    std::string name;         // names the HOME directory and the comment in ~/.xscreensaver
    bool privateTmp = false;  // a TMPDIR inside HOME, so a test can see what is left in it
  };
  // Whether the daemon and xscreensaver-command are installed.
  static bool installed();

  explicit XScreenSaverSession(const Config& config);
  ~XScreenSaverSession();  // stops the daemon (-exit, then SIGKILL), the server, removes HOME
  XScreenSaverSession(const XScreenSaverSession&) = delete;
  XScreenSaverSession& operator=(const XScreenSaverSession&) = delete;

  // Set when the session cannot run here (no X server could be started): the test skips.
  const std::string& skipReason() const { return skipReason_; }
  // Set when setting it up failed (user, HOME): the test fails.
  const std::string& failure() const { return failure_; }

  Xvfb& server() { return *server_; }
  const std::filesystem::path& home() const { return home_; }
  uid_t uid() const { return uid_; }

  // The daemon's and the commands' environment.
  std::map<std::string, std::string> env() const;
  // Runs in a child before exec: becomes the daemon's user, ends with the test.
  std::function<void()> asDaemonUser() const;
  // Runs xscreensaver-command with the argument; true when it succeeded.
  bool command(const std::string& argument);
  // Starts the daemon; true once it answers (-time) and still runs.
  bool startDaemon();
  // The daemon, once startDaemon() was called.
  Child& daemon() { return *daemon_; }

  // Processes running the quorvane binary as the daemon's user with this HOME: this session's,
  // not those of other tests running in parallel.
  std::set<pid_t> quorvaneProcesses() const;

 private:
  Config config_;
  std::string skipReason_;
  std::string failure_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::unique_ptr<Xvfb> server_;
  std::filesystem::path home_;
  std::unique_ptr<Child> daemon_;
};

// The window's pixels now, or none if it cannot be read.
std::optional<Picture> capture(Display* display, Window window);

// The top-level window named `name`, once one exists.
std::optional<Window> findWindow(Display* display, const std::string& name,
                                 std::chrono::milliseconds timeout);

// A mapped window of the test's own, with no background (as a saver's host would make it).
Window makeWindow(Display* display, int width, int height);

}  // namespace quorvane::testing
