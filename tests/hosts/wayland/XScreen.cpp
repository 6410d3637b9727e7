/*
 * Reads back the root window of an X display as a picture, and injects pointer motion and button
 * events into it through XTest. Each call opens its own connection and closes it on every return
 * path, so no state passes from one call to the next.
 */
#include "hosts/wayland/XScreen.h"

#include <linux/input-event-codes.h>

#include <memory>

// Xlib's macros (None, Status, ...) after everything else.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace quorvane::testing {
namespace {

using DisplayHandle = std::unique_ptr<Display, int (*)(Display*)>;

// The handle runs XCloseDisplay only on a non-null pointer, so a failed open needs nothing but the
// callers' null test.
DisplayHandle open(const std::string& name) {
  return DisplayHandle(XOpenDisplay(name.c_str()), XCloseDisplay);
}

}  // namespace

std::optional<Picture> captureXScreen(const std::string& name) {
  const DisplayHandle display = open(name);
  if (!display) return std::nullopt;
  const Window root = DefaultRootWindow(display.get());
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display.get(), root, &attributes)) return std::nullopt;
  XImage* image = XGetImage(display.get(), root, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  Picture picture{attributes.width, attributes.height, {}};
  picture.pixels.reserve(static_cast<std::size_t>(attributes.width) *
                         static_cast<std::size_t>(attributes.height));
  for (int y = 0; y < attributes.height; ++y) {
    for (int x = 0; x < attributes.width; ++x) {
      // Pixels go in row by row from the top, so (x, y) lands at y * width + x; the mask keeps the
      // low 24 bits, dropping whatever a 32-bit pixel carries above them.
      picture.pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xffffffu);
    }
  }
  XDestroyImage(image);
  return picture;
}

bool xtestPointer(const std::string& name, const std::vector<std::string>& args) {
  const DisplayHandle display = open(name);
  int event = 0, error = 0, major = 0, minor = 0;
  if (!display || !XTestQueryExtension(display.get(), &event, &error, &major, &minor)) return false;
  if (args.size() == 3 && args[0] == "to") {
    XTestFakeMotionEvent(display.get(), DefaultScreen(display.get()), std::stoi(args[1]),
                         std::stoi(args[2]), CurrentTime);
  } else if (args.size() == 2 &&
             (args[0] == "button" || args[0] == "press" || args[0] == "release")) {
    // Base 0 takes the code in decimal or hex: "272" and "0x110" both give BTN_LEFT. Text that is
    // no number makes stoi throw.
    const int code = std::stoi(args[1], nullptr, 0);
    // X numbers the middle button 2 and the right one 3, while evdev puts BTN_RIGHT before
    // BTN_MIDDLE, so subtracting a base would swap them.
    const unsigned button = code == BTN_LEFT     ? 1
                            : code == BTN_MIDDLE ? 2
                            : code == BTN_RIGHT  ? 3
                                                 : 0;
    if (button == 0) return false;
    // "button" passes both tests and sends down then up; "press" and "release" each pass one.
    if (args[0] != "release") XTestFakeButtonEvent(display.get(), button, True, CurrentTime);
    if (args[0] != "press") XTestFakeButtonEvent(display.get(), button, False, CurrentTime);
  } else {
    return false;
  }
  // Xlib only queues the fake events; this round trip has the server process them before true is
  // returned.
  XSync(display.get(), False);
  return true;
}

}  // namespace quorvane::testing
