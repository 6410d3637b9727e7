// The host going away: the X server killed under a running `quorvane`, and XScreenSaver
// starting and stopping Quorvane fifty times in a row. Nothing may hang, dump core, spill X
// error reports or leave a process, a window or a file behind.
// GoogleTest before Xlib, whose macros (None, Bool) would break its templates.
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include "hosts/x11/X11TestSupport.h"
#include "support/TestSupport.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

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
  QUORVANE_REQUIRE(haveXvfb(), "Xvfb is not installed; X cannot run here");
  QUORVANE_REQUIRE(access(quorvaneBinary().c_str(), X_OK) == 0,
                   quorvaneBinary() + " is not built (no X11 host)");
  for (const char* mode : {"--window", "--root"}) {
    SCOPED_TRACE(mode);
    KillableServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    // At scale 1 whatever the desktop running the tests uses, so the window fits the screen.
    Child quorvane({quorvaneBinary(), mode, "--geometry", "160x120", "--seed", "3"},
                   {{"DISPLAY", server.display()},
                    {"XSCREENSAVER_WINDOW", ""},
                    {"QUORVANE_SCALE", ""},
                    {"GDK_SCALE", ""}});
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
    QUORVANE_REQUIRE(XScreenSaverSession::installed(),
                     "XScreenSaver is not installed (package xscreensaver)");
    QUORVANE_REQUIRE(haveXvfb(), "Xvfb is not installed; X cannot run here");
    QUORVANE_REQUIRE(access(quorvaneBinary().c_str(), X_OK) == 0,
                     quorvaneBinary() + " is not built (no X11 host)");
    session_ = std::make_unique<XScreenSaverSession>(
        XScreenSaverSession::Config{320, 240, "cycling", true});
    QUORVANE_REQUIRE(session_->skipReason().empty(), session_->skipReason());
    ASSERT_TRUE(session_->failure().empty()) << session_->failure();
  }

  void TearDown() override { session_.reset(); }

  // The one Quorvane running once it differs from `previous`; none on a timeout.
  std::optional<pid_t> nextRun(std::optional<pid_t> previous) {
    std::optional<pid_t> running;
    waitUntil(20s, [&] {
      const std::set<pid_t> now = session_->quorvaneProcesses();
      if (now.size() != 1 || (previous && *now.begin() == *previous)) return false;
      running = *now.begin();
      return true;
    });
    return running;
  }

  std::unique_ptr<XScreenSaverSession> session_;
};

TEST_F(XScreenSaverCycling, FiftyCyclesLeaveNothingBehindAndEachRunEndsBySigterm) {
  constexpr int kCycles = 50;
  ASSERT_TRUE(session_->startDaemon()) << "the daemon did not come up:\n"
                                       << session_->daemon().output();

  ASSERT_TRUE(session_->command("-activate")) << session_->daemon().output();
  std::vector<pid_t> runs;
  std::optional<pid_t> current = nextRun(std::nullopt);
  ASSERT_TRUE(current) << "no Quorvane after -activate\n" << session_->daemon().output();
  runs.push_back(*current);
  for (int cycle = 1; cycle <= kCycles; cycle++) {
    ASSERT_TRUE(session_->command("-cycle")) << "cycle " << cycle << "\n"
                                             << session_->daemon().output();
    current = nextRun(current);
    ASSERT_TRUE(current) << "cycle " << cycle << ": no new Quorvane, or the old one lingers\n"
                         << session_->daemon().output();
    runs.push_back(*current);
    // Every other run is stopped while it animates, the rest while they may still be starting.
    if (cycle % 2 == 0) {
      ASSERT_TRUE(waitUntil(20s,
                            [&] {
                              Display* display = session_->server().connection();
                              const auto shown = capture(display, DefaultRootWindow(display));
                              return shown && shown->saturatedCount() > 0;
                            }))
          << "cycle " << cycle << ": no bars on the screen";
    }
  }
  ASSERT_TRUE(session_->command("-deactivate")) << session_->daemon().output();
  EXPECT_TRUE(waitUntil(20s, [&] { return session_->quorvaneProcesses().empty(); }))
      << "Quorvane still runs after -deactivate";

  // Every run was ended by SIGTERM. The daemon reports each death it waits for; the last run
  // it only signals (it exits itself right after), and none may have stopped on its own
  // account, which it would have logged ("the window ... is gone"). Only the runs seen here
  // count: the daemon may start one and kill it at once, between its fork and our exec, where
  // its own handler takes the signal and the run ends with the window instead. Under load the
  // daemon also hands over, now and then, a window it has already replaced; such a run must
  // refuse it with the one line and status 2 (and the daemon starts the next one).
  const std::string log = session_->daemon().output();
  for (std::size_t i = 0; i < runs.size(); i++) {
    const std::string pid = std::to_string(runs[i]);
    const bool last = i + 1 == runs.size();
    std::smatch window;
    const std::regex forked("in pid " + pid + " on window (0x[0-9a-f]+)");
    ASSERT_TRUE(std::regex_search(log, window, forked)) << "no window for run " << pid << "\n"
                                                        << log;
    if (log.find("there is no window " + window[1].str() + " (from XSCREENSAVER_WINDOW)") !=
        std::string::npos) {
      const std::regex refused("child pid " + pid +
                               R"( \([^)]*quorvane\) exited abnormally with status 2)");
      EXPECT_TRUE(std::regex_search(log, refused))
          << "run " << pid << " was handed a window already gone and did not refuse it\n"
          << log;
      continue;
    }
    // XScreenSaver 6 calls death by the SIGTERM it sent "exited normally with SIGTERM".
    const std::regex ended(last ? "killing pid " + pid + R"( \([^)]*quorvane\))"
                                : "child pid " + pid +
                                      R"( \([^)]*quorvane\) exited normally with SIGTERM)");
    EXPECT_TRUE(std::regex_search(log, ended)) << "run " << pid << " not ended by SIGTERM\n" << log;
    EXPECT_EQ(log.find("the window " + window[1].str() + " is gone"), std::string::npos)
        << "run " << pid << " stopped on its own\n"
        << log;
  }
  for (const char* trouble : {"X Error", "core dumped", "exited with status", "terminated with",
                              "SIGSEGV", "SIGABRT", "SIGKILL"}) {
    EXPECT_EQ(log.find(trouble), std::string::npos) << trouble << "\n" << log;
  }
  EXPECT_EQ(quorvaneWindows(session_->server().connection(),
                            DefaultRootWindow(session_->server().connection())),
            0u);
  EXPECT_TRUE(fs::is_empty(session_->home() / "tmp")) << "temporary files left in TMPDIR";
  std::error_code ignored;
  for (const auto& entry :
       fs::recursive_directory_iterator(session_->home() / ".config", ignored)) {
    ADD_FAILURE() << "left behind: " << entry.path();
  }
}

}  // namespace
}  // namespace quorvane::testing
