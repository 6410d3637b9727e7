// The X11 host: Quorvane as an XScreenSaver display mode, an xsecurelock saver, or a program
// in a window of its own. The only code that knows Xlib.
//
// It makes one view per output (the window, or each RandR monitor of the real root window), in
// points at the display's scale (hosts/common/Scale.h; Xft.dpi over 96 is the display's own),
// calls viewDidMoveToWindow and startAnimation, then on a grid of absolute deadlines at the
// view's animation interval animateOneFrame and displayIfNeeded, and puts the pixels the
// redraw changed from the view's canvas to the window. It is a backend of the saver driver
// (hosts/common/SaverDriver.h), which runs the frames, the signals and the keys.
#pragma once

#include <memory>

namespace quorvane {
struct Options;
class SaverBackend;
class SaverDriver;
}  // namespace quorvane

namespace quorvane::x11 {

// Runs until asked to stop. Returns the exit status (hosts/common/ExitStatus.h): 0 after a
// normal end (a key, the window manager's close button, the window destroyed); 1 when the
// connection to the display is lost while running; 2 when the display or the window cannot be
// used, or a view cannot be made or cannot follow a change. A stopping signal is raised again
// once everything is freed, so the process dies of it.
int run(const Options& options);

// The backend alone, for a driver run by another mode (the idle mode, with the X11Overlay role).
std::unique_ptr<SaverBackend> makeBackend(const Options& options, SaverDriver& driver);

}  // namespace quorvane::x11
