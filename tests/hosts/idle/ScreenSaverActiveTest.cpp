// The read side of the org.freedesktop.ScreenSaver that `quorvane --idle` serves, as
// mate-screensaver serves it, asked by gdbus as Chromium asks at its start: GetActive,
// GetActiveTime, the ActiveChanged signal, and SimulateUserActivity (SDL2's call where Inhibit
// fails), which takes the saver down and starts the idle time again.
#include <gtest/gtest.h>
#include <unistd.h>

#include "hosts/idle/IdleX11Session.h"
#include "support/TestSupport.h"

namespace quorvane::testing {
namespace {

class ScreenSaverActiveTest : public ::testing::Test, protected IdleX11Session {
 protected:
  void SetUp() override {
    QUORVANE_REQUIRE(access("/usr/bin/gdbus", X_OK) == 0, "no gdbus");
    const std::string why = startServer();
    QUORVANE_REQUIRE(why.empty(), why);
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

}  // namespace
}  // namespace quorvane::testing
