#include "hosts/wayland/WaylandTestSupport.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <regex>

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

const char* binary(Compositor::Kind kind) {
  return kind == Compositor::Kind::Sway ? "/usr/bin/sway" : "/usr/bin/weston";
}

// The compositor's Wayland socket in its runtime directory, once it is there.
std::optional<std::string> findSocket(const fs::path& runtime) {
  static const std::regex name("wayland-[0-9]+|quorvane-test");
  std::error_code ignored;
  for (const fs::directory_entry& entry : fs::directory_iterator(runtime, ignored)) {
    const std::string file = entry.path().filename().string();
    if (std::regex_match(file, name) && entry.is_socket(ignored)) return file;
  }
  return std::nullopt;
}

}  // namespace

bool Compositor::installed(Kind kind) {
  if (access(binary(kind), X_OK) != 0) return false;
  return kind == Kind::Weston ||
         (access("/usr/bin/swaymsg", X_OK) == 0 && access("/usr/bin/grim", X_OK) == 0);
}

Compositor::Compositor(const Config& config) : config_(config) {
  if (!installed(config.kind)) {
    skipReason_ = std::string(binary(config.kind)) + " (or grim) is not installed";
    return;
  }
  if (config.kind == Kind::Sway) {
    const auto user = unprivilegedUser(&failure_);
    if (!user) return;
    uid_ = user->first;
    gid_ = user->second;
  } else {
    uid_ = getuid();
    gid_ = getgid();
  }
  // The compositor's own, private: 0700 and owned by the user it runs as.
  runtime_ = makeDirectoryFor("quorvane-wayland", uid_, gid_, 0700, &failure_);
  if (runtime_.empty()) return;
  const std::string size = std::to_string(config.width) + "x" + std::to_string(config.height);
  std::map<std::string, std::string> env = {{"XDG_RUNTIME_DIR", runtime_.string()},
                                            {"HOME", runtime_.string()},
                                            {"XDG_CONFIG_HOME", runtime_.string()},
                                            {"WAYLAND_DISPLAY", ""},
                                            {"WAYLAND_SOCKET", ""},
                                            {"DISPLAY", ""},
                                            {"SWAYSOCK", ""},
                                            {"PATH", "/usr/bin:/bin"}};
  std::vector<std::string> argv;
  if (config.kind == Kind::Sway) {
    const fs::path file = runtime_ / "sway.conf";
    std::ofstream(file) << "# Written by a Quorvane test.\n"
                        << "xwayland disable\n"
                        << "output HEADLESS-1 mode " << size << "\n"
                        << config.swayConfig << "\n";
    if (chown(file.c_str(), uid_, gid_) != 0) {
      failure_ = "cannot hand the sway configuration to its user";
      return;
    }
    env.insert({{"WLR_BACKENDS", "headless"},
                {"WLR_RENDERER", "pixman"},
                {"WLR_LIBINPUT_NO_DEVICES", "1"}});
    argv = {binary(config.kind), "-c", file.string()};
  } else {
    argv = {binary(config.kind),
            "--backend=headless-backend.so",
            "--width=" + std::to_string(config.width),
            "--height=" + std::to_string(config.height),
            "--socket=quorvane-test",
            "--idle-time=0",
            "--no-config"};
    argv.insert(argv.end(), config.westonOptions.begin(), config.westonOptions.end());
  }
  process_ = std::make_unique<Child>(argv, env, asUser(uid_, gid_));
  // Generous: a loaded two-core machine can take a while to bring a compositor up.
  const bool up = waitUntil(60s, [&] {
    if (!process_->running()) return true;
    if (const auto socket = findSocket(runtime_)) socket_ = *socket;
    if (socket_.empty()) return false;
    return config_.kind == Kind::Weston || swaymsg({"-t", "get_version"});
  });
  if (!up || !process_->running()) {
    failure_ = std::string(binary(config.kind)) + " did not come up:\n" + process_->output();
  }
}

Compositor::~Compositor() {
  if (process_) {
    kill();
  }
  std::error_code ignored;
  if (!runtime_.empty()) fs::remove_all(runtime_, ignored);
}

void Compositor::kill() {
  if (!process_ || !process_->running()) return;
  process_->signal(SIGTERM);
  process_->endWithin(10s);
}

std::map<std::string, std::string> Compositor::env(std::map<std::string, std::string> extra) const {
  extra.emplace("XDG_RUNTIME_DIR", runtime_.string());
  extra.emplace("WAYLAND_DISPLAY", socket_);
  extra.emplace("WAYLAND_SOCKET", "");
  extra.emplace("DISPLAY", "");
  // The scale comes from the compositor unless a test says otherwise.
  return withoutDesktopScale(std::move(extra));
}

bool Compositor::swaymsg(const std::vector<std::string>& args, std::string* output) {
  if (!process_) return false;
  const std::string socket = (runtime_ / ("sway-ipc." + std::to_string(uid_) + "." +
                                          std::to_string(process_->pid()) + ".sock"))
                                 .string();
  std::vector<std::string> argv = {"/usr/bin/swaymsg", "-s", socket};
  argv.insert(argv.end(), args.begin(), args.end());
  return runToSuccess(argv, {}, {}, output);
}

std::optional<Picture> Compositor::screenshot(const std::string& output) {
  const std::string file = (runtime_ / ("shot-" + output + ".png")).string();
  if (!runToSuccess({"/usr/bin/grim", "-o", output, "-t", "png", "-l", "0", file}, env())) {
    return std::nullopt;
  }
  std::optional<Picture> picture = Picture::readPng(file);
  std::remove(file.c_str());
  return picture;
}

VirtualInput::VirtualInput(const Compositor& compositor)
    : process_({QUORVANE_VIRTUAL_INPUT}, compositor.env()) {}

bool VirtualInput::ready() {
  return waitUntil(20s,
                   [&] {
                     return !process_.running() ||
                            process_.output().find("ready") != std::string::npos;
                   }) &&
         process_.running();
}

}  // namespace quorvane::testing
