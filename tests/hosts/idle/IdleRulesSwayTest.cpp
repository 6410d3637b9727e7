// `quorvane --idle` under sway 1.7 headless with the rules around a showing: --blank-after turns
// the output off through zwlr_output_power_manager_v1 (sway's own `dpms` state says so), nothing
// is drawn while it is off, and a key turns it on and takes the saver down.
#include <gtest/gtest.h>

#include <regex>

#include "hosts/idle/IdleSwaySession.h"
#include "hosts/idle/PulseServer.h"

namespace quorvane::testing {
namespace {

class IdleRulesSwayTest : public IdleSwaySession {
 protected:
  // HEADLESS-1's "dpms" from swaymsg -t get_outputs; none when it cannot be read.
  std::optional<bool> outputPowered() {
    std::string outputs;
    if (!sway_->swaymsg({"-t", "get_outputs"}, &outputs)) return std::nullopt;
    std::smatch match;
    if (!std::regex_search(outputs, match, std::regex("\"dpms\":\\s*(true|false)"))) {
      return std::nullopt;
    }
    return match[1] == "true";
  }
  bool bars() {
    const std::optional<Picture> shot = sway_->screenshot("HEADLESS-1");
    return shot && shot->saturatedCount() > shot->pixels.size() / 2;
  }
};

// sway 1.7's wlroots 0.15 backends (headless, wayland, x11) refuse to commit an output's enabled
// state ("Unsupported output state fields: 0x8"), so sway's "dpms" cannot change here: the test
// reads the requests on the wire (WAYLAND_DEBUG), and sway's state too where it can follow.
TEST_F(IdleRulesSwayTest, BlankAfterTurnsTheOutputOffDrawsNothingAndAKeyTurnsItOn) {
  ASSERT_EQ(outputPowered(), true);
  std::map<std::string, std::string> environment = env();
  environment["WAYLAND_DEBUG"] = "1";
  Child quorvane({quorvaneBinary(), "--idle", "1", "--blank-after", "2", "--verbose"}, environment);
  ASSERT_TRUE(waitUntil(20s, [&] { return bars(); })) << "no saver";
  const std::regex off("zwlr_output_power_v1@[0-9]+\\.set_mode\\(0\\)");
  const std::regex on("zwlr_output_power_v1@[0-9]+\\.set_mode\\(1\\)");
  const auto sent = [&](const std::regex& request) {
    return std::regex_search(quorvane.output(), request);
  };
  const double drawingFrom = cpuSeconds(quorvane.pid());
  std::this_thread::sleep_for(1s);
  const double drawing = cpuSeconds(quorvane.pid()) - drawingFrom;
  ASSERT_TRUE(waitUntil(10s, [&] { return sent(off); })) << "no output off";
  EXPECT_FALSE(sent(on));
  EXPECT_NE(quorvane.output().find("idle: the displays go off through "
                                   "zwlr_output_power_manager_v1 (Wayland) after 2 s"),
            std::string::npos);
  const bool swayFollows = waitUntil(2s, [&] { return outputPowered() == false; });
  const DarkSpan dark = watchWhileDark(quorvane, 10s);
  std::printf("CPU: %.3f s in 1 s drawing, %.3f s in 10 s with the output off; sway %s\n", drawing,
              dark.cpuSeconds, swayFollows ? "turned it off" : "cannot turn it off");
  EXPECT_EQ(dark.commits, 0) << "it kept drawing with the output off";
  typeKey();
  EXPECT_TRUE(waitUntil(10s, [&] { return sent(on); })) << "no output on";
  if (swayFollows) {
    EXPECT_TRUE(waitUntil(10s, [&] { return outputPowered() == true; }));
  }
  EXPECT_TRUE(waitUntil(10s, [&] { return !bars(); }));
  EXPECT_TRUE(quorvane.running());
  const std::vector<std::string> faults = hostLines(quorvane);
  EXPECT_TRUE(faults.empty()) << faults.front();
}

// --not-when-audio with PipeWire's pulse server.
TEST_F(IdleRulesSwayTest, AStreamThatPlaysHoldsTheSaverBackAndOneJustBegunDoesNot) {
  QUORVANE_REQUIRE(PulseServer::installed(), "no PipeWire, pipewire-pulse, WirePlumber or pacat");
  startSway();
  if (HasFatalFailure() || IsSkipped()) return;
  PulseServer pulse;
  const std::string why = pulse.start();
  ASSERT_TRUE(why.empty()) << why;
  std::map<std::string, std::string> environment = env();
  environment["PULSE_SERVER"] = pulse.env().at("PULSE_SERVER");
  const auto down = [&] {
    const std::optional<Picture> shot = sway_->screenshot("HEADLESS-1");
    return shot && shot->saturatedCount() < shot->pixels.size() / 20;
  };
  expectAStreamHoldsTheSaverBack(
      pulse,
      [&] {
        return std::make_unique<Child>(std::vector<std::string>{quorvaneBinary(), "--idle", "1",
                                                                "--not-when-audio", "--verbose"},
                                       environment);
      },
      [&] { return bars(); }, down, [&] { return typeKey(); });
}

// --not-when-fullscreen: a client's window that sway made fullscreen (and focused; here the
// saver's own window mode) holds the saver back, through sway's list of toplevels, and its
// leaving fullscreen lets the saver show.
TEST_F(IdleRulesSwayTest, AFocusedFullscreenWindowHoldsTheSaverBack) {
  startSway();
  if (HasFatalFailure() || IsSkipped()) return;
  Child client({quorvaneBinary(), "--wayland", "--window"}, sway_->env());
  const auto tree = [&] {
    std::string out;
    sway_->swaymsg({"-t", "get_tree"}, &out);
    return out;
  };
  ASSERT_TRUE(waitUntil(10s, [&] { return tree().find("\"pid\": ") != std::string::npos; }))
      << client.output();
  ASSERT_TRUE(sway_->swaymsg({"fullscreen", "enable"}));
  ASSERT_TRUE(
      waitUntil(10s, [&] { return tree().find("\"fullscreen_mode\": 1") != std::string::npos; }));
  Child quorvane({quorvaneBinary(), "--idle", "1", "--not-when-fullscreen", "--verbose"}, env());
  const auto said = [&](const char* line) {
    return quorvane.output().find(line) != std::string::npos;
  };
  ASSERT_TRUE(waitUntil(10s, [&] {
    return said("idle: not showing, inhibited by the fullscreen window of ");
  })) << quorvane.output();
  EXPECT_FALSE(said("idle: saver shown"));
  ASSERT_TRUE(sway_->swaymsg({"fullscreen", "disable"}));
  EXPECT_TRUE(waitUntil(10s, [&] { return said("idle: saver shown"); })) << quorvane.output();
  EXPECT_TRUE(client.running()) << client.output();
  EXPECT_TRUE(hostLines(quorvane).empty()) << quorvane.output();
}

// --corner on sway: layer-shell surfaces of one point that sway's cursor (moved by its own
// command, as a mouse would) enters and leaves.
class IdleCornersSwayTest : public IdleRulesSwayTest {
 protected:
  bool pointTo(int x, int y) {
    return sway_->swaymsg({"seat", "-", "cursor", "set", std::to_string(x), std::to_string(y)});
  }
  void waitForCorners(Child& quorvane) {
    ASSERT_TRUE(waitUntil(10s, [&] {
      return quorvane.output().find("idle: hot corners through zwlr_layer_shell_v1") !=
             std::string::npos;
    })) << quorvane.output();
  }
};

TEST_F(IdleCornersSwayTest, APointerRestingInANowCornerShowsTheSaverAndOnePassingDoesNot) {
  startSway();
  if (HasFatalFailure() || IsSkipped()) return;
  ASSERT_TRUE(pointTo(300, 200));
  Child quorvane({quorvaneBinary(), "--idle", "600", "--corner", "top-left=now", "--verbose"},
                 env());
  waitForCorners(quorvane);
  const auto said = [&] {
    return quorvane.output().find("idle: saver shown") != std::string::npos;
  };
  ASSERT_TRUE(pointTo(0, 0));
  ASSERT_TRUE(pointTo(300, 200));
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(said()) << "a pointer passing through showed it";
  ASSERT_TRUE(pointTo(0, 0));
  ASSERT_TRUE(waitUntil(10s, said)) << quorvane.output();
  // A key takes it down with the pointer still in the corner: the corner uncovered is not the
  // pointer arriving there again.
  const auto count = [&](const std::string& line) {
    const std::string out = quorvane.output();
    std::size_t n = 0;
    for (auto at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++n;
    return n;
  };
  typeKey();
  ASSERT_TRUE(waitUntil(10s, [&] { return count("idle: saver taken down") == 1; }))
      << quorvane.output();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(count("idle: saver shown"), 1u) << quorvane.output();
  EXPECT_TRUE(hostLines(quorvane).empty()) << quorvane.output();
}

TEST_F(IdleCornersSwayTest, APointerInANeverCornerHoldsTheSaverBackUntilItLeaves) {
  startSway();
  if (HasFatalFailure() || IsSkipped()) return;
  ASSERT_TRUE(pointTo(300, 200));
  Child quorvane({quorvaneBinary(), "--idle", "1", "--corner", "top-left=never", "--verbose"},
                 env());
  waitForCorners(quorvane);
  ASSERT_TRUE(pointTo(0, 0));
  const auto said = [&](const char* line) {
    return quorvane.output().find(line) != std::string::npos;
  };
  ASSERT_TRUE(waitUntil(10s, [&] {
    return said("idle: not showing, inhibited by the pointer in the top-left corner");
  })) << quorvane.output();
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(said("idle: saver shown"));
  ASSERT_TRUE(pointTo(300, 200));
  EXPECT_TRUE(waitUntil(10s, [&] { return said("idle: saver shown"); })) << quorvane.output();
  EXPECT_TRUE(hostLines(quorvane).empty()) << quorvane.output();
}

}  // namespace
}  // namespace quorvane::testing
