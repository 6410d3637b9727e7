/*
 * Makes, shows, hides and resizes the idle mode's window; no state is kept here, so the caller
 * owns the returned handle and passes its id to the other functions.
 */
#include "hosts/x11/X11Overlay.h"

namespace quorvane::x11 {

WindowPtr createOverlayWindow(Display* display, int screen) {
  const Window root = RootWindow(display, screen);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixmap = None;
  attributes.backing_store = NotUseful;
  const unsigned long mask = CWOverrideRedirect | CWBackPixmap | CWBackingStore;
  const Window window =
      XCreateWindow(display, root, 0, 0, static_cast<unsigned>(DisplayWidth(display, screen)),
                    static_cast<unsigned>(DisplayHeight(display, screen)), 0, CopyFromParent,
                    InputOutput, CopyFromParent, mask, &attributes);
  if (window == 0) return WindowPtr(Xid{}, DestroyWindow{display});
  // The pointer is not drawn over the saver.
  static const char empty[1] = {0};
  // The single zero bit is both shape and mask, and a zero mask bit draws nothing, whatever the
  // colour.
  const Pixmap bitmap = XCreateBitmapFromData(display, window, empty, 1, 1);
  if (bitmap != 0) {
    XColor black{};
    const Cursor blank = XCreatePixmapCursor(display, bitmap, bitmap, &black, &black, 0, 0);
    XDefineCursor(display, window, blank);
    // The server keeps the cursor for as long as the window uses it.
    XFreeCursor(display, blank);
    XFreePixmap(display, bitmap);
  }
  XStoreName(display, window, "quorvane");
  return WindowPtr(Xid{window}, DestroyWindow{display});
}

void mapOverlay(Display* display, Window window) {
  XMapRaised(display, window);
}

void unmapOverlay(Display* display, Window window) {
  XUnmapWindow(display, window);
  // Xlib only queues the unmap, and Backend::hideViews flushes nothing afterwards.
  XFlush(display);
}

void fitOverlay(Display* display, Window window) {
  XWindowAttributes root{};
  // When the root cannot be read, the window keeps its size; otherwise the resize returns as a
  // ConfigureNotify for Backend::resized.
  if (XGetWindowAttributes(display, DefaultRootWindow(display), &root)) {
    XMoveResizeWindow(display, window, 0, 0, static_cast<unsigned>(root.width),
                      static_cast<unsigned>(root.height));
  }
}

}  // namespace quorvane::x11
