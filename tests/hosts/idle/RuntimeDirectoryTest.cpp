// The control socket's directory without XDG_RUNTIME_DIR (startx on a system without logind):
// one of the user's own under TMPDIR, made as tmux makes its own, and refused when anyone else
// could have made or could enter it; and `quorvane --idle` there, reached by `quorvane activate`.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "hosts/idle/IdleX11Session.h"
#include "hosts/idle/RuntimeDirectory.h"
#include "support/TestSupport.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

// The first two tests point the environment at temporary directories and check what
// userRuntimeDirectory returns and the reason it gives. The last one runs the quorvane program on
// an X server without XDG_RUNTIME_DIR and expects its socket in the directory the first test pins
// down: "quorvane-" and the user id, under TMPDIR. Watcher and `activate` share nothing but their
// environment there, so both must arrive at the same path.
TEST(RuntimeDirectory, WithoutXdgRuntimeDirAPrivateDirectoryUnderTmpdir) {
  RuntimeDir tmp;
  ScopedEnv noRuntime("XDG_RUNTIME_DIR", nullptr);
  ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  const std::string mine = tmp.path() + "/quorvane-" + std::to_string(getuid());

  std::string why;
  ASSERT_EQ(idle::userRuntimeDirectory(&why), mine) << why;
  struct stat info;
  // lstat does not follow links, so the mode read is that of the entry itself.
  ASSERT_EQ(lstat(mine.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(idle::userRuntimeDirectory(&why), mine) << "made once, then taken as it is";

  // What another user could have put there beforehand is refused, and left as it is.
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"a directory others may enter",
       [&] {
         fs::create_directory(mine);
         // Set explicitly, because the mode create_directory leaves depends on the umask.
         chmod(mine.c_str(), 0755);
       }},
      {"a link to a private directory", [&] { fs::create_directory_symlink(tmp.path(), mine); }},
      {"a file", [&] { writeBytes(mine, ""); }},
  };
  for (const Case& c : cases) {
    // Clears what the step before left. Of a link it removes the link itself, not the directory it
    // leads to.
    fs::remove_all(mine);
    c.make();
    why.clear();
    EXPECT_EQ(idle::userRuntimeDirectory(&why), std::nullopt) << c.what;
    EXPECT_NE(why.find(mine + " is not a private directory of this user"), std::string::npos)
        << c.what << ": " << why;
  }
  fs::remove_all(mine);
  ASSERT_EQ(chmod(tmp.path().c_str(), 0700), 0);
  fs::create_directory(mine);
  // Private by its mode, so only the owner is left as a ground for refusal below.
  ASSERT_EQ(chmod(mine.c_str(), 0700), 0);
  std::string userWhy;
  // Runs only when there is a user other than the one running the test; handing the directory to
  // oneself would show nothing.
  if (const auto other = unprivilegedUser(&userWhy); other && other->first != getuid()) {
    ASSERT_EQ(chown(mine.c_str(), other->first, other->second), 0);
    EXPECT_EQ(idle::userRuntimeDirectory(&why), std::nullopt) << "another user's directory";
  }
}

TEST(RuntimeDirectory, TheSessionsOwnIsTakenWhenPrivate) {
  RuntimeDir runtime;
  ASSERT_EQ(chmod(runtime.path().c_str(), 0700), 0);
  ScopedEnv set("XDG_RUNTIME_DIR", runtime.path().c_str());
  std::string why;
  EXPECT_EQ(idle::userRuntimeDirectory(&why), runtime.path()) << why;
  ASSERT_EQ(chmod(runtime.path().c_str(), 0755), 0);
  // A variable that is set but unfit is an error: there is no falling back to TMPDIR.
  EXPECT_EQ(idle::userRuntimeDirectory(&why), std::nullopt);
  EXPECT_EQ(why, "XDG_RUNTIME_DIR is not set to a private directory of this user");
}

class IdleWithoutRuntimeDirTest : public ::testing::Test, protected IdleX11Session {
 protected:
  void SetUp() override {
    const Startup up = startServer();
    QUORVANE_REQUIRE(up.missing.empty(), up.missing);
    ASSERT_TRUE(up.failure.empty()) << up.failure;
    // A bus address that leads nowhere, so `activate` cannot depend on a session bus.
    env_ = sessionEnv("unix:path=/nonexistent/bus");
    env_["XDG_RUNTIME_DIR"] = "";  // removed
    env_["TMPDIR"] = tmp_.path();
    env_["XDG_CONFIG_HOME"] = tmp_.path();
  }
  RuntimeDir tmp_;
  std::map<std::string, std::string> env_;
};

TEST_F(IdleWithoutRuntimeDirTest, TheWatcherStartsSaysWhereItsSocketIsAndAnswersActivate) {
  // With 600 s of idle time the saver cannot come up by itself within the waits below, so its
  // showing must be the work of `activate`.
  Child quorvane(quorvaneCommand({"--idle", "600", "--verbose"}, {}), env_);
  const std::string socket =
      tmp_.path() + "/quorvane-" + std::to_string(getuid()) + "/quorvane-idle.socket";
  // Also stops waiting when the process ends, so an early exit fails at once with its output
  // instead of after 20 s.
  ASSERT_TRUE(waitUntil(20s, [&] { return fs::exists(socket) || !quorvane.running(); }) &&
              quorvane.running())
      << quorvane.output();
  const std::string said = "XDG_RUNTIME_DIR is not set: the control socket is " + socket;
  std::size_t times = 0;
  // Compares whole lines, so the notice must have exactly this text and appear once.
  for (const std::string& line : quorvane.outputLines()) times += line == said ? 1 : 0;
  EXPECT_EQ(times, 1u) << quorvane.output();
  EXPECT_TRUE(hostLines(quorvane).empty()) << quorvane.output();

  Child activate(quorvaneCommand({"activate"}, {}), env_);
  EXPECT_TRUE(exitedWith(activate.wait(20s), 0)) << activate.output();
  // Exit status 0 speaks only for the client; this line in the watcher's output shows that the
  // request was carried out.
  EXPECT_TRUE(waitUntil(20s, [&] {
    return quorvane.output().find("idle: saver shown") != std::string::npos;
  })) << quorvane.output();
}

}  // namespace
}  // namespace quorvane::testing
