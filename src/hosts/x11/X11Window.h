// The window of our own (`--window`): its visual, name, class, size hints and close button,
// fullscreen from the start when asked, and the F11 toggle.
#pragma once

#include <X11/Xlib.h>

#include "hosts/x11/XHandles.h"

namespace quorvane {
struct Options;
}

namespace quorvane::x11 {

struct OwnWindow {
  ColormapPtr colormap;  // before the window, which uses it
  WindowPtr window;
  Atom wmProtocols = 0;
  Atom wmDeleteWindow = 0;
  Atom netWmState = 0;
  Atom netWmStateFullscreen = 0;
};

// Makes the window, unmapped, where the options place it: 0, else the exit status after one line on
// standard error.
// The geometry is in points: the window has the pixels that cover it at `scale`.
int createWindow(Display* display, const Options& options, double scale, OwnWindow* made);

// Asks the window manager to switch the window in or out of fullscreen.
void toggleFullscreen(Display* display, const OwnWindow& window);

}  // namespace quorvane::x11
