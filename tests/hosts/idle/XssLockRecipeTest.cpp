// The README's xsecurelock recipe, its two lines run as written by sh (X's timer shortened, and
// saver_quorvane from a copy of the installed layout that runs this build's binary) on a
// private Xvfb, with xss-lock's logind a stand-in on a bus of the test's own: after the idle
// time xss-lock starts xsecurelock, which runs saver_quorvane, whose bars cover the screen; and
// logind's Lock, or its PrepareForSleep before a suspend, does the same before any idle time.
// xss-lock asks logind for its session by its pid, takes a sleep delay inhibitor (-l) and marks the
// session locked while the locker runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "hosts/idle/IdleX11Session.h"
#include "support/TestSupport.h"

namespace quorvane::testing {
namespace {

// The README's block that starts with `xset s 300`, as one shell script: X's timer set to
// `xset`'s arguments instead, and the saver module named by its path `saver`.
std::string readmeRecipe(const std::string& xset, const std::string& saver) {
  const std::string readme = readBytes(QUORVANE_SOURCE_DIR "/README.md");
  const std::size_t start = readme.find("\nxset s 300");
  if (start == std::string::npos) return {};
  std::string block = readme.substr(start + 1, readme.find("\n```", start) - start - 1);
  block = std::regex_replace(block, std::regex("xset s 300 5"), "xset s " + xset);
  return std::regex_replace(block, std::regex("XSECURELOCK_SAVER=saver_quorvane"),
                            "XSECURELOCK_SAVER=" + saver);
}

class XssLockRecipeTest : public ::testing::Test, public IdleX11Session {
 protected:
  void SetUp() override {
    for (const char* program : {"/usr/bin/xss-lock", "/usr/bin/xsecurelock", "/usr/bin/xset"}) {
      if (access(program, X_OK) != 0) {
        const char* ci = getenv("CI");
        if (ci != nullptr && std::string(ci) == "true") {
          FAIL() << "no " << program << " (scripts/packages-test.txt lists it)";
        }
        GTEST_SKIP() << "no " << program << " (packages xss-lock, xsecurelock, x11-xserver-utils)";
      }
    }
    const Startup up = startServer();
    QUORVANE_REQUIRE(up.missing.empty(), up.missing);
    ASSERT_TRUE(up.failure.empty()) << up.failure;
    ASSERT_TRUE(system_.running() && session_.running()) << "no private dbus-daemon";
    logind_ = std::make_unique<FakeLockService>(FakeLockService::Kind::Logind, system_.address(),
                                                false, true);
    ASSERT_TRUE(logind_->ready());
    // The installed layout: libexec/xsecurelock/saver_quorvane runs ../xscreensaver/quorvane.
    const std::filesystem::path libexec = runtime_.path() + "/libexec";
    std::filesystem::create_directories(libexec / "xsecurelock");
    std::filesystem::create_directories(libexec / "xscreensaver");
    saver_ = (libexec / "xsecurelock/saver_quorvane").string();
    std::filesystem::copy_file(QUORVANE_SOURCE_DIR "/resources/xsecurelock/saver_quorvane", saver_);
    std::filesystem::create_symlink(quorvaneBinary(), libexec / "xscreensaver/quorvane");
  }
  void TearDown() override {
    // Everything the recipe started (xss-lock, xsecurelock, its helpers, the saver) has the
    // runtime directory in its environment; xsecurelock ends its helpers and saver itself.
    for (pid_t pid : processesWith(marker())) kill(pid, SIGTERM);
    waitUntil(10s, [&] { return processesWith(marker()).empty(); });
    for (pid_t pid : processesWith(marker())) kill(pid, SIGKILL);
  }

  std::string marker() const { return "XDG_RUNTIME_DIR=" + runtime_.path(); }
  std::map<std::string, std::string> env() const {
    std::map<std::string, std::string> env = sessionEnv(session_.address());
    env["DBUS_SYSTEM_BUS_ADDRESS"] = system_.address();
    return env;
  }
  // Runs the recipe with X's timer at `xset`; the sh that ran it ended well.
  ::testing::AssertionResult runRecipe(const std::string& xset) {
    const std::string recipe = readmeRecipe(xset, saver_);
    if (recipe.find("xss-lock") == std::string::npos || recipe.find(saver_) == std::string::npos) {
      return ::testing::AssertionFailure() << "no xsecurelock recipe in the README:\n" << recipe;
    }
    Child sh({"/bin/sh", "-c", recipe}, env());
    if (!exitedWith(sh.wait(20s), 0)) return ::testing::AssertionFailure() << sh.output();
    return ::testing::AssertionSuccess();
  }
  std::set<pid_t> running(const char* program) const { return processesWith(marker(), program); }
  // xsecurelock runs the saver from our layout, whose bars come on the screen and move.
  void expectSaverShown() {
    EXPECT_TRUE(waitUntil(20s, [&] { return !running(quorvaneBinary().c_str()).empty(); }))
        << "xsecurelock did not run saver_quorvane";
    std::optional<Picture> first;
    ASSERT_TRUE(waitUntil(30s, [&] {
      first = capture(server_->connection(), DefaultRootWindow(server_->connection()));
      return first && first->saturatedCount() > first->pixels.size() / 2;
    })) << "no bars on the screen";
    EXPECT_TRUE(waitUntil(10s, [&] {
      const std::optional<Picture> now =
          capture(server_->connection(), DefaultRootWindow(server_->connection()));
      return now && !(*now == *first);
    })) << "the bars do not move";
    EXPECT_TRUE(waitUntil(10s, [&] { return logind_->locked(); }))
        << "xss-lock did not mark the session locked";
  }

  PrivateBus system_;
  PrivateBus session_;
  std::unique_ptr<FakeLockService> logind_;
  std::string saver_;
};

TEST_F(XssLockRecipeTest, IdleTimeStartsXsecurelockWithTheBars) {
  ASSERT_TRUE(runRecipe("2 1"));
  ASSERT_TRUE(waitUntil(20s, [&] { return !running("/usr/bin/xss-lock").empty(); }));
  // -l: a delay on sleep, held while xss-lock runs.
  EXPECT_TRUE(waitUntil(10s, [&] { return logind_->inhibitorsHeld() == 1; }));
  EXPECT_EQ(logind_->inhibitors(), std::vector<std::string>{"sleep delay"});
  EXPECT_TRUE(waitUntil(30s, [&] { return !running("/usr/bin/xsecurelock").empty(); }))
      << "xss-lock did not start xsecurelock after the idle time";
  expectSaverShown();
}

// What logind sends that makes xss-lock lock: the session's Lock, or PrepareForSleep before a
// suspend, which xss-lock holds up (-l) until xsecurelock has the screen.
class XssLockLogindTest : public XssLockRecipeTest,
                          public ::testing::WithParamInterface<std::string> {};

TEST_P(XssLockLogindTest, StartsXsecurelockWithTheBars) {
  const bool sleep = GetParam() == "PrepareForSleep";
  ASSERT_TRUE(runRecipe("300 5"));
  ASSERT_TRUE(waitUntil(20s, [&] {
    return !running("/usr/bin/xss-lock").empty() && logind_->inhibitorsHeld() == 1;
  }));
  EXPECT_TRUE(running("/usr/bin/xsecurelock").empty());
  // xss-lock asks for its session after taking the inhibitor: until it listens, a signal is lost.
  EXPECT_TRUE(waitUntil(20s,
                        [&] {
                          if (sleep) {
                            logind_->emitPrepareForSleep(true);
                          } else {
                            logind_->emitSessionSignal("Lock");
                          }
                          return waitUntil(
                              500ms, [&] { return !running("/usr/bin/xsecurelock").empty(); });
                        }))
      << "xss-lock did not start xsecurelock on logind's " << GetParam();
  expectSaverShown();
  if (sleep) {
    // xsecurelock closes the delay it was handed once it holds the screen: the suspend goes on.
    EXPECT_TRUE(waitUntil(20s, [&] { return logind_->inhibitorsHeld() == 0; }))
        << "the sleep delay is still held with the screen locked";
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, XssLockLogindTest, ::testing::Values("Lock", "PrepareForSleep"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace quorvane::testing
