// A sound server of the test's own, as a desktop runs it: PipeWire with its pulse server and
// WirePlumber (which links streams to sinks) on a session bus of their own, all as the
// unprivileged test user, with one null sink; and players of it (pacat).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hosts/idle/IdleTestSupport.h"
#include "support/TestSupport.h"

namespace quorvane::testing {

class PulseServer {
 public:
  static bool installed() {
    for (const char* program : {"/usr/bin/pipewire", "/usr/bin/pipewire-pulse",
                                "/usr/bin/wireplumber", "/usr/bin/pacat", "/usr/bin/pactl"}) {
      if (access(program, X_OK) != 0) return false;
    }
    return true;
  }

  // Empty once it runs with its null sink; else why not.
  std::string start() {
    std::string why;
    const auto user = unprivilegedUser(&why);
    if (!user) return why;
    if (chown(runtime_.path().c_str(), user->first, user->second) != 0) return "cannot chown";
    const auto asIt = asUser(user->first, user->second);
    const std::map<std::string, std::string> base = {
        {"XDG_RUNTIME_DIR", runtime_.path()},
        {"HOME", runtime_.path()},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime_.path() + "/bus"},
        {"DISPLAY", ""},
        {"WAYLAND_DISPLAY", ""}};
    bus_ = std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork",
                                 "--address=unix:path=" + runtime_.path() + "/bus"},
        base, asIt);
    if (!waitUntil(10s, [&] { return exists("/bus"); })) {
      return "no session bus for PipeWire: " + bus_->output();
    }
    pipewire_ = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/pipewire"}, base, asIt);
    if (!waitUntil(10s, [&] { return exists("/pipewire-0"); })) return "PipeWire did not start";
    pulse_ =
        std::make_unique<Child>(std::vector<std::string>{"/usr/bin/pipewire-pulse"}, base, asIt);
    wireplumber_ =
        std::make_unique<Child>(std::vector<std::string>{"/usr/bin/wireplumber"}, base, asIt);
    if (!waitUntil(10s, [&] { return exists("/pulse/native"); })) {
      return "pipewire-pulse did not start: " + pulse_->output();
    }
    Child sink({"/usr/bin/pactl", "load-module", "module-null-sink", "sink_name=quiet"}, env());
    if (!exitedWith(sink.wait(20s), 0)) return "no null sink: " + sink.output();
    return {};
  }

  // A client's environment: this server, and nothing else of it.
  std::map<std::string, std::string> env() const {
    return {{"PULSE_SERVER", "unix:" + runtime_.path() + "/pulse/native"},
            {"XDG_RUNTIME_DIR", runtime_.path()}};
  }

  // A stream that plays silence until it is ended, once the server links it to the sink.
  std::unique_ptr<Child> play() {
    auto player =
        std::make_unique<Child>(std::vector<std::string>{"/usr/bin/pacat", "--playback",
                                                         "--client-name=player", "/dev/zero"},
                                env());
    EXPECT_TRUE(waitUntil(10s, [&] { return playing(); })) << player->output();
    return player;
  }

  // Whether an uncorked stream is linked to a sink.
  bool playing() const {
    Child list({"/usr/bin/pactl", "list", "sink-inputs"}, env());
    if (!exitedWith(list.wait(10s), 0)) return false;
    return list.output().find("Corked: no") != std::string::npos;
  }

 private:
  bool exists(const std::string& name) const {
    struct stat info {};
    return stat((runtime_.path() + name).c_str(), &info) == 0;
  }

  RuntimeDir runtime_;
  std::unique_ptr<Child> bus_, pipewire_, pulse_, wireplumber_;
};

// --not-when-audio the same on every display system: a stream that has played past the grace
// holds the saver back and its end lets it show; one begun a moment before the idle time ran
// out (a notification's sound) does not. `start` runs the watcher with an idle time of 1 s
// counted from `input`, as the caller's display system counts it.
inline void expectAStreamHoldsTheSaverBack(PulseServer& pulse,
                                           const std::function<std::unique_ptr<Child>()>& start,
                                           const std::function<bool()>& shows,
                                           const std::function<bool()>& down,
                                           const std::function<Clock::time_point()>& input) {
  std::unique_ptr<Child> player = pulse.play();
  std::this_thread::sleep_for(3500ms);  // past the grace
  input();
  std::unique_ptr<Child> quorvane = start();
  ASSERT_TRUE(waitUntil(10s, [&] {
    return quorvane->output().find("not showing, inhibited by audio from player") !=
           std::string::npos;
  })) << quorvane->output();
  EXPECT_TRUE(down());
  player.reset();
  ASSERT_TRUE(waitUntil(10s, shows)) << quorvane->output();
  const auto at = input();
  ASSERT_TRUE(waitUntil(5s, down)) << quorvane->output();
  std::this_thread::sleep_for(300ms);
  player = pulse.play();
  EXPECT_TRUE(waitUntil(10s, shows)) << quorvane->output();
  EXPECT_LT(Clock::now() - at, 3s) << "held back past the grace";
  EXPECT_TRUE(hostLines(*quorvane).empty()) << quorvane->output();
}

}  // namespace quorvane::testing
