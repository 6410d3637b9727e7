/*
 * Puts a screen-sized window over everything, fades it in through a window property, and takes the
 * keyboard and pointer for it. The window is created unmapped; the fade is started before it is
 * mapped, so that it first appears at the fade's opacity, and the grabs are asked for afterwards,
 * since X refuses them on a window that is not viewable. From then on the caller passes in the
 * time to advance the fade and retry a refused grab. The fade counts as idle while it holds no
 * fade value, the input while its display is null, and in that state their later calls send
 * nothing.
 */
#include "hosts/x11/X11Overlay.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "hosts/common/InputSlop.h"
#include "platform/Log.h"

namespace quorvane::x11 {
namespace {

// How long another client's grab (an open menu, a drag) is waited for, as XScreenSaver waits.
constexpr std::int64_t kGrabWaitNanos = 1'000'000'000;
constexpr unsigned kPointerEvents = ButtonPressMask | PointerMotionMask;

}  // namespace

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
  // A single zero bit serves as both shape and mask, so the cursor paints no pixel.
  const Pixmap bitmap = XCreateBitmapFromData(display, window, empty, 1, 1);
  if (bitmap != 0) {
    XColor black{};
    const Cursor blank = XCreatePixmapCursor(display, bitmap, bitmap, &black, &black, 0, 0);
    XDefineCursor(display, window, blank);
    // The server keeps the cursor for as long as the window uses it, so both ids can be freed
    // here.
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
  // Sent at once, since no later request may follow to push it out of Xlib's buffer.
  XFlush(display);
}

void fitOverlay(Display* display, Window window) {
  XWindowAttributes root{};
  // Asks the server, because the size DisplayWidth gives can be out of date after a screen change.
  if (XGetWindowAttributes(display, DefaultRootWindow(display), &root)) {
    XMoveResizeWindow(display, window, 0, 0, static_cast<unsigned>(root.width),
                      static_cast<unsigned>(root.height));
  }
}

// Out-of-range values are clamped first; 0.5 gives 2147483648 and 1 gives 4294967295.
unsigned long opacityValue(double opacity) {
  return static_cast<unsigned long>(std::lround(std::clamp(opacity, 0.0, 1.0) * 0xffffffffu));
}

void OverlayFade::start(Display* display, Window window, int screen, std::optional<FadeIn> fade,
                        std::int64_t now) {
  // Clears a fade still running while the display and window it belongs to are still stored.
  stop();
  if (!fade) return;
  const std::string manager = "_NET_WM_CM_S" + std::to_string(screen);
  if (XGetSelectionOwner(display, XInternAtom(display, manager.c_str(), False)) == None) return;
  display_ = display;
  window_ = window;
  property_ = XInternAtom(display, "_NET_WM_WINDOW_OPACITY", False);
  // Set only once the other fields are, because a fade held here tells step() and stop() that the
  // property is on the window.
  fade_ = fade;
  set(fade_->opacity(now));
}

void OverlayFade::step(std::int64_t now) {
  if (!fade_) return;
  const double opacity = fade_->opacity(now);
  if (opacity < 1) {
    set(opacity);
  } else {
    stop();  // whole: the compositing manager draws it as any opaque window
  }
}

void OverlayFade::stop() {
  if (fade_) XDeleteProperty(display_, window_, property_);
  fade_.reset();
}

void OverlayFade::set(double opacity) {
  // Format 32 takes longs, of which the server keeps the low 32 bits.
  const unsigned long value = opacityValue(opacity);
  XChangeProperty(display_, window_, property_, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&value), 1);
}

}  // namespace quorvane::x11

namespace quorvane::x11 {

void OverlayInput::grab(Display* display, Window window, std::int64_t now) {
  display_ = display;
  window_ = window;
  // Each showing measures pointer movement from a new starting point.
  firstPointer_.reset();
  giveUpAt_ = now + kGrabWaitNanos;
  // Even without the pointer's grab its buttons and motion over the window are seen.
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, window, &attributes)) {
    // XSelectInput replaces this client's whole mask, so the events already selected are kept in
    // it.
    XSelectInput(display, window, attributes.your_event_mask | kPointerEvents);
  }
  tryKeyboard();
  tryPointer();
}

// Only the keyboard decides the result: with it held, a refused pointer grab is simply tried again
// at each call, even past the deadline. Without it, a grab() at 5 s gives true until 6 s, then
// false.
bool OverlayInput::retry(std::int64_t now) {
  if (display_ == nullptr || (keyboard_ && pointer_)) return true;
  if (!keyboard_) tryKeyboard();
  if (!pointer_) tryPointer();
  if (keyboard_ || now < giveUpAt_) return true;
  log::fault("another client holds the keyboard; the saver does not show over it");
  display_ = nullptr;
  return false;
}

void OverlayInput::release() {
  if (display_ != nullptr) {
    if (keyboard_) XUngrabKeyboard(display_, CurrentTime);
    if (pointer_) XUngrabPointer(display_, CurrentTime);
    XFlush(display_);
  }
  keyboard_ = pointer_ = false;
  display_ = nullptr;
}

bool OverlayInput::tryKeyboard() {
  keyboard_ = XGrabKeyboard(display_, window_, False, GrabModeAsync, GrabModeAsync, CurrentTime) ==
              GrabSuccess;
  return keyboard_;
}

bool OverlayInput::tryPointer() {
  // With no cursor named for the grab, the window's own stays in effect.
  pointer_ = XGrabPointer(display_, window_, False, kPointerEvents, GrabModeAsync, GrabModeAsync,
                          None, None, CurrentTime) == GrabSuccess;
  return pointer_;
}

// The first motion event only records the position. Later ones are measured from there, not from
// the previous event, so slow drift adds up: from (100, 100) to (103, 104) is a distance of 5,
// which must exceed the slop to count.
bool OverlayInput::endsSaver(const XEvent& event) {
  switch (event.type) {
    case KeyPress:
    case ButtonPress:
      return true;
    case MotionNotify: {
      const std::pair<int, int> at{event.xmotion.x_root, event.xmotion.y_root};
      if (!firstPointer_) {
        firstPointer_ = at;
        return false;
      }
      return std::hypot(at.first - firstPointer_->first, at.second - firstPointer_->second) >
             kMotionSlop;
    }
    default:
      return false;
  }
}

}  // namespace quorvane::x11
