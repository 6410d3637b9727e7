// The README's swayidle recipe, run as written (with a 2 s timeout and this build's binary)
// under a headless sway: after the idle time one saver covers the output, a key takes it down,
// it does not come straight back, and it comes back once, after another idle time. A nudge of
// the pointer before the key, which a saver that ends on input itself ignores, must not leave
// an idle time queued that brings the saver straight back after the key.
// Its hypridle recipe too, under the same sway (Debian 12 has no Hyprland): the on-timeout and
// on-resume commands, each run by sh -c as hypridle runs them, show the saver and take it down,
// leaving nothing running.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "hosts/wayland/WaylandTestSupport.h"
#include "support/TestSupport.h"

namespace quorvane::testing {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The README's `exec swayidle ...` block as one shell command, the idle time and the program
// replaced.
std::string readmeRecipe(int seconds) {
  const std::string readme = readFile(QUORVANE_SOURCE_DIR "/README.md");
  const std::size_t start = readme.find("\nexec swayidle");
  if (start == std::string::npos) return {};
  std::string block = readme.substr(start + 1, readme.find("\n```", start) - start - 1);
  block = std::regex_replace(block, std::regex("\\\\\n\\s*"), "");
  block = std::regex_replace(block, std::regex("timeout 300 "),
                             "timeout " + std::to_string(seconds) + " ");
  return std::regex_replace(block, std::regex("'quorvane "), "'" + quorvaneBinary() + " ");
}

class SwayIdleRecipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVANE_REQUIRE(access("/usr/bin/swayidle", X_OK) == 0, "no swayidle");
    QUORVANE_REQUIRE_COMPOSITOR(Compositor::Kind::Sway);
    compositor_ = std::make_unique<Compositor>(Compositor::Config{});
    ASSERT_TRUE(started(*compositor_));
    input_ = std::make_unique<VirtualInput>(*compositor_);
    ASSERT_TRUE(input_->ready()) << input_->process().output();
    runtime_ = compositor_->env().at("XDG_RUNTIME_DIR");
  }
  void TearDown() override {
    for (pid_t pid : savers()) kill(pid, SIGKILL);
  }

  // The savers started for this compositor: our binary, with its runtime directory.
  std::set<pid_t> savers() {
    return processesWith("XDG_RUNTIME_DIR=" + runtime_, quorvaneBinary());
  }

  // Waits until `count` savers run, noting the most seen at once.
  bool waitForSavers(std::size_t count, std::chrono::milliseconds timeout) {
    return waitUntil(timeout, [&] {
      const std::size_t now = savers().size();
      most_ = std::max(most_, now);
      return now == count;
    });
  }
  // True when no saver appears for `span`.
  bool staysDown(std::chrono::milliseconds span) {
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
      if (!savers().empty()) return false;
      usleep(20000);
    }
    return true;
  }

  bool pressKey() {
    Child wtype({"/usr/bin/wtype", "-k", "space"}, compositor_->env());
    return exitedWith(wtype.wait(20s), 0);
  }

  std::unique_ptr<Compositor> compositor_;
  std::unique_ptr<VirtualInput> input_;
  std::string runtime_;
  std::size_t most_ = 0;
};

TEST_F(SwayIdleRecipeTest, EachIdleTimeShowsOneSaverAndEachKeyTakesItDown) {
  const std::string recipe = readmeRecipe(2);
  ASSERT_NE(recipe.find("swayidle"), std::string::npos) << "no swayidle recipe in the README";
  ASSERT_NE(recipe.find(quorvaneBinary()), std::string::npos) << recipe;
  Child swayidle({"/bin/sh", "-c", recipe}, compositor_->env());

  ASSERT_TRUE(waitForSavers(1, 20s)) << recipe << "\n" << swayidle.output();
  EXPECT_TRUE(waitUntil(20s, [&] {
    const std::optional<Picture> shot = compositor_->screenshot("HEADLESS-1");
    return shot && shot->saturatedCount() > shot->pixels.size() / 2;
  })) << "the saver is not on screen";

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("dismissal " + std::to_string(round + 1));
    // A nudge, then more than the idle time: one saver is up at the end either way.
    ASSERT_TRUE(compositor_->swaymsg({"seat", "seat0", "cursor", "move", "3", "2"}));
    const auto idle = Clock::now() + 2600ms;
    while (Clock::now() < idle) {
      most_ = std::max(most_, savers().size());
      usleep(20000);
    }
    ASSERT_TRUE(waitForSavers(1, 20s)) << swayidle.output();
    ASSERT_TRUE(pressKey());
    EXPECT_TRUE(waitForSavers(0, 5s)) << "a key did not take the saver down";
    // The idle time starts again with the key: nothing before it has passed.
    EXPECT_TRUE(staysDown(1200ms)) << "the saver came straight back";
    EXPECT_TRUE(waitForSavers(1, 20s)) << "the saver did not come back after the idle time";
  }
  EXPECT_EQ(most_, 1u) << "savers stacked up";
  EXPECT_TRUE(swayidle.running()) << swayidle.output();
}

// The value of the README's hypridle `key = ...` line (on-timeout, on-resume), the program
// replaced.
std::string hypridleCommand(const std::string& key) {
  const std::string readme = readFile(QUORVANE_SOURCE_DIR "/README.md");
  const std::size_t block = readme.find("\nlistener {");
  if (block == std::string::npos) return {};
  const std::size_t start = readme.find("\n    " + key + " = ", block);
  if (start == std::string::npos || start > readme.find("\n}", block)) return {};
  const std::size_t from = readme.find('=', start) + 2;
  const std::string command = readme.substr(from, readme.find('\n', from) - from);
  return std::regex_replace(command, std::regex("^quorvane "), quorvaneBinary() + " ");
}

TEST_F(SwayIdleRecipeTest, HypridleCommandsShowTheSaverAndTakeItDown) {
  const std::string onTimeout = hypridleCommand("on-timeout");
  const std::string onResume = hypridleCommand("on-resume");
  ASSERT_NE(onTimeout.find(quorvaneBinary()), std::string::npos) << "no hypridle on-timeout";
  ASSERT_NE(onResume.find("kill"), std::string::npos) << "no hypridle on-resume";
  const std::string pidFile = runtime_ + "/quorvane.pid";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("idle time " + std::to_string(round + 1));
    Child timeout({"/bin/sh", "-c", onTimeout}, compositor_->env());
    // hypridle does not wait for the command, but the command must not hold on to the saver.
    ASSERT_TRUE(exitedWith(timeout.wait(10s), 0)) << onTimeout << "\n" << timeout.output();
    ASSERT_TRUE(waitForSavers(1, 20s)) << onTimeout << "\n" << timeout.output();
    const std::set<pid_t> saver = savers();
    EXPECT_EQ(readFile(pidFile), std::to_string(*saver.begin()) + "\n");
    EXPECT_TRUE(waitUntil(20s, [&] {
      const std::optional<Picture> shot = compositor_->screenshot("HEADLESS-1");
      return shot && shot->saturatedCount() > shot->pixels.size() / 2;
    })) << "the saver is not on screen";

    Child resume({"/bin/sh", "-c", onResume}, compositor_->env());
    ASSERT_TRUE(exitedWith(resume.wait(10s), 0)) << onResume << "\n" << resume.output();
    EXPECT_TRUE(waitForSavers(0, 5s)) << "on-resume did not take the saver down";
    EXPECT_TRUE(waitUntil(20s, [&] {
      const std::optional<Picture> shot = compositor_->screenshot("HEADLESS-1");
      return shot && shot->saturatedCount() == 0;
    })) << "the saver is still on screen";
    EXPECT_TRUE(processesWith("XDG_RUNTIME_DIR=" + runtime_, "/bin/sh").empty())
        << "a shell of the commands is left";
  }
  EXPECT_EQ(most_, 1u) << "savers stacked up";
}

}  // namespace
}  // namespace quorvane::testing
