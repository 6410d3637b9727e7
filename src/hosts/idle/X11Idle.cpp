// The X server's own idle time, from the MIT-SCREEN-SAVER extension. Waiting wakes once, at the
// moment the idle time would reach the timeout (input in between only moves that moment on);
// the extension's ScreenSaverNotify events, sent when the server's own timeout passes, are one
// more reason to look. Once idle, while the saver is drawing, XInput 2's raw input events make
// it look at once (and it looks every 100 ms as well), and every second once the saver is down
// without input (taken down on request, failed, or held back by an inhibit).
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/scrnsaver.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/socket.h>

#include <algorithm>
#include <optional>

#include "hosts/idle/IdleSource.h"
#include "hosts/idle/SourceId.h"
#include "hosts/x11/XHandles.h"
#include "platform/Handle.h"
#include "platform/Log.h"

namespace quorvane::idle {
namespace {

constexpr guint kActivityPollMs = 100;
constexpr guint kHiddenPollMs = 1000;
constexpr guint kGraceMs = 500;
// The server's idle time and our clock are read a round trip apart: a newer last input within
// this of the one known is the same one.
constexpr std::int64_t kSameInputMs = 20;

std::int64_t nowMs() {
  return g_get_monotonic_time() / 1000;
}

class X11Idle final : public IdleSource {
 public:
  bool open(std::string* why) {
    // Xlib's error handlers are the X11 host's (XErrors.h), for this connection too.
    display_ = x11::openDisplay(nullptr);
    if (!display_) {
      *why = "no X display to open";
      return false;
    }
    int event = 0, error = 0;
    if (!XScreenSaverQueryExtension(display_.get(), &event, &error)) {
      *why = "the X server has no MIT-SCREEN-SAVER extension";
      return false;
    }
    notifyEvent_ = event + ScreenSaverNotify;
    // XInput 2's raw events tell of input at once, whichever window has the focus; without
    // them the saver goes at the next look.
    int major = 2, minor = 0;
    rawInput_ = XQueryExtension(display_.get(), "XInputExtension", &xiOpcode_, &event, &error) &&
                XIQueryVersion(display_.get(), &major, &minor) == Success;
    info_.reset(XScreenSaverAllocInfo());
    return info_ != nullptr;
  }

  std::string name() const override { return "MIT-SCREEN-SAVER (X11)"; }

  bool start(std::uint32_t timeoutMs, IdleEvents& events, std::string*) override {
    events_ = &events;
    timeoutMs_ = timeoutMs;
    XScreenSaverSelectInput(display_.get(), DefaultRootWindow(display_.get()),
                            ScreenSaverNotifyMask);
    XFlush(display_.get());
    // Ahead of the timer, so that a closed connection is seen before Xlib is asked anything.
    watch_ = g_unix_fd_add_full(G_PRIORITY_HIGH, ConnectionNumber(display_.get()),
                                static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                onReadable, this, nullptr);
    look();
    return true;
  }

  void expectActivity() override {
    hidden_ = false;
    // Shown on request, most often by a key: its release and the hand leaving the keyboard are
    // not the user coming back. Input is watched from the end of a short grace on.
    idle_ = true;
    lastInputMs_.reset();
    schedule(kGraceMs);
    watchInput();
  }

  void saverHidden() override {
    hidden_ = true;
    watchInput();
  }

 private:
  unsigned long idleMs() {
    XScreenSaverQueryInfo(display_.get(), DefaultRootWindow(display_.get()), info_.get());
    return info_->idle;
  }

  void schedule(guint ms) { timer_ = g_timeout_add(ms, onTimer, this); }

  // The raw input events are wanted only while the saver shows and the grace is over: the first
  // one takes it down. At other times they would wake us at every motion.
  void watchInput() {
    const bool wanted = rawInput_ && idle_ && !hidden_ && lastInputMs_.has_value();
    if (wanted == watchingInput_) return;
    watchingInput_ = wanted;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (wanted) {
      XISetMask(bits, XI_RawKeyPress);
      XISetMask(bits, XI_RawButtonPress);
      XISetMask(bits, XI_RawMotion);
    }
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(display_.get(), DefaultRootWindow(display_.get()), &mask, 1);
    XFlush(display_.get());
  }

  void look() {
    const unsigned long idle = idleMs();
    // When the last input was, on our clock: it stays put until new input moves it on, however
    // late this look comes.
    const std::int64_t lastInput = nowMs() - static_cast<std::int64_t>(idle);
    if (idle_) {
      if (lastInputMs_ && lastInput > *lastInputMs_ + kSameInputMs) {
        idle_ = false;
        events_->active();
        look();
        return;
      }
      if (!lastInputMs_) lastInputMs_ = lastInput;
      schedule(hidden_ ? kHiddenPollMs : kActivityPollMs);
    } else if (idle >= timeoutMs_) {
      idle_ = true;
      hidden_ = false;
      lastInputMs_ = lastInput;
      schedule(kActivityPollMs);
      events_->idle();
    } else {
      schedule(static_cast<guint>(timeoutMs_ - idle));
    }
    watchInput();
  }

  static gboolean onTimer(gpointer data) {
    auto* self = static_cast<X11Idle*>(data);
    self->timer_.release();
    self->look();
    return G_SOURCE_REMOVE;
  }

  static gboolean onReadable(gint fd, GIOCondition condition, gpointer data) {
    auto* self = static_cast<X11Idle*>(data);
    char byte = 0;
    const bool closed =
        (condition & (G_IO_HUP | G_IO_ERR)) != 0 ||
        ((condition & G_IO_IN) != 0 && recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0);
    if (closed) {
      self->watch_.release();
      self->timer_.reset();
      self->events_->vanished("the X server is gone");
      return G_SOURCE_REMOVE;
    }
    bool notified = false;
    while (XPending(self->display_.get()) > 0) {
      XEvent event;
      XNextEvent(self->display_.get(), &event);
      notified = notified || event.type == self->notifyEvent_ ||
                 (event.type == GenericEvent && event.xcookie.extension == self->xiOpcode_ &&
                  self->watchingInput_);
    }
    if (notified) self->look();
    return G_SOURCE_CONTINUE;
  }

  x11::DisplayPtr display_;
  Handle<XScreenSaverInfo, XFree> info_;
  IdleEvents* events_ = nullptr;
  int notifyEvent_ = 0;
  std::uint32_t timeoutMs_ = 0;
  bool idle_ = false;
  bool hidden_ = false;                      // idle, but the saver is down
  std::optional<std::int64_t> lastInputMs_;  // while idle_; none during the grace
  bool rawInput_ = false;                    // the server has XInput 2
  int xiOpcode_ = -1;
  bool watchingInput_ = false;
  SourceId timer_;  // after the handles: the sources go first
  SourceId watch_;
};

}  // namespace

std::unique_ptr<IdleSource> openX11Idle(std::string* why) {
  auto source = std::make_unique<X11Idle>();
  if (!source->open(why)) return nullptr;
  return source;
}

}  // namespace quorvane::idle
