// Fixtures for tests that run `quorvane` under a real Wayland compositor started by the test:
// sway (headless, pixman; it refuses root, so under root it runs as the unprivileged test user
// with a private 0700 XDG_RUNTIME_DIR) or weston (headless). Clients run as root reach the
// compositor's socket all the same.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/HostProcess.h"

namespace quorvane::testing {

class Compositor {
 public:
  enum class Kind { Sway, Weston };
  struct Config {
    Kind kind = Kind::Sway;
    int width = 640;  // of the first output, in pixels
    int height = 360;
    std::string swayConfig;                  // more lines for sway's configuration file
    std::vector<std::string> westonOptions;  // more options for weston
    // weston only: a window of this compositor (sway) in place of a headless output, so that
    // it gets that compositor's seat; the window is the output's size.
    const Compositor* parent = nullptr;
    std::string westonIni = {};  // weston's configuration file, else none
  };
  // Whether the compositor's binary (and grim, for sway's screenshots) is installed.
  static bool installed(Kind kind);

  explicit Compositor(const Config& config);
  ~Compositor();  // stops it (SIGTERM, then SIGKILL) and removes its runtime directory
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;

  // Set when it cannot run here: the test skips.
  const std::string& skipReason() const { return skipReason_; }
  // Set when setting it up failed: the test fails.
  const std::string& failure() const { return failure_; }

  // A client's environment: this compositor's socket, no X display and no scale from the
  // environment, then `extra`.
  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) const;
  Child& process() { return *process_; }
  void kill();

  // sway only: runs swaymsg with the arguments; true when it succeeded.
  bool swaymsg(const std::vector<std::string>& args, std::string* output = nullptr);
  // The output's pixels now, or none: grim on sway, weston-screenshooter (which needs weston's
  // --debug) on weston, where `output` is not used.
  std::optional<Picture> screenshot(const std::string& output);

 private:
  Config config_;
  std::string skipReason_;
  std::string failure_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::filesystem::path runtime_;
  std::string socket_;
  std::unique_ptr<Child> process_;
};

// Where `part` lies in `whole`, pixel for pixel, if it does anywhere.
std::optional<std::pair<int, int>> find(const Picture& whole, const Picture& part);

// The command line of `quorvane` with these options and then the settings.
std::vector<std::string> quorvaneCommand(std::vector<std::string> options,
                                         const std::vector<std::string>& settings);

// A Wayland client that gives sway's seat a keyboard and a pointer (virtual ones), so that
// clients have theirs before wtype types and before sway's `seat <name> cursor ...` commands
// move the cursor. Lives until destroyed.
class VirtualInput {
 public:
  explicit VirtualInput(const Compositor& compositor);
  bool ready();  // true once it holds both
  Child& process() { return process_; }

 private:
  Child process_;
};

}  // namespace quorvane::testing
