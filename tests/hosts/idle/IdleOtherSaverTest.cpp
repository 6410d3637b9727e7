// `--idle` beside a desktop's own screen saver, which it does not compete with. In a real MATE
// session (mate-session on a private Xvfb and session bus), mate-screensaver runs Quorvane as one
// of its themes, from the theme file the package installs, in its own window; it runs only
// programs in /usr/libexec/xscreensaver, so the session gets a mount namespace where that
// directory holds this build's binary. Beside the XScreenSaver daemon too.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "hosts/idle/IdleX11Session.h"
#include "support/TestSupport.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
// Both the path that the theme file names and the target of the bind mount. A bind mount needs an
// existing directory to cover, which is why SetUp checks for it first.
constexpr const char* kHackDir = "/usr/libexec/xscreensaver";

// Reads one variable from the environment a process was started with; the kernel separates the
// entries in that file with NUL bytes. The "=" is part of the compared prefix, so asking for
// "HOME" does not match "HOMEPAGE=x". An unset variable, an empty one and a process already gone
// all give an empty string.
std::string environmentValue(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ");
  for (std::string entry; std::getline(in, entry, '\0');) {
    if (entry.rfind(name + "=", 0) == 0) return entry.substr(name.size() + 1);
  }
  return {};
}

class IdleMateTest : public ::testing::Test, protected IdleX11Session {
 protected:
  void SetUp() override {
    for (const char* tool : {"/usr/bin/mate-session", "/usr/bin/mate-screensaver",
                             "/usr/bin/mate-screensaver-command", "/usr/bin/dbus-run-session"})
      QUORVANE_REQUIRE(access(tool, X_OK) == 0, std::string("no ") + tool);
    QUORVANE_REQUIRE(fs::is_directory(kHackDir), std::string("no ") + kHackDir);
    QUORVANE_REQUIRE(getuid() == 0, "a mount namespace for the session needs root");
    const Startup up = startServer();
    QUORVANE_REQUIRE(up.missing.empty(), up.missing);
    ASSERT_TRUE(up.failure.empty()) << up.failure;

    // The theme file as installed, and this build's binary where it names it.
    const std::string themes = home_.path() + "/data/applications/screensavers";
    fs::create_directories(themes);
    std::string theme =
        readBytes(QUORVANE_SOURCE_DIR "/resources/screensavers/quorvane.desktop.in");
    // The placeholder is 20 characters long, which is the count replaced. The loop ends because
    // the path put in does not contain the placeholder again.
    for (std::size_t at; (at = theme.find("@QUORVANE_THEME_BIN@")) != std::string::npos;)
      theme.replace(at, 20, std::string(kHackDir) + "/quorvane");
    writeBytes(themes + "/quorvane.desktop", theme);
    // Once this directory is mounted over kHackDir, the link is reached as
    // /usr/libexec/xscreensaver/quorvane, the path just written into the theme file.
    hacks_ = home_.path() + "/hacks";
    fs::create_directories(hacks_);
    fs::create_symlink(quorvaneBinary(), hacks_ + "/quorvane");

    env_ = sessionEnv("");
    env_["HOME"] = home_.path();
    env_["XDG_CONFIG_HOME"] = home_.path() + "/.config";
    // The private data directory comes first, so the theme file is found there; /usr/share stays
    // for the desktop's own files and settings schemas.
    env_["XDG_DATA_DIRS"] = home_.path() + "/data:/usr/share";
    env_["XDG_CURRENT_DESKTOP"] = "MATE";
    env_["XDG_SESSION_DESKTOP"] = "mate";
    env_["DESKTOP_SESSION"] = "mate";
    const std::string busFile = home_.path() + "/bus";
    // The settings are written on the new bus before mate-session starts, so the screen saver
    // finds them in place. The theme's id joins directory and file name with a dash:
    // screensavers/quorvane.desktop becomes screensavers-quorvane. The address is written under
    // another name and then moved, so the wait below cannot read half a line.
    const std::string script =
        "gsettings set org.mate.screensaver mode single && "
        "gsettings set org.mate.screensaver themes \"['screensavers-quorvane']\" && "
        "gsettings set org.mate.screensaver lock-enabled false && "
        "echo \"$DBUS_SESSION_BUS_ADDRESS\" > " +
        busFile + ".new && mv " + busFile + ".new " + busFile + " && exec mate-session";
    const std::string hacks = hacks_;
    session_ = std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/dbus-run-session", "--", "sh", "-c", script}, env_,
        [hacks] {
          // The order matters: first a mount namespace of its own, then every mount in it made
          // private, then the bind. With shared propagation left on, the bind would also appear
          // outside the session. If a step fails the session exits with 121 rather than run with
          // the system's directory.
          if (unshare(CLONE_NEWNS) != 0 ||
              mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
              mount(hacks.c_str(), kHackDir, nullptr, MS_BIND, nullptr) != 0) {
            _exit(121);
          }
        });
    ASSERT_TRUE(waitUntil(60s,
                          [&] {
                            // A session that has ended stops the wait at once; running() is asked
                            // again after the wait to tell that from success.
                            if (!session_->running()) return true;
                            if (address_.empty() && fs::exists(busFile)) {
                              address_ = readBytes(busFile);
                              // echo ends the address with a newline, which is not part of it.
                              while (!address_.empty() && address_.back() == '\n')
                                address_.pop_back();
                            }
                            // The address alone shows only that the bus is up; the owned name
                            // shows that mate-screensaver has come up on it.
                            return !address_.empty() &&
                                   busHasOwner(address_, "org.mate.ScreenSaver");
                          }) &&
                session_->running())
        << "no mate-screensaver in the session\n"
        << session_->output();
    // dbus-run-session picks the address, so it is known only now; the programs the tests start
    // with env_ need it to reach the same bus.
    env_["DBUS_SESSION_BUS_ADDRESS"] = address_;
  }

  void TearDown() override {
    // Everything the session started carries its home (mate-screensaver gives its themes a
    // short environment of their own).
    for (const pid_t pid : processesWith(homeEntry())) kill(pid, SIGKILL);
  }

  std::string homeEntry() const { return "HOME=" + home_.path(); }

  // Declared before session_ and so destroyed after it.
  RuntimeDir home_;
  std::string hacks_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<Child> session_;
  std::string address_;
};

TEST_F(IdleMateTest, TheIdleWatcherSaysWhoServesTheSessionAndDoesNotCompete) {
  // Without --beside-other-saver the watcher has to give up by itself, with status 1 and a single
  // line naming the other saver.
  Child refused(quorvaneCommand({"--idle", "2"}, {}), env_);
  EXPECT_TRUE(exitedWith(refused.wait(20s), 1)) << refused.output();
  const std::vector<std::string> lines = hostLines(refused);
  ASSERT_EQ(lines.size(), 1u) << refused.output();
  EXPECT_NE(lines[0].find("mate-screensaver (org.mate.ScreenSaver) serves this session"),
            std::string::npos)
      << lines[0];

  // Asked to anyway, it runs.
  Child asked(quorvaneCommand({"--idle", "2", "--beside-other-saver", "--verbose"}, {}), env_);
  EXPECT_TRUE(waitUntil(20s, [&] {
    // An early exit also ends the wait; the check after it tells the two apart.
    return asked.output().find("watching through") != std::string::npos || !asked.running();
  }));
  EXPECT_TRUE(asked.running()) << asked.output();
}

TEST_F(IdleMateTest, MateScreensaverRunsQuorvaneAsAThemeInItsWindow) {
  ASSERT_TRUE(runToSuccess({"/usr/bin/mate-screensaver-command", "--activate"}, env_));
  std::set<pid_t> running;
  ASSERT_TRUE(waitUntil(20s,
                        [&] {
                          // Kept outside the lambda, because the process found here is the one
                          // examined below.
                          running = processesWith(homeEntry(), quorvaneBinary());
                          return !running.empty();
                        }))
      << "mate-screensaver did not start the theme\n"
      << session_->output();
  const pid_t theme = *running.begin();
  // The number is parsed with base 0, so 0x1e00007 and 31457287 name the same window.
  const std::string window = environmentValue(theme, "XSCREENSAVER_WINDOW");
  ASSERT_FALSE(window.empty()) << "the theme runs without XSCREENSAVER_WINDOW";
  // The arguments are separated by NUL bytes; the string keeps them, and the search runs past
  // them.
  std::ifstream commandLine("/proc/" + std::to_string(theme) + "/cmdline");
  std::stringstream words;
  words << commandLine.rdbuf();
  EXPECT_NE(words.str().find(std::string("--root")), std::string::npos);
  // Its bars show in mate-screensaver's window.
  const Window id = std::stoul(window, nullptr, 0);
  EXPECT_TRUE(waitUntil(20s,
                        [&] {
                          // A capture that fails counts as not yet drawn and is tried again.
                          const auto shown = capture(server_->connection(), id);
                          return shown && shown->saturatedCount() > 100;
                        }))
      << "no bars in mate-screensaver's window " << window;

  ASSERT_TRUE(runToSuccess({"/usr/bin/mate-screensaver-command", "--deactivate"}, env_));
  // Deactivating has to end the theme's process, not just hide its window.
  EXPECT_TRUE(waitUntil(20s, [&] { return processesWith(homeEntry(), quorvaneBinary()).empty(); }))
      << "the theme outlived the showing";
}

TEST(IdleBesideXScreenSaverTest, TheIdleWatcherSaysSoAndDoesNotCompete) {
  QUORVANE_REQUIRE(XScreenSaverSession::installed(), "no XScreenSaver");
  XScreenSaverSession session({.name = "idle-beside"});
  QUORVANE_REQUIRE(session.skipReason().empty(), session.skipReason());
  ASSERT_TRUE(session.failure().empty()) << session.failure();
  ASSERT_TRUE(session.startDaemon()) << session.daemon().output();
  // The bus address leads nowhere, so the other saver can be noticed only through the X display,
  // by the property the message names.
  Child refused(quorvaneCommand({"--idle", "2"}, {}),
                {{"DISPLAY", session.server().display()},
                 {"WAYLAND_DISPLAY", ""},
                 {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
  EXPECT_TRUE(exitedWith(refused.wait(20s), 1)) << refused.output();
  const std::vector<std::string> lines = hostLines(refused);
  ASSERT_EQ(lines.size(), 1u) << refused.output();
  EXPECT_NE(lines[0].find("XScreenSaver (_SCREENSAVER_VERSION) serves"), std::string::npos)
      << lines[0];
}

}  // namespace
}  // namespace quorvane::testing
