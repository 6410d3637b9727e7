// The `quorvane` executable: `quorvane render ...` is the headless host, `--wayland` (or a
// window in a Wayland session without X) the Wayland host, anything else the X11 host.
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "hosts/common/Options.h"
#include "hosts/headless/HeadlessHost.h"
#ifdef QUORVANE_HAVE_WAYLAND
#include "hosts/wayland/WaylandHost.h"
#endif
#ifdef QUORVANE_HAVE_X11
#include "hosts/x11/X11Host.h"
#endif

namespace {

#ifdef QUORVANE_HAVE_WAYLAND
bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// What the Wayland host is to be, or none for the X11 host.
std::optional<quorvane::wayland::HostConfig> waylandRole(const quorvane::Options& options) {
  using quorvane::wayland::HostConfig;
  using quorvane::wayland::Role;
  const bool window = options.target == quorvane::Options::Target::Window;
  if (options.wayland) {
    if (options.windowAsked) return HostConfig{Role::Window, false};
    if (options.background) return HostConfig{Role::Wallpaper, false};
    return HostConfig{Role::Saver, !options.noInputExit};
  }
  // A window in a Wayland session that has no X server to offer.
  if (window && !options.display && !isSet("DISPLAY") && isSet("WAYLAND_DISPLAY")) {
    return HostConfig{Role::Window, false};
  }
  return std::nullopt;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const quorvane::ParseResult parsed = quorvane::parseOptions(argc, argv);
  switch (parsed.kind) {
    case quorvane::ParseResult::Kind::Help:
    case quorvane::ParseResult::Kind::Version:
      std::fputs(parsed.text.c_str(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case quorvane::ParseResult::Kind::Error:
      std::fprintf(stderr, "%s\n", parsed.text.c_str());
      return parsed.exitStatus();
    case quorvane::ParseResult::Kind::Run:
      break;
  }
  if (parsed.options.mode == quorvane::Options::Mode::Render) {
    return quorvane::headless::render(parsed.options);
  }
#ifdef QUORVANE_HAVE_WAYLAND
  if (const auto role = waylandRole(parsed.options)) {
    return quorvane::wayland::run(parsed.options, *role);
  }
#else
  if (parsed.options.wayland) {
    std::fputs("quorvane: this build has no Wayland host (libwayland-client was not found)\n",
               stderr);
    return 2;
  }
#endif
#ifdef QUORVANE_HAVE_X11
  return quorvane::x11::run(parsed.options);
#else
  std::fputs(
      "quorvane: this build has no X11 host (Xlib was not found); use 'quorvane render' to "
      "draw to files\n",
      stderr);
  return 2;
#endif
}
