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

#include "hosts/common/ApplyOptions.h"
#include "hosts/common/FpsOverlay.h"
#include "hosts/common/FrameClock.h"
#include "hosts/common/Options.h"
#include "hosts/common/Presentation.h"
#include "hosts/common/SignalPipe.h"
#include "hosts/x11/XErrors.h"
#include "hosts/x11/XImageBuffer.h"
#include "platform/Log.h"
#include "saver/QuorvaneView.h"

namespace quorvane::x11 {
namespace {

// A resize is taken as finished when no new size has come for this long; only then are the
// bars rebuilt, so dragging a window edge does not restart them on every step.
constexpr std::int64_t kSettleNanos = 150'000'000;

// One placed view: a monitor of the root window, or the whole window.
struct Output {
  PixelRect place;  // in window pixels
  // Before the view, so that a view drawing into the image's memory is gone before it is.
  std::unique_ptr<XImageBuffer> image;
  std::unique_ptr<QuorvaneView> view;
  bool adopted = false;      // the view draws straight into the image: nothing to copy
  bool putsPending = false;  // puts of the image the server may not have read yet
  PixelRect overlay;         // what the frame-rate overlay covered when last drawn
};

void fail(const char* format, const std::string& a, const std::string& b = "") {
  std::fprintf(stderr, "quorvane: ");
  std::fprintf(stderr, format, a.c_str(), b.c_str());
  std::fputc('\n', stderr);
}

std::string hexId(unsigned long id) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", id);
  return text;
}

// QUORVANE_FRAME_LOG=path, for measurements (bench/x11-cpu.sh) and tests: "shown T" once the
// first picture has reached the server, then "frame DEADLINE START END" per frame, all in
// CLOCK_MONOTONIC nanoseconds; and "image WIDTHxHEIGHT HOW" for every image made, HOW being
// "adopted" (the view draws into it), "shm" or "put" (copied into it, put by MIT-SHM or not).
class FrameLog {
 public:
  FrameLog() {
    if (const char* path = std::getenv("QUORVANE_FRAME_LOG")) file_ = std::fopen(path, "w");
  }
  ~FrameLog() {
    if (file_ != nullptr) std::fclose(file_);
  }
  FrameLog(const FrameLog&) = delete;
  FrameLog& operator=(const FrameLog&) = delete;
  void shown() {
    if (file_ == nullptr || shown_) return;
    shown_ = true;
    std::fprintf(file_, "shown %lld\n", static_cast<long long>(monotonicNow()));
    std::fflush(file_);
  }
  void image(int width, int height, const char* how) {
    if (file_ == nullptr) return;
    std::fprintf(file_, "image %dx%d %s\n", width, height, how);
    std::fflush(file_);
  }
  void frame(std::int64_t deadline, std::int64_t start, std::int64_t end) {
    if (file_ == nullptr) return;
    std::fprintf(file_, "frame %lld %lld %lld\n", static_cast<long long>(deadline),
                 static_cast<long long>(start), static_cast<long long>(end));
  }

 private:
  std::FILE* file_ = nullptr;
  bool shown_ = false;
};

class Session {
 public:
  Session(const Options& options, SignalPipe& signals) : options_(options), signals_(signals) {}
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Connects and finds the window: 0 when it can be drawn on, else the exit status.
  int open();
  // Makes the views and draws their first frames: 0, else the exit status.
  int start();
  // The exit status of a normal end; stopSignal() tells whether a signal ended it.
  int loop();
  int stopSignal() const { return stopSignal_; }

 private:
  bool verifyWindow(Window window);
  int createWindow();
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
  void toggleFullscreen();
  void rebuildBars();
  void handleSignals();

  const Options& options_;
  SignalPipe& signals_;
  Display* display_ = nullptr;
  Window window_ = 0;
  bool ownWindow_ = false;
  bool perMonitor_ = false;  // the real root window: one view per RandR monitor
  Visual* visual_ = nullptr;
  int depth_ = 0;
  Colormap colormap_ = 0;
  GC gc_ = nullptr;
  bool shm_ = false;
  int randrEventBase_ = -1;
  int width_ = 0;
  int height_ = 0;
  Atom wmProtocols_ = 0, wmDeleteWindow_ = 0, netWmState_ = 0, netWmStateFullscreen_ = 0;
  std::vector<Output> outputs_;
  std::optional<std::int64_t> settleAt_;
  bool quit_ = false;
  bool gone_ = false;
  int stopSignal_ = 0;
  FpsMeter fpsMeter_{monotonicNow()};
  FrameLog frameLog_;
};

Session::~Session() {
  for (Output& output : outputs_) {
    if (output.view) output.view->stopAnimation();
  }
  outputs_.clear();  // images detach their shared memory while the display is open
  if (display_ == nullptr) return;
  if (gc_ != nullptr) XFreeGC(display_, gc_);
  if (ownWindow_ && !gone_) XDestroyWindow(display_, window_);
  if (colormap_ != 0) XFreeColormap(display_, colormap_);
  XCloseDisplay(display_);
  uninstallErrorHandlers();
}

bool Session::verifyWindow(Window window) {
  ErrorTrap trap(display_);
  XWindowAttributes attributes;
  const Status status = XGetWindowAttributes(display_, window, &attributes);
  return trap.finish() == 0 && status != 0;
}

int Session::open() {
  const char* name = options_.display ? options_.display->c_str() : nullptr;
  display_ = XOpenDisplay(name);
  if (display_ == nullptr) {
    const char* shown = name ? name : std::getenv("DISPLAY");
    fail("cannot open display \"%s\"; to draw without one, use `quorvane render`",
         shown ? shown : "");
    return 2;
  }
  installErrorHandlers();
  const int screen = DefaultScreen(display_);
  const Window root = RootWindow(display_, screen);

  switch (options_.target) {
    case Options::Target::Window: {
      const int status = createWindow();
      if (status != 0) return status;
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
          fail("there is no window %s (from XSCREENSAVER_WINDOW) on display \"%s\"", hexId(*id),
               DisplayString(display_));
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
        fail("there is no window %s on display \"%s\"", hexId(options_.windowId),
             DisplayString(display_));
        return 2;
      }
      window_ = options_.windowId;
      break;
  }

  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_, window_, &attributes)) {
    fail("cannot read the attributes of window %s", hexId(window_));
    return 2;
  }
  visual_ = attributes.visual;
  depth_ = attributes.depth;
  width_ = attributes.width;
  height_ = attributes.height;
  std::string why;
  if (!supportedVisual(visual_, depth_, &why)) {
    fail("cannot draw on window %s: %s", hexId(window_), why);
    return 2;
  }
  if (!ownWindow_) {
    // Another client's window: we only listen. Its owner keeps input and its own event mask.
    XSelectInput(display_, window_, ExposureMask | StructureNotifyMask);
  }
  if (perMonitor_) {
    int errorBase = 0;
    if (XRRQueryExtension(display_, &randrEventBase_, &errorBase)) {
      XRRSelectInput(display_, window_, RRScreenChangeNotifyMask);
    } else {
      randrEventBase_ = -1;
    }
  }

  // Shared memory works only when client and server share a machine.
  const char* where = DisplayString(display_);
  const bool local = where[0] == ':' || std::strncmp(where, "unix:", 5) == 0;
  shm_ = local && XShmQueryExtension(display_);

  XGCValues values{};
  values.graphics_exposures = False;
  gc_ = XCreateGC(display_, window_, GCGraphicsExposures, &values);

  return 0;
}

int Session::start() {
  if (!makeOutputs()) return 2;
  if (ownWindow_) XMapRaised(display_, window_);  // the first Expose shows the first frame
  XFlush(display_);
  return 0;
}

int Session::createWindow() {
  const int screen = DefaultScreen(display_);
  const Window root = RootWindow(display_, screen);
  Visual* visual = DefaultVisual(display_, screen);
  int depth = DefaultDepth(display_, screen);
  std::string why;
  if (!supportedVisual(visual, depth, &why)) {
    XVisualInfo info{};
    if (!XMatchVisualInfo(display_, screen, 24, TrueColor, &info) ||
        !supportedVisual(info.visual, info.depth, &why)) {
      fail("display \"%s\" has no 24-bit TrueColor visual: %s", DisplayString(display_), why);
      return 2;
    }
    visual = info.visual;
    depth = info.depth;
    colormap_ = XCreateColormap(display_, root, visual, AllocNone);
  }

  XSetWindowAttributes attributes{};
  // No background: the server never clears the window, so nothing flashes before or between
  // frames; every pixel comes from the canvas.
  attributes.background_pixmap = None;
  attributes.border_pixel = 0;
  attributes.colormap = colormap_ != 0 ? colormap_ : DefaultColormap(display_, screen);
  // The canvas keeps its picture at the bottom-left on a resize; so does the window.
  attributes.bit_gravity = SouthWestGravity;
  attributes.event_mask = ExposureMask | StructureNotifyMask | KeyPressMask;
  const auto width = static_cast<unsigned>(std::max(options_.geometry.width, 1));
  const auto height = static_cast<unsigned>(std::max(options_.geometry.height, 1));
  window_ = XCreateWindow(display_, root, 0, 0, width, height, 0, depth, InputOutput, visual,
                          CWBackPixmap | CWBorderPixel | CWColormap | CWBitGravity | CWEventMask,
                          &attributes);
  ownWindow_ = true;

  XStoreName(display_, window_, "Quorvane");
  const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
  const char title[] = "Quorvane";
  XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_NAME", False), utf8, 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(title),
                  static_cast<int>(sizeof title - 1));
  char resName[] = "quorvane";
  char resClass[] = "Quorvane";
  XClassHint classHint{resName, resClass};
  XSetClassHint(display_, window_, &classHint);
  XSizeHints* hints = XAllocSizeHints();
  if (hints != nullptr) {
    hints->flags = PSize;
    hints->width = static_cast<int>(width);
    hints->height = static_cast<int>(height);
    XSetWMNormalHints(display_, window_, hints);
    XFree(hints);
  }
  const long pid = static_cast<long>(getpid());
  XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);

  wmProtocols_ = XInternAtom(display_, "WM_PROTOCOLS", False);
  wmDeleteWindow_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display_, window_, &wmDeleteWindow_, 1);
  netWmState_ = XInternAtom(display_, "_NET_WM_STATE", False);
  netWmStateFullscreen_ = XInternAtom(display_, "_NET_WM_STATE_FULLSCREEN", False);
  if (options_.fullscreen) {
    // Before mapping, the state is a property the window manager reads when it maps us.
    const long state = static_cast<long>(netWmStateFullscreen_);
    XChangeProperty(display_, window_, netWmState_, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&state), 1);
  }
  return 0;
}

std::vector<PixelRect> Session::layout() const {
  std::vector<PixelRect> places;
  if (perMonitor_ && randrEventBase_ >= 0) {
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display_, window_, True, &count);
    for (int i = 0; i < count; ++i) {
      const PixelRect place = clipRect(
          {monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height}, width_, height_);
      if (place.width > 0) places.push_back(place);
    }
    if (monitors != nullptr) XRRFreeMonitors(monitors);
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
    NSLog("quorvane: out of memory for a %dx%d canvas", output.place.width, output.place.height);
    return false;
  }
  output.image.reset();
  output.image = XImageBuffer::create(display_, visual_, depth_, output.place.width,
                                      output.place.height, shm_, &error);
  if (!output.image) {
    NSLog("quorvane: %s", error.c_str());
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
    output.view = ScreenSaverView::make<QuorvaneView>(
        {{0, 0}, {static_cast<double>(place.width), static_cast<double>(place.height)}}, preview);
    if (!output.view) {
      fail("cannot make a view of %s x %s pixels", std::to_string(place.width),
           std::to_string(place.height));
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
        drawFpsOverlay(output.image->cairoSurface(), fpsMeter_.fps(), fpsMeter_.load());
    makeOpaque(output.image->pixels(), output.overlay);
    rects.push_back(output.overlay);
  }
  for (const PixelRect& rect : presentRects(std::move(rects))) {
    output.image->put(window_, gc_, rect, output.place.x, output.place.y);
    output.putsPending = true;
  }
}

void Session::presentArea(PixelRect area) {
  for (Output& output : outputs_) {
    PixelRect local{area.x - output.place.x, area.y - output.place.y, area.width, area.height};
    local = clipRect(local, output.place.width, output.place.height);
    if (local.width > 0) {
      output.image->put(window_, gc_, local, output.place.x, output.place.y);
      output.putsPending = true;
    }
  }
}

// Shared memory must not be written again before the server has read it.
void Session::finishPuts() {
  for (Output& output : outputs_) output.putsPending = false;
  if (shm_) {
    XSync(display_, False);
  } else {
    XFlush(display_);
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
      makeOutputs();  // a monitor came or went: new views for the new layout
      return;
    }
    for (std::size_t i = 0; i < places.size(); ++i) outputs_[i].place = places[i];
  } else {
    outputs_[0].place = {0, 0, width, height};
  }
  for (Output& output : outputs_) {
    output.view->setFrameSize(
        {static_cast<double>(output.place.width), static_cast<double>(output.place.height)});
    if (!makeImage(output, true)) {
      quit_ = true;
      return;
    }
    present(output, true);
  }
  finishPuts();
  settleAt_ = monotonicNow() + kSettleNanos;
}

void Session::toggleFullscreen() {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window_;
  event.xclient.message_type = netWmState_;
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // _NET_WM_STATE_TOGGLE
  event.xclient.data.l[1] = static_cast<long>(netWmStateFullscreen_);
  event.xclient.data.l[3] = 1;  // a normal application
  XSendEvent(display_, DefaultRootWindow(display_), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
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
      if (XGetWindowAttributes(display_, window_, &attributes)) {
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
        if (sym == XK_F11) toggleFullscreen();
      }
      break;
    case ClientMessage:
      if (ownWindow_ && event.xclient.message_type == wmProtocols_ &&
          static_cast<Atom>(event.xclient.data.l[0]) == wmDeleteWindow_) {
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
  const int connection = ConnectionNumber(display_);

  for (;;) {
    handleSignals();
    while (stopSignal_ == 0 && !quit_ && !gone_ && XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      handle(event);
    }
    if (drawableLost()) gone_ = true;
    if (stopSignal_ != 0 || quit_ || gone_) break;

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

    XFlush(display_);
    if (XPending(display_) > 0) continue;
    std::int64_t wake = clock.deadline();
    if (settleAt_) wake = std::min(wake, *settleAt_);
    const std::int64_t before = monotonicNow();
    const std::int64_t wait = std::max<std::int64_t>(wake - before, 0);
    timespec timeout{static_cast<time_t>(wait / 1000000000), static_cast<long>(wait % 1000000000)};
    pollfd fds[2] = {{connection, POLLIN, 0}, {signals_.fd(), POLLIN, 0}};
    const int ready = ppoll(fds, signals_.ok() ? 2 : 1, &timeout, nullptr);
    fpsMeter_.waited(monotonicNow() - before);
    if (ready > 0 && (fds[0].revents & (POLLERR | POLLHUP)) != 0) {
      XNoOp(display_);  // lets Xlib notice the broken connection and report it
      XFlush(display_);
    }
  }

  // A daemon stops us with a signal and then destroys the window; when the loss is noticed
  // first, the stop that came with it still ends us by that signal, as the daemon expects.
  if (gone_) handleSignals();
  if (gone_ && stopSignal_ == 0) {
    NSLog("quorvane: the window %s is gone; stopping", hexId(window_).c_str());
  }
  return 0;
}

}  // namespace

int run(const Options& options) {
  int stopSignal = 0;
  int status = 0;
  {
    SignalPipe signals;  // first, so that a stop during start-up is not lost
    Session session(options, signals);
    status = session.open();
    if (status == 0) {
      applyOptions(options);  // the one-run settings and the seed, before any view exists
      status = session.start();
    }
    if (status == 0) {
      status = session.loop();
      stopSignal = session.stopSignal();
    } else {
      // A stop asked for while starting still ends us by that signal.
      for (int signo : signals.take()) {
        if (signo != SIGUSR1 && stopSignal == 0) stopSignal = signo;
      }
    }
  }
  if (stopSignal != 0) reraise(stopSignal);
  return status;
}

}  // namespace quorvane::x11
