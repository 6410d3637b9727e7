/*
 * Tries Wayland, Mutter and X11 in that order and returns the first source that opens; `why` is
 * written only when all three fail.
 */
#include "hosts/idle/IdleSource.h"

namespace quorvane::idle {

std::unique_ptr<IdleSource> chooseIdleSource(std::string* why) {
  std::string wayland, gnome, x11;
  if (auto source = openWaylandIdle(&wayland)) return source;
  if (auto source = openMutterIdle(&gnome)) return source;
  if (auto source = openX11Idle(&x11)) return source;
  *why = "no idle source: " + wayland + "; " + gnome + "; " + x11;
  return nullptr;
}

}  // namespace quorvane::idle
