// Turning every display off once the saver has shown for --blank-after, and on again at input,
// through the display system's own control: X11's DPMS extension, wlroots'
// zwlr_output_power_manager_v1, KWin's org_kde_kwin_dpms, or GNOME's
// org.gnome.Mutter.DisplayConfig PowerSaveMode. Each runs in the default GLib main context.
#pragma once

#include <memory>
#include <string>

#include "hosts/idle/SessionChoice.h"

namespace quorvane::idle {

class DisplayPower {
 public:
  virtual ~DisplayPower() = default;
  // What the log line names: "DPMS (X11)".
  virtual std::string name() const = 0;
  // Asks for every display off, or on again. No reply is awaited.
  virtual void off() = 0;
  virtual void on() = 0;
  // What the display system answered when it has said it cannot turn any display off (KWin's
  // virtual outputs have no DPMS), else empty.
  virtual std::string refused() const { return {}; }
};

// Each returns none, with what is missing in `why`, when the session does not offer it.
std::unique_ptr<DisplayPower> openX11DisplayPower(std::string* why);
std::unique_ptr<DisplayPower> openWaylandDisplayPower(std::string* why);
// GNOME's on a session bus where org.gnome.Mutter.DisplayConfig has an owner.
std::unique_ptr<DisplayPower> openMutterDisplayPower(BusHandle bus);

// The control of the session's display system (Wayland's, then GNOME's, then X11's, as the idle
// sources are chosen), or none with one line naming what each lacks; see SessionChoice for
// when it comes.
using DisplayPowerChoice = SessionChoice<DisplayPower>;
std::unique_ptr<DisplayPowerChoice> chooseDisplayPower(DisplayPowerChoice::Chosen chosen);

}  // namespace quorvane::idle
