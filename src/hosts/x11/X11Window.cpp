#include "hosts/x11/X11Window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "hosts/common/ExitStatus.h"
#include "hosts/common/Options.h"
#include "hosts/x11/XErrors.h"
#include "hosts/x11/XImageBuffer.h"
#include "platform/Log.h"
#include "platform/ScreenSaverView.h"

namespace quorvane::x11 {
namespace {

// Where the window goes on the screen, X's way: a negative offset measures from the right or
// bottom edge to the window's, and the gravity names the corner the offsets are of.
struct Placement {
  int x = 0;
  int y = 0;
  int gravity = NorthWestGravity;
};

// The offsets are in points, as the size is.
Placement placement(const std::optional<WindowPosition>& position, double scale, int width,
                    int height, int screenWidth, int screenHeight) {
  if (!position) return {};
  const auto x = static_cast<int>(std::lround(position->x * scale));
  const auto y = static_cast<int>(std::lround(position->y * scale));
  Placement place;
  place.x = position->fromRight ? screenWidth - width - x : x;
  place.y = position->fromBottom ? screenHeight - height - y : y;
  place.gravity = position->fromRight
                      ? (position->fromBottom ? SouthEastGravity : NorthEastGravity)
                      : (position->fromBottom ? SouthWestGravity : NorthWestGravity);
  return place;
}

// The screen's default visual where it is one the views can be put on, else a 24-bit TrueColor
// one with a colormap of its own (in `made`); false, with one line, when there is none.
bool chooseVisual(Display* display, int screen, Visual** visual, int* depth, OwnWindow* made) {
  *visual = DefaultVisual(display, screen);
  *depth = DefaultDepth(display, screen);
  std::string why;
  if (supportedVisual(*visual, *depth, &why)) return true;
  XVisualInfo info{};
  if (!XMatchVisualInfo(display, screen, 24, TrueColor, &info) ||
      !supportedVisual(info.visual, info.depth, &why)) {
    log::fault("display \"%s\" has no 24-bit TrueColor visual: %s", DisplayString(display),
               why.c_str());
    return false;
  }
  *visual = info.visual;
  *depth = info.depth;
  made->colormap =
      ColormapPtr(Xid(XCreateColormap(display, RootWindow(display, screen), *visual, AllocNone)),
                  FreeColormap{display});
  return true;
}

// The window's title, class and process for the window manager, and its size and the user's
// position.
void describeWindow(Display* display, Window window, unsigned width, unsigned height,
                    const Placement& place, bool userPosition) {
  XStoreName(display, window, "Quorvane");
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const char title[] = "Quorvane";
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(title),
                  static_cast<int>(sizeof title - 1));
  char resName[] = "quorvane";
  char resClass[] = "Quorvane";
  XClassHint classHint{resName, resClass};
  XSetClassHint(display, window, &classHint);
  if (const SizeHintsPtr hints{XAllocSizeHints()}) {
    hints->flags = PSize;
    hints->width = static_cast<int>(width);
    hints->height = static_cast<int>(height);
    if (userPosition) {
      // The user's position; the gravity tells the window manager which corner it is of.
      hints->flags |= USPosition | PWinGravity;
      hints->x = place.x;
      hints->y = place.y;
      hints->win_gravity = place.gravity;
    }
    XSetWMNormalHints(display, window, hints.get());
  }
  const long pid = static_cast<long>(getpid());
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
}

// The window manager's close button and full-screen state, the latter asked for at once when
// `fullscreen`.
void takeWmProtocols(Display* display, bool fullscreen, OwnWindow* made) {
  const Window window = made->window.get().id;
  made->wmProtocols = XInternAtom(display, "WM_PROTOCOLS", False);
  made->wmDeleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display, window, &made->wmDeleteWindow, 1);
  made->netWmState = XInternAtom(display, "_NET_WM_STATE", False);
  made->netWmStateFullscreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
  if (fullscreen) {
    // Before mapping, the state is a property the window manager reads when it maps us.
    const long state = static_cast<long>(made->netWmStateFullscreen);
    XChangeProperty(display, window, made->netWmState, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&state), 1);
  }
}

}  // namespace

int createWindow(Display* display, const Options& options, double scale, OwnWindow* made) {
  const int screen = DefaultScreen(display);
  Visual* visual = nullptr;
  int depth = 0;
  if (!chooseVisual(display, screen, &visual, &depth, made)) return kExitUsage;

  XSetWindowAttributes attributes{};
  // No background: the server never clears the window, so nothing flashes before or between
  // frames; every pixel comes from the canvas.
  attributes.background_pixmap = None;
  attributes.border_pixel = 0;
  attributes.colormap = made->colormap ? made->colormap.get().id : DefaultColormap(display, screen);
  // The canvas keeps its picture at the bottom-left on a resize; so does the window.
  attributes.bit_gravity = SouthWestGravity;
  attributes.event_mask = ExposureMask | StructureNotifyMask | KeyPressMask;
  const auto width = static_cast<unsigned>(std::max(pixelsFor(options.geometry.width, scale), 1));
  const auto height = static_cast<unsigned>(std::max(pixelsFor(options.geometry.height, scale), 1));
  const Placement place =
      placement(options.position, scale, static_cast<int>(width), static_cast<int>(height),
                DisplayWidth(display, screen), DisplayHeight(display, screen));
  made->window = WindowPtr(
      Xid(XCreateWindow(display, RootWindow(display, screen), place.x, place.y, width, height, 0,
                        depth, InputOutput, visual,
                        CWBackPixmap | CWBorderPixel | CWColormap | CWBitGravity | CWEventMask,
                        &attributes)),
      DestroyWindow{display});
  describeWindow(display, made->window.get().id, width, height, place,
                 options.position.has_value());
  takeWmProtocols(display, options.fullscreen, made);
  return 0;
}

void toggleFullscreen(Display* display, const OwnWindow& window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window.window.get().id;
  event.xclient.message_type = window.netWmState;
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // _NET_WM_STATE_TOGGLE
  event.xclient.data.l[1] = static_cast<long>(window.netWmStateFullscreen);
  event.xclient.data.l[3] = 1;  // a normal application
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

}  // namespace quorvane::x11
