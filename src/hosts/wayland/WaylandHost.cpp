#include "hosts/wayland/WaylandHost.h"

#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fractional-scale-v1-client-protocol.h"
#include "hosts/common/FpsOverlay.h"
#include "hosts/common/FrameClock.h"
#include "hosts/common/FrameLog.h"
#include "hosts/common/HostRun.h"
#include "hosts/common/Options.h"
#include "hosts/common/Presentation.h"
#include "hosts/common/Scale.h"
#include "hosts/common/SignalPipe.h"
#include "hosts/wayland/BufferSlots.h"
#include "hosts/wayland/ShmBuffer.h"
#include "hosts/wayland/WaylandInput.h"
#include "platform/Log.h"
#include "saver/QuorvaneView.h"
#include "viewporter-client-protocol.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace quorvane::wayland {
namespace {

// A resize is taken as finished when no new size has come for this long; only then are the
// bars rebuilt, so dragging a window edge does not restart them on every step.
constexpr std::int64_t kSettleNanos = 150'000'000;
// A pointer that moves less than this (surface coordinates) from where it entered is a nudge of
// the desk, not someone wanting the screen back.
constexpr double kMotionSlop = 10.0;
// fractional-scale gives its scale in 120ths.
constexpr double kFractionalDenominator = 120.0;

template <class T, void (*Destroy)(T*)>
struct Destroyer {
  void operator()(T* object) const {
    if (object != nullptr) Destroy(object);
  }
};
template <class T, void (*Destroy)(T*)>
using Handle = std::unique_ptr<T, Destroyer<T, Destroy>>;

// A fault: one line in the log, which puts it on standard error too (not under --quiet).
__attribute__((format(printf, 1, 2))) void fail(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  log::warning("quorvane: %s", text);
}

// libwayland's own messages (a protocol error as it saw it, a bad XDG_RUNTIME_DIR) are
// diagnostics: the host says what went wrong in its own one line.
__attribute__((format(printf, 1, 0))) void libwaylandLog(const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  std::string line = text;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  NSLog("libwayland: %s", line.c_str());
}

class Session;

struct Output {
  Output(wl_output* output, std::uint32_t globalName, std::uint32_t version)
      : output(output), globalName(globalName), version(version) {}
  ~Output() {
    if (version >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
      wl_output_release(output);
    } else {
      wl_output_destroy(output);
    }
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  wl_output* output;
  std::uint32_t globalName;
  std::uint32_t version;
  std::int32_t scale = 1;
  int modeWidth = 0;
  int modeHeight = 0;
  std::string name;
  bool done = false;     // its first description is complete
  bool refused = false;  // the compositor closed its surface: none is made again
};

// One view on one surface: a layer surface on an output, or an xdg toplevel.
struct Surface {
  Session* session = nullptr;
  std::uint32_t outputName = 0;  // 0 for the window, which belongs to no output
  Handle<wl_surface, wl_surface_destroy> surface;
  Handle<wp_viewport, wp_viewport_destroy> viewport;
  Handle<wp_fractional_scale_v1, wp_fractional_scale_v1_destroy> fractional;
  Handle<xdg_surface, xdg_surface_destroy> xdgSurface;
  Handle<xdg_toplevel, xdg_toplevel_destroy> toplevel;
  Handle<zwlr_layer_surface_v1, zwlr_layer_surface_v1_destroy> layer;
  Handle<wl_callback, wl_callback_destroy> frame;  // the last frame is not shown yet

  // The configure in flight: applied (acknowledged, sized) by the loop.
  std::optional<std::uint32_t> serial;
  int pendingWidth = 0;
  int pendingHeight = 0;
  bool pendingFullscreen = false;

  bool configured = false;
  bool closed = false;
  bool fullscreen = false;
  int width = 0;  // surface coordinates
  int height = 0;
  int pixelWidth = 0;
  int pixelHeight = 0;
  // What the compositor says about the scale, and what the surface is drawn at.
  std::uint32_t preferred120 = 0;   // fractional-scale's preferred scale, in 120ths
  std::vector<wl_output*> entered;  // outputs the surface is on
  double hostScale = 0;             // the compositor's scale it was last sized for
  double scale = 1;                 // device pixels per point of its view
  int bufferScale = 1;              // wl_surface.set_buffer_scale, 1 with a viewport

  BufferSlots slots;
  // Before the view, so that a view drawing into a buffer's memory is gone before it is.
  std::vector<std::unique_ptr<ShmBuffer>> buffers;
  std::vector<PixelRect> overlays;     // with --fps: where each buffer holds the overlay
  std::optional<std::size_t> current;  // the buffer the view draws into
  bool drawn = false;                  // the view has painted since its canvas was made
  bool wholeNext = false;              // the next commit sends every pixel
  std::unique_ptr<QuorvaneView> view;
};

class Session {
 public:
  Session(const Options& options, const HostConfig& config, SignalPipe& signals)
      : options_(options), config_(config), signals_(signals) {
    input_.keyPressed = [this](xkb_keysym_t sym) { keyPressed(sym); };
    input_.buttonPressed = [this] {
      if (endsOnInput()) quit_ = true;
    };
    input_.pointerMoved = [this](double distance) {
      if (endsOnInput() && distance > kMotionSlop) quit_ = true;
    };
  }
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Connects and binds what the role needs: 0, else the exit status.
  int open();
  // Asks for the first surfaces: 0, else the exit status.
  int start();
  // The exit status; stopSignal() tells whether a signal ended it.
  int loop();
  int stopSignal() const { return stopSignal_; }

  // Listener entry points.
  void global(wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t version);
  void globalRemove(std::uint32_t name);
  void released(Surface& surface, std::size_t slot) { surface.slots.released(slot); }
  // The compositor showed a frame of the surface.
  void presented(Surface& surface) {
    surface.frame.reset();
    frameLog_.shown();
  }

 private:
  bool endsOnInput() const { return config_.role == Role::Saver && config_.exitOnInput; }
  void keyPressed(xkb_keysym_t sym);
  Output* output(std::uint32_t globalName);
  void addSurface(Output* output);
  void syncSurfaces();
  void applyConfigure(Surface& surface);
  double hostScale(const Surface& surface) const;
  double chooseScale(const Surface& surface, int width, int height) const;
  bool resize(Surface& surface, int width, int height);
  void detachView(Surface& surface);
  void draw(Surface& surface, bool animate);
  void rebuildBars();
  void handleSignals();
  int connectionLost();

  const Options& options_;
  const HostConfig& config_;
  SignalPipe& signals_;
  InputEvents input_;

  // The display first, so that it is closed after every object made on it.
  Handle<wl_display, wl_display_disconnect> display_;
  Handle<wl_registry, wl_registry_destroy> registry_;
  Handle<wl_compositor, wl_compositor_destroy> compositor_;
  std::uint32_t compositorVersion_ = 0;
  Handle<wl_shm, wl_shm_destroy> shm_;
  Handle<xdg_wm_base, xdg_wm_base_destroy> wmBase_;
  Handle<zwlr_layer_shell_v1, zwlr_layer_shell_v1_destroy> layerShell_;
  Handle<wp_viewporter, wp_viewporter_destroy> viewporter_;
  Handle<wp_fractional_scale_manager_v1, wp_fractional_scale_manager_v1_destroy> fractional_;
  std::vector<std::unique_ptr<Seat>> seats_;
  std::vector<std::unique_ptr<Output>> outputs_;
  std::vector<std::unique_ptr<Surface>> surfaces_;

  std::optional<FrameClock> clock_;
  FrameLog frameLog_;
  FpsMeter fpsMeter_{monotonicNow()};
  bool fpsChanged_ = false;  // the overlay's figures changed since it was last drawn
  std::optional<std::int64_t> settleAt_;
  bool quit_ = false;
  int status_ = 0;  // set when something failed mid-run
  int stopSignal_ = 0;
};

// C listeners, forwarding to the session and its surfaces.

void registryGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                    std::uint32_t version) {
  static_cast<Session*>(data)->global(registry, name, interface, version);
}
void registryGlobalRemove(void* data, wl_registry*, std::uint32_t name) {
  static_cast<Session*>(data)->globalRemove(name);
}
const wl_registry_listener kRegistryListener = {registryGlobal, registryGlobalRemove};

void wmBasePing(void*, xdg_wm_base* base, std::uint32_t serial) {
  xdg_wm_base_pong(base, serial);
}
const xdg_wm_base_listener kWmBaseListener = {wmBasePing};

void outputGeometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                    std::int32_t, const char*, const char*, std::int32_t) {}
void outputMode(void* data, wl_output*, std::uint32_t flags, std::int32_t width,
                std::int32_t height, std::int32_t) {
  if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
  auto* output = static_cast<Output*>(data);
  output->modeWidth = width;
  output->modeHeight = height;
}
void outputDone(void* data, wl_output*) {
  static_cast<Output*>(data)->done = true;
}
void outputScale(void* data, wl_output*, std::int32_t factor) {
  static_cast<Output*>(data)->scale = std::max(factor, 1);
}
void outputName(void* data, wl_output*, const char* name) {
  static_cast<Output*>(data)->name = name;
}
void outputDescription(void*, wl_output*, const char*) {}
const wl_output_listener kOutputListener = {outputGeometry, outputMode, outputDone,
                                            outputScale,    outputName, outputDescription};

void layerConfigure(void* data, zwlr_layer_surface_v1*, std::uint32_t serial, std::uint32_t width,
                    std::uint32_t height) {
  auto* surface = static_cast<Surface*>(data);
  surface->serial = serial;
  surface->pendingWidth = static_cast<int>(std::min<std::uint32_t>(width, kMaxSurfaceSide));
  surface->pendingHeight = static_cast<int>(std::min<std::uint32_t>(height, kMaxSurfaceSide));
}
void layerClosed(void* data, zwlr_layer_surface_v1*) {
  static_cast<Surface*>(data)->closed = true;
}
const zwlr_layer_surface_v1_listener kLayerListener = {layerConfigure, layerClosed};

void xdgSurfaceConfigure(void* data, xdg_surface*, std::uint32_t serial) {
  static_cast<Surface*>(data)->serial = serial;
}
const xdg_surface_listener kXdgSurfaceListener = {xdgSurfaceConfigure};

void toplevelConfigure(void* data, xdg_toplevel*, std::int32_t width, std::int32_t height,
                       wl_array* states) {
  auto* surface = static_cast<Surface*>(data);
  surface->pendingWidth = std::clamp(width, 0, kMaxSurfaceSide);
  surface->pendingHeight = std::clamp(height, 0, kMaxSurfaceSide);
  surface->pendingFullscreen = false;
  const auto* state = static_cast<const std::uint32_t*>(states->data);
  for (std::size_t i = 0; i < states->size / sizeof *state; ++i) {
    if (state[i] == XDG_TOPLEVEL_STATE_FULLSCREEN) surface->pendingFullscreen = true;
  }
}
void toplevelClose(void* data, xdg_toplevel*) {
  static_cast<Surface*>(data)->closed = true;
}
void toplevelBounds(void*, xdg_toplevel*, std::int32_t, std::int32_t) {}
void toplevelCapabilities(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener kToplevelListener = {toplevelConfigure, toplevelClose, toplevelBounds,
                                                 toplevelCapabilities};

void preferredScale(void* data, wp_fractional_scale_v1*, std::uint32_t scale120) {
  static_cast<Surface*>(data)->preferred120 = scale120;
}
const wp_fractional_scale_v1_listener kFractionalListener = {preferredScale};

void surfaceEnter(void* data, wl_surface*, wl_output* output) {
  static_cast<Surface*>(data)->entered.push_back(output);
}
void surfaceLeave(void* data, wl_surface*, wl_output* output) {
  std::erase(static_cast<Surface*>(data)->entered, output);
}
const wl_surface_listener kSurfaceListener = {surfaceEnter, surfaceLeave};

void frameDone(void* data, wl_callback*, std::uint32_t) {
  auto* surface = static_cast<Surface*>(data);
  surface->session->presented(*surface);
}
const wl_callback_listener kFrameListener = {frameDone};

Session::~Session() {
  for (auto& surface : surfaces_) {
    if (surface->view) surface->view->stopAnimation();
  }
  surfaces_.clear();
  seats_.clear();
  outputs_.clear();
  if (display_) wl_display_flush(display_.get());
}

void Session::global(wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
  const std::string_view which = interface;
  auto bind = [&](const wl_interface* type, std::uint32_t highest) {
    return wl_registry_bind(registry, name, type, std::min(version, highest));
  };
  if (which == wl_compositor_interface.name && !compositor_) {
    compositorVersion_ = std::min<std::uint32_t>(version, 4);
    compositor_.reset(static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4)));
  } else if (which == wl_shm_interface.name && !shm_) {
    shm_.reset(static_cast<wl_shm*>(bind(&wl_shm_interface, 1)));
  } else if (which == xdg_wm_base_interface.name && !wmBase_) {
    wmBase_.reset(static_cast<xdg_wm_base*>(bind(&xdg_wm_base_interface, 1)));
    xdg_wm_base_add_listener(wmBase_.get(), &kWmBaseListener, this);
  } else if (which == zwlr_layer_shell_v1_interface.name && !layerShell_) {
    layerShell_.reset(static_cast<zwlr_layer_shell_v1*>(bind(&zwlr_layer_shell_v1_interface, 3)));
  } else if (which == wp_viewporter_interface.name && !viewporter_) {
    viewporter_.reset(static_cast<wp_viewporter*>(bind(&wp_viewporter_interface, 1)));
  } else if (which == wp_fractional_scale_manager_v1_interface.name && !fractional_) {
    fractional_.reset(static_cast<wp_fractional_scale_manager_v1*>(
        bind(&wp_fractional_scale_manager_v1_interface, 1)));
  } else if (which == wl_seat_interface.name) {
    auto* seat = static_cast<wl_seat*>(bind(&wl_seat_interface, 5));
    seats_.push_back(std::make_unique<Seat>(seat, name, input_));
  } else if (which == wl_output_interface.name) {
    const std::uint32_t bound = std::min<std::uint32_t>(version, 4);
    auto* proxy = static_cast<wl_output*>(bind(&wl_output_interface, 4));
    auto output = std::make_unique<Output>(proxy, name, bound);
    // Before version 2 there is no done event: what the output tells comes at once.
    if (bound < WL_OUTPUT_DONE_SINCE_VERSION) output->done = true;
    wl_output_add_listener(proxy, &kOutputListener, output.get());
    outputs_.push_back(std::move(output));
  }
}

void Session::globalRemove(std::uint32_t name) {
  std::erase_if(surfaces_,
                [&](const std::unique_ptr<Surface>& s) { return s->outputName == name; });
  std::erase_if(outputs_, [&](const std::unique_ptr<Output>& o) { return o->globalName == name; });
  std::erase_if(seats_, [&](const std::unique_ptr<Seat>& s) { return s->globalName() == name; });
}

Output* Session::output(std::uint32_t globalName) {
  for (auto& output : outputs_) {
    if (output->globalName == globalName) return output.get();
  }
  return nullptr;
}

void Session::keyPressed(xkb_keysym_t sym) {
  if (endsOnInput()) {
    quit_ = true;
    return;
  }
  if (config_.role != Role::Window) return;
  if (sym == XKB_KEY_Escape || sym == XKB_KEY_q || sym == XKB_KEY_Q) quit_ = true;
  if (sym == XKB_KEY_F11 && !surfaces_.empty()) {
    Surface& window = *surfaces_.front();
    if (window.fullscreen) {
      xdg_toplevel_unset_fullscreen(window.toplevel.get());
    } else {
      xdg_toplevel_set_fullscreen(window.toplevel.get(), nullptr);
    }
  }
}

int Session::open() {
  wl_log_set_handler_client(libwaylandLog);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const char* name = std::getenv("WAYLAND_DISPLAY");
  display_.reset(wl_display_connect(nullptr));
  if (!display_ && (runtime == nullptr || *runtime == '\0') &&
      (name == nullptr || name[0] != '/') && std::getenv("WAYLAND_SOCKET") == nullptr) {
    fail("cannot connect to a Wayland compositor: XDG_RUNTIME_DIR is not set");
    return 1;
  }
  if (!display_) {
    fail("cannot connect to a Wayland compositor (%s); is WAYLAND_DISPLAY right?",
         std::strerror(errno));
    return 1;
  }
  registry_.reset(wl_display_get_registry(display_.get()));
  wl_registry_add_listener(registry_.get(), &kRegistryListener, this);
  // The globals, then what the outputs and seats tell about themselves.
  for (int i = 0; i < 2; ++i) {
    if (wl_display_roundtrip(display_.get()) < 0) return connectionLost();
  }
  if (!compositor_ || !shm_) {
    fail("the Wayland compositor offers no %s; it cannot show shared-memory pictures",
         compositor_ ? "wl_shm" : "wl_compositor");
    return 1;
  }
  switch (config_.role) {
    case Role::Wallpaper:
      if (!layerShell_) {
        fail(
            "the Wayland compositor offers no layer-shell (zwlr_layer_shell_v1), which the "
            "wallpaper needs");
        return 1;
      }
      break;
    case Role::Saver:
      if (!layerShell_ && !wmBase_) {
        fail("the Wayland compositor offers neither layer-shell nor xdg-shell (xdg_wm_base)");
        return 1;
      }
      break;
    case Role::Window:
      if (!wmBase_) {
        fail("the Wayland compositor offers no xdg-shell (xdg_wm_base) for a window");
        return 1;
      }
      break;
  }
  if (config_.role != Role::Window &&
      std::none_of(outputs_.begin(), outputs_.end(), [](auto& o) { return o->done; })) {
    fail("the Wayland compositor has no output to show Quorvane on");
    return 1;
  }
  return 0;
}

int Session::start() {
  if (config_.role == Role::Window) {
    addSurface(nullptr);
  } else {
    syncSurfaces();
  }
  if (wl_display_flush(display_.get()) < 0 && errno != EAGAIN) return connectionLost();
  return 0;
}

void Session::addSurface(Output* output) {
  auto s = std::make_unique<Surface>();
  Surface& surface = *s;
  surface.session = this;
  surface.outputName = output != nullptr ? output->globalName : 0;
  surface.surface.reset(wl_compositor_create_surface(compositor_.get()));
  wl_surface_add_listener(surface.surface.get(), &kSurfaceListener, &surface);
  if (fractional_) {
    surface.fractional.reset(wp_fractional_scale_manager_v1_get_fractional_scale(
        fractional_.get(), surface.surface.get()));
    wp_fractional_scale_v1_add_listener(surface.fractional.get(), &kFractionalListener, &surface);
  }
  wl_output* on = output != nullptr ? output->output : nullptr;
  if (config_.role != Role::Window && layerShell_) {
    const auto layer = config_.role == Role::Wallpaper ? ZWLR_LAYER_SHELL_V1_LAYER_BACKGROUND
                                                       : ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY;
    surface.layer.reset(zwlr_layer_shell_v1_get_layer_surface(
        layerShell_.get(), surface.surface.get(), on, layer, "quorvane"));
    zwlr_layer_surface_v1_add_listener(surface.layer.get(), &kLayerListener, &surface);
    zwlr_layer_surface_v1_set_size(surface.layer.get(), 0, 0);
    zwlr_layer_surface_v1_set_anchor(surface.layer.get(), ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP |
                                                              ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                                                              ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT |
                                                              ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    // Over (or under) panels too: their exclusive zones do not push it aside.
    zwlr_layer_surface_v1_set_exclusive_zone(surface.layer.get(), -1);
    zwlr_layer_surface_v1_set_keyboard_interactivity(
        surface.layer.get(), config_.role == Role::Saver
                                 ? ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE
                                 : ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
  } else {
    surface.xdgSurface.reset(xdg_wm_base_get_xdg_surface(wmBase_.get(), surface.surface.get()));
    xdg_surface_add_listener(surface.xdgSurface.get(), &kXdgSurfaceListener, &surface);
    surface.toplevel.reset(xdg_surface_get_toplevel(surface.xdgSurface.get()));
    xdg_toplevel_add_listener(surface.toplevel.get(), &kToplevelListener, &surface);
    xdg_toplevel_set_title(surface.toplevel.get(), "Quorvane");
    xdg_toplevel_set_app_id(surface.toplevel.get(), "quorvane");
    if (config_.role != Role::Window) {
      xdg_toplevel_set_fullscreen(surface.toplevel.get(), on);
    } else if (options_.fullscreen) {
      xdg_toplevel_set_fullscreen(surface.toplevel.get(), nullptr);
    }
  }
  if (config_.role == Role::Wallpaper) {
    // Clicks go through to the desktop.
    wl_region* none = wl_compositor_create_region(compositor_.get());
    wl_surface_set_input_region(surface.surface.get(), none);
    wl_region_destroy(none);
  }
  // No buffer yet: the compositor answers with the size to use.
  wl_surface_commit(surface.surface.get());
  surfaces_.push_back(std::move(s));
}

// Every output that is described gets a surface; surfaces the compositor closed go, and their
// output gets no other.
void Session::syncSurfaces() {
  for (auto& surface : surfaces_) {
    if (!surface->closed) continue;
    if (Output* on = output(surface->outputName)) on->refused = true;
    // A toplevel's close button (or Alt+F4) ends it; a closed layer surface lost its output.
    if (surface->toplevel) quit_ = true;
  }
  if (config_.role == Role::Window) return;
  std::erase_if(surfaces_, [](const std::unique_ptr<Surface>& s) { return s->closed; });
  for (auto& output : outputs_) {
    if (!output->done || output->refused) continue;
    const bool has = std::any_of(surfaces_.begin(), surfaces_.end(),
                                 [&](auto& s) { return s->outputName == output->globalName; });
    if (!has) addSurface(output.get());
  }
}

void Session::applyConfigure(Surface& surface) {
  const std::uint32_t serial = *surface.serial;
  surface.serial.reset();
  if (surface.layer) {
    zwlr_layer_surface_v1_ack_configure(surface.layer.get(), serial);
  } else {
    xdg_surface_ack_configure(surface.xdgSurface.get(), serial);
  }
  int width = surface.pendingWidth;
  int height = surface.pendingHeight;
  surface.fullscreen = surface.pendingFullscreen;
  if (width <= 0 || height <= 0) {
    // The compositor leaves the size to us: the output's, or the size asked for.
    const Output* on = output(surface.outputName);
    if (config_.role == Role::Window || on == nullptr || on->modeWidth <= 0) {
      width = surface.width > 0 ? surface.width : std::max(options_.geometry.width, 1);
      height = surface.height > 0 ? surface.height : std::max(options_.geometry.height, 1);
    } else {
      width = std::max(on->modeWidth / on->scale, 1);
      height = std::max(on->modeHeight / on->scale, 1);
    }
  }
  const bool first = !surface.configured;
  surface.configured = true;
  if (!first && width == surface.width && height == surface.height) {
    wl_surface_commit(surface.surface.get());  // the acknowledgement takes effect
    return;
  }
  surface.hostScale = hostScale(surface);
  if (!resize(surface, width, height)) return;
  // A new size is shown at once, whatever the frame callbacks say: the compositor waits for it.
  surface.frame.reset();
  draw(surface, first);
  if (!first) settleAt_ = monotonicNow() + kSettleNanos;
}

// The compositor's scale for the surface: its preferred fractional scale where it tells one,
// else the integer scale of its output (for the window, the largest of the outputs it is on).
double Session::hostScale(const Surface& surface) const {
  if (surface.preferred120 > 0) return surface.preferred120 / kFractionalDenominator;
  std::int32_t scale = 0;
  for (const auto& output : outputs_) {
    const bool on = output->globalName == surface.outputName ||
                    std::find(surface.entered.begin(), surface.entered.end(), output->output) !=
                        surface.entered.end();
    if (on) scale = std::max(scale, output->scale);
  }
  return scale > 0 ? scale : 1;
}

// The scale a surface of this size is drawn at: --scale, QUORVANE_SCALE or GDK_SCALE before the
// compositor's, and none that would make a side too large for a view.
double Session::chooseScale(const Surface& surface, int width, int height) const {
  const bool fractional = surface.preferred120 > 0;
  const HostScale host{
      fractional ? "the compositor's preferred fractional scale" : "the output's scale",
      fractional ? std::to_string(surface.preferred120)
                 : std::to_string(static_cast<int>(surface.hostScale)),
      fractional ? kFractionalDenominator : 1};
  const auto fits = [&](double scale) {
    return std::round(width * scale) <= kMaxSurfaceSide &&
           std::round(height * scale) <= kMaxSurfaceSide;
  };
  return quorvane::chooseScale(options_.scale, host, fits).value;
}

// The surface's view and buffers for a new size in surface coordinates, at the scale it is to
// have now: an integer scale is the buffer scale, any other goes through a viewport that shows
// the buffer (the surface's size times the scale, rounded) at the surface's size.
bool Session::resize(Surface& surface, int width, int height) {
  double scale = chooseScale(surface, width, height);
  const bool whole = scale == std::floor(scale) && scale <= 32;
  if (!whole && !viewporter_) scale = std::max(1.0, std::round(scale));
  const double pixelWidth = std::round(width * scale);
  const double pixelHeight = std::round(height * scale);
  const NSSize points =
      pointSizeFor(static_cast<int>(std::min(pixelWidth, kMaxSurfaceSide + 1.0)),
                   static_cast<int>(std::min(pixelHeight, kMaxSurfaceSide + 1.0)), scale);
  if (pixelWidth > kMaxSurfaceSide || pixelHeight > kMaxSurfaceSide ||
      !isUsableViewSize(points, scale)) {
    fail("cannot make a view of %.0f x %.0f pixels (%d x %d at scale %g)", pixelWidth, pixelHeight,
         width, height, scale);
    status_ = 1;
    return false;
  }
  surface.width = width;
  surface.height = height;
  surface.pixelWidth = static_cast<int>(pixelWidth);
  surface.pixelHeight = static_cast<int>(pixelHeight);
  surface.bufferScale = whole || !viewporter_ ? static_cast<int>(scale) : 1;
  surface.scale = scale;
  detachView(surface);
  surface.buffers.clear();
  surface.overlays.clear();
  surface.current.reset();
  surface.slots.reset(surface.pixelWidth, surface.pixelHeight);
  wl_surface_set_buffer_scale(surface.surface.get(), surface.bufferScale);
  if (surface.bufferScale == 1 && viewporter_ && !whole) {
    if (!surface.viewport) {
      surface.viewport.reset(wp_viewporter_get_viewport(viewporter_.get(), surface.surface.get()));
    }
    wp_viewport_set_destination(surface.viewport.get(), width, height);
  } else if (surface.viewport) {
    wp_viewport_set_destination(surface.viewport.get(), -1, -1);
  }
  if (!surface.view) {
    surface.view = ScreenSaverView::make<QuorvaneView>({{0, 0}, points}, false, scale);
    if (!surface.view) {
      fail("cannot make a view of %d x %d pixels", surface.pixelWidth, surface.pixelHeight);
      status_ = 1;
      return false;
    }
    surface.view->graphicsContext().setFullRepaint(options_.fullRepaint);
    surface.view->viewDidMoveToWindow();
    surface.view->startAnimation();
    surface.drawn = false;
    if (!clock_) {
      const std::int64_t now = monotonicNow();
      clock_.emplace(surface.view->animationTimeInterval(), now);
      clock_->due(now);  // this first frame is drawn as the view is made
    }
  } else {
    surface.view->setFrameSize(points, scale);
  }
  surface.wholeNext = true;
  return true;
}

// Before the buffers go, a view drawing into one of them gets memory of its own, with its picture.
void Session::detachView(Surface& surface) {
  if (!surface.view || !surface.current) return;
  GraphicsContext& canvas = surface.view->graphicsContext();
  if (canvas.surface() == surface.buffers[*surface.current]->cairoSurface()) {
    cairo_surface_t* own =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, canvas.pixelWidth(), canvas.pixelHeight());
    canvas.adoptSurface(own);
    cairo_surface_destroy(own);
  }
  surface.current.reset();
}

void Session::draw(Surface& surface, bool animate) {
  if (!surface.view || !surface.configured || surface.frame) return;
  const std::optional<std::size_t> pick = surface.slots.pick(surface.current);
  if (!pick) return;  // the compositor holds every buffer: this frame is skipped
  std::size_t slot = *pick;
  GraphicsContext& canvas = surface.view->graphicsContext();
  const bool fresh = slot == surface.slots.size();
  if (fresh) {
    std::string error;
    Surface* owner = &surface;
    auto buffer = ShmBuffer::create(
        shm_.get(), surface.pixelWidth, surface.pixelHeight,
        [owner, slot] { owner->session->released(*owner, slot); }, &error);
    if (!buffer) {
      fail("%s", error.c_str());
      status_ = 1;
      return;
    }
    surface.buffers.push_back(std::move(buffer));
    surface.overlays.push_back({});
    // Fresh memory is black, as the canvas of a view that has not painted.
    slot = surface.slots.add(!surface.drawn);
  }
  ShmBuffer& buffer = *surface.buffers[slot];
  if (surface.current != slot) {
    // Bring the buffer up to the picture, then let the view draw straight into it.
    if (canvas.surface() != buffer.cairoSurface()) {
      buffer.catchUp(canvas, surface.slots.stale(slot));
    }
    surface.slots.copied(slot);
    // The frame-rate overlay is drawn over a copy: it must never reach the view's canvas.
    if (!options_.fps && canvas.adoptSurface(buffer.cairoSurface(), false)) {
      surface.current = slot;
    }
  }
  const bool adopted = canvas.surface() == buffer.cairoSurface();
  if (fresh) {
    frameLog_.image(surface.pixelWidth, surface.pixelHeight, adopted ? "adopted" : "copied");
  }

  if (animate) surface.view->animateOneFrame();
  if (surface.view->displayIfNeeded()) surface.drawn = true;
  std::vector<PixelRect> damage;
  if (surface.wholeNext) {
    damage.push_back({0, 0, surface.pixelWidth, surface.pixelHeight});
  } else if (surface.drawn) {
    damage = canvas.damage();
  }
  const bool overlay = options_.fps && (fpsChanged_ || !damage.empty());
  if (damage.empty() && !overlay) return;  // nothing changed: the buffer stays, with the picture
  surface.wholeNext = false;
  if (!adopted) buffer.copyFrom(canvas.surface(), damage);
  // The merged rectangles are also what other buffers lack: the pixels between two strips are
  // the same in every buffer, and copying across them costs less than a row segment more.
  damage = presentRects(std::move(damage));
  surface.slots.shown(slot, damage);
  if (overlay) {
    // The canvas under this buffer's last overlay, then the overlay as it is now.
    PixelRect& last = surface.overlays[slot];
    buffer.copyFrom(canvas.surface(), {last});
    damage.push_back(last);
    last = drawFpsOverlay(buffer.cairoSurface(), fpsMeter_.fps(), fpsMeter_.load(), surface.scale);
    damage.push_back(last);
  }

  wl_surface* target = surface.surface.get();
  wl_surface_attach(target, buffer.buffer(), 0, 0);
  if (compositorVersion_ >= WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION) {
    for (const PixelRect& rect : presentRects(damage)) {
      wl_surface_damage_buffer(target, rect.x, rect.y, rect.width, rect.height);
    }
  } else {
    // Damage in surface coordinates, which a scaled or viewported buffer does not map onto
    // whole pixels: all of it, on a compositor that old.
    wl_surface_damage(target, 0, 0, INT32_MAX, INT32_MAX);
  }
  surface.frame.reset(wl_surface_frame(target));
  wl_callback_add_listener(surface.frame.get(), &kFrameListener, &surface);
  wl_surface_commit(target);
}

void Session::rebuildBars() {
  for (auto& surface : surfaces_) {
    if (surface->view) surface->view->viewDidMoveToWindow();
  }
}

void Session::handleSignals() {
  for (int signo : signals_.take()) {
    if (signo == SIGUSR1) {
      rebuildBars();
    } else if (stopSignal_ == 0) {
      stopSignal_ = signo;
    }
  }
}

int Session::connectionLost() {
  const int error = wl_display_get_error(display_.get());
  if (error == EPROTO) {
    const wl_interface* interface = nullptr;
    std::uint32_t id = 0;
    const std::uint32_t code = wl_display_get_protocol_error(display_.get(), &interface, &id);
    fail("the Wayland compositor reported protocol error %u on %s@%u; stopping", code,
         interface != nullptr ? interface->name : "an unknown object", id);
  } else {
    fail("the connection to the Wayland compositor is gone (%s); stopping",
         std::strerror(error != 0 ? error : EPIPE));
  }
  handleSignals();  // a stop that came with it still ends us by that signal
  return 1;
}

int Session::loop() {
  wl_display* display = display_.get();
  const int fd = wl_display_get_fd(display);
  for (;;) {
    handleSignals();
    if (stopSignal_ != 0 || quit_) break;
    if (wl_display_dispatch_pending(display) < 0) return connectionLost();
    for (auto& surface : surfaces_) {
      if (surface->closed) continue;
      if (surface->serial) {
        applyConfigure(*surface);
      } else if (surface->configured && hostScale(*surface) != surface->hostScale) {
        // The output's scale changed, or the window moved to an output of another scale.
        surface->hostScale = hostScale(*surface);
        if (resize(*surface, surface->width, surface->height)) {
          surface->frame.reset();
          draw(*surface, false);
        }
      }
    }
    syncSurfaces();
    if (status_ != 0) return status_;
    if (stopSignal_ != 0 || quit_) break;

    const std::int64_t now = monotonicNow();
    const std::int64_t deadline = clock_ ? clock_->deadline() : 0;
    if (clock_ && clock_->due(now)) {
      for (auto& surface : surfaces_) draw(*surface, true);
      fpsChanged_ = false;
      frameLog_.frame(deadline, now, monotonicNow());
      fpsMeter_.frame();
      if (status_ != 0) return status_;
    }
    if (fpsMeter_.update(now)) fpsChanged_ = true;
    if (settleAt_ && now >= *settleAt_) {
      settleAt_.reset();
      rebuildBars();
    }

    // Events that came meanwhile are handled before we wait.
    if (wl_display_prepare_read(display) != 0) continue;
    bool writeBlocked = false;
    if (wl_display_flush(display) < 0) {
      if (errno != EAGAIN) {
        wl_display_cancel_read(display);
        return connectionLost();
      }
      writeBlocked = true;
    }
    std::int64_t wake = clock_ ? clock_->deadline() : now + 1'000'000'000;
    if (settleAt_) wake = std::min(wake, *settleAt_);
    const std::int64_t wait = std::max<std::int64_t>(wake - monotonicNow(), 0);
    timespec timeout{static_cast<time_t>(wait / 1000000000), static_cast<long>(wait % 1000000000)};
    const short events = static_cast<short>(POLLIN | (writeBlocked ? POLLOUT : 0));
    pollfd fds[2] = {{fd, events, 0}, {signals_.fd(), POLLIN, 0}};
    const std::int64_t before = monotonicNow();
    const int ready = ppoll(fds, signals_.ok() ? 2 : 1, &timeout, nullptr);
    fpsMeter_.waited(monotonicNow() - before);
    if (ready > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
      if (wl_display_read_events(display) < 0) return connectionLost();
    } else {
      wl_display_cancel_read(display);
    }
  }
  return 0;
}

}  // namespace

int run(const Options& options, const HostConfig& config) {
  return runHostSession<Session>(options, config);
}

}  // namespace quorvane::wayland
