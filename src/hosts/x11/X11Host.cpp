#include "hosts/x11/X11Host.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hosts/common/ExitStatus.h"
#include "hosts/common/FadeIn.h"
#include "hosts/common/FpsOverlay.h"
#include "hosts/common/HostedView.h"
#include "hosts/common/MemoryBudget.h"
#include "hosts/common/Options.h"
#include "hosts/common/Presentation.h"
#include "hosts/common/SaverDriver.h"
#include "hosts/common/Scale.h"
#include "hosts/x11/X11Backend.h"
#include "hosts/x11/X11Overlay.h"
#include "hosts/x11/X11Window.h"
#include "hosts/x11/XErrors.h"
#include "hosts/x11/XHandles.h"
#include "hosts/x11/XImageBuffer.h"
#include "platform/Log.h"
#include "saver/QuorvaneView.h"

namespace quorvane::x11 {
namespace {

// The display's Xft.dpi resource, the desktop's font resolution, which HiDPI desktops raise with
// the scale (96 at scale 1); none when the display has none.
std::optional<HostScale> xftDpi(Display* display) {
  const char* resources = XResourceManagerString(display);
  if (resources == nullptr) return std::nullopt;
  XrmInitialize();
  const DatabasePtr database{XrmGetStringDatabase(resources)};
  char* type = nullptr;
  XrmValue value{};
  if (!database || !XrmGetResource(database.get(), "Xft.dpi", "Xft.Dpi", &type, &value) ||
      value.addr == nullptr) {
    return std::nullopt;
  }
  return HostScale{"Xft.dpi", std::string(value.addr, strnlen(value.addr, value.size)), 96};
}

}  // namespace

std::string hexId(unsigned long id) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", id);
  return text;
}

bool X11Backend::verifyWindow(Window window) {
  ErrorTrap trap(display_.get());
  XWindowAttributes attributes;
  const Status status = XGetWindowAttributes(display_.get(), window, &attributes);
  return trap.finish() == 0 && status != 0;
}

// Opens the display and checks its screen: 0, else the exit status.
int X11Backend::connect() {
  const char* name = options_.display ? options_.display->c_str() : nullptr;
  display_ = openDisplay(name);
  if (!display_) {
    // Worded as quorvane-settings words it.
    const char* shown = name ? name : std::getenv("DISPLAY");
    if (shown == nullptr || *shown == '\0') {
      log::fault("no display (DISPLAY is not set); to draw without one, use 'quorvane render'");
    } else {
      log::fault("cannot open the display '%s'; to draw without one, use 'quorvane render'", shown);
    }
    return kExitUsage;
  }
  // Xlib takes a negative screen number from the display name as it stands.
  const int screen = DefaultScreen(display_.get());
  if (screen < 0 || screen >= ScreenCount(display_.get())) {
    log::fault("display \"%s\" has no screen %d (its screens are 0 to %d)",
               DisplayString(display_.get()), screen, ScreenCount(display_.get()) - 1);
    return kExitUsage;
  }
  return 0;
}

// One scale for the display: the preview of --window-id is a small copy of the screen.
void X11Backend::chooseDisplayScale(int screen) {
  const bool own = target_ == Options::Role::X11Window;
  const NSSize geometry{static_cast<double>(options_.geometry.width),
                        static_cast<double>(options_.geometry.height)};
  const int screenWidth = DisplayWidth(display_.get(), screen);
  const int screenHeight = DisplayHeight(display_.get(), screen);
  // --scale against --geometry was checked with the other options, before connecting.
  scale_ = chooseScale(options_.scale, xftDpi(display_.get()), [&](double scale) {
             return own ? isUsableViewSize(geometry, scale)
                        : isUsableViewSize(pointSizeFor(screenWidth, screenHeight, scale), scale);
           }).value;
}

// The window the role draws on: ours, XScreenSaver's, the overlay, the root or one named by
// id. 0 when it is there, else the exit status.
int X11Backend::findWindow(int screen) {
  const Window root = RootWindow(display_.get(), screen);
  switch (target_) {
    case Options::Role::X11Window: {
      const int status = createWindow(display_.get(), options_, scale_, &own_);
      if (status != 0) return status;
      window_ = own_.window.get().id;
      ownWindow_ = true;
      break;
    }
    case Options::Role::X11Root: {
      const char* env = std::getenv("XSCREENSAVER_WINDOW");
      if (env != nullptr && *env != '\0') {
        const std::optional<unsigned long> id = parseWindowId(env);
        if (!id) {
          log::fault("XSCREENSAVER_WINDOW is \"%s\", which is not a window id", env);
          return kExitUsage;
        }
        if (!verifyWindow(*id)) {
          log::fault("there is no window %s (from XSCREENSAVER_WINDOW) on display \"%s\"",
                     hexId(*id).c_str(), DisplayString(display_.get()));
          return kExitUsage;
        }
        window_ = *id;
      } else {
        window_ = root;
        perMonitor_ = true;
      }
      break;
    }
    case Options::Role::X11Overlay:
      overlay_ = createOverlayWindow(display_.get(), screen);
      if (!overlay_) {
        log::fault("cannot make a window over the screen of display \"%s\"",
                   DisplayString(display_.get()));
        return kExitUsage;
      }
      window_ = overlay_.get().id;
      perMonitor_ = true;
      break;
    case Options::Role::X11WindowId:
      if (!verifyWindow(options_.windowId)) {
        log::fault("there is no window %s on display \"%s\"", hexId(options_.windowId).c_str(),
                   DisplayString(display_.get()));
        return kExitUsage;
      }
      window_ = options_.windowId;
      break;
    default:  // a Wayland role, which main hands to the Wayland host
      return kExitUsage;
  }
  return 0;
}

// The window's visual and size, and the events we listen to on it: 0, else the exit status.
int X11Backend::readWindow() {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_.get(), window_, &attributes)) {
    log::fault("cannot read the attributes of window %s", hexId(window_).c_str());
    return kExitUsage;
  }
  visual_ = attributes.visual;
  depth_ = attributes.depth;
  width_ = attributes.width;
  height_ = attributes.height;
  std::string why;
  if (!supportedVisual(visual_, depth_, &why)) {
    log::fault("cannot draw on window %s: %s", hexId(window_).c_str(), why.c_str());
    return kExitUsage;
  }
  if (!ownWindow_) {
    // Another client's window: we only listen. Its owner keeps input and its own event mask.
    XSelectInput(display_.get(), window_, ExposureMask | StructureNotifyMask);
  }
  if (perMonitor_) {
    int errorBase = 0;
    if (XRRQueryExtension(display_.get(), &randrEventBase_, &errorBase)) {
      XRRSelectInput(display_.get(), window_, RRScreenChangeNotifyMask);
    } else {
      randrEventBase_ = -1;
    }
  }
  return 0;
}

int X11Backend::open() {
  if (const int status = connect(); status != 0) return status;
  const int screen = DefaultScreen(display_.get());
  chooseDisplayScale(screen);
  if (const int status = findWindow(screen); status != 0) return status;
  if (const int status = readWindow(); status != 0) return status;

  // Shared memory works only when client and server share a machine.
  const char* where = DisplayString(display_.get());
  const bool local = where[0] == ':' || std::strncmp(where, "unix:", 5) == 0;
  shm_ = local && XShmQueryExtension(display_.get());

  XGCValues values{};
  values.graphics_exposures = False;
  gc_ = GcPtr(XCreateGC(display_.get(), window_, GCGraphicsExposures, &values),
              FreeGc{display_.get()});
  return 0;
}

int X11Backend::start() {
  if (overlay_) {
    XFlush(display_.get());  // nothing shows until the idle mode asks (showViews)
    return 0;
  }
  if (!makeOutputs()) return kExitUsage;
  if (ownWindow_) XMapRaised(display_.get(), window_);  // the first Expose shows the first frame
  XFlush(display_.get());
  return 0;
}

std::vector<ScreenSaverView*> X11Backend::views() {
  std::vector<ScreenSaverView*> views;
  for (Output& output : outputs_) views.push_back(output.view.get());
  return views;
}

void X11Backend::handle(const XEvent& event) {
  if (randrEventBase_ >= 0 && event.type == randrEventBase_ + RRScreenChangeNotify) {
    XRRUpdateConfiguration(const_cast<XEvent*>(&event));
    if (overlay_) fitOverlay(display_.get(), window_);
    const std::vector<PixelRect> places = layout();
    bool same = places.size() == outputs_.size();
    for (std::size_t i = 0; same && i < places.size(); ++i) same = places[i] == outputs_[i].place;
    if (!same) {
      width_ = -1;  // force the new layout through
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display_.get(), window_, &attributes)) {
        resized(attributes.width, attributes.height);
      }
    }
    return;
  }
  switch (event.type) {
    case Expose:
      if (event.xexpose.window == window_) {
        presentArea({event.xexpose.x, event.xexpose.y, event.xexpose.width, event.xexpose.height});
        if (event.xexpose.count == 0) finishPuts();
      }
      break;
    case ConfigureNotify:
      if (event.xconfigure.window == window_) {
        resized(event.xconfigure.width, event.xconfigure.height);
      }
      break;
    case DestroyNotify:
      if (event.xdestroywindow.window == window_) lost();
      break;
    case KeyPress:
      if (overlay_) driver_.inputEnds();
      if (ownWindow_) {
        XKeyEvent key = event.xkey;
        driver_.keyPressed(static_cast<std::uint32_t>(XLookupKeysym(&key, 0)));
      }
      break;
    case ClientMessage:
      if (ownWindow_ && event.xclient.message_type == own_.wmProtocols &&
          static_cast<Atom>(event.xclient.data.l[0]) == own_.wmDeleteWindow) {
        driver_.quit();
      }
      break;
    default:
      if (overlay_ && overlayInput_.endsSaver(event)) driver_.inputEnds();
      break;
  }
}

void X11Backend::dispatch() {
  while (!driver_.stopping() && XPending(display_.get()) > 0) {
    XEvent event;
    XNextEvent(display_.get(), &event);
    handle(event);
  }
  if (drawableLost()) lost();
}

void X11Backend::drawFrame() {
  if (overlay_ && !overlayInput_.retry(monotonicNow())) driver_.inputEnds();
  overlayFade_.step(monotonicNow());
  for (Output& output : outputs_) {
    step(output);
    present(output, false);
  }
  finishPuts();
  if (drawableLost()) lost();
}

std::optional<pollfd> X11Backend::prepareWait() {
  XFlush(display_.get());
  if (XPending(display_.get()) > 0) return std::nullopt;
  return pollfd{ConnectionNumber(display_.get()), POLLIN, 0};
}

void X11Backend::afterWait(short revents) {
  if ((revents & (POLLERR | POLLHUP)) != 0) {
    XNoOp(display_.get());  // lets Xlib notice the broken connection and report it
    XFlush(display_.get());
  }
}

bool X11Backend::showViews() {
  overlayFade_.start(display_.get(), window_, DefaultScreen(display_.get()),
                     fadeFor(options_.fadeMilliseconds), monotonicNow());
  mapOverlay(display_.get(), window_);
  overlayInput_.grab(display_.get(), window_, monotonicNow());
  // Views for the monitors as they are now: the layout may have changed while hidden.
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display_.get(), window_, &attributes)) {
    width_ = attributes.width;
    height_ = attributes.height;
  }
  if (!makeOutputs()) return false;
  XFlush(display_.get());
  return true;
}

void X11Backend::hideViews() {
  // Off the screen first (unmapOverlay flushes); freeing the images can wait on that.
  overlayInput_.release();
  overlayFade_.stop();
  if (overlay_) unmapOverlay(display_.get(), window_);
  outputs_.clear();
}

// A daemon stops us with a signal and then destroys the window; when the loss is noticed first,
// the stop that came with it still ends us by that signal, as the daemon expects.
void X11Backend::finish(bool endedBySignal) {
  if (!gone_) return;
  if (!endedBySignal) log::fault("the window %s is gone; stopping", hexId(window_).c_str());
  (void)own_.window.release();  // the server destroyed it already
}

std::unique_ptr<SaverBackend> makeBackend(const Options& options, SaverDriver& driver) {
  return std::make_unique<X11Backend>(options, driver);
}

int run(const Options& options) {
  return runSaver(options, [&](SaverDriver& driver) -> std::unique_ptr<SaverBackend> {
    return makeBackend(options, driver);
  });
}

}  // namespace quorvane::x11
