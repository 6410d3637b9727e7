// The Wayland host: Quorvane as a screen saver (a layer-shell overlay on every output, or a
// fullscreen xdg toplevel per output where there is no layer-shell), as a live wallpaper (the
// background layer of every output) or in a window of its own. The only code that knows
// libwayland-client.
//
// One view per output, made when the output appears and dropped when it goes. Frames come on a
// grid of absolute deadlines at the view's animation interval; each frame is drawn straight into
// a shared-memory buffer the compositor does not hold, and only its damage is sent. A surface
// whose last frame the compositor has not shown yet (its frame callback has not come: hidden,
// or the compositor is behind) is not drawn. It is a backend of the saver driver
// (hosts/common/SaverDriver.h), which runs the frames, the signals and the keys.
#pragma once

#include <memory>

namespace quorvane {
struct Options;
class SaverBackend;
class SaverDriver;
}  // namespace quorvane

namespace quorvane::wayland {

enum class Role {
  Saver,      // ends on input unless told not to
  Wallpaper,  // the background layer; takes no input
  Window,     // an xdg toplevel; Esc and q close it, F11 toggles fullscreen
};

struct HostConfig {
  Role role = Role::Saver;
  bool exitOnInput = true;  // the saver's key, button or pointer movement
};

// Runs until asked to stop. Returns the exit status (hosts/common/ExitStatus.h), after one line
// on standard error for a fault: 0 after a normal end (input, the window closed); 1 when the
// connection to the compositor is lost while running; 2 when no compositor can be reached, it
// lacks a protocol or an output the role needs, or a view cannot be made or cannot follow a
// change. A stopping signal is raised again once everything is freed, so the process dies of it.
int run(const Options& options, const HostConfig& config);

// The backend alone, for a driver run by another mode (the idle mode: the saver role, its views
// made at each showing).
std::unique_ptr<SaverBackend> makeBackend(const Options& options, const HostConfig& config,
                                          SaverDriver& driver);

}  // namespace quorvane::wayland
