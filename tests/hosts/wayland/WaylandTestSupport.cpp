#include "hosts/wayland/WaylandTestSupport.h"

#include <cairo.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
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

std::optional<Picture> readPng(const std::string& path) {
  cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
  std::optional<Picture> picture;
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(image);
    picture =
        Picture{cairo_image_surface_get_width(image), cairo_image_surface_get_height(image), {}};
    const unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    for (int y = 0; y < picture->height; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
      for (int x = 0; x < picture->width; ++x) picture->pixels.push_back(row[x] & 0xffffffu);
    }
  }
  cairo_surface_destroy(image);
  return picture;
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
    if (config.parent != nullptr && !config.parent->failure().empty()) {
      failure_ = "the compositor weston was to run in did not come up";
      return;
    }
  }
  std::string dir = "/tmp/quorvane-wayland-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) {
    failure_ = "cannot make a runtime directory";
    return;
  }
  runtime_ = dir;
  // The compositor's own, private: 0700 and owned by the user it runs as.
  if (chmod(runtime_.c_str(), 0700) != 0 || chown(runtime_.c_str(), uid_, gid_) != 0) {
    failure_ = "cannot hand " + runtime_.string() + " to the compositor's user";
    return;
  }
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
    const bool nested = config.parent != nullptr;
    if (nested)
      env["WAYLAND_DISPLAY"] = (config.parent->runtime_ / config.parent->socket_).string();
    argv = {binary(config.kind),
            nested ? "--backend=wayland-backend.so" : "--backend=headless-backend.so",
            "--width=" + std::to_string(config.width),
            "--height=" + std::to_string(config.height),
            "--socket=quorvane-test",
            "--idle-time=0",
            "--no-config"};
    if (!config.westonIni.empty()) {
      const fs::path file = runtime_ / "weston.ini";
      std::ofstream(file) << config.westonIni;
      argv.back() = "--config=" + file.string();
    }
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
  if (!process_->wait(10s)) {
    process_->signal(SIGKILL);
    process_->wait(10s);
  }
}

std::map<std::string, std::string> Compositor::env(std::map<std::string, std::string> extra) const {
  extra.emplace("XDG_RUNTIME_DIR", runtime_.string());
  extra.emplace("WAYLAND_DISPLAY", socket_);
  extra.emplace("WAYLAND_SOCKET", "");
  extra.emplace("DISPLAY", "");
  // The scale comes from the compositor unless a test says otherwise.
  extra.emplace("QUORVANE_SCALE", "");
  extra.emplace("GDK_SCALE", "");
  // Whole allocation stacks in a sanitizer build: libwayland has no frame pointers, and the
  // leak suppressions name what called into it (libdecor's, in tests/lsan.supp).
  extra.emplace("ASAN_OPTIONS", "fast_unwind_on_malloc=0");
  return extra;
}

bool Compositor::swaymsg(const std::vector<std::string>& args, std::string* output) {
  if (!process_) return false;
  const std::string socket = (runtime_ / ("sway-ipc." + std::to_string(uid_) + "." +
                                          std::to_string(process_->pid()) + ".sock"))
                                 .string();
  std::vector<std::string> argv = {"/usr/bin/swaymsg", "-s", socket};
  argv.insert(argv.end(), args.begin(), args.end());
  Child command(argv, {});
  const std::optional<int> status = command.wait(20s);
  if (output != nullptr) *output = command.output();
  return exitedWith(status, 0);
}

std::optional<Picture> Compositor::screenshot(const std::string& output) {
  if (config_.kind == Kind::Weston) {
    // It writes wayland-screenshot-<time>.png into its working directory.
    const fs::path dir = runtime_ / "shots";
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    fs::create_directory(dir, ignored);
    Child shooter({"/usr/bin/weston-screenshooter"}, env(), [dir] { (void)!chdir(dir.c_str()); });
    if (!exitedWith(shooter.wait(20s), 0)) return std::nullopt;
    std::optional<Picture> picture;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, ignored)) {
      picture = readPng(entry.path().string());
    }
    fs::remove_all(dir, ignored);
    return picture;
  }
  const std::string file = (runtime_ / ("shot-" + output + ".png")).string();
  Child grim({"/usr/bin/grim", "-o", output, "-t", "png", "-l", "0", file}, env());
  if (!exitedWith(grim.wait(20s), 0)) return std::nullopt;
  std::optional<Picture> picture = readPng(file);
  std::remove(file.c_str());
  return picture;
}

std::optional<std::pair<int, int>> find(const Picture& whole, const Picture& part) {
  for (int y = 0; y + part.height <= whole.height; ++y) {
    for (int x = 0; x + part.width <= whole.width; ++x) {
      bool same = true;
      for (int j = 0; same && j < part.height; ++j) {
        for (int i = 0; same && i < part.width; ++i) same = whole.at(x + i, y + j) == part.at(i, j);
      }
      if (same) return std::pair{x, y};
    }
  }
  return std::nullopt;
}

std::vector<std::string> quorvaneCommand(std::vector<std::string> options,
                                         const std::vector<std::string>& settings) {
  std::vector<std::string> argv = {quorvaneBinary()};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), settings.begin(), settings.end());
  return argv;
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
