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

Xvfb::Xvfb(Config config) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return;
  }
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
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  pollfd pfd{fds[0], POLLIN, 0};
  const auto deadline = Clock::now() + 30s;
  while (Clock::now() < deadline) {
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
  number_ = std::stoi(number);
  connection_ = XOpenDisplay(display().c_str());
  if (connection_ == nullptr) {
    error_ = "cannot connect to the new Xvfb " + display();
    number_ = -1;
  }
}

Xvfb::~Xvfb() {
  if (connection_ != nullptr) XCloseDisplay(connection_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
  }
}

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             std::function<void()> beforeExec) {
  char path[] = "/tmp/quorvane-child-XXXXXX";
  const int out = mkstemp(path);
  outputPath_ = path;
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('='));
    if (env.count(key) == 0) environment.push_back(entry);
  }
  for (const auto& [key, value] : env) {
    if (!value.empty()) environment.push_back(key + "=" + value);
  }
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out, 1);
    dup2(out, 2);
    ::signal(SIGPIPE, SIG_DFL);
    if (beforeExec) beforeExec();
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(out);
}

Child::~Child() {
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
  unlink(outputPath_.c_str());
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!status_) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = status;
      break;
    }
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(1ms);
  }
  return status_;
}

bool Child::running() {
  return !wait(0ms);
}

void Child::signal(int signo) {
  kill(pid_, signo);
}

std::string Child::output() const {
  std::ifstream in(outputPath_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Child::outputLines() const {
  std::vector<std::string> lines;
  std::istringstream in(output());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string quorvaneBinary() {
  return QUORVANE_BINARY;
}

namespace {

namespace fs = std::filesystem;
constexpr const char* kDaemonUser = "quorvane-test";

// The uid and gid to run the daemon as: our own, or the test user's when we are root.
std::optional<std::pair<uid_t, gid_t>> daemonUser(std::string* why) {
  if (getuid() != 0) return std::make_pair(getuid(), getgid());
  if (getpwnam(kDaemonUser) == nullptr) {
    const int status = std::system(
        "useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "
        "quorvane-test >/dev/null 2>&1");
    (void)status;  // another test run may have made it meanwhile; look again
  }
  const passwd* user = getpwnam(kDaemonUser);
  if (user == nullptr) {
    *why = "cannot create the unprivileged user quorvane-test (useradd failed)";
    return std::nullopt;
  }
  return std::make_pair(user->pw_uid, user->pw_gid);
}

}  // namespace

bool XScreenSaverSession::installed() {
  return access("/usr/bin/xscreensaver", X_OK) == 0 &&
         access("/usr/bin/xscreensaver-command", X_OK) == 0;
}

XScreenSaverSession::XScreenSaverSession(const Config& config) : config_(config) {
  const auto user = daemonUser(&failure_);
  if (!user) return;
  uid_ = user->first;
  gid_ = user->second;
  server_ = std::make_unique<Xvfb>(Xvfb::Config{config.width, config.height, false, true});
  if (!server_->running()) {
    skipReason_ = "no X server could be started: " + server_->error();
    return;
  }

  std::string dir = "/tmp/quorvane-" + config.name + "-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) {
    failure_ = "cannot make a temporary HOME";
    return;
  }
  home_ = dir;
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
  std::vector<fs::path> owned = {home_, home_ / ".xscreensaver", home_ / ".config"};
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

XScreenSaverSession::~XScreenSaverSession() {
  if (daemon_) {
    command("-exit");
    if (!daemon_->wait(5s)) daemon_->signal(SIGKILL);
    daemon_->wait(5s);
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
                                            {"USER", kDaemonUser},
                                            {"LOGNAME", kDaemonUser},
                                            {"XSCREENSAVER_WINDOW", ""},
                                            {"PATH", "/usr/bin:/bin"}};
  if (config_.privateTmp) env["TMPDIR"] = (home_ / "tmp").string();
  return env;
}

std::function<void()> XScreenSaverSession::asDaemonUser() const {
  const uid_t uid = uid_;
  const gid_t gid = gid_;
  return [uid, gid] {
    if (getuid() != uid && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) {
      _exit(126);
    }
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // after setuid, which clears it
  };
}

bool XScreenSaverSession::command(const std::string& argument) {
  Child command({"/usr/bin/xscreensaver-command", argument}, env(), asDaemonUser());
  const std::optional<int> status = command.wait(20s);
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

bool XScreenSaverSession::startDaemon() {
  daemon_ = std::make_unique<Child>(
      std::vector<std::string>{"/usr/bin/xscreensaver", "--no-splash", "--verbose"}, env(),
      asDaemonUser());
  return waitUntil(30s, [&] { return !daemon_->running() || command("-time"); }) &&
         daemon_->running();
}

std::set<pid_t> XScreenSaverSession::quorvaneProcesses() const {
  const std::string homeEntry = "HOME=" + home_.string();
  std::set<pid_t> found;
  std::error_code ignored;
  const fs::path binary = fs::canonical(quorvaneBinary(), ignored);
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat info {};
    if (stat(entry.path().c_str(), &info) != 0 || info.st_uid != uid_) continue;
    std::error_code error;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
    if (error || exe != binary) continue;
    std::ifstream environ(entry.path() / "environ");
    for (std::string variable; std::getline(environ, variable, '\0');) {
      if (variable == homeEntry) {
        found.insert(static_cast<pid_t>(std::stol(name)));
        break;
      }
    }
  }
  return found;
}

Picture Picture::crop(int x, int y, int w, int h) const {
  Picture part{w, h, {}};
  part.pixels.reserve(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (int row = y; row < y + h; ++row) {
    for (int col = x; col < x + w; ++col) part.pixels.push_back(at(col, row));
  }
  return part;
}

std::size_t Picture::saturatedCount() const {
  return static_cast<std::size_t>(std::count_if(pixels.begin(), pixels.end(), [](std::uint32_t p) {
    const int r = static_cast<int>((p >> 16) & 0xff), g = static_cast<int>((p >> 8) & 0xff),
              b = static_cast<int>(p & 0xff);
    return std::max({r, g, b}) - std::min({r, g, b}) >= 100;
  }));
}

bool Picture::writePng(const std::string& path) const {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    std::memcpy(data + y * stride, &pixels[static_cast<std::size_t>(y * width)],
                static_cast<std::size_t>(width) * 4);
  }
  cairo_surface_mark_dirty(surface);
  const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

namespace {
int ignoreErrors(Display*, XErrorEvent*) {
  return 0;
}
}  // namespace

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
          picture->pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xffffffu);
        }
      }
      XDestroyImage(image);
    }
  }
  XSync(display, False);
  XSetErrorHandler(previous);
  return picture;
}

bool waitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& check) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (check()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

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
  attributes.background_pixmap = None;
  const Window window =
      XCreateWindow(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(width),
                    static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                    CWBackPixmap, &attributes);
  XMapWindow(display, window);
  XSync(display, False);
  return window;
}

std::vector<Picture> heldPictures(std::uint32_t seed, const Settings& settings,
                                  const std::vector<std::pair<int, int>>& sizes) {
  ScreenSaverDefaults::setOverride(MyModuleName, kAnimationTypeKey,
                                   NSNumber::numberWithLong(settings.animationType));
  ScreenSaverDefaults::setOverride(MyModuleName, kBarCountKey,
                                   NSNumber::numberWithLong(settings.barCount));
  ScreenSaverDefaults::setOverride(MyModuleName, kColorSchemeTypeKey,
                                   NSNumber::numberWithLong(settings.colorScheme));
  log::setStderrEnabled(false);  // the child's own lines are the ones that matter
  srandom(seed);
  std::vector<std::unique_ptr<QuorvaneView>> views;
  auto step = [](QuorvaneView& view) {
    view.animateOneFrame();
    view.displayIfNeeded();
  };
  for (const auto& [w, h] : sizes) {
    views.push_back(ScreenSaverView::make<QuorvaneView>(
        {{0, 0}, {static_cast<double>(w), static_cast<double>(h)}}, false));
    views.back()->viewDidMoveToWindow();
    views.back()->startAnimation();
    step(*views.back());
  }
  for (int frame = 0; frame < 10000; ++frame) {
    if (std::all_of(views.begin(), views.end(), [](auto& v) { return v->isHolding(); })) break;
    for (auto& view : views) step(*view);
  }
  std::vector<Picture> pictures;
  for (auto& view : views) {
    cairo_surface_t* surface = view->graphicsContext().surface();
    cairo_surface_flush(surface);
    Picture picture{
        cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface), {}};
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < picture.height; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
      for (int x = 0; x < picture.width; ++x) picture.pixels.push_back(row[x] & 0xffffffu);
    }
    pictures.push_back(std::move(picture));
  }
  ScreenSaverDefaults::clearOverrides();
  log::setStderrEnabled(true);
  return pictures;
}

std::vector<std::string> settingsArgs(std::uint32_t seed, const Settings& settings) {
  return {"--seed",           std::to_string(seed),
          "--animation-type", std::to_string(settings.animationType),
          "--bar-count",      std::to_string(settings.barCount),
          "--color-scheme",   std::to_string(settings.colorScheme)};
}

}  // namespace quorvane::testing
