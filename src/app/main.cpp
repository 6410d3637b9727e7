// The `quorvane` executable: picks the host for the mode and role the command line chose
// (`quorvane render ...` the headless host, the X11 roles the X11 host, the Wayland roles the
// Wayland host) and runs it.
#include <cstdio>
#include <cstdlib>

#include "hosts/common/ExitStatus.h"
#include "hosts/common/Options.h"
#include "hosts/common/SignalPipe.h"
#include "hosts/headless/HeadlessHost.h"
#include "platform/Log.h"
#ifdef QUORVANE_HAVE_WAYLAND
#include "hosts/wayland/WaylandHost.h"
#endif
#ifdef QUORVANE_HAVE_X11
#include "hosts/x11/X11Host.h"
#endif
#ifdef QUORVANE_HAVE_IDLE
#include "hosts/common/IdleValues.h"
#include "hosts/common/SaverDriver.h"
#include "hosts/idle/ControlSocket.h"
#include "hosts/idle/IdleSession.h"
#endif

namespace {

using quorvane::Options;
using Role = Options::Role;

// An empty variable counts as unset, so DISPLAY= in the environment does not choose X11. A build
// with neither Wayland nor idle support has no caller, hence maybe_unused.
[[maybe_unused]] bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

#ifdef QUORVANE_HAVE_WAYLAND

// A window in a Wayland session that has no X server to offer is a Wayland window.
Role sessionRole(const Options& options) {
  // An X display named in the options or by $DISPLAY keeps the X11 role, even when
  // $WAYLAND_DISPLAY is set too. With just WAYLAND_DISPLAY=wayland-0 the window moves to Wayland;
  // with neither variable the role stays X11.
  if (options.role == Role::X11Window && !options.display && !isSet("DISPLAY") &&
      isSet("WAYLAND_DISPLAY")) {
    return Role::WaylandWindow;
  }
  return options.role;
}
#endif

// Compiled in every build, so that one without Wayland still recognises these roles and main
// reports the lack instead of handing them to the X11 host.
bool isWayland(Role role) {
  return role == Role::WaylandSaver || role == Role::WaylandWallpaper ||
         role == Role::WaylandWindow;
}

#ifdef QUORVANE_HAVE_WAYLAND
// The Wayland host's own words for the role.
quorvane::wayland::HostConfig waylandConfig(const Options& options) {
  using quorvane::wayland::HostConfig;
  switch (options.role) {
    case Role::WaylandWallpaper:
      return HostConfig{quorvane::wayland::Role::Wallpaper, false};
    case Role::WaylandWindow:
      return HostConfig{quorvane::wayland::Role::Window, false};
    default:
      // main calls this just for the roles isWayland accepts, so what is left here is
      // WaylandSaver. The flag is noInputExit inverted; the other two roles ignore that option.
      return HostConfig{quorvane::wayland::Role::Saver, !options.noInputExit};
  }
}
#endif

#ifdef QUORVANE_HAVE_IDLE
// `quorvane --idle`: the watcher, with the saver on the session's display system (Wayland when
// $WAYLAND_DISPLAY is set, else X11).
int watchIdle(Options options) {
  quorvane::idle::WatcherConfig config;
  config.idleSeconds =
      options.idleSeconds ? *options.idleSeconds : quorvane::idle::savedIdleSeconds();
  config.lockAfterSeconds =
      options.lockAfterSeconds ? options.lockAfterSeconds : quorvane::idle::savedLockAfter();
  // Set when the value came from the store, so a delay given on the command line is not marked as
  // following the saved one.
  config.followSavedIdle = !options.idleSeconds;
  config.followSavedLock = !options.lockAfterSeconds;
  // Combined with OR: the option can turn this on for one run, but leaving it out does not turn
  // off a saved yes. The same holds for the audio and fullscreen settings below.
  config.lockBeforeSleep = options.lockBeforeSleep || quorvane::idle::savedLockBeforeSleep();
  config.blankAfterSeconds =
      options.blankAfterSeconds ? options.blankAfterSeconds : quorvane::idle::savedBlankAfter();
  config.notWhenAudio = options.notWhenAudio || quorvane::idle::savedNotWhenAudio();
  config.notWhenFullscreen = options.notWhenFullscreen || quorvane::idle::savedNotWhenFullscreen();
  config.corners = quorvane::idle::withSavedCorners(options.corners);
  if (options.lockCommand) {
    config.lockCommand = *options.lockCommand;
  } else {
    // The default is split into words like a command the user gives. The result is dereferenced
    // unchecked, so kDefaultLockCommand must remain text that parseLockCommand accepts.
    std::string error;
    config.lockCommand =
        *quorvane::idle::parseLockCommand(quorvane::idle::kDefaultLockCommand, &error);
  }
  using quorvane::SaverBackend;
  using quorvane::SaverDriver;
  // Wayland comes first when both displays are set. In a build without the Wayland host this block
  // is empty, and the X11 test below still gets its chance.
  if (isSet("WAYLAND_DISPLAY")) {
#ifdef QUORVANE_HAVE_WAYLAND
    // Set before runIdleSaver, which gets these options too. The factory captures options and host
    // by reference, so it must not be called after watchIdle returns.
    options.role = Role::WaylandSaver;
    // True whatever noInputExit says, unlike in waylandConfig.
    const quorvane::wayland::HostConfig host{quorvane::wayland::Role::Saver, true};
    return quorvane::idle::runIdleSaver(
        options, config, [&](SaverDriver& driver) -> std::unique_ptr<SaverBackend> {
          return quorvane::wayland::makeBackend(options, host, driver);
        });
#endif
  }
#ifdef QUORVANE_HAVE_X11
  if (options.display || isSet("DISPLAY")) {
    // The idle source opens $DISPLAY: the same display as the saver's window.
    if (options.display) setenv("DISPLAY", options.display->c_str(), 1);
    options.role = Role::X11Overlay;
    return quorvane::idle::runIdleSaver(options, config,
                                        [&](SaverDriver& driver) -> std::unique_ptr<SaverBackend> {
                                          return quorvane::x11::makeBackend(options, driver);
                                        });
  }
#endif
  quorvane::log::fault(
      "--idle needs a session to cover: neither WAYLAND_DISPLAY nor DISPLAY is set");
  return quorvane::kExitUsage;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // Before anything else: the idle watcher's requests must not end it while it starts.
  quorvane::holdRequestSignals();
  const quorvane::ParseResult parsed = quorvane::parseOptions(argc, argv);
  // Only a run of the idle watcher keeps the request signals held; help, version, errors and the
  // other modes release them before going on.
  if (parsed.kind != quorvane::ParseResult::Kind::Run ||
      parsed.options.mode != Options::Mode::Idle) {
    quorvane::releaseRequestSignals();
  }
  switch (parsed.kind) {
    case quorvane::ParseResult::Kind::Help:
    case quorvane::ParseResult::Kind::Version:
      std::fputs(parsed.text.c_str(), stdout);
      // Flushed here so that a failed write, such as to a full disk, shows in the exit status
      // rather than being lost at exit.
      return std::fflush(stdout) == 0 ? quorvane::kExitSuccess : quorvane::kExitFailure;
    case quorvane::ParseResult::Kind::Error:
      std::fprintf(stderr, "%s\n", parsed.text.c_str());
      return parsed.exitStatus();
    case quorvane::ParseResult::Kind::Run:
      break;
  }
  if (parsed.options.mode == Options::Mode::Render) {
    return quorvane::headless::render(parsed.options);
  }
  if (parsed.options.mode == Options::Mode::Idle || parsed.options.mode == Options::Mode::Control) {
#ifdef QUORVANE_HAVE_IDLE
    if (parsed.options.mode == Options::Mode::Control) {
      return quorvane::idle::sendControl(parsed.options.controlVerb);
    }
    return watchIdle(parsed.options);
#else
    quorvane::log::fault("this build has no idle mode (its libraries were not found)");
    return quorvane::kExitUsage;
#endif
  }
  // A copy, since parsed is const and sessionRole may change the role. That has to happen before
  // the isWayland test, which picks the host by it.
  Options options = parsed.options;
#ifdef QUORVANE_HAVE_WAYLAND
  options.role = sessionRole(options);
#endif
  if (isWayland(options.role)) {
#ifdef QUORVANE_HAVE_WAYLAND
    return quorvane::wayland::run(options, waylandConfig(options));
#else
    quorvane::log::fault("this build has no Wayland host (libwayland-client was not found)");
    return quorvane::kExitUsage;
#endif
  }
#ifdef QUORVANE_HAVE_X11
  return quorvane::x11::run(options);
#else
  quorvane::log::fault(
      "this build has no X11 host (Xlib was not found); use 'quorvane render' to draw to files");
  return quorvane::kExitUsage;
#endif
}
