#include "hosts/idle/OtherSaver.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <glib.h>

#include "hosts/idle/Bus.h"
#include "hosts/x11/XErrors.h"
#include "hosts/x11/XHandles.h"

namespace quorvane::idle {
namespace {

bool hasProperty(Display* display, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const bool set = XGetWindowProperty(display, window, property, 0, 64, False, XA_STRING, &type,
                                      &format, &items, &after, &data) == Success &&
                   type != None;
  if (data != nullptr) XFree(data);
  return set;
}

// Where xscreensaver-command looks for the daemon: the root window (before version 6) or one of
// its children (the daemon's own window since).
bool xscreensaverRuns() {
  x11::DisplayPtr display = x11::openDisplay(nullptr);
  if (!display) return false;
  const Atom version = XInternAtom(display.get(), "_SCREENSAVER_VERSION", True);
  if (version == None) return false;
  const Window root = DefaultRootWindow(display.get());
  if (hasProperty(display.get(), root, version)) return true;
  Window parent = None, ignored = None;
  Window* children = nullptr;
  unsigned int count = 0;
  bool found = false;
  // A child may go between the tree and the question.
  x11::ErrorTrap trap(display.get());
  if (XQueryTree(display.get(), root, &ignored, &parent, &children, &count) != 0) {
    for (unsigned int i = 0; i < count && !found; ++i)
      found = hasProperty(display.get(), children[i], version);
  }
  if (children != nullptr) XFree(children);
  trap.finish();
  return found;
}

}  // namespace

std::string otherScreenSaver() {
  if (BusHandle bus = sessionBus(nullptr)) {
    static constexpr struct {
      const char* program;
      const char* name;
    } kServices[] = {{"mate-screensaver", "org.mate.ScreenSaver"},
                     {"xfce4-screensaver", "org.xfce.ScreenSaver"},
                     {"cinnamon-screensaver", "org.cinnamon.ScreenSaver"}};
    for (const auto& service : kServices) {
      if (hasOwner(bus.get(), service.name))
        return std::string(service.program) + " (" + service.name + ")";
    }
  }
  // Asking the X server in a Wayland session could start an Xwayland for nothing.
  if (g_getenv("WAYLAND_DISPLAY") == nullptr && g_getenv("DISPLAY") != nullptr &&
      xscreensaverRuns()) {
    return "XScreenSaver (_SCREENSAVER_VERSION)";
  }
  return {};
}

}  // namespace quorvane::idle
