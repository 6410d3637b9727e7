/*
 * Starts a private X server as a child process, runs an XScreenSaver daemon against it with a
 * throw-away home, and reads windows back as pixels. Constructors don't throw their set-up errors
 * as results: they record them as text, so a test checks those strings before using the object.
 * The session owns its server, home directory and daemon, and its commands and process scan rely
 * on the same user id and home path that its constructor sets. Teardown goes from daemon to server
 * to directory, because each needs the next.
 */
#include "hosts/x11/X11TestSupport.h"

#include <X11/Xutil.h>
#include <cairo.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/Log.h"
#include "platform/ScreenSaverDefaults.h"
#include "saver/QuorvaneView.h"
#include "saver/Settings.h"

extern char** environ;

namespace quorvane::testing {

bool haveXvfb() {
  return access("/usr/bin/Xvfb", X_OK) == 0;
}

// Waits for the display number that the server writes to a pipe, then connects to it. After a
// failure number_ is -1, so running() is false and error_ says why.
Xvfb::Xvfb(Config config) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the exec'd server, which inherits just the copy on
  // descriptor 3. The pipe then reports end of file as soon as the server dies.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return;
  }
  // The defaults give "640x480x24": width, height and depth.
  const std::string screen =
      std::to_string(config.width) + "x" + std::to_string(config.height) + "x24";
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive a test that crashed
    dup2(fds[1], 3);                   // dup2 clears close-on-exec on the copy
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<const char*> args = {"Xvfb", "-displayfd",   "3",       "-screen",
                                     "0",    screen.c_str(), "-noreset"};
    if (config.tcp) {
      args.push_back("-listen");
      args.push_back("tcp");
    } else {
      args.push_back("-nolisten");
      args.push_back("tcp");
    }
    if (config.anyClient) args.push_back("-ac");
    args.push_back(nullptr);
    execv("/usr/bin/Xvfb", const_cast<char* const*>(args.data()));
    // Reached only if execv failed. _exit skips the exit handlers and stdio buffers copied from
    // the test process.
    _exit(127);
  }
  // With the parent's write end open, read() would never see end of file from a dead child. This
  // also covers a failed fork: no writer is left, so the number stays empty.
  close(fds[1]);
  std::string number;
  pollfd pfd{fds[0], POLLIN, 0};
  const auto deadline = Clock::now() + 30s;
  while (Clock::now() < deadline) {
    // Waiting in slices of 100 ms lets the loop check its 30 s deadline while the server is
    // silent.
    if (poll(&pfd, 1, 100) <= 0) continue;
    char c;
    const ssize_t n = read(fds[0], &c, 1);
    if (n <= 0) break;
    if (c == '\n') break;
    number.push_back(c);
  }
  close(fds[0]);
  if (number.empty()) {
    error_ = "Xvfb did not start";
    return;
  }
  // The bytes "1", "2" and a newline give 12, hence display ":12".
  number_ = std::stoi(number);
  connection_ = XOpenDisplay(display().c_str());
  if (connection_ == nullptr) {
    error_ = "cannot connect to the new Xvfb " + display();
    // Reset after the message is built, since display() reads number_. pid_ stays set so that the
    // destructor still stops the server.
    number_ = -1;
  }
}

Xvfb::~Xvfb() {
  // Closed while the server is alive: Xlib's default handler for a lost connection ends the whole
  // process.
  if (connection_ != nullptr) XCloseDisplay(connection_);
  // kill() with -1 would signal every process this user may signal.
  if (pid_ <= 0) return;
  // Xvfb can miss a SIGTERM that comes just as it goes to sleep, and then sleeps until its next
  // timer (minutes): ask again every half second, and kill it after 5 s.
  int status;
  for (int tick = 0; tick < 500; ++tick) {
    if (tick % 50 == 0) kill(pid_, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (waitpid(pid_, &status, WNOHANG) == pid_) return;
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
}

namespace fs = std::filesystem;

bool XScreenSaverSession::installed() {
  return access("/usr/bin/xscreensaver", X_OK) == 0 &&
         access("/usr/bin/xscreensaver-command", X_OK) == 0;
}

// An early return leaves failure_ or skipReason_ set. If no user was found, server_ is still null,
// and server() and env() dereference it.
XScreenSaverSession::XScreenSaverSession(const Config& config) : config_(config) {
  const auto user = unprivilegedUser(&failure_);
  if (!user) return;
  uid_ = user->first;
  gid_ = user->second;
  // Access is open to every user because the daemon connects under uid_, which need not be the
  // test's own user.
  server_ = std::make_unique<Xvfb>(Xvfb::Config{config.width, config.height, false, true});
  if (!server_->running()) {
    skipReason_ = "no X server could be started: " + server_->error();
    return;
  }

  home_ = makeDirectoryFor("quorvane-" + config.name, uid_, gid_, 0700, &failure_);
  if (home_.empty()) return;
  // The temporary stream closes at the end of this statement, so the file is complete before it
  // changes owner. The programs entry ends in a literal backslash and n, XScreenSaver's separator,
  // followed by a real line break.
  std::ofstream(home_ / ".xscreensaver") << "# Written by Quorvane's " << config.name
                                         << " test.\n"
                                            "timeout: 0:30:00\n"
                                            "cycle: 0\n"
                                            "lock: False\n"
                                            "fade: False\n"
                                            "unfade: False\n"
                                            "splash: False\n"
                                            "dpmsEnabled: False\n"
                                            "mode: one\n"
                                            "selected: 0\n"
                                            "programs: \"Quorvane\" "
                                         << quorvaneBinary() << " --root \\n\n";
  std::vector<fs::path> owned = {home_ / ".xscreensaver", home_ / ".config"};
  if (config.privateTmp) owned.push_back(home_ / "tmp");
  fs::create_directories(home_ / ".config");
  if (config.privateTmp) fs::create_directories(home_ / "tmp");
  for (const fs::path& path : owned) {
    if (chown(path.c_str(), uid_, gid_) != 0) {
      failure_ = "cannot hand " + path.string() + " to the daemon's user";
      return;
    }
  }
}

// The -exit command needs the server and the home directory, so both outlive the daemon. Removal
// errors are dropped rather than thrown from a destructor.
XScreenSaverSession::~XScreenSaverSession() {
  if (daemon_) {
    command("-exit");
    daemon_->endWithin(5s);
  }
  daemon_.reset();
  server_.reset();
  std::error_code ignored;
  if (!home_.empty()) fs::remove_all(home_, ignored);
}

std::map<std::string, std::string> XScreenSaverSession::env() const {
  std::map<std::string, std::string> env = {{"DISPLAY", server_->display()},
                                            {"HOME", home_.string()},
                                            {"XDG_CONFIG_HOME", (home_ / ".config").string()},
                                            {"USER", kTestUser},
                                            {"LOGNAME", kTestUser},
                                            {"XSCREENSAVER_WINDOW", ""},
                                            {"PATH", "/usr/bin:/bin"}};
  if (config_.privateTmp) env["TMPDIR"] = (home_ / "tmp").string();
  return withoutDesktopScale(std::move(env));
}

std::function<void()> XScreenSaverSession::asDaemonUser() const {
  return asUser(uid_, gid_);
}

bool XScreenSaverSession::command(const std::string& argument) {
  return runToSuccess({"/usr/bin/xscreensaver-command", argument}, env(), asDaemonUser());
}

bool XScreenSaverSession::startDaemon() {
  daemon_ = std::make_unique<Child>(
      std::vector<std::string>{"/usr/bin/xscreensaver", "--no-splash", "--verbose"}, env(),
      asDaemonUser());
  // A daemon that dies ends the wait at once instead of using up the 30 s; the second running()
  // check tells that case from an answer.
  return waitUntil(30s, [&] { return !daemon_->running() || command("-time"); }) &&
         daemon_->running();
}

std::set<pid_t> XScreenSaverSession::quorvaneProcesses() const {
  const std::string homeEntry = "HOME=" + home_.string();
  std::set<pid_t> found;
  std::error_code ignored;
  // The exe links in /proc hold resolved paths, so the binary's path must be resolved too before
  // they can compare equal.
  const fs::path binary = fs::canonical(quorvaneBinary(), ignored);
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    // Keeps process directories such as "1234" and passes over entries such as "self".
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat info {};
    if (stat(entry.path().c_str(), &info) != 0 || info.st_uid != uid_) continue;
    std::error_code error;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
    // A process may exit during the scan; its unreadable link just drops it from the result.
    if (error || exe != binary) continue;
    std::ifstream environ(entry.path() / "environ");
    for (std::string variable; std::getline(environ, variable, '\0');) {
      // Entries are separated by NUL and compared whole, so a home that merely begins with this
      // path doesn't match.
      if (variable == homeEntry) {
        found.insert(static_cast<pid_t>(std::stol(name)));
        break;
      }
    }
  }
  return found;
}

namespace {
int ignoreErrors(Display*, XErrorEvent*) {
  return 0;
}
}  // namespace

// The window may vanish between the two requests. Xlib's default error handler would end the test
// process, so errors are ignored here and show up as an empty result.
std::optional<Picture> capture(Display* display, Window window) {
  auto* previous = XSetErrorHandler(ignoreErrors);
  XWindowAttributes attributes;
  std::optional<Picture> picture;
  if (XGetWindowAttributes(display, window, &attributes) && attributes.width > 0) {
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image != nullptr) {
      picture = Picture{attributes.width, attributes.height, {}};
      picture->pixels.reserve(static_cast<std::size_t>(attributes.width * attributes.height));
      for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
          // Drops the top byte, so 0xff102030 is stored as 0x102030 and pictures compare by colour
          // alone. Pixels go row by row from the top.
          picture->pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xffffffu);
        }
      }
      XDestroyImage(image);
    }
  }
  // Brings in any outstanding errors while they are still ignored; the handler is global to the
  // process, so it is put back afterwards.
  XSync(display, False);
  XSetErrorHandler(previous);
  return picture;
}

// Looks only at direct children of the root and retries until the timeout. Of several windows with
// the name, the lowest in the stacking order wins, as XQueryTree lists from the bottom up.
std::optional<Window> findWindow(Display* display, const std::string& name,
                                 std::chrono::milliseconds timeout) {
  std::optional<Window> found;
  waitUntil(timeout, [&] {
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
      return false;
    }
    for (unsigned i = 0; i < count && !found; ++i) {
      char* title = nullptr;
      if (XFetchName(display, children[i], &title) && title != nullptr) {
        if (name == title) found = children[i];
        XFree(title);
      }
    }
    if (children != nullptr) XFree(children);
    return found.has_value();
  });
  return found;
}

Window makeWindow(Display* display, int width, int height) {
  XSetWindowAttributes attributes{};
  // With no background the server paints nothing on mapping, so the window shows just what is
  // drawn into it. CWBackPixmap below makes this field count.
  attributes.background_pixmap = None;
  const Window window =
      XCreateWindow(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(width),
                    static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                    CWBackPixmap, &attributes);
  XMapWindow(display, window);
  // Once this returns, the server has handled the creation and mapping, so other connections can
  // find the window.
  XSync(display, False);
  return window;
}

}  // namespace quorvane::testing
