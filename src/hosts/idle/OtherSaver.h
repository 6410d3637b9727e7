// Another screen saver that serves the session, beside which `--idle` does not run: taking the
// free org.freedesktop.ScreenSaver name there would take the players' inhibits away from it.
#pragma once

#include <string>

namespace quorvane::idle {

// The one found, as "mate-screensaver (org.mate.ScreenSaver)", or empty: mate-screensaver,
// xfce4-screensaver and cinnamon-screensaver by their names on the session bus, XScreenSaver by
// the _SCREENSAVER_VERSION of its window (outside Wayland sessions).
std::string otherScreenSaver();

}  // namespace quorvane::idle
