// Surfaces: their roles (a layer surface per output, or an xdg toplevel), the configure that
// sizes them, the scale they are drawn at and the viewport that shows a fractional one. The
// window's toplevel goes through libdecor, which asks the compositor for server-side
// decorations (zxdg_decoration_manager_v1) and draws a title bar and border where it gets none.
#include <libdecor.h>
#include <wayland-client.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <utility>

#include "hosts/common/ExitStatus.h"
#include "hosts/common/MemoryBudget.h"
#include "hosts/common/Options.h"
#include "hosts/common/Scale.h"
#include "hosts/wayland/Listeners.h"
#include "hosts/wayland/WaylandBackend.h"
#include "platform/Log.h"

namespace quorvane::wayland {
namespace {

// fractional-scale gives its scale in 120ths.
constexpr double kFractionalDenominator = 120.0;

// A surface's view: its size in points, in a buffer of the whole pixels that cover it, where it
// sits bottom-left as in `render`'s pictures (1097 points at 1.75 are 1919.75 of 1920 pixels);
// where the buffer's pixels (rounded) fall short of that, the points they cover exactly.
NSSize viewSize(int width, int height, double scale, int pixelWidth, int pixelHeight) {
  if (pixelsFor(width, scale) == pixelWidth && pixelsFor(height, scale) == pixelHeight) {
    return {static_cast<double>(width), static_cast<double>(height)};
  }
  return pointSizeFor(pixelWidth, pixelHeight, scale);
}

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
  surface->pendingFullscreen = surface->pendingMaximized = false;
  const auto* state = static_cast<const std::uint32_t*>(states->data);
  for (std::size_t i = 0; i < states->size / sizeof *state; ++i) {
    if (state[i] == XDG_TOPLEVEL_STATE_FULLSCREEN) surface->pendingFullscreen = true;
    if (state[i] == XDG_TOPLEVEL_STATE_MAXIMIZED) surface->pendingMaximized = true;
  }
}
void toplevelClose(void* data, xdg_toplevel*) {
  static_cast<Surface*>(data)->closed = true;
}
const xdg_toplevel_listener kToplevelListener = {toplevelConfigure, toplevelClose, ignoreEvent,
                                                 ignoreEvent};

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

void decorConfigure(libdecor_frame*, libdecor_configuration* configuration, void* data) {
  auto* surface = static_cast<Surface*>(data);
  surface->backend->decorConfigure(*surface, configuration);
}
void decorClose(libdecor_frame*, void* data) {
  static_cast<Surface*>(data)->closed = true;
}
// The decorations changed and need the window's surface committed to show.
void decorCommit(libdecor_frame*, void* data) {
  wl_surface_commit(static_cast<Surface*>(data)->surface.get());
}
void decorDismissPopup(libdecor_frame*, const char*, void*) {}
// Set member by member: the reserved ones stay null, and libdecor keeps a pointer to it.
libdecor_frame_interface kDecorFrameInterface = [] {
  libdecor_frame_interface callbacks{};
  callbacks.configure = decorConfigure;
  callbacks.close = decorClose;
  callbacks.commit = decorCommit;
  callbacks.dismiss_popup = decorDismissPopup;
  return callbacks;
}();

}  // namespace

void Backend::decorConfigure(Surface& surface, libdecor_configuration* configuration) {
  int width = 0;
  int height = 0;
  // False when the compositor leaves the size to us.
  if (!libdecor_configuration_get_content_size(configuration, surface.decorFrame.get(), &width,
                                               &height)) {
    width = height = 0;
  }
  surface.pendingWidth = std::clamp(width, 0, kMaxSurfaceSide);
  surface.pendingHeight = std::clamp(height, 0, kMaxSurfaceSide);
  libdecor_window_state state = LIBDECOR_WINDOW_STATE_NONE;
  if (!libdecor_configuration_get_window_state(configuration, &state)) {
    state = LIBDECOR_WINDOW_STATE_NONE;
  }
  surface.pendingFullscreen = (state & LIBDECOR_WINDOW_STATE_FULLSCREEN) != 0;
  surface.pendingMaximized = (state & LIBDECOR_WINDOW_STATE_MAXIMIZED) != 0;
  // Out of fullscreen, libdecor (0.1) still measures its title bar as the fullscreen frame's,
  // none, and gives the whole window's size as the content's (Mutter's, 24 pixels taller each
  // time): the size the window had before is what the compositor restores.
  if (surface.fullscreen && !surface.pendingFullscreen && surface.windowedWidth > 0) {
    surface.pendingWidth = surface.pendingHeight = 0;
  }
  // libdecor acknowledges the configure itself, when the content size is committed.
  surface.serial = 0;
  surface.decorConfiguration = configuration;
  applyConfigure(surface);
  surface.decorConfiguration = nullptr;
}

// The content size goes to libdecor, which sizes the decorations around it, sets the window
// geometry and acknowledges the configure in flight.
void Backend::commitDecorations(Surface& surface, int width, int height) {
  libdecor_state* state = libdecor_state_new(width, height);
  libdecor_frame_commit(surface.decorFrame.get(), state, surface.decorConfiguration);
  libdecor_state_free(state);
}

void Backend::addSurface(Output* output) {
  auto s = std::make_unique<Surface>();
  Surface& surface = *s;
  surface.backend = this;
  surface.outputName = output != nullptr ? output->globalName : 0;
  surface.surface.reset(wl_compositor_create_surface(compositor_.get()));
  wl_surface_add_listener(surface.surface.get(), &kSurfaceListener, &surface);
  if (fractional_) {
    surface.fractional.reset(wp_fractional_scale_manager_v1_get_fractional_scale(
        fractional_.get(), surface.surface.get()));
    wp_fractional_scale_v1_add_listener(surface.fractional.get(), &kFractionalListener, &surface);
  }
  wl_output* on = output != nullptr ? output->output.get() : nullptr;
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
  } else if (config_.role == Role::Window && decor_ && !decorRefused_) {
    surface.decorFrame.reset(
        libdecor_decorate(decor_.get(), surface.surface.get(), &kDecorFrameInterface, &surface));
    libdecor_frame_set_title(surface.decorFrame.get(), "Quorvane");
    libdecor_frame_set_app_id(surface.decorFrame.get(), "quorvane");
    libdecor_frame_map(surface.decorFrame.get());
    if (options_.fullscreen) libdecor_frame_set_fullscreen(surface.decorFrame.get(), nullptr);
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
void Backend::syncSurfaces() {
  for (auto& surface : surfaces_) {
    if (!surface->closed) continue;
    if (Output* on = output(surface->outputName)) on->refused = true;
    // A toplevel's close button (or Alt+F4) ends it (with --idle, this showing); a closed layer
    // surface lost its output.
    if (surface->toplevel || surface->decorFrame) driver_.inputEnds();
  }
  if (config_.role == Role::Window) return;
  std::erase_if(surfaces_, [](const std::unique_ptr<Surface>& s) { return s->closed; });
  if (driver_.resident() && !showing_) return;
  for (auto& output : outputs_) {
    if (!output->done || output->refused) continue;
    const bool has = std::any_of(surfaces_.begin(), surfaces_.end(),
                                 [&](auto& s) { return s->outputName == output->globalName; });
    if (!has) addSurface(output.get());
  }
}

void Backend::applyConfigure(Surface& surface) {
  const std::uint32_t serial = *surface.serial;
  surface.serial.reset();
  if (surface.layer) {
    zwlr_layer_surface_v1_ack_configure(surface.layer.get(), serial);
  } else if (!surface.decorFrame) {
    xdg_surface_ack_configure(surface.xdgSurface.get(), serial);
  }
  int width = surface.pendingWidth;
  int height = surface.pendingHeight;
  surface.fullscreen = surface.pendingFullscreen;
  surface.maximized = surface.pendingMaximized;
  const bool floating =
      (surface.toplevel || surface.decorFrame) && !surface.fullscreen && !surface.maximized;
  surface.hostScale = hostScale(surface, width, height);
  surface.sizeFromOutput = false;
  if (width <= 0 || height <= 0) {
    // The compositor leaves the size to us: the output's at its scale now, or for a window the
    // size it had before it went fullscreen, else the size asked for.
    const auto fromOutput = config_.role == Role::Window ? std::nullopt : outputSize(surface);
    if (fromOutput) {
      std::tie(width, height) = *fromOutput;
      surface.sizeFromOutput = true;
    } else if (floating) {
      // Out of fullscreen or maximised (weston's answer to unset_fullscreen and
      // unset_maximized): the size before, not the one it leaves.
      const bool had = surface.windowedWidth > 0;
      width = had ? surface.windowedWidth : std::max(options_.geometry.width, 1);
      height = had ? surface.windowedHeight : std::max(options_.geometry.height, 1);
    } else {
      width = surface.width > 0 ? surface.width : std::max(options_.geometry.width, 1);
      height = surface.height > 0 ? surface.height : std::max(options_.geometry.height, 1);
    }
  }
  if (floating) {
    surface.windowedWidth = width;
    surface.windowedHeight = height;
  }
  if (surface.decorFrame) commitDecorations(surface, width, height);
  const bool first = !surface.configured;
  surface.configured = true;
  if (!first && width == surface.width && height == surface.height && surface.view) {
    wl_surface_commit(surface.surface.get());  // the acknowledgement takes effect
    return;
  }
  const bool made = !surface.view;
  if (!resizeToFit(surface, width, height)) return;
  // A new size is shown at once, whatever the frame callbacks say: the compositor waits for it.
  surface.frame.reset();
  draw(surface, made);
  if (!made) {
    surface.resizedSinceSettle = surface.drawn;
    driver_.resized();
  }
}

// The size in surface coordinates of the surface's output at the compositor's scale for it now:
// none when the output has told no mode.
std::optional<std::pair<int, int>> Backend::outputSize(const Surface& surface) const {
  const Output* on = nullptr;
  for (const auto& output : outputs_) {
    if (output->globalName == surface.outputName) on = output.get();
  }
  if (on == nullptr || on->modeWidth <= 0 || on->modeHeight <= 0) return std::nullopt;
  const double scale = surface.hostScale > 0 ? surface.hostScale : 1;
  return std::pair{std::max(static_cast<int>(on->modeWidth / scale), 1),
                   std::max(static_cast<int>(on->modeHeight / scale), 1)};
}

// resize, and when the size is refused for want of memory, an end to the host if no surface at
// all has a view left to show.
bool Backend::resizeToFit(Surface& surface, int width, int height) {
  if (resize(surface, width, height)) return true;
  endIfNothingShown();
  return false;
}

// Once every surface has had its size, the host goes on while any of them shows a view.
void Backend::endIfNothingShown() {
  bool shown = false;
  for (const auto& s : surfaces_) {
    if (s->closed) continue;
    if (!s->configured) return;  // it may yet be shown
    shown = shown || s->view != nullptr;
  }
  if (!shown) driver_.fail(kExitUsage);
}

// The compositor's scale for the surface: its preferred fractional scale where it tells one,
// else the integer scale of its output (for the window, the largest of the outputs it is on).
// A layer surface not yet on its output is told a preferred scale of 1 by KWin, and its own
// only once a buffer shows: until then, the scale at which its size fills its output.
double Backend::hostScale(const Surface& surface, int width, int height) const {
  const bool placed = !surface.entered.empty() || !surface.layer;
  if (fractional_ && !placed) {
    if (const auto filling = fillingScale(surface, width, height)) {
      return *filling / kFractionalDenominator;
    }
  }
  if (surface.preferred120 > 0) return surface.preferred120 / kFractionalDenominator;
  return outputScale(surface);
}

// The scale, in 120ths, at which a surface of this size is its output's mode; none where the two
// sides do not agree on one.
std::optional<std::uint32_t> Backend::fillingScale(const Surface& surface, int width,
                                                   int height) const {
  const Output* on = nullptr;
  for (const auto& output : outputs_) {
    if (output->globalName == surface.outputName) on = output.get();
  }
  if (on == nullptr || on->modeWidth <= 0 || on->modeHeight <= 0 || width <= 0 || height <= 0) {
    return std::nullopt;
  }
  const auto scale120 =
      static_cast<std::uint32_t>(std::lround(on->modeWidth * kFractionalDenominator / width));
  const double scale = scale120 / kFractionalDenominator;
  if (scale120 < kFractionalDenominator ||
      std::abs(std::round(width * scale) - on->modeWidth) > 1 ||
      std::abs(std::round(height * scale) - on->modeHeight) > 1) {
    return std::nullopt;
  }
  return scale120;
}

// The largest integer scale of the outputs the surface is on (its own output's, for a layer
// surface), 1 when it is on none.
int Backend::outputScale(const Surface& surface) const {
  std::int32_t scale = 0;
  for (const auto& output : outputs_) {
    const bool on = output->globalName == surface.outputName ||
                    std::find(surface.entered.begin(), surface.entered.end(),
                              output->output.get()) != surface.entered.end();
    if (on) scale = std::max(scale, output->scale);
  }
  return scale > 0 ? scale : 1;
}

// The scale a surface of this size is drawn at: --scale, QUORVANE_SCALE or GDK_SCALE before the
// compositor's, and none that would make a side too large for a view.
double Backend::chooseScale(const Surface& surface, int width, int height) const {
  const bool fractional = surface.preferred120 > 0;
  const HostScale host{
      fractional ? "the compositor's preferred fractional scale" : "the output's scale",
      fractional ? std::to_string(std::lround(surface.hostScale * kFractionalDenominator))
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
bool Backend::resize(Surface& surface, int width, int height) {
  double scale = chooseScale(surface, width, height);
  const bool whole = scale == std::floor(scale) && scale <= 32;
  if (!whole && !viewporter_) scale = std::max(1.0, std::round(scale));
  const double pixelWidth = std::round(width * scale);
  const double pixelHeight = std::round(height * scale);
  const NSSize points =
      viewSize(width, height, scale, static_cast<int>(std::min(pixelWidth, kMaxSurfaceSide + 1.0)),
               static_cast<int>(std::min(pixelHeight, kMaxSurfaceSide + 1.0)));
  if (pixelWidth > kMaxSurfaceSide || pixelHeight > kMaxSurfaceSide ||
      !isUsableViewSize(points, scale)) {
    log::fault("cannot make a view of %.0f x %.0f pixels (%d x %d at scale %g)", pixelWidth,
               pixelHeight, width, height, scale);
    driver_.fail(kExitUsage);
    return false;
  }
  if (!fitsMemory(surface, {static_cast<int>(pixelWidth), static_cast<int>(pixelHeight)})) {
    return false;
  }
  surface.width = width;
  surface.height = height;
  surface.pixelWidth = static_cast<int>(pixelWidth);
  surface.pixelHeight = static_cast<int>(pixelHeight);
  surface.bufferScale = whole || !viewporter_ ? static_cast<int>(scale) : 1;
  surface.scale = scale;
  // The next commit, of the new size, takes the band's line away; the scale and viewport set
  // below are the ones it sends.
  leaveBand(surface);
  endBand(surface);
  if (!detachView(surface)) return false;
  surface.buffers.reset(surface.pixelWidth, surface.pixelHeight);
  wl_surface_set_buffer_scale(surface.surface.get(), surface.bufferScale);
  if (surface.bufferScale == 1 && viewporter_ && !whole) {
    if (!surface.viewport) {
      surface.viewport.reset(wp_viewporter_get_viewport(viewporter_.get(), surface.surface.get()));
    }
    wp_viewport_set_destination(surface.viewport.get(), width, height);
  } else if (surface.viewport) {
    wp_viewport_set_destination(surface.viewport.get(), -1, -1);
  }
  return placeView(surface, points);
}

// Whether the surface's view and buffers at this size fit the memory budget: up to three
// buffers and the canvas, less what the surface holds now and gives back first. A refusal is
// said once per size; the surface keeps its last picture (or stays empty), the others go on.
bool Backend::fitsMemory(Surface& surface, PixelSize pixels) {
  const std::uint64_t bytesPerPixel = 4 * (surface.buffers.capacity() + 1);
  const std::uint64_t oldPixels = static_cast<std::uint64_t>(surface.pixelWidth) *
                                  static_cast<std::uint64_t>(surface.pixelHeight);
  const std::uint64_t held =
      4 * oldPixels *
      (surface.buffers.size() + (surface.view && !surface.buffers.current() ? 1 : 0));
  if (const auto refusal = viewRefusal(pixels, bytesPerPixel, held)) {
    if (pixels.width != surface.refusedPixelWidth || pixels.height != surface.refusedPixelHeight) {
      log::fault("%s", refusal->c_str());
    }
    surface.refusedPixelWidth = pixels.width;
    surface.refusedPixelHeight = pixels.height;
    return false;
  }
  surface.refusedPixelWidth = surface.refusedPixelHeight = 0;
  return true;
}

// The view made at the surface's size, or given it; its next commit sends every pixel.
bool Backend::placeView(Surface& surface, NSSize points) {
  if (!surface.view) {
    surface.view =
        makeHostedView({{0, 0}, points}, surface.scale, {.fullRepaint = options_.fullRepaint});
    if (!surface.view) {
      log::fault("cannot make a view of %d x %d pixels", surface.pixelWidth, surface.pixelHeight);
      driver_.fail(kExitUsage);
      return false;
    }
    surface.drawn = false;
    driver_.viewMade(*surface.view);
  } else {
    surface.view->setFrameSize(points, surface.scale);
  }
  if (cairo_surface_status(surface.view->graphicsContext().surface()) != CAIRO_STATUS_SUCCESS) {
    // The budget allowed it, but the canvas could not be had after all (memory taken
    // meanwhile): without a canvas there is no view, and the buffers must not copy from it.
    log::fault("out of memory for a %dx%d canvas", surface.pixelWidth, surface.pixelHeight);
    surface.view.reset();
    return false;
  }
  surface.wholeNext = true;
  return true;
}

// A view resized since the last settle is made again at its size: a new view's first frame
// builds its bars at once, where the old one's may hold its finished picture for seconds.
// Every other view rebuilds its bars, as a settle does.
bool Backend::settle() {
  for (auto& s : surfaces_) {
    Surface& surface = *s;
    if (!surface.view) continue;
    if (!surface.resizedSinceSettle) {
      surface.view->viewDidMoveToWindow();
      continue;
    }
    surface.resizedSinceSettle = false;
    leaveBand(surface);
    if (!detachView(surface)) continue;
    surface.view.reset();
    surface.buffers.reset(surface.pixelWidth, surface.pixelHeight);
    const NSSize points = viewSize(surface.width, surface.height, surface.scale, surface.pixelWidth,
                                   surface.pixelHeight);
    if (!placeView(surface, points)) {
      endIfNothingShown();
      continue;
    }
    draw(surface, true);
  }
  return true;
}

}  // namespace quorvane::wayland
