// X11: the root window's _NET_ACTIVE_WINDOW and that window's _NET_WM_STATE, on a connection of
// its own that hears both change (PropertyNotify).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <glib-unix.h>

#include "hosts/idle/FullscreenRule.h"
#include "hosts/idle/SourceId.h"
#include "hosts/x11/XErrors.h"
#include "platform/Handle.h"

namespace quorvane::idle {
namespace {

class X11FullscreenRule final : public FullscreenRule {
 public:
  X11FullscreenRule(Display* display, std::function<void()> released)
      : display_(display), released_(std::move(released)) {
    root_ = DefaultRootWindow(display);
    activeAtom_ = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    stateAtom_ = XInternAtom(display, "_NET_WM_STATE", False);
    fullscreenAtom_ = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    XSelectInput(display, root_, PropertyChangeMask);
    follow();
    drain();
    watch_ =
        g_unix_fd_add(ConnectionNumber(display),
                      static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onReadable, this);
  }

  std::string name() const override { return "_NET_WM_STATE_FULLSCREEN (X11)"; }

  std::string fullscreen() override { return fullscreen_; }

 private:
  // The active window now, its state heard from now on, and whether it is fullscreen.
  void follow() {
    const Window active = activeWindow();
    if (active != active_) {
      x11::ErrorTrap trap(display_.get());
      if (active_ != 0) XSelectInput(display_.get(), active_, NoEventMask);
      active_ = active;
      if (active_ != 0) XSelectInput(display_.get(), active_, PropertyChangeMask);
      XSync(display_.get(), False);
    }
    const bool was = !fullscreen_.empty();
    fullscreen_ = active_ != 0 && isFullscreen(active_) ? windowName(active_) : std::string();
    if (was && fullscreen_.empty()) released_();
  }

  Window activeWindow() {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window window = 0;
    if (XGetWindowProperty(display_.get(), root_, activeAtom_, 0, 1, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32 && count == 1) {
      window = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data != nullptr) XFree(data);
    return window;
  }

  bool isFullscreen(Window window) {
    x11::ErrorTrap trap(display_.get());  // the window may be gone already
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool fullscreen = false;
    if (XGetWindowProperty(display_.get(), window, stateAtom_, 0, 64, False, XA_ATOM, &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32) {
      const auto* atoms = reinterpret_cast<unsigned long*>(data);
      for (unsigned long i = 0; i < count; ++i)
        fullscreen = fullscreen || atoms[i] == fullscreenAtom_;
    }
    if (data != nullptr) XFree(data);
    return fullscreen;
  }

  std::string windowName(Window window) {
    x11::ErrorTrap trap(display_.get());
    XClassHint hint{};
    std::string name = "a fullscreen window";
    if (XGetClassHint(display_.get(), window, &hint) != 0) {
      if (hint.res_name != nullptr) name = hint.res_name;
      if (hint.res_name != nullptr) XFree(hint.res_name);
      if (hint.res_class != nullptr) XFree(hint.res_class);
    }
    return name;
  }

  // Following a change asks the server again, and Xlib may read new events while it waits for
  // the answers: they are in its queue, not on the fd, so the queue is emptied until it stays so.
  void drain() {
    for (;;) {
      bool changed = false;
      while (XPending(display_.get()) > 0) {
        XEvent event;
        XNextEvent(display_.get(), &event);
        changed = changed || event.type == PropertyNotify;
      }
      if (!changed) return;
      follow();
    }
  }

  static gboolean onReadable(gint, GIOCondition condition, gpointer data) {
    auto* self = static_cast<X11FullscreenRule*>(data);
    // The server going is the idle source's to report; here it only ends the watch.
    if ((condition & (G_IO_HUP | G_IO_ERR)) != 0) {
      self->watch_.release();
      return G_SOURCE_REMOVE;
    }
    self->drain();
    return G_SOURCE_CONTINUE;
  }

  Handle<Display, XCloseDisplay> display_;
  std::function<void()> released_;
  Window root_ = 0;
  Window active_ = 0;
  Atom activeAtom_ = 0, stateAtom_ = 0, fullscreenAtom_ = 0;
  std::string fullscreen_;
  SourceId watch_;  // after the display: it goes first
};

}  // namespace

std::unique_ptr<FullscreenRule> openX11FullscreenRule(std::function<void()> released,
                                                      std::string* why) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    *why = "no X display to open";
    return nullptr;
  }
  return std::make_unique<X11FullscreenRule>(display, std::move(released));
}

}  // namespace quorvane::idle
