// Quorvane under the real XScreenSaver daemon: a throw-away home whose ~/.xscreensaver lists
// only Quorvane, the daemon on a private Xvfb, activate, bars on the screen, deactivate, and
// the display mode gone. XScreenSaver refuses to run as root, so a root test runs it as an
// unprivileged system user of its own, created once.
// GoogleTest before Xlib, whose macros (None, Bool) would break its templates.
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <X11/Xlib.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "hosts/x11/X11TestSupport.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
constexpr const char* kUser = "quorvane-test";

// The uid and gid to run the daemon as: our own, or the test user's when we are root.
std::optional<std::pair<uid_t, gid_t>> daemonUser(std::string* why) {
  if (getuid() != 0) return std::make_pair(getuid(), getgid());
  if (getpwnam(kUser) == nullptr) {
    const int status = std::system(
        "useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "
        "quorvane-test >/dev/null 2>&1");
    (void)status;  // another test run may have made it meanwhile; look again
  }
  const passwd* user = getpwnam(kUser);
  if (user == nullptr) {
    *why = "cannot create the unprivileged user quorvane-test (useradd failed)";
    return std::nullopt;
  }
  return std::make_pair(user->pw_uid, user->pw_gid);
}

// Processes running the quorvane binary as `uid` with `home` as HOME: this test's, not those
// of other tests running in parallel.
std::vector<pid_t> quorvaneProcesses(uid_t uid, const fs::path& home) {
  const std::string homeEntry = "HOME=" + home.string();
  std::vector<pid_t> found;
  std::error_code ignored;
  const fs::path binary = fs::canonical(quorvaneBinary(), ignored);
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat info {};
    if (stat(entry.path().c_str(), &info) != 0 || info.st_uid != uid) continue;
    std::error_code error;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
    if (error || exe != binary) continue;
    std::ifstream environ(entry.path() / "environ");
    for (std::string variable; std::getline(environ, variable, '\0');) {
      if (variable == homeEntry) {
        found.push_back(static_cast<pid_t>(std::stol(name)));
        break;
      }
    }
  }
  return found;
}

class XScreenSaverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/xscreensaver", X_OK) != 0 ||
        access("/usr/bin/xscreensaver-command", X_OK) != 0) {
      GTEST_SKIP() << "XScreenSaver is not installed (package xscreensaver)";
    }
    if (!haveXvfb()) GTEST_SKIP() << "Xvfb is not installed; X cannot run here";
    std::string why;
    const auto user = daemonUser(&why);
    ASSERT_TRUE(user) << why;
    uid_ = user->first;
    gid_ = user->second;
    server_ = std::make_unique<Xvfb>(Xvfb::Config{640, 480, false, true});
    if (!server_->running()) GTEST_SKIP() << "no X server could be started: " << server_->error();

    char dir[] = "/tmp/quorvane-xscreensaver-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    home_ = dir;
    std::ofstream(home_ / ".xscreensaver") << "# Written by Quorvane's end-to-end test.\n"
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
    fs::create_directories(home_ / ".config");
    for (const fs::path& path : {home_, home_ / ".xscreensaver", home_ / ".config"}) {
      ASSERT_EQ(chown(path.c_str(), uid_, gid_), 0) << path;
    }
  }

  void TearDown() override {
    if (daemon_) {
      xscreensaverCommand("-exit");
      if (!daemon_->wait(5s)) daemon_->signal(SIGKILL);
      daemon_->wait(5s);
    }
    daemon_.reset();
    server_.reset();
    std::error_code ignored;
    if (!home_.empty()) fs::remove_all(home_, ignored);
  }

  std::map<std::string, std::string> env() const {
    return {{"DISPLAY", server_->display()},
            {"HOME", home_.string()},
            {"XDG_CONFIG_HOME", (home_ / ".config").string()},
            {"USER", kUser},
            {"LOGNAME", kUser},
            {"XSCREENSAVER_WINDOW", ""},
            {"PATH", "/usr/bin:/bin"}};
  }

  // Runs xscreensaver-command with the argument; true when it succeeded.
  bool xscreensaverCommand(const std::string& argument) {
    Child command({"/usr/bin/xscreensaver-command", argument}, env(), asDaemonUser());
    const std::optional<int> status = command.wait(20s);
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  }

  std::function<void()> asDaemonUser() const {
    const uid_t uid = uid_;
    const gid_t gid = gid_;
    return [uid, gid] {
      if (getuid() != uid && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) {
        _exit(126);
      }
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // after setuid, which clears it
    };
  }

  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::unique_ptr<Xvfb> server_;
  fs::path home_;
  std::unique_ptr<Child> daemon_;
};

TEST_F(XScreenSaverTest, ActivateShowsTheBarsAndDeactivateEndsQuorvane) {
  Display* display = server_->connection();
  const Window root = DefaultRootWindow(display);
  ASSERT_TRUE(quorvaneProcesses(uid_, home_).empty())
      << "a Quorvane of an earlier run is still there";
  daemon_ = std::make_unique<Child>(
      std::vector<std::string>{"/usr/bin/xscreensaver", "--no-splash", "--verbose"}, env(),
      asDaemonUser());
  ASSERT_TRUE(waitUntil(30s, [&] { return !daemon_->running() || xscreensaverCommand("-time"); }) &&
              daemon_->running())
      << "the daemon did not come up:\n"
      << daemon_->output();

  ASSERT_TRUE(xscreensaverCommand("-activate")) << daemon_->output();
  // Slide right with seven bars (the defaults): saturated columns over most of the screen.
  std::optional<Picture> shown;
  const bool bars = waitUntil(30s, [&] {
    shown = capture(display, root);
    return shown && shown->saturatedCount() > 640u * 480u / 2;
  });
  if (!bars && shown) shown->writePng("/tmp/quorvane-xscreensaver-shown.png");
  ASSERT_TRUE(bars) << "no bars on the screen after -activate (saved "
                       "/tmp/quorvane-xscreensaver-shown.png)\n"
                    << daemon_->output();
  // and they move.
  const Picture first = *shown;
  EXPECT_TRUE(waitUntil(10s, [&] {
    shown = capture(display, root);
    return shown && !(*shown == first);
  }));
  EXPECT_EQ(quorvaneProcesses(uid_, home_).size(), 1u);

  ASSERT_TRUE(xscreensaverCommand("-deactivate")) << daemon_->output();
  EXPECT_TRUE(waitUntil(20s, [&] { return quorvaneProcesses(uid_, home_).empty(); }))
      << "Quorvane still runs after -deactivate\n"
      << daemon_->output();
  EXPECT_EQ(daemon_->output().find("X Error"), std::string::npos) << daemon_->output();
}

}  // namespace
}  // namespace quorvane::testing
