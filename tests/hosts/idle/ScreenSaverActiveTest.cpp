// The read side of the org.freedesktop.ScreenSaver that `quorvane --idle` serves, as
// mate-screensaver serves it, asked by gdbus as Chromium asks at its start: GetActive,
// GetActiveTime, the ActiveChanged signal, and SimulateUserActivity (SDL2's call where Inhibit
// fails), which takes the saver down and starts the idle time again; and real Chromium's
// GetActive at its start answered.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "hosts/idle/IdleX11Session.h"
#include "support/TestSupport.h"

namespace quorvane::testing {
namespace {

class ScreenSaverActiveTest : public ::testing::Test, protected IdleX11Session {
 protected:
  void SetUp() override {
    QUORVANE_REQUIRE(access("/usr/bin/gdbus", X_OK) == 0, "no gdbus");
    const Startup up = startServer();
    QUORVANE_REQUIRE(up.missing.empty(), up.missing);
    ASSERT_TRUE(up.failure.empty()) << up.failure;
    ASSERT_TRUE(bus_.running());
    env_ = sessionEnv(bus_.address());
    env_["XDG_CONFIG_HOME"] = runtime_.path();
  }

  // The method's reply as gdbus prints it: "(false,)", "(uint32 3,)", "()".
  std::string call(const char* method) {
    std::string reply;
    EXPECT_TRUE(runToSuccess(
        {"/usr/bin/gdbus", "call", "--session", "--dest", "org.freedesktop.ScreenSaver",
         "--object-path", "/org/freedesktop/ScreenSaver", "--method",
         std::string("org.freedesktop.ScreenSaver.") + method},
        env_, {}, &reply))
        << method << ": " << reply;
    while (!reply.empty() && reply.back() == '\n') reply.pop_back();
    return reply;
  }

  PrivateBus bus_;
  std::map<std::string, std::string> env_;
};

TEST_F(ScreenSaverActiveTest, ClientsReadTheStateAndItsChangesAndSimulateInput) {
  Child quorvane(quorvaneCommand({"--idle", "3", "--verbose"}, {}), env_);
  ASSERT_TRUE(waitUntil(20s, [&] {
    return count(quorvane.output(), "serving org.freedesktop.ScreenSaver") == 1;
  })) << quorvane.output();
  Child monitor({"/usr/bin/gdbus", "monitor", "--session", "--dest", "org.freedesktop.ScreenSaver"},
                env_);
  const auto changed = [&](const char* state) {
    return count(monitor.output(), std::string("ScreenSaver.ActiveChanged (") + state + ",)");
  };
  EXPECT_EQ(call("GetActive"), "(false,)");
  EXPECT_EQ(call("GetActiveTime"), "(uint32 0,)");

  ASSERT_TRUE(waitUntil(20s, [&] { return count(quorvane.output(), "idle: saver shown") == 1; }))
      << quorvane.output();
  EXPECT_EQ(call("GetActive"), "(true,)");
  // Both paths carry the signal, as mate-screensaver's callers listen on either.
  EXPECT_TRUE(waitUntil(10s, [&] { return changed("true") == 2; })) << monitor.output();
  ASSERT_TRUE(waitUntil(10s, [&] { return call("GetActiveTime") == "(uint32 1,)"; }));

  EXPECT_EQ(call("SimulateUserActivity"), "()");
  const auto simulated = Clock::now();
  EXPECT_TRUE(waitUntil(10s, [&] {
    return count(quorvane.output(), "idle: saver taken down") == 1;
  })) << quorvane.output();
  EXPECT_EQ(call("GetActive"), "(false,)");
  EXPECT_TRUE(waitUntil(10s, [&] { return changed("false") == 2; })) << monitor.output();
  // No input came from anyone: the saver shows again a whole idle period after the call.
  ASSERT_TRUE(waitUntil(20s, [&] { return count(quorvane.output(), "idle: saver shown") == 2; }))
      << "the idle time did not start again\n"
      << quorvane.output();
  EXPECT_GE(Clock::now() - simulated, 2800ms);
  EXPECT_TRUE(hostLines(quorvane).empty()) << quorvane.output();
}

TEST_F(ScreenSaverActiveTest, ChromiumsGetActiveAtItsStartIsAnswered) {
  QUORVANE_REQUIRE(access("/usr/bin/chromium", X_OK) == 0, "no chromium");
  QUORVANE_REQUIRE(access("/usr/bin/dbus-monitor", X_OK) == 0, "no dbus-monitor");
  Child quorvane(quorvaneCommand({"--idle", "600", "--verbose"}, {}), env_);
  ASSERT_TRUE(waitUntil(20s, [&] {
    return count(quorvane.output(), "serving org.freedesktop.ScreenSaver") == 1;
  })) << quorvane.output();
  Child monitor({"/usr/bin/dbus-monitor", "--address", bus_.address(),
                 "interface='org.freedesktop.ScreenSaver'", "type='method_return'", "type='error'"},
                env_);
  ASSERT_TRUE(waitUntil(10s, [&] { return count(monitor.output(), "NameAcquired") > 0; }))
      << monitor.output();
  std::map<std::string, std::string> browser = env_;
  browser["HOME"] = runtime_.path();
  Child chromium({"/usr/bin/chromium", "--no-sandbox", "--no-first-run", "--ozone-platform=x11",
                  "--user-data-dir=" + runtime_.path() + "/chromium", "about:blank"},
                 browser);
  // The call, then the answer to that caller and serial: a boolean, not UnknownMethod.
  const std::regex call(
      R"(method call .* sender=(:[0-9.]+) .* serial=([0-9]+) .*member=GetActive)");
  std::string answer;
  EXPECT_TRUE(waitUntil(60s,
                        [&] {
                          const std::vector<std::string> lines = monitor.outputLines();
                          for (std::size_t i = 0; i < lines.size(); ++i) {
                            std::smatch found;
                            if (!std::regex_search(lines[i], found, call)) continue;
                            const std::string to = "destination=" + found[1].str() + " ";
                            const std::string serial = "reply_serial=" + found[2].str();
                            for (std::size_t j = i + 1; j + 1 < lines.size(); ++j) {
                              if (lines[j].find(to) != std::string::npos &&
                                  lines[j].find(serial) != std::string::npos) {
                                answer =
                                    lines[j].substr(0, lines[j].find(' ')) + " " + lines[j + 1];
                                return true;
                              }
                            }
                          }
                          return false;
                        }))
      << "no GetActive from Chromium, or no answer\n"
      << monitor.output();
  EXPECT_EQ(answer, "method    boolean false") << monitor.output();
}

}  // namespace
}  // namespace quorvane::testing
