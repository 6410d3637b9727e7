#include "hosts/idle/OtherSaver.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <glib.h>

#include "hosts/idle/Bus.h"

namespace quorvane::idle {
namespace {

bool xscreensaverRuns() {
  Handle<Display, XCloseDisplay> display(XOpenDisplay(nullptr));
  if (!display) return false;
  const Atom version = XInternAtom(display.get(), "_SCREENSAVER_VERSION", True);
  if (version == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const bool set =
      XGetWindowProperty(display.get(), DefaultRootWindow(display.get()), version, 0, 64, False,
                         XA_STRING, &type, &format, &items, &after, &data) == Success &&
      type != None;
  if (data != nullptr) XFree(data);
  return set;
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
    return "XScreenSaver (the root window's _SCREENSAVER_VERSION)";
  }
  return {};
}

}  // namespace quorvane::idle
