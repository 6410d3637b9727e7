/*
 * Starts a compositor for a test under a private runtime directory, drives it with input and
 * screenshots, and judges the pictures and Wayland debug logs that come back. The constructor
 * picks a user, builds an environment and a command line for the kind asked for, starts the
 * process and waits for its socket; it reports trouble through a skip reason or a failure text,
 * which started() turns into an assertion. The other Compositor methods lean on what it stored:
 * the socket, the runtime directory, the user and the process. The free functions after them work
 * on plain logs and pictures, polling where the thing they look for may still be on its way.
 */
#include "hosts/wayland/WaylandTestSupport.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "hosts/wayland/XScreen.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

using Kind = Compositor::Kind;

const char* binary(Kind kind) {
  switch (kind) {
    case Kind::Sway:
      return "/usr/bin/sway";
    case Kind::Weston:
      return "/usr/bin/weston";
    case Kind::KWin:
      return "/usr/bin/kwin_wayland";
    case Kind::Mutter:
      return "/usr/bin/mutter";
  }
  return "";
}

// What else a kind needs, besides its binary.
std::vector<const char*> helpers(Kind kind) {
  switch (kind) {
    case Kind::Sway:
      return {"/usr/bin/swaymsg", "/usr/bin/grim"};
    case Kind::Weston:
      return {};
    case Kind::KWin:
      return {"/usr/bin/dbus-run-session", "/usr/bin/kscreen-doctor"};
    case Kind::Mutter:
      return {"/usr/bin/dbus-run-session"};
  }
  return {};
}

// The processes whose parent is `parent`.
std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> children;
  std::error_code ignored;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    // Names made wholly of digits are processes; the rest of /proc is skipped, which also keeps
    // std::stol below from meeting a name it can't read.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // pid (comm) state ppid ...: comm may hold spaces and parentheses, so from the last ')'.
    const std::size_t close = line.rfind(')');
    // A process that ended since the directory was listed leaves the line empty, so no parenthesis
    // is found and it is passed over.
    if (close == std::string::npos) continue;
    // For "12 (a) b) S 7 1" the last parenthesis leaves " S 7 1", which reads as state S and
    // parent 7.
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) children.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return children;
}

// A variable of a running process's environment.
std::string environmentOf(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ");
  // Entries are separated by NUL bytes. The equals sign is part of the prefix compared, so asking
  // for HOME does not match HOMEDIR=/x. A process that can't be read gives an empty string, the
  // same as a variable that is not set.
  for (std::string entry; std::getline(in, entry, '\0');) {
    if (entry.rfind(key + "=", 0) == 0) return entry.substr(key.size() + 1);
  }
  return {};
}

std::string executableOf(pid_t pid) {
  std::error_code ignored;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ignored).filename().string();
}

// The compositor's Wayland socket in its runtime directory, once it is there.
std::optional<std::string> findSocket(const fs::path& runtime) {
  // The sway command line names no socket, so sway picks a wayland-N name itself; the other kinds
  // are told to use quorvane-test. The whole name must match, which leaves out the wayland-1.lock
  // file beside a socket.
  static const std::regex name("wayland-[0-9]+|quorvane-test");
  std::error_code ignored;
  for (const fs::directory_entry& entry : fs::directory_iterator(runtime, ignored)) {
    const std::string file = entry.path().filename().string();
    if (std::regex_match(file, name) && entry.is_socket(ignored)) return file;
  }
  return std::nullopt;
}

}  // namespace

bool Compositor::installed(Kind kind) {
  if (access(binary(kind), X_OK) != 0) return false;
  const std::vector<const char*> needed = helpers(kind);
  return std::all_of(needed.begin(), needed.end(),
                     [](const char* path) { return access(path, X_OK) == 0; });
}

std::string Compositor::missing(Kind kind) {
  std::string why = std::string(binary(kind)) + " (or a helper of it:";
  for (const char* helper : helpers(kind)) why += std::string(" ") + helper;
  return why + ") is not installed";
}

::testing::AssertionResult started(const Compositor& compositor) {
  // Being skipped counts as a failed assertion here too, so a test that wants to skip has to look
  // at skipReason() before it asks this.
  if (!compositor.skipReason().empty()) {
    return ::testing::AssertionFailure() << compositor.skipReason();
  }
  if (!compositor.failure().empty()) return ::testing::AssertionFailure() << compositor.failure();
  return ::testing::AssertionSuccess();
}

// Each early return leaves process_ null and a text in failure_ or skipReason_. The later methods
// and the destructor therefore have to cope with a compositor that never started.
Compositor::Compositor(const Config& config) : config_(config) {
  const bool desktop = config.kind == Kind::KWin || config.kind == Kind::Mutter;
  if (!installed(config.kind)) {
    const std::string why = missing(config.kind);
    const char* ci = getenv("CI");
    // With CI set to exactly "true" a missing KWin or Mutter is a failure, so their tests can't
    // drop out unnoticed there. Elsewhere, and for Sway and Weston anywhere, it is a reason to
    // skip.
    if (desktop && ci != nullptr && std::string(ci) == "true") {
      failure_ = why + " (scripts/packages-test.txt lists it)";
    } else {
      skipReason_ = why;
    }
    return;
  }
  if (config.host != nullptr) {
    // A window of the host: the host's user reaches the host's socket.
    uid_ = config.host->uid_;
    gid_ = config.host->gid_;
  } else if (config.kind != Kind::Weston) {
    // Sway, KWin and Mutter run as an unprivileged user when they are not nested, while Weston
    // keeps the user of the test process. Commands that must share the compositor's user take uid_
    // and gid_ from here.
    const auto user = unprivilegedUser(&failure_);
    if (!user) return;
    uid_ = user->first;
    gid_ = user->second;
  } else {
    uid_ = getuid();
    gid_ = getgid();
  }
  // The compositor's own, private: 0700 and owned by the user it runs as.
  runtime_ = makeDirectoryFor("quorvane-wayland", uid_, gid_, 0700, &failure_);
  if (runtime_.empty()) return;
  const std::string size = std::to_string(config.width) + "x" + std::to_string(config.height);
  // The display variables start out blank and a nested kind fills in its own further down. That
  // has to be done with operator[], because insert leaves a key that is already in the map as it
  // was.
  std::map<std::string, std::string> env = {{"XDG_RUNTIME_DIR", runtime_.string()},
                                            {"HOME", runtime_.string()},
                                            {"XDG_CONFIG_HOME", runtime_.string()},
                                            {"WAYLAND_DISPLAY", ""},
                                            {"WAYLAND_SOCKET", ""},
                                            {"DISPLAY", ""},
                                            {"SWAYSOCK", ""},
                                            {"PATH", "/usr/bin:/bin"}};
  // A nested compositor finds its host by the absolute path of the host's socket.
  const std::string hostSocket =
      config.host != nullptr ? (config.host->runtime_ / config.host->socket_).string() : "";
  std::vector<std::string> argv;
  if (config.kind == Kind::Sway) {
    const fs::path file = runtime_ / "sway.conf";
    std::ofstream(file) << "# Written by a Quorvane test.\n"
                        << "xwayland disable\n"
                        << "output HEADLESS-1 mode " << size << "\n"
                        << config.swayConfig << "\n";
    // The test process wrote the file, so it is handed to the user sway runs as before sway
    // starts.
    if (chown(file.c_str(), uid_, gid_) != 0) {
      failure_ = "cannot hand the sway configuration to its user";
      return;
    }
    env.insert({{"WLR_BACKENDS", "headless"},
                {"WLR_RENDERER", config.renderer.empty() ? "pixman" : config.renderer},
                {"WLR_LIBINPUT_NO_DEVICES", "1"}});
    argv = {binary(config.kind), "-c", file.string()};
  } else if (config.kind == Kind::KWin) {
    // The installed binary carries a file capability this machine may not grant: a plain copy
    // runs.
    const fs::path copy = runtime_ / "kwin_wayland";
    std::error_code error;
    fs::copy_file(binary(config.kind), copy, error);
    // The copy belongs to the test process's user, so the mode has to let the compositor's user
    // read and run it.
    if (error || chmod(copy.c_str(), 0755) != 0) {
      failure_ = "cannot copy kwin_wayland: " + error.message();
      return;
    }
    // The QPainter renderer (software, no GPU) unless GL is asked for.
    env.insert({{"KWIN_COMPOSE", config.renderer == "gl" ? "O2" : "Q"},
                {"KWIN_WAYLAND_NO_PERMISSION_CHECKS", "1"},
                {"QT_QPA_PLATFORM", "offscreen"},
                {"XDG_SESSION_TYPE", "wayland"}});
    argv = {"/usr/bin/dbus-run-session", "--", copy.string()};
    if (config.host != nullptr) {
      argv.insert(argv.end(), {"--wayland-display", hostSocket});
    } else {
      argv.push_back("--virtual");
    }
    // A stream writes a scale of 1.5 as 1.5, where std::to_string would give 1.500000.
    std::ostringstream scale;
    scale << config.scale;
    argv.insert(
        argv.end(),
        {"--width", std::to_string(config.width), "--height", std::to_string(config.height),
         "--output-count", std::to_string(config.outputCount), "--scale", scale.str(), "--socket",
         "quorvane-test", "--no-lockscreen", "--no-global-shortcuts", "--no-kactivities"});
  } else if (config.kind == Kind::Mutter && config.nestedInX) {
    // A display number of its own: the first free one from one of this process's.
    int display = 100 + getpid() % 800;
    while (access(("/tmp/.X" + std::to_string(display) + "-lock").c_str(), F_OK) == 0) ++display;
    // Process 12345 starts looking at display 445, as 12345 % 800 is 345, and goes up from there
    // past each number that has a lock file.
    const std::string name = ":" + std::to_string(display);
    const std::string size = std::to_string(config.width) + "x" + std::to_string(config.height);
    // Xvfb runs as the test process's user and Mutter as another, so access control is off (-ac)
    // to let it connect. With -noreset the server keeps its state when its last client leaves.
    xserver_ = std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/Xvfb", name, "-screen", "0", size + "x24", "-nolisten",
                                 "tcp", "-noreset", "-ac"},
        std::map<std::string, std::string>{});
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(display);
    // The wait also ends when Xvfb exits, to save the rest of the 20 seconds, so running() is
    // asked once more to tell that end from a socket that appeared.
    if (!waitUntil(20s,
                   [&] { return access(socket.c_str(), F_OK) == 0 || !xserver_->running(); }) ||
        !xserver_->running()) {
      failure_ = "Xvfb did not come up:\n" + xserver_->output();
      return;
    }
    xdisplay_ = name;
    // Mutter's nested window is given the full size of the X screen, so a position in the one is
    // meant to be the same position in the other.
    env["DISPLAY"] = name;
    env["MUTTER_DEBUG_DUMMY_MODE_SPECS"] = size;
    argv = {"/usr/bin/dbus-run-session",
            "--",
            binary(config.kind),
            "--nested",
            "--wayland",
            "--no-x11",
            "--wayland-display",
            "quorvane-test"};
  } else if (config.kind == Kind::Mutter) {
    argv = {"/usr/bin/dbus-run-session",
            "--",
            binary(config.kind),
            "--wayland",
            "--headless",
            "--no-x11",
            "--wayland-display",
            "quorvane-test"};
    std::vector<std::pair<int, int>> monitors = config.monitors;
    // With no monitors listed there is a single one of the configured width and height; a list
    // replaces that size altogether.
    if (monitors.empty()) monitors.push_back({config.width, config.height});
    for (const auto& [w, h] : monitors) {
      argv.insert(argv.end(), {"--virtual-monitor", std::to_string(w) + "x" + std::to_string(h)});
    }
  } else {
    // weston: headless, or a window of the host (with the host's seat), pixman either way.
    const bool nested = config.host != nullptr;
    if (nested) env["WAYLAND_DISPLAY"] = hostSocket;
    argv = {binary(config.kind),
            nested ? "--backend=wayland-backend.so" : "--backend=headless-backend.so",
            "--width=" + std::to_string(config.width),
            "--height=" + std::to_string(config.height),
            "--socket=quorvane-test",
            "--idle-time=0",
            "--no-config"};
    if (!config.westonIni.empty()) {
      const fs::path file = runtime_ / "weston.ini";
      std::ofstream(file) << config.westonIni;
      // This overwrites --no-config, which is the last argument at this point. Anything appended
      // to argv has to come after this step, or it would be overwritten instead.
      argv.back() = "--config=" + file.string();
    }
    if (!config.renderer.empty()) argv.push_back("--use-" + config.renderer);
    argv.insert(argv.end(), config.westonOptions.begin(), config.westonOptions.end());
  }
  process_ = std::make_unique<Child>(argv, env, asUser(uid_, gid_));
  // Generous: a loaded two-core machine can take a while to bring a compositor up.
  const bool up = waitUntil(60s, [&] {
    // A process that has died ends the wait at once; the check after the wait then turns it into a
    // failure with the output it left.
    if (!process_->running()) return true;
    if (const auto socket = findSocket(runtime_)) socket_ = *socket;
    if (socket_.empty()) return false;
    // Sway's Wayland socket alone is not enough, since later calls go through its IPC socket: it
    // counts as up once it answers a harmless query. swaymsg() reads process_, which is why that
    // is assigned before the wait.
    return config_.kind != Kind::Sway || swaymsg({"-t", "get_version"});
  });
  if (!up || !process_->running()) {
    failure_ = std::string(binary(config.kind)) + " did not come up:\n" + process_->output();
  }
}

// For KWin and Mutter process_ is dbus-run-session, whose children are the bus daemon and the
// compositor, so the child that is not dbus-daemon is taken. Once found, the PID is kept and /proc
// is not searched again. Sway and Weston are started directly and are process_ itself.
pid_t Compositor::compositorPid() {
  if (!process_) return -1;
  if (config_.kind != Kind::KWin && config_.kind != Kind::Mutter) return process_->pid();
  if (compositorPid_ <= 0 && process_->running()) {
    for (const pid_t child : childrenOf(process_->pid())) {
      if (executableOf(child) != "dbus-daemon") compositorPid_ = child;
    }
  }
  return compositorPid_;
}

// The order matters: a nested Mutter is a client of the X server, so it ends first, and the
// runtime directory goes last because the processes keep their sockets and files in it.
Compositor::~Compositor() {
  if (process_) {
    kill();
  }
  if (xserver_) {
    xserver_->signal(SIGTERM);
    xserver_->wait(10s);
  }
  std::error_code ignored;
  if (!runtime_.empty()) fs::remove_all(runtime_, ignored);
}

void Compositor::kill() {
  if (!process_ || !process_->running()) return;
  // dbus-run-session passes no signal on: the compositor under it is ended by its own PID, and
  // the session ends with it.
  const pid_t compositor = compositorPid();
  // If the compositor's PID was not found, the signal goes to the process that was started, which
  // for Sway and Weston is the compositor anyway.
  const pid_t target = compositor > 0 ? compositor : process_->pid();
  ::kill(target, SIGTERM);
  if (!process_->wait(10s)) {
    ::kill(target, SIGKILL);
    // The compositor may be gone while its session wrapper hangs on, so after ten seconds both are
    // killed outright; for a directly started kind the two are the same process.
    process_->signal(SIGKILL);
    process_->wait(10s);
  }
}

// emplace does not replace a key that exists, so whatever the caller passes in extra wins over the
// defaults here. A test can set DISPLAY or its own ASAN_OPTIONS that way.
std::map<std::string, std::string> Compositor::env(std::map<std::string, std::string> extra) const {
  extra.emplace("XDG_RUNTIME_DIR", runtime_.string());
  extra.emplace("WAYLAND_DISPLAY", socket_);
  extra.emplace("WAYLAND_SOCKET", "");
  extra.emplace("DISPLAY", "");
  // The scale comes from the compositor unless a test says otherwise.
  extra = withoutDesktopScale(std::move(extra));
  // Whole allocation stacks in a sanitizer build: libwayland has no frame pointers, and the
  // leak suppressions name what called into it (libdecor's, in tests/lsan.supp).
  extra.emplace("ASAN_OPTIONS", "fast_unwind_on_malloc=0");
  return extra;
}

bool Compositor::swaymsg(const std::vector<std::string>& args, std::string* output) {
  if (!process_) return false;
  // Sway names its IPC socket after its user and PID: user 1000 and process 4321 give
  // sway-ipc.1000.4321.sock. This relies on sway being started directly, with no wrapper whose PID
  // would be the one known here.
  const std::string socket = (runtime_ / ("sway-ipc." + std::to_string(uid_) + "." +
                                          std::to_string(process_->pid()) + ".sock"))
                                 .string();
  std::vector<std::string> argv = {"/usr/bin/swaymsg", "-s", socket};
  argv.insert(argv.end(), args.begin(), args.end());
  return runToSuccess(argv, {}, {}, output);
}

std::string Compositor::sessionBus() {
  // dbus-run-session puts the address into the environment of the command it runs, so it is read
  // back from the compositor rather than from the wrapper above it. It is empty when there is no
  // such variable.
  return environmentOf(compositorPid(), "DBUS_SESSION_BUS_ADDRESS");
}

bool Compositor::kscreenDoctor(const std::vector<std::string>& args, std::string* output) {
  if (config_.kind != Kind::KWin) return false;
  std::vector<std::string> argv = {"/usr/bin/kscreen-doctor"};
  argv.insert(argv.end(), args.begin(), args.end());
  Child command(argv,
                env({{"QT_QPA_PLATFORM", "wayland"},
                     {"HOME", runtime_.string()},
                     {"DBUS_SESSION_BUS_ADDRESS", sessionBus()}}),
                asUser(uid_, gid_));
  const std::optional<int> status = command.wait(30s);
  // The output is handed over whatever the exit status, so a caller can print it when the command
  // failed.
  if (output != nullptr) *output = command.output();
  return exitedWith(status, 0);
}

// Each kind has its own way in. KWin uses the fake input helper; Mutter uses XTEST for pointer
// words when it is nested in X, and the remote desktop helper for the rest; Sway takes "motion"
// alone. Anything else, and Weston altogether, returns false without running a command.
bool Compositor::input(const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  if (config_.kind == Kind::KWin) {
    argv = {QUORVANE_KWIN_FAKE_INPUT};
  } else if (config_.kind == Kind::Mutter && !xdisplay_.empty() && !args.empty() &&
             (args[0] == "to" || args[0] == "button" || args[0] == "press" ||
              args[0] == "release")) {
    return xtestPointer(xdisplay_, args);
  } else if (config_.kind == Kind::Mutter) {
    argv = {QUORVANE_MUTTER_REMOTE_DESKTOP};
  } else if (config_.kind == Kind::Sway && !args.empty() && args[0] == "motion") {
    argv = {QUORVANE_VIRTUAL_INPUT};
    argv.insert(argv.end(), args.begin(), args.end());
    return runToSuccess(argv, env());
  } else {
    return false;
  }
  argv.insert(argv.end(), args.begin(), args.end());
  // The KWin and Mutter helpers run as the compositor's user and on its session bus, unlike the
  // Sway helper above, which needs just the Wayland socket.
  Child command(argv, env({{"DBUS_SESSION_BUS_ADDRESS", sessionBus()}}), asUser(uid_, gid_));
  return exitedWith(command.wait(30s), 0);
}

// The output name and withCursor matter to grim alone, which serves Sway and KWin's branch-free
// path below. Mutter is captured through its X screen, so a headless one gives no picture, and
// Weston's tool takes neither argument.
std::optional<Picture> Compositor::screenshot(const std::string& output, bool withCursor) {
  if (config_.kind == Kind::Mutter) {
    return xdisplay_.empty() ? std::nullopt : captureXScreen(xdisplay_);
  }
  if (config_.kind == Kind::Weston) {
    // It writes wayland-screenshot-<time>.png into its working directory.
    const fs::path dir = runtime_ / "shots";
    std::error_code ignored;
    // Leftovers of an earlier shot are cleared first: the file name holds a time and can't be
    // foretold, so the loop below reads whatever picture it finds.
    fs::remove_all(dir, ignored);
    fs::create_directory(dir, ignored);
    Child shooter({"/usr/bin/weston-screenshooter"}, env(), [dir] { (void)!chdir(dir.c_str()); });
    if (!exitedWith(shooter.wait(20s), 0)) return std::nullopt;
    std::optional<Picture> picture;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, ignored)) {
      picture = Picture::readPng(entry.path().string());
    }
    fs::remove_all(dir, ignored);
    return picture;
  }
  const std::string file = (runtime_ / ("shot-" + output + ".png")).string();
  // Compression level 0 spares the time of packing a file that is read back at once and deleted.
  std::vector<std::string> grim = {"/usr/bin/grim", "-o", output, "-t", "png", "-l", "0"};
  if (withCursor) grim.push_back("-c");
  grim.push_back(file);
  if (!runToSuccess(grim, env())) {
    return std::nullopt;
  }
  std::optional<Picture> picture = Picture::readPng(file);
  std::remove(file.c_str());
  return picture;
}

// Compares pixel by pixel, top row first and left to right within a row, and returns the first
// exact match. A part 10 wide in a picture 100 wide is tried at x from 0 to 90; a part larger than
// the whole is never tried and gives nothing.
std::optional<std::pair<int, int>> find(const Picture& whole, const Picture& part) {
  for (int y = 0; y + part.height <= whole.height; ++y) {
    for (int x = 0; x + part.width <= whole.width; ++x) {
      bool same = true;
      for (int j = 0; same && j < part.height; ++j) {
        for (int i = 0; same && i < part.width; ++i) same = whole.at(x + i, y + j) == part.at(i, j);
      }
      if (same) return std::pair{x, y};
    }
  }
  return std::nullopt;
}

std::vector<WindowCommit> windowCommits(const std::string& log) {
  static const std::regex buffer(R"(create_buffer\(new id (wl_buffer@\d+), 0, (\d+), (\d+),)");
  static const std::regex own(R"(get_xdg_surface\(new id xdg_surface@\d+, (wl_surface@\d+)\))");
  static const std::regex attach(R"(-> (wl_surface@\d+)\.attach\((wl_buffer@\d+))");
  static const std::regex commit(R"(^\[\s*(\d+\.\d+)\]\s+-> (wl_surface@\d+)\.commit\(\))");
  std::vector<WindowCommit> commits;
  std::smatch surface;
  // The first surface made into an xdg_surface is taken as the window; attaches and commits of
  // other surfaces, such as cursors, are ignored.
  if (!std::regex_search(log, surface, own)) return commits;
  // An id is reused once its buffer is destroyed: the size is the last one made under it.
  std::map<std::string, std::pair<int, int>> sizeOf;
  std::optional<std::pair<int, int>> attached;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, buffer)) {
      sizeOf[m[1]] = {std::stoi(m[2]), std::stoi(m[3])};
    } else if (std::regex_search(line, m, attach) && m[1] == surface[1].str() &&
               sizeOf.count(m[2])) {
      // The size stays in force after a commit, so a later commit with no new attach is still
      // recorded, with the same size.
      attached = sizeOf[m[2]];
    } else if (std::regex_search(line, m, commit) && m[2] == surface[1].str() && attached) {
      commits.push_back({std::stod(m[1]), *attached});
    }
  }
  return commits;
}

std::vector<std::pair<int, int>> windowBufferSizes(const std::string& log) {
  std::vector<std::pair<int, int>> sizes;
  for (const WindowCommit& commit : windowCommits(log)) {
    // Only neighbours are merged: 320x200, 320x200, 640x400, 320x200 gives three entries, so a
    // return to an old size still shows.
    if (sizes.empty() || sizes.back() != commit.size) sizes.push_back(commit.size);
  }
  return sizes;
}

// Measures from the first commit whose size differs from before. With the resize at 1100 ms,
// further commits at 1116, 3000 and 4700 and a span of 3500, the log reaches 3600 ms past the
// resize, the commit at 4700 is outside the span, and the longest pause is 1884.
std::optional<double> longestPauseAfterResize(const std::string& log, std::pair<int, int> before,
                                              double span) {
  const std::vector<WindowCommit> commits = windowCommits(log);
  const auto resized = std::find_if(commits.begin(), commits.end(),
                                    [&](const WindowCommit& c) { return c.size != before; });
  // Nothing is returned until the log covers the full span, so a caller can poll a growing log.
  // commits.back() is reached only when a resized commit was found, so the list is not empty
  // there.
  if (resized == commits.end() || commits.back().ms - resized->ms < span) return std::nullopt;
  double longest = 0;
  for (auto c = resized + 1; c != commits.end() && c->ms - resized->ms <= span; ++c) {
    longest = std::max(longest, c->ms - (c - 1)->ms);
  }
  return longest;
}

::testing::AssertionResult commitsGoOnAfterTheResize(Child& window) {
  std::optional<double> longest;
  waitUntil(30s, [&] {
    // The window is expected to start at 320 by 200; the first commit of another size counts as
    // the resize.
    longest = longestPauseAfterResize(window.output(), {320, 200}, 3500);
    return longest || !window.running();
  });
  if (!longest) {
    return ::testing::AssertionFailure()
           << "no resize and 3.5 s of commits after it: "
           << ::testing::PrintToString(windowBufferSizes(window.output()));
  }
  if (*longest >= 1500) {
    return ::testing::AssertionFailure() << *longest << " ms without a commit after the resize";
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult hidesThePointerAtEachEnter(const std::string& log) {
  static const std::regex enter(R"((wl_pointer@\d+)\.enter\((\d+), )");
  std::size_t enters = 0;
  for (std::sregex_iterator it(log.begin(), log.end(), enter), end; it != end; ++it, ++enters) {
    const std::string answer = "-> " + (*it)[1].str() + ".set_cursor(" + (*it)[2].str() + ", nil, ";
    if (log.find(answer, static_cast<std::size_t>(it->position())) == std::string::npos) {
      return ::testing::AssertionFailure() << "no " << answer << "...) after " << it->str();
    }
  }
  // A log without an enter would otherwise pass with nothing checked.
  if (enters == 0) return ::testing::AssertionFailure() << "no wl_pointer.enter in the log";
  return ::testing::AssertionSuccess();
}

void expectThePointerHiddenOverTheSaver(Compositor& compositor,
                                        const std::vector<std::string>& saver) {
  using namespace std::chrono_literals;
  // The pointer is placed before the saver starts, so that its window can appear under a pointer
  // that is already there; the small move later adds motion over the window.
  ASSERT_TRUE(compositor.input({"to", "320", "180"}));
  Child quorvane(saver, compositor.env({{"WAYLAND_DEBUG", "1"}}));
  static const std::regex entered(R"(wl_pointer@\d+\.enter\()");
  ASSERT_TRUE(waitUntil(30s, [&] {
    return !quorvane.running() || std::regex_search(quorvane.output(), entered);
  })) << quorvane.output().substr(0, 4000);
  ASSERT_TRUE(compositor.input({"to", "324", "183"}));
  // Each enter's answer comes as that enter is read: a moment after its line.
  EXPECT_TRUE(waitUntil(10s, [&] { return bool(hidesThePointerAtEachEnter(quorvane.output())); }))
      << hidesThePointerAtEachEnter(quorvane.output()).message() << "\n"
      << quorvane.output().substr(0, 4000);
  EXPECT_TRUE(quorvane.running()) << quorvane.output().substr(0, 4000);
}

// titlePart is relative to the content's corner: content at 100,50 with a part at 20,5 is cropped
// from 120,55 of the shot. showsMoved() later looks for exactly these pixels.
ShownWindow shownWindow(const Picture& shot, const PixelRect& content, const PixelRect& titlePart) {
  return {content, titlePart,
          shot.crop(content.x + titlePart.x, content.y + titlePart.y, titlePart.width,
                    titlePart.height)};
}

::testing::AssertionResult showsMoved(const std::function<std::optional<Picture>()>& capture,
                                      const ShownWindow& window, int dx, int dy,
                                      std::chrono::milliseconds timeout,
                                      const std::string& savedAs) {
  const PixelRect& old = window.content;
  const PixelRect now{old.x + dx, old.y + dy, old.width, old.height};
  const std::pair<int, int> dropped{now.x + window.titlePart.x, now.y + window.titlePart.y};
  // What the move uncovered: a band of old columns and one of old rows.
  const PixelRect columns{dx > 0 ? old.x : now.x + now.width, old.y, std::abs(dx), old.height};
  // A window of 320 by 200 at 100,100 moved by -80,40 uncovers the columns from x 340 to 420 and
  // the rows from y 100 to 140. The bands overlap in a corner, which is counted in both the pixels
  // and the area.
  const PixelRect rows{old.x, dy > 0 ? old.y : now.y + now.height, old.width, std::abs(dy)};
  // These live outside the polling lambda so that the failure message can report the last attempt.
  std::optional<Picture> last;
  std::optional<std::pair<int, int>> title;
  std::size_t bars = 0, leftBehind = 0;
  const auto inside = [&](const PixelRect& r) {
    return r.x >= 0 && r.y >= 0 && r.x + r.width <= last->width && r.y + r.height <= last->height;
  };
  // A move along one axis leaves the other band without width or height; it counts as 0 and is not
  // cropped.
  const auto saturated = [&](const PixelRect& r) {
    return r.width > 0 && r.height > 0 ? last->crop(r.x, r.y, r.width, r.height).saturatedCount()
                                       : 0;
  };
  const bool moved = waitUntil(timeout, [&] {
    last = capture();
    // Both rectangles must lie within the picture before anything is cropped, so a move that would
    // take the window partly off the screen can't succeed.
    if (!last || !inside(now) || !inside(old)) return false;
    title = find(*last, window.title);
    bars = saturated(now);
    leftBehind = saturated(columns) + saturated(rows);
    // Three things must hold in the same picture: the title is at its new place, over half of the
    // new area is saturated, and under 1% of the uncovered bands is. For a 320 by 200 window moved
    // by 80,40 the bands hold 16000 + 12800 pixels, so fewer than 288 may remain. A move of 0,0
    // has no bands and can't pass.
    return title == dropped && bars > static_cast<std::size_t>(area(now)) / 2 &&
           leftBehind * 100 < static_cast<std::size_t>(area(columns) + area(rows));
  });
  if (moved) return ::testing::AssertionSuccess();
  if (last) last->writePng(savedAs + "-shown.png");
  const auto point = [](const std::optional<std::pair<int, int>>& p) {
    return p ? std::to_string(p->first) + "," + std::to_string(p->second) : std::string("none");
  };
  return ::testing::AssertionFailure()
         << "the window did not move by " << dx << "," << dy << ": its title bar is at "
         << point(title) << ", not " << point(dropped) << "; " << bars << " of " << area(now)
         << " pixels of bars where it should be, " << leftBehind << " where it was (saved "
         << savedAs << "-shown.png)";
}

namespace {

// KWin offers its fake input only to clients of its own user.
Child virtualInputFor(Compositor& compositor) {
  if (compositor.kind() == Compositor::Kind::KWin) {
    return Child({QUORVANE_KWIN_FAKE_INPUT, "hold"}, compositor.env(), compositor.asItsUser());
  }
  return Child({QUORVANE_VIRTUAL_INPUT}, compositor.env());
}

}  // namespace

VirtualInput::VirtualInput(Compositor& compositor) : process_(virtualInputFor(compositor)) {}

// The helper prints "ready" when it can be used. The wait also ends if it exits, hence the last
// check that it is still running.
bool VirtualInput::ready() {
  return waitUntil(20s,
                   [&] {
                     return !process_.running() ||
                            process_.output().find("ready") != std::string::npos;
                   }) &&
         process_.running();
}

// Mode 2 in the configure event is the protocol's server-side mode. Besides that answer, the log
// must show that the client drew no decorations of its own.
void expectServerSideDecorations(const std::string& log) {
  static const std::regex asked(R"(-> zxdg_decoration_manager_v1@\d+\.get_toplevel_decoration\()");
  static const std::regex answered(R"(zxdg_toplevel_decoration_v1@\d+\.configure\(2\))");
  static const std::regex own(R"(get_xdg_surface\(new id xdg_surface@\d+, (wl_surface@\d+)\))");
  static const std::regex attach(R"(-> (wl_surface@\d+)\.attach\(wl_buffer)");
  EXPECT_TRUE(std::regex_search(log, asked)) << log.substr(0, 4000);
  EXPECT_TRUE(std::regex_search(log, answered)) << log.substr(0, 4000);
  std::smatch m;
  if (!std::regex_search(log, m, own)) {
    ADD_FAILURE() << "no xdg_surface in the log\n" << log.substr(0, 4000);
    return;
  }
  const std::string surface = m[1];
  int attached = 0;
  for (std::sregex_iterator it(log.begin(), log.end(), attach), end; it != end; ++it, ++attached) {
    // Title bars and borders drawn by the client would bring surfaces of their own, so a buffer
    // attached to any surface but the window's fails.
    EXPECT_EQ((*it)[1], surface);
  }
  EXPECT_GT(attached, 0);
}

void expectLibdecorTitleBar(const Picture& bar) {
  std::map<std::uint32_t, std::size_t> counts;
  for (const std::uint32_t pixel : bar.pixels) ++counts[pixel];
  // max_element on an empty map would return end(), which must not be dereferenced, so a picture
  // without pixels stops here.
  ASSERT_FALSE(counts.empty());
  const auto [colour, count] = *std::max_element(
      counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; });
  const auto channel = [](std::uint32_t pixel, int shift) { return (pixel >> shift) & 0xffu; };
  // In a bar of 320 by 30, 9600 pixels, more than 5760 must share one colour and more than 96 must
  // differ from it. The shared colour must be dark in each channel: 0x303030 passes and 0xffffff
  // does not.
  EXPECT_GT(count, bar.pixels.size() * 6 / 10);
  EXPECT_LT(std::max({channel(colour, 16), channel(colour, 8), channel(colour, 0)}), 0x80u)
      << std::hex << colour;
  // The title and the buttons on it.
  EXPECT_GT(bar.pixels.size() - count, bar.pixels.size() / 100);
}

// 160 and 100 are half of a 320 by 200 window, so the window's middle is compared with the
// screen's. On a 1280 by 720 screen a window at 100,100 has its middle at 260,200 and is dragged
// by 80,40; one at 900,100 by -80,40.
std::pair<int, int> dragTowardsTheMiddle(int left, int top, const PixelRect& screen) {
  return {left + 160 < screen.x + screen.width / 2 ? 80 : -80,
          top + 100 < screen.y + screen.height / 2 ? 40 : -40};
}

void expectMovedWhileHeldAndAfter(const std::function<std::optional<Picture>()>& capture,
                                  const ShownWindow& window, int dx, int dy,
                                  const std::function<bool()>& release,
                                  const std::string& savedAs) {
  using namespace std::chrono_literals;
  // This check does not end the function when it fails, so the button is still released and not
  // left held down for what follows.
  EXPECT_TRUE(showsMoved(capture, window, dx, dy, 20s, savedAs)) << "with the button down";
  if (!release()) {
    ADD_FAILURE() << "the button could not be released";
    return;
  }
  // The same offset is checked again, as a window could follow the pointer while held and jump
  // back once it is let go.
  EXPECT_TRUE(showsMoved(capture, window, dx, dy, 20s, savedAs)) << "after the release";
}

}  // namespace quorvane::testing
