#include "hosts/x11/X11Host.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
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

#include "hosts/common/FpsOverlay.h"
#include "hosts/common/FrameClock.h"
#include "hosts/common/FrameLog.h"
#include "hosts/common/HostRun.h"
#include "hosts/common/Options.h"
#include "hosts/common/Presentation.h"
#include "hosts/common/Scale.h"
#include "hosts/common/SignalPipe.h"
#include "hosts/x11/X11Window.h"
#include "hosts/x11/XErrors.h"
#include "hosts/x11/XHandles.h"
#include "hosts/x11/XImageBuffer.h"
#include "platform/Log.h"
#include "saver/QuorvaneView.h"

namespace quorvane::x11 {
namespace {

// A resize is taken as finished when no new size has come for this long; only then are the
// bars rebuilt, so dragging a window edge does not restart them on every step.
constexpr std::int64_t kSettleNanos = 150'000'000;

// A view that goes stops its animation first.
struct StopAndDelete {
  void operator()(QuorvaneView* view) const {
    view->stopAnimation();
    delete view;
  }
};

// One placed view: a monitor of the root window, or the whole window.
struct Output {
  PixelRect place;  // in window pixels
  // Before the view, so that a view drawing into the image's memory is gone before it is.
  std::unique_ptr<XImageBuffer> image;
  std::unique_ptr<QuorvaneView, StopAndDelete> view;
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

class Session {
 public:
  Session(const Options& options, SignalPipe& signals) : options_(options), signals_(signals) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Connects and finds the window: 0 when it can be drawn on, else the exit status.
  int open();
  // Makes the views and draws their first frames: 0, else the exit status.
  int start();
  // The exit status of the end: 0, or 2 when the views could not follow a change;
  // stopSignal() tells whether a signal ended it.
  int loop();
  int stopSignal() const { return stopSignal_; }

 private:
  bool stopping() const { return stopSignal_ != 0 || quit_ || gone_ || failure_ != 0; }
  bool verifyWindow(Window window);
  std::vector<PixelRect> layout() const;
  bool makeOutputs();
  bool makeImage(Output& output, bool withPicture);
  bool releaseImage(Output& output);
  void step(Output& output);
  void present(Output& output, bool everything);
  void presentArea(PixelRect area);
  void finishPuts();
  void handle(const XEvent& event);
  void resized(int width, int height);
  void rebuildBars();
  void handleSignals();

  const Options& options_;
  SignalPipe& signals_;
  // Freed in the reverse order: the views and their images (which detach their shared
  // memory) while the display is open, then the GC, our window and its colormap.
  DisplayPtr display_;
  OwnWindow own_;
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
  std::optional<std::int64_t> settleAt_;
  bool quit_ = false;
  int failure_ = 0;  // the exit status when the views cannot follow a change
  bool gone_ = false;
  int stopSignal_ = 0;
  FpsMeter fpsMeter_{monotonicNow()};
  FrameLog frameLog_;
};

bool Session::verifyWindow(Window window) {
  ErrorTrap trap(display_.get());
  XWindowAttributes attributes;
  const Status status = XGetWindowAttributes(display_.get(), window, &attributes);
  return trap.finish() == 0 && status != 0;
}

int Session::open() {
  const char* name = options_.display ? options_.display->c_str() : nullptr;
  display_ = openDisplay(name);
  if (!display_) {
    const char* shown = name ? name : std::getenv("DISPLAY");
    fail("cannot open display \"%s\"; to draw without one, use `quorvane render`",
         shown ? shown : "");
    return 2;
  }
  // Xlib takes a negative screen number from the display name as it stands.
  const int screen = DefaultScreen(display_.get());
  if (screen < 0 || screen >= ScreenCount(display_.get())) {
    fail("display \"%s\" has no screen %d (its screens are 0 to %d)", DisplayString(display_.get()),
         screen, ScreenCount(display_.get()) - 1);
    return 2;
  }
  const Window root = RootWindow(display_.get(), screen);

  // One scale for the display: the preview of --window-id is a small copy of the screen.
  const bool own = options_.target == Options::Target::Window;
  const NSSize geometry{static_cast<double>(options_.geometry.width),
                        static_cast<double>(options_.geometry.height)};
  const int screenWidth = DisplayWidth(display_.get(), screen);
  const int screenHeight = DisplayHeight(display_.get(), screen);
  // --scale against --geometry was checked with the other options, before connecting.
  scale_ = chooseScale(options_.scale, xftDpi(display_.get()), [&](double scale) {
             return own ? isUsableViewSize(geometry, scale)
                        : isUsableViewSize(pointSizeFor(screenWidth, screenHeight, scale), scale);
           }).value;

  switch (options_.target) {
    case Options::Target::Window: {
      const int status = createWindow(display_.get(), options_, scale_, &own_);
      if (status != 0) return status;
      window_ = own_.window.get().id;
      ownWindow_ = true;
      break;
    }
    case Options::Target::Root: {
      const char* env = std::getenv("XSCREENSAVER_WINDOW");
      if (env != nullptr && *env != '\0') {
        const std::optional<unsigned long> id = parseWindowId(env);
        if (!id) {
          fail("XSCREENSAVER_WINDOW is \"%s\", which is not a window id", env);
          return 2;
        }
        if (!verifyWindow(*id)) {
          fail("there is no window %s (from XSCREENSAVER_WINDOW) on display \"%s\"",
               hexId(*id).c_str(), DisplayString(display_.get()));
          return 2;
        }
        window_ = *id;
      } else {
        window_ = root;
        perMonitor_ = true;
      }
      break;
    }
    case Options::Target::WindowId:
      if (!verifyWindow(options_.windowId)) {
        fail("there is no window %s on display \"%s\"", hexId(options_.windowId).c_str(),
             DisplayString(display_.get()));
        return 2;
      }
      window_ = options_.windowId;
      break;
  }

  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_.get(), window_, &attributes)) {
    fail("cannot read the attributes of window %s", hexId(window_).c_str());
    return 2;
  }
  visual_ = attributes.visual;
  depth_ = attributes.depth;
  width_ = attributes.width;
  height_ = attributes.height;
  std::string why;
  if (!supportedVisual(visual_, depth_, &why)) {
    fail("cannot draw on window %s: %s", hexId(window_).c_str(), why.c_str());
    return 2;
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

int Session::start() {
  if (!makeOutputs()) return 2;
  if (ownWindow_) XMapRaised(display_.get(), window_);  // the first Expose shows the first frame
  XFlush(display_.get());
  return 0;
}

std::vector<PixelRect> Session::layout() const {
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
bool Session::makeImage(Output& output, bool withPicture) {
  std::string error;
  if (!releaseImage(output)) {
    log::warning("quorvane: out of memory for a %dx%d canvas", output.place.width,
                 output.place.height);
    return false;
  }
  output.image.reset();
  output.image = XImageBuffer::create(display_.get(), visual_, depth_, output.place.width,
                                      output.place.height, shm_, &error);
  if (!output.image) {
    log::warning("quorvane: %s", error.c_str());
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
  frameLog_.image(output.place.width, output.place.height,
                  output.adopted ? "adopted" : (output.image->usesShm() ? "shm" : "put"));
  return true;
}

// Before the image goes, a view still drawing into it (its size did not change) gets memory of
// its own, with its picture. False, and the image must stay, when there is no memory for that.
bool Session::releaseImage(Output& output) {
  if (!output.image || !output.view) return true;
  GraphicsContext& canvas = output.view->graphicsContext();
  if (canvas.surface() == output.image->cairoSurface()) {
    cairo_surface_t* own =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, canvas.pixelWidth(), canvas.pixelHeight());
    const bool moved = canvas.adoptSurface(own);
    cairo_surface_destroy(own);
    if (!moved) return false;
  }
  output.adopted = false;
  return true;
}

bool Session::makeOutputs() {
  outputs_.clear();
  // A window handed to us by id is xscreensaver-settings' preview.
  const bool preview = options_.target == Options::Target::WindowId;
  for (const PixelRect& place : layout()) {
    Output output;
    output.place = place;
    output.view.reset(
        ScreenSaverView::make<QuorvaneView>(
            {{0, 0}, pointSizeFor(place.width, place.height, scale_)}, preview, scale_)
            .release());
    if (!output.view) {
      fail("cannot make a view of %d x %d pixels", place.width, place.height);
      return false;
    }
    output.view->graphicsContext().setFullRepaint(options_.fullRepaint);
    output.view->viewDidMoveToWindow();
    output.view->startAnimation();
    // The image comes first, so that the view can draw its first frame straight into it.
    if (!makeImage(output, false)) return false;
    // The first frame is drawn before anything is shown, so the window never shows black
    // (or garbage) first.
    step(output);
    if (!output.adopted) {
      output.image->copyFrom(output.view->graphicsContext().surface(),
                             {0, 0, output.place.width, output.place.height});
    }
    outputs_.push_back(std::move(output));
  }
  if (!ownWindow_) {
    for (Output& output : outputs_) present(output, true);
    finishPuts();
  }
  return true;
}

void Session::step(Output& output) {
  // The view may draw into shared memory the server is still to read.
  if (output.adopted && output.putsPending) finishPuts();
  output.view->animateOneFrame();
  output.view->displayIfNeeded();
}

void Session::present(Output& output, bool everything) {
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
        drawFpsOverlay(output.image->cairoSurface(), fpsMeter_.fps(), fpsMeter_.load(), scale_);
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

void Session::presentArea(PixelRect area) {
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
void Session::finishPuts() {
  for (Output& output : outputs_) output.putsPending = false;
  if (shm_) {
    XSync(display_.get(), False);
  } else {
    XFlush(display_.get());
  }
  frameLog_.shown();
}

void Session::resized(int width, int height) {
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  if (perMonitor_) {
    const std::vector<PixelRect> places = layout();
    if (places.size() != outputs_.size()) {
      // A monitor came or went: new views for the new layout, or the end, as at start-up.
      if (!makeOutputs()) failure_ = 2;
      return;
    }
    for (std::size_t i = 0; i < places.size(); ++i) outputs_[i].place = places[i];
  } else {
    outputs_[0].place = {0, 0, width, height};
  }
  for (Output& output : outputs_) {
    output.view->setFrameSize(pointSizeFor(output.place.width, output.place.height, scale_),
                              scale_);
    if (!makeImage(output, true)) {
      failure_ = 2;
      return;
    }
    present(output, true);
  }
  finishPuts();
  settleAt_ = monotonicNow() + kSettleNanos;
}

void Session::rebuildBars() {
  for (Output& output : outputs_) output.view->viewDidMoveToWindow();
}

void Session::handle(const XEvent& event) {
  if (randrEventBase_ >= 0 && event.type == randrEventBase_ + RRScreenChangeNotify) {
    XRRUpdateConfiguration(const_cast<XEvent*>(&event));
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
      if (event.xdestroywindow.window == window_) gone_ = true;
      break;
    case KeyPress:
      if (ownWindow_) {
        XKeyEvent key = event.xkey;
        const KeySym sym = XLookupKeysym(&key, 0);
        if (sym == XK_Escape || sym == XK_q || sym == XK_Q) quit_ = true;
        if (sym == XK_F11) toggleFullscreen(display_.get(), own_);
      }
      break;
    case ClientMessage:
      if (ownWindow_ && event.xclient.message_type == own_.wmProtocols &&
          static_cast<Atom>(event.xclient.data.l[0]) == own_.wmDeleteWindow) {
        quit_ = true;
      }
      break;
    default:
      break;
  }
}

void Session::handleSignals() {
  for (int signo : signals_.take()) {
    if (signo == SIGUSR1) {
      rebuildBars();  // xsecurelock's reset
    } else if (stopSignal_ == 0) {
      stopSignal_ = signo;
    }
  }
}

int Session::loop() {
  std::int64_t now = monotonicNow();
  FrameClock clock(outputs_.front().view->animationTimeInterval(), now);
  clock.due(now);  // the first frame was drawn when the views were made
  fpsMeter_ = FpsMeter(now);
  const int connection = ConnectionNumber(display_.get());

  for (;;) {
    handleSignals();
    while (!stopping() && XPending(display_.get()) > 0) {
      XEvent event;
      XNextEvent(display_.get(), &event);
      handle(event);
    }
    if (drawableLost()) gone_ = true;
    if (stopping()) break;

    now = monotonicNow();
    const std::int64_t deadline = clock.deadline();
    if (clock.due(now)) {
      for (Output& output : outputs_) {
        step(output);
        present(output, false);
      }
      finishPuts();
      frameLog_.frame(deadline, now, monotonicNow());
      fpsMeter_.frame();
      if (drawableLost()) gone_ = true;
      if (gone_) break;
    }
    if (settleAt_ && now >= *settleAt_) {
      settleAt_.reset();
      rebuildBars();
    }
    fpsMeter_.update(now);

    XFlush(display_.get());
    if (XPending(display_.get()) > 0) continue;
    std::int64_t wake = clock.deadline();
    if (settleAt_) wake = std::min(wake, *settleAt_);
    const std::int64_t before = monotonicNow();
    const std::int64_t wait = std::max<std::int64_t>(wake - before, 0);
    timespec timeout{static_cast<time_t>(wait / 1000000000), static_cast<long>(wait % 1000000000)};
    pollfd fds[2] = {{connection, POLLIN, 0}, {signals_.fd(), POLLIN, 0}};
    const int ready = ppoll(fds, signals_.ok() ? 2 : 1, &timeout, nullptr);
    fpsMeter_.waited(monotonicNow() - before);
    if (ready > 0 && (fds[0].revents & (POLLERR | POLLHUP)) != 0) {
      XNoOp(display_.get());  // lets Xlib notice the broken connection and report it
      XFlush(display_.get());
    }
  }

  // A daemon stops us with a signal and then destroys the window; when the loss is noticed
  // first, the stop that came with it still ends us by that signal, as the daemon expects.
  if (gone_) handleSignals();
  if (gone_ && stopSignal_ == 0) {
    log::warning("quorvane: the window %s is gone; stopping", hexId(window_).c_str());
  }
  if (gone_) (void)own_.window.release();  // the server destroyed it already
  return failure_;
}

}  // namespace

int run(const Options& options) {
  return runHostSession<Session>(options);
}

}  // namespace quorvane::x11
