/*
 * Hands the Wayland, Mutter and X11 openers, Mutter's bus name and the caller's callback to a new
 * IdleSourceChoice.
 */
#include "hosts/idle/IdleSource.h"

namespace quorvane::idle {

std::unique_ptr<IdleSourceChoice> chooseIdleSource(IdleSourceChoice::Chosen chosen) {
  return std::make_unique<IdleSourceChoice>(openWaylandIdle, "org.gnome.Mutter.IdleMonitor",
                                            openMutterIdle, openX11Idle, std::move(chosen));
}

}  // namespace quorvane::idle
