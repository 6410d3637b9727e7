// The idle mode's surface on X11: one override-redirect window over the whole screen (the
// window manager neither moves nor decorates it), with a view per RandR monitor, mapped and
// raised at each showing and unmapped at its end.
#pragma once

#include <X11/Xlib.h>

#include "hosts/x11/XHandles.h"

namespace quorvane::x11 {

// The window, unmapped, in the root's visual, with no background (nothing flashes as it maps)
// and a blank cursor; none when it cannot be made.
WindowPtr createOverlayWindow(Display* display, int screen);
// Maps it above every other window, or takes it down.
void mapOverlay(Display* display, Window window);
void unmapOverlay(Display* display, Window window);
// Follows a change of the screen's size.
void fitOverlay(Display* display, Window window);

}  // namespace quorvane::x11
