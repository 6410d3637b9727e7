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
#include "hosts/common/FpsOverlay.h"
#include "hosts/common/HostedView.h"
#include "hosts/common/MemoryBudget.h"
#include "hosts/common/Options.h"
#include "hosts/common/Presentation.h"
#include "hosts/common/SaverDriver.h"
#include "hosts/common/Scale.h"
#include "hosts/x11/X11Overlay.h"
#include "hosts/x11/X11Window.h"
#include "hosts/x11/XErrors.h"
#include "hosts/x11/XHandles.h"
#include "hosts/x11/XImageBuffer.h"
#include "platform/Log.h"
#include "saver/QuorvaneView.h"

namespace quorvane::x11 {
namespace {

// One placed view: a monitor of the root window, or the whole window.
struct Output {
  PixelRect place;  // in window pixels
  // Before the view, so that a view drawing into the image's memory is gone before it is.
  std::unique_ptr<XImageBuffer> image;
  HostedView view;
  bool adopted = false;      // the view draws straight into the image: nothing to copy
  bool putsPending = false;  // puts of the image the server may not have read yet
  PixelRect overlay;         // what the frame-rate overlay covered when last drawn
};

std::string hexId(unsigned long id) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", id);
  return text;
}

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

class Backend final : public SaverBackend {
 public:
  Backend(const Options& options, SaverDriver& driver)
      : options_(options), target_(options.role), driver_(driver) {}

  // Connects and finds the window: 0 when it can be drawn on, else the exit status.
  int open() override;
  // Makes the views and draws their first frames: 0, else the exit status.
  int start() override;
  void dispatch() override;
  void drawFrame() override;
  std::optional<pollfd> prepareWait() override;
  void afterWait(short revents) override;
  std::vector<ScreenSaverView*> views() override;
  void toggleFullscreen() override { x11::toggleFullscreen(display_.get(), own_); }
  void finish(bool endedBySignal) override;
  bool showViews() override;
  bool judgesInput() const override { return true; }  // the overlay's grabs
  void hideViews() override;

 private:
  void lost() {
    gone_ = true;
    driver_.quit();
  }
  bool verifyWindow(Window window);
  std::vector<PixelRect> layout() const;
  bool makeOutputs();
  bool fits(PixelRect place, std::uint64_t heldNow);
  bool makeImage(Output& output, bool withPicture);
  bool releaseImage(Output& output);
  void step(Output& output);
  void present(Output& output, bool everything);
  void presentArea(PixelRect area);
  void finishPuts();
  void handle(const XEvent& event);
  void resized(int width, int height);

  const Options& options_;
  const Options::Role target_;  // the window to draw on
  SaverDriver& driver_;
  // Freed in the reverse order: the views and their images (which detach their shared
  // memory) while the display is open, then the GC, our window and its colormap.
  DisplayPtr display_;
  OwnWindow own_;
  WindowPtr overlay_;  // the idle mode's window
  OverlayInput overlayInput_;
  GcPtr gc_;
  std::vector<Output> outputs_;
  Window window_ = 0;
  bool ownWindow_ = false;
  bool perMonitor_ = false;  // the real root window: one view per RandR monitor
  Visual* visual_ = nullptr;
  int depth_ = 0;
  bool shm_ = false;
  int randrEventBase_ = -1;
  int width_ = 0;
  int height_ = 0;
  double scale_ = 1;  // device pixels per point, for every view
  bool gone_ = false;  // the window went away
};

bool Backend::verifyWindow(Window window) {
  ErrorTrap trap(display_.get());
  XWindowAttributes attributes;
  const Status status = XGetWindowAttributes(display_.get(), window, &attributes);
  return trap.finish() == 0 && status != 0;
}

int Backend::open() {
  const char* name = options_.display ? options_.display->c_str() : nullptr;
  display_ = openDisplay(name);
  if (!display_) {
    // Worded as quorvane-settings words it.
    const char* shown = name ? name : std::getenv("DISPLAY");
    if (shown == nullptr || *shown == '\0') {
      log::fault("no display (DISPLAY is not set); to draw without one, use 'quorvane render'");
    } else {
      log::fault("cannot open the display '%s'; to draw without one, use 'quorvane render'",
                 shown);
    }
    return kExitUsage;
  }
  // Xlib takes a negative screen number from the display name as it stands.
  const int screen = DefaultScreen(display_.get());
  if (screen < 0 || screen >= ScreenCount(display_.get())) {
    log::fault("display \"%s\" has no screen %d (its screens are 0 to %d)", DisplayString(display_.get()),
         screen, ScreenCount(display_.get()) - 1);
    return kExitUsage;
  }
  const Window root = RootWindow(display_.get(), screen);

  // One scale for the display: the preview of --window-id is a small copy of the screen.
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

int Backend::start() {
  if (overlay_) {
    XFlush(display_.get());  // nothing shows until the idle mode asks (showViews)
    return 0;
  }
  if (!makeOutputs()) return kExitUsage;
  if (ownWindow_) XMapRaised(display_.get(), window_);  // the first Expose shows the first frame
  XFlush(display_.get());
  return 0;
}

std::vector<PixelRect> Backend::layout() const {
  std::vector<PixelRect> places;
  if (perMonitor_ && randrEventBase_ >= 0) {
    int count = 0;
    const MonitorsPtr monitors{XRRGetMonitors(display_.get(), window_, True, &count)};
    for (std::size_t i = 0; monitors && i < static_cast<std::size_t>(count); ++i) {
      const XRRMonitorInfo& monitor = monitors[i];
      const PixelRect place =
          clipRect({monitor.x, monitor.y, monitor.width, monitor.height}, width_, height_);
      if (place.width > 0) places.push_back(place);
    }
  }
  if (places.empty()) places.push_back({0, 0, width_, height_});
  return places;
}

// Makes the output's image for its size. The view draws into it from now on where it can, but
// not with the frame-rate overlay, which must never reach the view's canvas; otherwise the
// view's picture is copied in when `withPicture` asks for it.
bool Backend::makeImage(Output& output, bool withPicture) {
  std::string error;
  if (!releaseImage(output)) {
    log::fault("out of memory for a %dx%d canvas", output.place.width, output.place.height);
    return false;
  }
  output.image.reset();
  output.image = XImageBuffer::create(display_.get(), visual_, depth_, output.place.width,
                                      output.place.height, shm_, &error);
  if (!output.image) {
    log::fault("%s", error.c_str());
    return false;
  }
  output.overlay = {};
  GraphicsContext& canvas = output.view->graphicsContext();
  output.adopted = !options_.fps && output.image->adoptable() &&
                   output.image->cairoSurface() != nullptr &&
                   canvas.adoptSurface(output.image->cairoSurface(), withPicture);
  if (!output.adopted && withPicture) {
    output.image->copyFrom(canvas.surface(), {0, 0, output.place.width, output.place.height});
  }
  // Drawn straight into the image, the bands of alike rows need only the rows the tile takes.
  canvas.setCopyDownRows(output.adopted ? kTileRows : 0);
  driver_.frameLog().image(output.place.width, output.place.height,
                  output.adopted ? "adopted" : (output.image->usesShm() ? "shm" : "put"));
  return true;
}

// Before the image goes, a view still drawing into it (its size did not change) gets memory of
// its own, with its picture. False, and the image must stay, when there is no memory for that.
bool Backend::releaseImage(Output& output) {
  if (!output.image || !output.view) return true;
  if (!moveToOwnMemory(output.view->graphicsContext(), output.image->cairoSurface())) return false;
  output.adopted = false;
  return true;
}

// Whether a view over `place` and its image fit in memory, `heldNow` bytes of what it replaces
// given back first; when not, one line says so.
bool Backend::fits(PixelRect place, std::uint64_t heldNow) {
  // The canvas and the image, with or without shared memory.
  constexpr std::uint64_t kBytesPerPixel = 8;
  const auto refusal = viewRefusal({place.width, place.height}, kBytesPerPixel, heldNow);
  if (refusal) log::fault("%s", refusal->c_str());
  return !refusal;
}

bool Backend::makeOutputs() {
  outputs_.clear();
  // A window handed to us by id is xscreensaver-settings' preview.
  const bool preview = target_ == Options::Role::X11WindowId;
  for (const PixelRect& place : layout()) {
    // A monitor without memory for its view stays black; the others are drawn.
    if (!fits(place, 0)) continue;
    Output output;
    output.place = place;
    output.view = makeHostedView({{0, 0}, pointSizeFor(place.width, place.height, scale_)},
                                 scale_, {.preview = preview, .fullRepaint = options_.fullRepaint});
    if (!output.view) {
      log::fault("cannot make a view of %d x %d pixels", place.width, place.height);
      return false;
    }
    // The image comes first, so that the view can draw its first frame straight into it.
    if (!makeImage(output, false)) return false;
    // The first frame is drawn before anything is shown, so the window never shows black
    // (or garbage) first.
    step(output);
    if (!output.adopted) {
      output.image->copyFrom(output.view->graphicsContext().surface(),
                             {0, 0, output.place.width, output.place.height});
    }
    driver_.viewMade(*output.view);
    outputs_.push_back(std::move(output));
  }
  if (outputs_.empty()) return false;  // nothing at all can be shown
  if (!ownWindow_) {
    for (Output& output : outputs_) present(output, true);
    finishPuts();
  }
  return true;
}

void Backend::step(Output& output) {
  // The view may draw into shared memory the server is still to read.
  if (output.adopted && output.putsPending) finishPuts();
  output.view->animateOneFrame();
  output.view->displayIfNeeded();
}

void Backend::present(Output& output, bool everything) {
  QuorvaneView& view = *output.view;
  const PixelRect whole{0, 0, output.place.width, output.place.height};
  std::vector<PixelRect> rects;
  if (everything || options_.fullRepaint) {
    rects.push_back(whole);
  } else {
    rects = view.graphicsContext().damage();
  }
  if (options_.fps && output.overlay.width > 0) rects.push_back(output.overlay);
  if (!output.adopted) {
    for (const PixelRect& rect : rects) {
      output.image->copyFrom(view.graphicsContext().surface(), rect);
    }
  }
  if (options_.fps && output.image->cairoSurface() != nullptr) {
    output.overlay =
        drawFpsOverlay(output.image->cairoSurface(), driver_.fpsMeter().fps(),
                       driver_.fpsMeter().load(), scale_);
    makeOpaque(output.image->pixels(), output.overlay);
    rects.push_back(output.overlay);
  }
  // The redraw's bands of alike rows, but not after a new image or size: they may be of another.
  const PresentPlan plan =
      everything ? planPresent(std::move(rects), {})
                 : planPresent(std::move(rects), view.graphicsContext().alikeBands(), output.overlay);
  output.image->present(window_, gc_.get(), view.graphicsContext(), plan, output.place.x,
                        output.place.y);
  output.putsPending = output.putsPending || !plan.puts.empty() || !plan.tiled.empty();
}

void Backend::presentArea(PixelRect area) {
  for (Output& output : outputs_) {
    PixelRect local{area.x - output.place.x, area.y - output.place.y, area.width, area.height};
    local = clipRect(local, output.place.width, output.place.height);
    if (local.width > 0) {
      const std::vector<PixelRect> exposed{local};
      output.view->graphicsContext().settleRows(&exposed);
      output.image->put(window_, gc_.get(), local, output.place.x, output.place.y);
      output.putsPending = true;
    }
  }
}

// Shared memory must not be written again before the server has read it.
void Backend::finishPuts() {
  for (Output& output : outputs_) output.putsPending = false;
  if (shm_) {
    XSync(display_.get(), False);
  } else {
    XFlush(display_.get());
  }
  driver_.frameLog().shown();
}

void Backend::resized(int width, int height) {
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  if (outputs_.empty()) return;  // the idle mode's window between showings
  if (perMonitor_) {
    const std::vector<PixelRect> places = layout();
    if (places.size() != outputs_.size()) {
      // A monitor came or went: new views for the new layout, or the end, as at start-up.
      if (!makeOutputs()) driver_.fail(kExitUsage);
      return;
    }
    for (std::size_t i = 0; i < places.size(); ++i) {
      const PixelRect& place = outputs_[i].place;
      const std::uint64_t held = static_cast<std::uint64_t>(place.width) *
                                 static_cast<std::uint64_t>(place.height) *
                                 (outputs_[i].adopted ? 4 : 8);
      if (fits(places[i], held)) outputs_[i].place = places[i];
    }
  } else {
    // Without memory for the new size the view keeps its size and picture.
    const PixelRect& place = outputs_[0].place;
    const std::uint64_t held = static_cast<std::uint64_t>(place.width) *
                               static_cast<std::uint64_t>(place.height) *
                               (outputs_[0].adopted ? 4 : 8);
    if (!fits({0, 0, width, height}, held)) return;
    outputs_[0].place = {0, 0, width, height};
  }
  for (Output& output : outputs_) {
    output.view->setFrameSize(pointSizeFor(output.place.width, output.place.height, scale_),
                              scale_);
    // The budget allowed it, but the canvas could not be had after all.
    const bool canvas = cairo_surface_status(output.view->graphicsContext().surface()) ==
                        CAIRO_STATUS_SUCCESS;
    if (!canvas) {
      log::fault("out of memory for a %dx%d canvas", output.place.width, output.place.height);
    }
    if (!canvas || !makeImage(output, true)) {
      driver_.fail(kExitUsage);
      return;
    }
    present(output, true);
  }
  finishPuts();
  driver_.resized();
}

std::vector<ScreenSaverView*> Backend::views() {
  std::vector<ScreenSaverView*> views;
  for (Output& output : outputs_) views.push_back(output.view.get());
  return views;
}

void Backend::handle(const XEvent& event) {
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

void Backend::dispatch() {
  while (!driver_.stopping() && XPending(display_.get()) > 0) {
    XEvent event;
    XNextEvent(display_.get(), &event);
    handle(event);
  }
  if (drawableLost()) lost();
}

void Backend::drawFrame() {
  if (overlay_ && !overlayInput_.retry(monotonicNow())) driver_.inputEnds();
  for (Output& output : outputs_) {
    step(output);
    present(output, false);
  }
  finishPuts();
  if (drawableLost()) lost();
}

std::optional<pollfd> Backend::prepareWait() {
  XFlush(display_.get());
  if (XPending(display_.get()) > 0) return std::nullopt;
  return pollfd{ConnectionNumber(display_.get()), POLLIN, 0};
}

void Backend::afterWait(short revents) {
  if ((revents & (POLLERR | POLLHUP)) != 0) {
    XNoOp(display_.get());  // lets Xlib notice the broken connection and report it
    XFlush(display_.get());
  }
}

bool Backend::showViews() {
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

void Backend::hideViews() {
  overlayInput_.release();
  outputs_.clear();
  if (overlay_) unmapOverlay(display_.get(), window_);
}

// A daemon stops us with a signal and then destroys the window; when the loss is noticed first,
// the stop that came with it still ends us by that signal, as the daemon expects.
void Backend::finish(bool endedBySignal) {
  if (!gone_) return;
  if (!endedBySignal) log::fault("the window %s is gone; stopping", hexId(window_).c_str());
  (void)own_.window.release();  // the server destroyed it already
}

}  // namespace

std::unique_ptr<SaverBackend> makeBackend(const Options& options, SaverDriver& driver) {
  return std::make_unique<Backend>(options, driver);
}

int run(const Options& options) {
  return runSaver(options, [&](SaverDriver& driver) -> std::unique_ptr<SaverBackend> {
    return makeBackend(options, driver);
  });
}

}  // namespace quorvane::x11
