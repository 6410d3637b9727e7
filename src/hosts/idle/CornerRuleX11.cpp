// X11: an override-redirect input-only window of one pixel in each corner, on a connection of
// its own, hearing the pointer cross it (EnterNotify, LeaveNotify). Raised again whenever another
// window is mapped or restacked, so that no window covers it.
#include <X11/Xlib.h>
#include <glib-unix.h>

#include "hosts/idle/CornerRule.h"
#include "platform/Handle.h"

namespace quorvane::idle {
namespace {

class X11CornerRule final : public CornerRule {
 public:
  X11CornerRule(Display* display, std::vector<HotCorner> corners, CornerEvents events)
      : CornerRule(std::move(corners), std::move(events)), display_(display) {
    root_ = DefaultRootWindow(display);
    XSelectInput(display, root_, StructureNotifyMask | SubstructureNotifyMask);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = EnterWindowMask | LeaveWindowMask;
    for (std::size_t i = 0; i < this->corners().size(); ++i) {
      windows_.push_back(XCreateWindow(display, root_, 0, 0, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                       CWOverrideRedirect | CWEventMask, &attributes));
    }
    place();
    for (Window window : windows_) XMapRaised(display, window);
    XFlush(display);
    watch_ =
        g_unix_fd_add(ConnectionNumber(display),
                      static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onReadable, this);
  }

  std::string name() const override { return "input-only windows (X11)"; }

 private:
  // Each window in its corner of the root window, whose size follows the monitors (RandR).
  void place() {
    XWindowAttributes root{};
    XGetWindowAttributes(display_.get(), root_, &root);
    for (std::size_t i = 0; i < windows_.size(); ++i) {
      const Corner corner = corners()[i].corner;
      const bool right = corner == Corner::TopRight || corner == Corner::BottomRight;
      const bool bottom = corner == Corner::BottomLeft || corner == Corner::BottomRight;
      XMoveWindow(display_.get(), windows_[i], right ? root.width - 1 : 0,
                  bottom ? root.height - 1 : 0);
    }
  }

  std::size_t indexOf(Window window) const {
    for (std::size_t i = 0; i < windows_.size(); ++i)
      if (windows_[i] == window) return i;
    return windows_.size();
  }

  void dispatch() {
    while (XPending(display_.get()) > 0) {
      XEvent event;
      XNextEvent(display_.get(), &event);
      switch (event.type) {
        // A grab's end (the saver's own, a menu's) is not the pointer arriving; a grab's start
        // is a leave, as the pointer's events go to the grab from then on.
        case EnterNotify:
          entered(indexOf(event.xcrossing.window), event.xcrossing.mode == NotifyNormal);
          break;
        case LeaveNotify:
          left(indexOf(event.xcrossing.window));
          break;
        case ConfigureNotify:
          if (event.xconfigure.window == root_) {
            place();
          } else if (indexOf(event.xconfigure.window) == windows_.size()) {
            raise();
          }
          break;
        case MapNotify:
          if (indexOf(event.xmap.window) == windows_.size()) raise();
          break;
        default:
          break;
      }
    }
    XFlush(display_.get());
  }

  void catchUp() override { dispatch(); }

  void raise() {
    for (Window window : windows_) XRaiseWindow(display_.get(), window);
  }

  static gboolean onReadable(gint, GIOCondition condition, gpointer data) {
    auto* self = static_cast<X11CornerRule*>(data);
    // The server going is the idle source's to report; here it only ends the watch.
    if ((condition & (G_IO_HUP | G_IO_ERR)) != 0) {
      self->watch_.release();
      return G_SOURCE_REMOVE;
    }
    self->dispatch();
    return G_SOURCE_CONTINUE;
  }

  Handle<Display, XCloseDisplay> display_;  // its windows go with it
  Window root_ = 0;
  std::vector<Window> windows_;
  SourceId watch_;  // after the display: it goes first
};

}  // namespace

std::unique_ptr<CornerRule> openX11CornerRule(std::vector<HotCorner> corners, CornerEvents events,
                                              std::string* why) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    *why = "no X display to open";
    return nullptr;
  }
  return std::make_unique<X11CornerRule>(display, std::move(corners), std::move(events));
}

}  // namespace quorvane::idle
