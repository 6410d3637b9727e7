// The host going away: the X server killed under a running `quorvane`, and XScreenSaver
// starting and stopping Quorvane fifty times in a row. Nothing may hang, dump core, spill X
// error reports or leave a process, a window or a file behind.
// GoogleTest before Xlib, whose macros (None, Bool) would break its templates.
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "hosts/x11/X11TestSupport.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> hostLines(const Child& child) {
  std::vector<std::string> lines = child.outputLines();
  std::erase_if(lines, [](const std::string& line) { return line.rfind("quorvane: ", 0) != 0; });
  return lines;
}

// An Xvfb whose process this test owns, so that it can be killed outright.
class KillableServer {
 public:
  KillableServer()
      : server_({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "320x240x24", "-nolisten",
                 "tcp", "-noreset"},
                {}) {
    waitUntil(20s, [&] {
      std::istringstream lines(server_.output());
      for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
          display_ = ":" + line;
          return true;
        }
      }
      return !server_.running();
    });
  }
  const std::string& display() const { return display_; }
  void kill() {
    server_.signal(SIGKILL);
    server_.wait(10s);
  }

 private:
  Child server_;
  std::string display_;
};

TEST(HostGone, KilledXServerEndsQuorvaneWithinASecondWithOneLine) {
  if (!haveXvfb()) GTEST_SKIP() << "Xvfb is not installed; X cannot run here";
  if (access(quorvaneBinary().c_str(), X_OK) != 0) {
    GTEST_SKIP() << quorvaneBinary() << " is not built (no X11 host)";
  }
  for (const char* mode : {"--window", "--root"}) {
    SCOPED_TRACE(mode);
    KillableServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    Child quorvane({quorvaneBinary(), mode, "--geometry", "160x120", "--seed", "3"},
                   {{"DISPLAY", server.display()}, {"XSCREENSAVER_WINDOW", ""}});
    Display* display = XOpenDisplay(server.display().c_str());
    ASSERT_NE(display, nullptr);
    Window drawn = DefaultRootWindow(display);
    if (std::string(mode) == "--window") {
      drawn = findWindow(display, "Quorvane", 20s).value_or(0);
      ASSERT_NE(drawn, 0u) << quorvane.output();
    }
    ASSERT_TRUE(waitUntil(20s,
                          [&] {
                            auto shown = capture(display, drawn);
                            return shown && shown->saturatedCount() > 0;
                          }))
        << "it never drew\n"
        << quorvane.output();
    XCloseDisplay(display);  // before the server goes, or Xlib would end this test

    server.kill();
    const std::optional<int> status = quorvane.wait(1s);
    ASSERT_TRUE(status) << "still running a second after its X server was killed";
    EXPECT_TRUE(WIFEXITED(*status))
        << "ended by signal " << WTERMSIG(*status) << (WCOREDUMP(*status) ? " (core dumped)" : "");
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    const std::string output = quorvane.output();
    for (const char* dump : {"X Error", "XIO", "Xlib", "X connection"}) {
      EXPECT_EQ(output.find(dump), std::string::npos) << output;
    }
    const std::vector<std::string> lines = hostLines(quorvane);
    ASSERT_EQ(lines.size(), 1u) << output;
    EXPECT_NE(lines[0].find("lost the connection"), std::string::npos) << lines[0];
  }
}

// XScreenSaver refuses to run as root; a root test runs it as the unprivileged system user
// that the XScreenSaver end-to-end test uses (tests/hosts/x11/XScreenSaverTest.cpp), made here
// too when this test runs first.
constexpr const char* kUser = "quorvane-test";

std::optional<std::pair<uid_t, gid_t>> daemonUser(std::string* why) {
  if (getuid() != 0) return std::make_pair(getuid(), getgid());
  if (getpwnam(kUser) == nullptr) {
    const int status = std::system(
        "useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "
        "quorvane-test >/dev/null 2>&1");
    (void)status;  // another test may have made it meanwhile; look again
  }
  const passwd* user = getpwnam(kUser);
  if (user == nullptr) {
    *why = "cannot create the unprivileged user quorvane-test (useradd failed)";
    return std::nullopt;
  }
  return std::make_pair(user->pw_uid, user->pw_gid);
}

// Processes of the quorvane binary run by `uid` with this test's HOME: ours, not those of
// tests running in parallel.
std::set<pid_t> quorvaneProcesses(uid_t uid, const fs::path& home) {
  const std::string homeEntry = "HOME=" + home.string();
  std::set<pid_t> found;
  std::error_code ignored;
  const fs::path binary = fs::canonical(quorvaneBinary(), ignored);
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat info {};
    if (stat(entry.path().c_str(), &info) != 0 || info.st_uid != uid) continue;
    std::error_code error;
    if (fs::read_symlink(entry.path() / "exe", error) != binary || error) continue;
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

// Windows anywhere on the display that call themselves Quorvane.
std::size_t quorvaneWindows(Display* display, Window window) {
  std::size_t count = 0;
  XClassHint hint{};
  if (XGetClassHint(display, window, &hint) != 0) {
    if (hint.res_class != nullptr && std::string(hint.res_class) == "Quorvane") count++;
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &n) != 0) {
    for (unsigned int i = 0; i < n; i++) count += quorvaneWindows(display, children[i]);
    XFree(children);
  }
  return count;
}

class XScreenSaverCycling : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/xscreensaver", X_OK) != 0 ||
        access("/usr/bin/xscreensaver-command", X_OK) != 0) {
      GTEST_SKIP() << "XScreenSaver is not installed (package xscreensaver)";
    }
    if (!haveXvfb()) GTEST_SKIP() << "Xvfb is not installed; X cannot run here";
    if (access(quorvaneBinary().c_str(), X_OK) != 0) {
      GTEST_SKIP() << quorvaneBinary() << " is not built (no X11 host)";
    }
    std::string why;
    const auto user = daemonUser(&why);
    ASSERT_TRUE(user) << why;
    uid_ = user->first;
    gid_ = user->second;
    server_ = std::make_unique<Xvfb>(Xvfb::Config{320, 240, false, true});
    if (!server_->running()) GTEST_SKIP() << "no X server could be started: " << server_->error();

    char dir[] = "/tmp/quorvane-cycling-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    home_ = dir;
    std::ofstream(home_ / ".xscreensaver") << "# Written by Quorvane's cycling test.\n"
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
    for (const char* sub : {".config", "tmp"}) fs::create_directories(home_ / sub);
    for (const fs::path& path :
         {home_, home_ / ".xscreensaver", home_ / ".config", home_ / "tmp"}) {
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
            {"TMPDIR", (home_ / "tmp").string()},
            {"USER", kUser},
            {"LOGNAME", kUser},
            {"XSCREENSAVER_WINDOW", ""},
            {"PATH", "/usr/bin:/bin"}};
  }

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

  // The one Quorvane running once it differs from `previous`; none on a timeout.
  std::optional<pid_t> nextRun(std::optional<pid_t> previous) {
    std::optional<pid_t> running;
    waitUntil(20s, [&] {
      const std::set<pid_t> now = quorvaneProcesses(uid_, home_);
      if (now.size() != 1 || (previous && *now.begin() == *previous)) return false;
      running = *now.begin();
      return true;
    });
    return running;
  }

  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::unique_ptr<Xvfb> server_;
  fs::path home_;
  std::unique_ptr<Child> daemon_;
};

TEST_F(XScreenSaverCycling, FiftyCyclesLeaveNothingBehindAndEachRunEndsBySigterm) {
  constexpr int kCycles = 50;
  daemon_ = std::make_unique<Child>(
      std::vector<std::string>{"/usr/bin/xscreensaver", "--no-splash", "--verbose"}, env(),
      asDaemonUser());
  ASSERT_TRUE(waitUntil(30s, [&] { return !daemon_->running() || xscreensaverCommand("-time"); }) &&
              daemon_->running())
      << "the daemon did not come up:\n"
      << daemon_->output();

  ASSERT_TRUE(xscreensaverCommand("-activate")) << daemon_->output();
  std::vector<pid_t> runs;
  std::optional<pid_t> current = nextRun(std::nullopt);
  ASSERT_TRUE(current) << "no Quorvane after -activate\n" << daemon_->output();
  runs.push_back(*current);
  for (int cycle = 1; cycle <= kCycles; cycle++) {
    ASSERT_TRUE(xscreensaverCommand("-cycle")) << "cycle " << cycle << "\n" << daemon_->output();
    current = nextRun(current);
    ASSERT_TRUE(current) << "cycle " << cycle << ": no new Quorvane, or the old one lingers\n"
                         << daemon_->output();
    runs.push_back(*current);
    // Every other run is stopped while it animates, the rest while they may still be starting.
    if (cycle % 2 == 0) {
      ASSERT_TRUE(waitUntil(20s,
                            [&] {
                              Display* display = server_->connection();
                              const auto shown = capture(display, DefaultRootWindow(display));
                              return shown && shown->saturatedCount() > 0;
                            }))
          << "cycle " << cycle << ": no bars on the screen";
    }
  }
  ASSERT_TRUE(xscreensaverCommand("-deactivate")) << daemon_->output();
  EXPECT_TRUE(waitUntil(20s, [&] { return quorvaneProcesses(uid_, home_).empty(); }))
      << "Quorvane still runs after -deactivate";

  // Every run was ended by SIGTERM. The daemon reports each death it waits for; the last run
  // it only signals (it exits itself right after), and that one must not have stopped on its
  // own account, which it would have logged ("the window ... is gone").
  const std::string log = daemon_->output();
  for (std::size_t i = 0; i < runs.size(); i++) {
    const std::string pid = std::to_string(runs[i]);
    const bool last = i + 1 == runs.size();
    // XScreenSaver 6 calls death by the SIGTERM it sent "exited normally with SIGTERM".
    const std::regex ended(last ? "killing pid " + pid + R"( \([^)]*quorvane\))"
                                : "child pid " + pid +
                                      R"( \([^)]*quorvane\) exited normally with SIGTERM)");
    EXPECT_TRUE(std::regex_search(log, ended)) << "run " << pid << " not ended by SIGTERM\n" << log;
  }
  EXPECT_EQ(log.find("is gone; stopping"), std::string::npos) << log;
  for (const char* trouble : {"X Error", "core dumped", "exited with status", "terminated with",
                              "SIGSEGV", "SIGABRT", "SIGKILL"}) {
    EXPECT_EQ(log.find(trouble), std::string::npos) << trouble << "\n" << log;
  }
  EXPECT_EQ(quorvaneWindows(server_->connection(), DefaultRootWindow(server_->connection())), 0u);
  EXPECT_TRUE(fs::is_empty(home_ / "tmp")) << "temporary files left in TMPDIR";
  std::error_code ignored;
  for (const auto& entry : fs::recursive_directory_iterator(home_ / ".config", ignored)) {
    ADD_FAILURE() << "left behind: " << entry.path();
  }
}

}  // namespace
}  // namespace quorvane::testing
