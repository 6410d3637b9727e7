// --not-when-fullscreen: no saver over a fullscreen window that has the focus (a film, a game,
// a presentation that inhibits nothing), as xidlehook's option. On X11 through the window
// manager's _NET_ACTIVE_WINDOW and that window's _NET_WM_STATE_FULLSCREEN; on wlroots
// compositors (sway) through zwlr_foreign_toplevel_manager_v1, on KWin through
// org_kde_plasma_window_management. Each follows the changes as
// they are sent (no polling) in the default GLib main context.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quorvane::idle {

class FullscreenRule {
 public:
  virtual ~FullscreenRule() = default;
  // The focused fullscreen window ("mpv"), or empty.
  virtual std::string fullscreen() = 0;
  // What the log line names: "_NET_WM_STATE_FULLSCREEN (X11)".
  virtual std::string name() const = 0;
};

// `released` runs when the focused window is no longer fullscreen. None, with why, when the
// session offers no such list.
std::unique_ptr<FullscreenRule> openWaylandFullscreenRule(std::function<void()> released,
                                                          std::string* why);
std::unique_ptr<FullscreenRule> openX11FullscreenRule(std::function<void()> released,
                                                      std::string* why);
// Wayland's where WAYLAND_DISPLAY is set, else X11's; none with what each lacks in `why`.
std::unique_ptr<FullscreenRule> chooseFullscreenRule(std::function<void()> released,
                                                     std::string* why);

}  // namespace quorvane::idle
