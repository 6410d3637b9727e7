// The idle watcher's starters, as the README's recipes use them under a headless sway:
// - quorvane.service under a real user manager (`systemd --user`, as the compositor's user,
//   sharing its runtime directory): installed in ~/.config/systemd/user, with a drop-in that
//   puts a stand-in loginctl on its PATH, WAYLAND_DISPLAY imported, then the README's
//   `systemctl --user enable --now quorvane.service`; the watcher runs with the saved idle time,
//   takes new saved values while running (the saver after the new idle time, the lock after the
//   new delay), and a stop takes it down and leaves the unit inactive, not failed. No systemd is
//   PID 1 here, so the manager runs in a mount namespace where /run/systemd/system exists (what
//   tells it the system booted with systemd), in cgroups delegated to its user; that needs root.
// - the unit file passes `systemd-analyze --user verify`, its manual page found;
// - quorvane-idle.desktop launched as GNOME launches an autostart entry (GLib's `gio launch`,
//   as the compositor's user, the program found on PATH): the watcher runs and shows the saver
//   when asked to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "hosts/wayland/WaylandTestSupport.h"
#include "support/TestSupport.h"

#ifndef CGROUP2_SUPER_MAGIC
#define CGROUP2_SUPER_MAGIC 0x63677270
#endif

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

// The unit as `cmake --install` writes it, naming this build's binary.
std::string installedUnit() {
  const std::string in = readBytes(QUORVANE_SOURCE_DIR "/resources/quorvane.service.in");
  return std::regex_replace(in, std::regex("@QUORVANE_BIN@"), quorvaneBinary());
}

// The value of `key=` in a unit or desktop file.
std::string valueOf(const std::string& file, const std::string& key) {
  std::smatch match;
  if (!std::regex_search(file, match, std::regex("(^|\n)" + key + "=([^\n]*)"))) return {};
  return match[2];
}

bool isCgroup2(const char* path) {
  struct statfs info {};
  return statfs(path, &info) == 0 && info.f_type == CGROUP2_SUPER_MAGIC;
}

// This process's cgroup in the hierarchy whose /proc/self/cgroup line starts with `prefix`.
std::string ownCgroup(const std::string& prefix) {
  std::istringstream lines(readBytes("/proc/self/cgroup"));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos && line.compare(colon + 1, prefix.size(), prefix) == 0) {
      return line.substr(colon + 1 + prefix.size());
    }
  }
  return "/";
}

// `systemd --user` of the compositor's user: its environment is HOME and the runtime directory
// only, as a login's would be.
class UserManager {
 public:
  UserManager(Compositor& compositor, uid_t uid, gid_t gid) : uid_(uid), gid_(gid) {
    runtime_ = compositor.env().at("XDG_RUNTIME_DIR");
    if (getuid() != 0) {
      skipReason_ = "a user manager needs root here (a cgroup to delegate, a mount namespace)";
      return;
    }
    if (!delegateCgroups()) return;
    if (!canUnshare()) return;
    home_ = makeDirectoryFor("quorvane-user-home", uid, gid, 0700, &failure_);
    if (home_.empty()) return;
    const std::vector<std::string> cgroups = cgroups_;
    manager_ = std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/env", "-i", "HOME=" + home_,
                                 "XDG_RUNTIME_DIR=" + runtime_, "PATH=/usr/bin:/bin",
                                 "/lib/systemd/systemd", "--user"},
        std::map<std::string, std::string>{}, [cgroups, become = asUser(uid, gid)] {
          for (const std::string& cgroup : cgroups) {
            const int procs = open((cgroup + "/cgroup.procs").c_str(), O_WRONLY);
            if (procs < 0 || write(procs, "0", 1) != 1) _exit(120);
            close(procs);
          }
          if (!bootedWithSystemd()) _exit(121);
          become();
        });
    std::string state;
    waitUntil(60s, [&] {
      state.clear();
      systemctl({"is-system-running", "--wait"}, &state);
      return state.rfind("running", 0) == 0 || state.rfind("degraded", 0) == 0 ||
             !manager_->running();
    });
    if (!manager_->running()) failure_ = "systemd --user ended:\n" + manager_->output();
  }
  ~UserManager() {
    if (manager_) {
      manager_->signal(SIGTERM);
      manager_->endWithin(20s);
    }
    for (auto cgroup = cgroups_.rbegin(); cgroup != cgroups_.rend(); ++cgroup)
      removeCgroup(*cgroup);
    std::error_code ignored;
    if (!home_.empty()) fs::remove_all(home_, ignored);
  }
  UserManager(const UserManager&) = delete;
  UserManager& operator=(const UserManager&) = delete;

  const std::string& skipReason() const { return skipReason_; }
  const std::string& failure() const { return failure_; }
  const std::string& home() const { return home_; }
  std::string log() const { return manager_ ? manager_->output() : ""; }

  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) const {
    extra.emplace("HOME", home_);
    extra.emplace("XDG_RUNTIME_DIR", runtime_);
    extra.emplace("DBUS_SESSION_BUS_ADDRESS", "");
    extra.emplace("DISPLAY", "");
    return extra;
  }
  // systemctl --user ARGS as the user; true when it succeeded.
  bool systemctl(std::vector<std::string> args, std::string* output = nullptr,
                 std::map<std::string, std::string> extra = {}) const {
    args.insert(args.begin(), {"/usr/bin/systemctl", "--user"});
    return runToSuccess(args, env(std::move(extra)), asBootedUser(), output);
  }
  // A shell command line as the user.
  bool shell(const std::string& line, std::string* output = nullptr) const {
    return runToSuccess({"/bin/sh", "-c", line}, env(), asBootedUser(), output);
  }
  // A file of the user's, its directories made and handed to the user.
  void writeFile(const std::string& relative, const std::string& text) const {
    const fs::path path = fs::path(home_) / relative;
    writeBytes(path.string(), text);
    for (fs::path part = path; part != fs::path(home_); part = part.parent_path()) {
      if (chown(part.c_str(), uid_, gid_) != 0) ADD_FAILURE() << "chown " << part;
    }
  }

 private:
  // Runs in a child before exec: a mount namespace of its own where /run/systemd/system exists,
  // which is how the manager and systemctl tell that the system booted with systemd.
  static bool bootedWithSystemd() {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return false;
    }
    mkdir("/run/systemd", 0755);
    return mount("tmpfs", "/run/systemd", "tmpfs", 0, "mode=755") == 0 &&
           mkdir("/run/systemd/system", 0755) == 0;
  }
  std::function<void()> asBootedUser() const {
    return [become = asUser(uid_, gid_)] {
      if (!bootedWithSystemd()) _exit(121);
      become();
    };
  }

  // A cgroup of the user's own below ours in each hierarchy systemd uses (the unified one,
  // and under a hybrid layout the named v1 one it tracks processes in), as logind would make
  // user@.service's.
  bool delegateCgroups() {
    std::vector<std::pair<std::string, std::string>> hierarchies;  // mount, own cgroup
    if (isCgroup2("/sys/fs/cgroup/unified")) {
      hierarchies = {{"/sys/fs/cgroup/unified", ownCgroup(":")},
                     {"/sys/fs/cgroup/systemd", ownCgroup("name=systemd:")}};
    } else if (isCgroup2("/sys/fs/cgroup")) {
      hierarchies = {{"/sys/fs/cgroup", ownCgroup(":")}};
    } else {
      skipReason_ = "no cgroup2 hierarchy at /sys/fs/cgroup or /sys/fs/cgroup/unified";
      return false;
    }
    static int serial = 0;
    const std::string name =
        "quorvane-user-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    for (const auto& [mount, own] : hierarchies) {
      const std::string path = mount + (own == "/" ? "" : own) + "/" + name;
      if (mkdir(path.c_str(), 0755) != 0) {
        skipReason_ = "no cgroup to delegate to the user manager (mkdir " + path + ": " +
                      std::strerror(errno) + ")";
        return false;
      }
      cgroups_.push_back(path);
      std::error_code error;
      for (const fs::directory_entry& entry : fs::directory_iterator(path, error)) {
        if (chown(entry.path().c_str(), uid_, gid_) != 0) ADD_FAILURE() << "chown " << entry;
      }
      if (chown(path.c_str(), uid_, gid_) != 0) ADD_FAILURE() << "chown " << path;
    }
    return true;
  }
  // Whether a child may make that namespace.
  bool canUnshare() {
    const int status = inChild([] { return bootedWithSystemd() ? 0 : errno; });
    if (status == 0) return true;
    skipReason_ = std::string("no mount namespace for the user manager: ") + std::strerror(status);
    return false;
  }
  static void removeCgroup(const std::string& path) {
    // Whatever the manager left: cgroup.kill where the kernel has it, else one by one.
    if (fs::exists(path + "/cgroup.kill")) writeBytes(path + "/cgroup.kill", "1");
    waitUntil(10s, [&] {
      std::error_code error;
      for (auto it = fs::recursive_directory_iterator(path, error);
           !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->path().filename() != "cgroup.procs") continue;
        std::istringstream pids(readBytes(it->path().string()));
        for (pid_t pid; pids >> pid;) kill(pid, SIGKILL);
      }
      std::vector<fs::path> directories;
      for (auto it = fs::recursive_directory_iterator(path, error);
           !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_directory()) directories.push_back(it->path());
      }
      for (auto dir = directories.rbegin(); dir != directories.rend(); ++dir) rmdir(dir->c_str());
      return rmdir(path.c_str()) == 0 || errno == ENOENT;
    });
  }

  uid_t uid_;
  gid_t gid_;
  std::string runtime_;
  std::string home_;
  std::string skipReason_;
  std::string failure_;
  std::vector<std::string> cgroups_;
  std::unique_ptr<Child> manager_;
};

// Whether `pid` handles SIGUSR2 (show now) yet: before that, the signal would end it.
bool handlesShowNow(pid_t pid) {
  std::smatch caught;
  const std::string status = readBytes("/proc/" + std::to_string(pid) + "/status");
  return std::regex_search(status, caught, std::regex("SigCgt:\\s*([0-9a-f]+)")) &&
         (std::stoull(caught[1], nullptr, 16) & (1ull << (SIGUSR2 - 1))) != 0;
}

class UserUnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Compositor::installed(Compositor::Kind::Sway)) GTEST_SKIP() << "no sway";
    sway_ = std::make_unique<Compositor>(Compositor::Config{});
    if (!sway_->skipReason().empty()) GTEST_SKIP() << sway_->skipReason();
    ASSERT_TRUE(sway_->failure().empty()) << sway_->failure();
  }

  std::size_t barPixels() {
    const std::optional<Picture> shot = sway_->screenshot("HEADLESS-1");
    return shot ? shot->saturatedCount() : 0;
  }
  bool covered() { return barPixels() > 640u * 360u / 2; }

  // The compositor's user's manager, started or with why not; none (a failure) without the user.
  std::unique_ptr<UserManager> userManager() {
    std::string why;
    const auto user = unprivilegedUser(&why);
    if (!user) {
      ADD_FAILURE() << why;
      return nullptr;
    }
    return std::make_unique<UserManager>(*sway_, user->first, user->second);
  }
  // The installed unit with " --idle 300" of its ExecStart replaced by `options` in a drop-in,
  // WAYLAND_DISPLAY handed to the user's services as a compositor's configuration does.
  void install(const UserManager& manager, const std::string& options) {
    const std::string unit = installedUnit();
    const std::string execStart = valueOf(unit, "ExecStart");
    ASSERT_EQ(execStart, quorvaneBinary() + " --idle") << unit;
    manager.writeFile(".config/systemd/user/quorvane.service", unit);
    manager.writeFile(".config/systemd/user/quorvane.service.d/options.conf",
                      "[Service]\nExecStart=\nExecStart=" + quorvaneBinary() + options + "\n");
    ASSERT_TRUE(manager.systemctl({"daemon-reload"}));
    ASSERT_TRUE(manager.systemctl({"import-environment", "WAYLAND_DISPLAY"}, nullptr,
                                  {{"WAYLAND_DISPLAY", sway_->env().at("WAYLAND_DISPLAY")}}));
  }
  std::string property(const UserManager& manager, const std::string& name) {
    std::string value;
    manager.systemctl({"show", "--property=" + name, "--value", "quorvane.service"}, &value);
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }
  // The watcher the unit runs now, once it runs one.
  pid_t mainPid(const UserManager& manager, pid_t other = 0) {
    pid_t pid = 0;
    waitUntil(20s, [&] {
      pid = static_cast<pid_t>(std::atoi(property(manager, "MainPID").c_str()));
      return pid > 0 && pid != other;
    });
    return pid != other ? pid : 0;
  }

  std::unique_ptr<Compositor> sway_;
};

TEST_F(UserUnitTest, EnabledUnitWatchesShowsTheSaverAndStops) {
  const auto started = userManager();
  ASSERT_TRUE(started);
  const UserManager& manager = *started;
  if (!manager.skipReason().empty()) GTEST_SKIP() << manager.skipReason();
  ASSERT_TRUE(manager.failure().empty()) << manager.failure();

  const std::string unit = installedUnit();
  ASSERT_EQ(valueOf(unit, "ExecStart"), quorvaneBinary() + " --idle") << unit;
  manager.writeFile(".config/systemd/user/quorvane.service", unit);
  // The session's lock command, found on the unit's PATH, leaves a mark instead of locking.
  const std::string locked = manager.home() + "/locked";
  manager.writeFile("bin/loginctl", "#!/bin/sh\necho \"$@\" >" + locked + "\n");
  fs::permissions(manager.home() + "/bin/loginctl", fs::perms::owner_all);
  manager.writeFile(".config/systemd/user/quorvane.service.d/path.conf",
                    "[Service]\nEnvironment=PATH=" + manager.home() + "/bin:/usr/bin:/bin\n");
  // What quorvane-settings saved: a long idle time, no locking.
  const std::string settings = ".config/quorvane/settings.ini";
  manager.writeFile(settings, "[org.quorvane.Quorvane]\nidleSeconds=600\nlockAfterSeconds=0\n");
  ASSERT_TRUE(manager.systemctl({"daemon-reload"}));
  // As a compositor's configuration hands its socket to the user's services.
  ASSERT_TRUE(manager.systemctl({"import-environment", "WAYLAND_DISPLAY"}, nullptr,
                                {{"WAYLAND_DISPLAY", sway_->env().at("WAYLAND_DISPLAY")}}));

  const std::string readme = readBytes(QUORVANE_SOURCE_DIR "/README.md");
  const std::string enable = "systemctl --user enable --now quorvane.service";
  ASSERT_NE(readme.find("\n" + enable + "\n"), std::string::npos) << "no such recipe";
  std::string output;
  ASSERT_TRUE(manager.shell(enable, &output)) << output << manager.log();

  std::string state;
  EXPECT_TRUE(manager.systemctl({"is-enabled", "quorvane.service"}, &state)) << state;
  const pid_t watcher = mainPid(manager);
  ASSERT_GT(watcher, 0) << "the unit runs nothing";
  std::error_code error;
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(watcher) + "/exe", error),
            fs::path(quorvaneBinary()));
  // Until it handles SIGUSR2 it has not read the settings nor started watching.
  ASSERT_TRUE(waitUntil(20s, [&] { return handlesShowNow(watcher); }));
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(barPixels(), 0u) << "a saver before the saved idle time";

  // The settings app saves new values (a new file renamed over the old, as it saves): the
  // running watcher takes both, without a restart.
  manager.writeFile(settings + ".new",
                    "[org.quorvane.Quorvane]\nidleSeconds=2\nlockAfterSeconds=1\n");
  fs::rename(manager.home() + "/" + settings + ".new", manager.home() + "/" + settings);
  EXPECT_TRUE(waitUntil(30s, [&] { return covered(); })) << "no saver after the new idle time";
  EXPECT_TRUE(waitUntil(10s, [&] { return fs::exists(locked); })) << "no lock after the delay";
  EXPECT_EQ(readBytes(locked), "lock-session\n");
  EXPECT_TRUE(manager.systemctl({"is-active", "quorvane.service"}, &state)) << state;
  manager.systemctl({"show", "--property=MainPID", "--value", "quorvane.service"}, &state);
  EXPECT_EQ(state, std::to_string(watcher) + "\n") << "restarted";

  ASSERT_TRUE(manager.systemctl({"stop", "quorvane.service"}, &output)) << output;
  EXPECT_TRUE(waitUntil(10s, [&] { return kill(watcher, 0) != 0; })) << "the watcher still runs";
  EXPECT_TRUE(waitUntil(10s, [&] { return barPixels() == 0; })) << "the saver is still shown";
  EXPECT_EQ(property(manager, "ActiveState"), "inactive") << "a stop is not a failure";
}

TEST_F(UserUnitTest, ALockerOutlivesARestartAndNoDisplayIsNoRestart) {
  const auto started = userManager();
  ASSERT_TRUE(started);
  const UserManager& manager = *started;
  if (!manager.skipReason().empty()) GTEST_SKIP() << manager.skipReason();
  ASSERT_TRUE(manager.failure().empty()) << manager.failure();
  // A locker that stays, as swaylock -f does, started as the saver shows.
  install(manager, " --idle 600 --lock-after 1 --lock-command '/bin/sleep 3600'");
  if (HasFatalFailure()) return;
  std::string output;
  ASSERT_TRUE(manager.systemctl({"start", "quorvane.service"}, &output)) << output;
  const pid_t watcher = mainPid(manager);
  ASSERT_GT(watcher, 0) << "the unit runs nothing";
  ASSERT_TRUE(waitUntil(20s, [&] { return handlesShowNow(watcher); }));
  kill(watcher, SIGUSR2);
  const std::string marker = "XDG_RUNTIME_DIR=" + sway_->env().at("XDG_RUNTIME_DIR");
  const std::string sleep = fs::canonical("/bin/sleep").string();
  std::set<pid_t> lockers;
  ASSERT_TRUE(waitUntil(20s, [&] {
    lockers = processesWith(marker, sleep);
    return lockers.size() == 1;
  })) << "no locker";
  const pid_t locker = *lockers.begin();

  ASSERT_TRUE(manager.systemctl({"restart", "quorvane.service"}, &output)) << output;
  EXPECT_GT(mainPid(manager, watcher), 0) << "not started again";
  EXPECT_EQ(kill(locker, 0), 0) << "the restart killed the locker";
  ASSERT_TRUE(manager.systemctl({"stop", "quorvane.service"}, &output)) << output;
  EXPECT_EQ(kill(locker, 0), 0) << "the stop killed the locker";
  kill(locker, SIGKILL);

  // No display to cover is exit status 2: the unit fails and stays failed.
  ASSERT_TRUE(manager.systemctl({"unset-environment", "WAYLAND_DISPLAY"}));
  manager.systemctl({"start", "quorvane.service"});
  EXPECT_TRUE(waitUntil(30s, [&] { return property(manager, "ActiveState") == "failed"; }))
      << property(manager, "ActiveState") << " " << property(manager, "SubState");
  EXPECT_EQ(property(manager, "ExecMainStatus"), "2");
  EXPECT_EQ(property(manager, "NRestarts"), "0");
}

TEST(UserUnitFileTest, VerifiesWithItsManualPage) {
  if (access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "no systemd-analyze";
  const fs::path dir = fs::temp_directory_path() / ("quorvane-unit-" + std::to_string(getpid()));
  fs::create_directories(dir / "man/man6");
  fs::create_directories(dir / "run");
  fs::permissions(dir / "run", fs::perms::owner_all);
  fs::copy_file(QUORVANE_SOURCE_DIR "/docs/quorvane.6", dir / "man/man6/quorvane.6");
  writeBytes((dir / "quorvane.service").string(), installedUnit());
  std::string output;
  EXPECT_TRUE(runToSuccess(
      {"/usr/bin/systemd-analyze", "--user", "verify", (dir / "quorvane.service").string()},
      {{"MANPATH", (dir / "man").string()}, {"XDG_RUNTIME_DIR", (dir / "run").string()}}, {},
      &output))
      << output;
  EXPECT_EQ(output, "");
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

TEST_F(UserUnitTest, AutostartEntryLaunchedAsADesktopDoesRunsTheWatcher) {
  if (access("/usr/bin/gio", X_OK) != 0) {
    const char* ci = getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") FAIL() << "no gio (scripts/packages-test.txt)";
    GTEST_SKIP() << "no gio (package libglib2.0-bin)";
  }
  const std::string entry = QUORVANE_SOURCE_DIR "/resources/quorvane-idle.desktop";
  const std::string desktop = readBytes(entry);
  ASSERT_EQ(valueOf(desktop, "TryExec"), "quorvane");
  ASSERT_EQ(valueOf(desktop, "Exec"), "quorvane --idle");
  // The program on PATH, as the package installs it.
  const fs::path bin = sway_->env().at("XDG_RUNTIME_DIR") + "/bin";
  fs::create_directories(bin);
  fs::create_symlink(quorvaneBinary(), bin / "quorvane");
  const std::string marker = "XDG_RUNTIME_DIR=" + sway_->env().at("XDG_RUNTIME_DIR");
  std::string output;
  ASSERT_TRUE(runToSuccess({"/usr/bin/gio", "launch", entry},
                           sway_->env({{"PATH", bin.string() + ":/usr/bin:/bin"},
                                       {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}}),
                           sway_->asItsUser(), &output))
      << output;
  std::set<pid_t> watchers;
  ASSERT_TRUE(waitUntil(20s,
                        [&] {
                          watchers = processesWith(marker, quorvaneBinary());
                          return watchers.size() == 1;
                        }))
      << "no watcher: " << watchers.size() << "\n"
      << output;
  const pid_t watcher = *watchers.begin();
  EXPECT_TRUE(waitUntil(20s, [&] { return handlesShowNow(watcher); }));
  EXPECT_EQ(barPixels(), 0u) << "a saver before the idle time";
  kill(watcher, SIGUSR2);  // show now
  EXPECT_TRUE(waitUntil(20s, [&] { return covered(); })) << "the watcher shows no saver";
  kill(watcher, SIGTERM);
  EXPECT_TRUE(waitUntil(10s, [&] { return processesWith(marker, quorvaneBinary()).empty(); }));
  for (pid_t left : processesWith(marker, quorvaneBinary())) kill(left, SIGKILL);
}

}  // namespace
}  // namespace quorvane::testing
