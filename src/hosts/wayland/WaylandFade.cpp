#include "hosts/wayland/WaylandFade.h"

#include <algorithm>
#include <cmath>

#include "hosts/common/FrameClock.h"
#include "hosts/wayland/ShmBuffer.h"
#include "hosts/wayland/WaylandBackend.h"
#include "platform/Log.h"

namespace quorvane::wayland {
namespace {

// Bytes 0 and 2 of `lanes`, each times alpha / 255 rounded: (t + (t >> 8)) >> 8 with
// t = c * alpha + 128, exact for every c and alpha; both at once, as neither product reaches the
// other.
inline std::uint32_t scaled(std::uint32_t lanes, std::uint32_t alpha) {
  constexpr std::uint32_t kMask = 0x00ff00ffu;
  const std::uint32_t t = (lanes & kMask) * alpha + 0x00800080u;
  return ((t + ((t >> 8) & kMask)) >> 8) & kMask;
}

}  // namespace

void fadePixels(const PixelBuffer& to, const PixelBuffer& from, std::uint8_t alpha) {
  const int width = std::min(to.width, from.width);
  const int height = std::min(to.height, from.height);
  for (int y = 0; y < height; ++y) {
    const auto* in =
        reinterpret_cast<const std::uint32_t*>(from.data + pixelOffset(from.stride, 0, y));
    auto* out = reinterpret_cast<std::uint32_t*>(to.data + pixelOffset(to.stride, 0, y));
    for (int x = 0; x < width; ++x) {
      // Green with a whole alpha above it in the second pair of lanes: 255 scaled is alpha.
      out[x] = scaled(in[x], alpha) | scaled(in[x] >> 8 | 0x00ff0000u, alpha) << 8;
    }
  }
}

ShmBuffer* FadeBuffers::take(wl_shm* shm, int width, int height, std::string* error) {
  // A new size (a resize during the fade) starts them again.
  if (std::any_of(slots_.begin(), slots_.end(),
                  [&](const auto& s) { return s->width != width || s->height != height; })) {
    slots_.clear();
  }
  for (const auto& slot : slots_) {
    if (!slot->held) {
      slot->held = true;
      return slot->buffer.get();
    }
  }
  auto slot = std::make_unique<Slot>();
  Slot* owner = slot.get();
  slot->buffer = ShmBuffer::create(
      shm, width, height, [owner] { owner->held = false; }, error, ShmBuffer::Format::Alpha);
  if (!slot->buffer) return nullptr;
  slot->width = width;
  slot->height = height;
  slot->held = true;
  slots_.push_back(std::move(slot));
  return owner->buffer.get();
}

void FadeBuffers::clear() {
  slots_.clear();
}

// While the saver fades in, a frame of the surface goes into a fade buffer at the opacity of the
// moment; false when the surface is past its fade (or has none), and its opaque path draws.
bool Backend::fadesIn(Surface& surface, bool animate) {
  if (!fade_ || surface.faded) {
    surface.fadeBuffers.clear();  // the compositor shows an opaque frame by now
    return false;
  }
  const double opacity = fade_->opacity(monotonicNow());
  std::string error;
  ShmBuffer* buffer = opacity < 1 ? surface.fadeBuffers.take(shm_.get(), surface.pixelWidth,
                                                             surface.pixelHeight, &error)
                                  : nullptr;
  if (buffer == nullptr) {
    // Whole, or no memory for a fade buffer (the saver then shows at once, and its own
    // buffers say what they lack): the opaque path from here on, every pixel first.
    if (!error.empty()) NSLog("idle: no fade: %s", error.c_str());
    surface.faded = true;
    surface.wholeNext = true;
    wl_region* opaque = wl_compositor_create_region(compositor_.get());
    wl_region_add(opaque, 0, 0, surface.width, surface.height);
    wl_surface_set_opaque_region(surface.surface.get(), opaque);
    wl_region_destroy(opaque);
    return false;
  }
  if (animate) surface.view->animateOneFrame();
  if (surface.view->displayIfNeeded()) surface.drawn = true;
  GraphicsContext& canvas = surface.view->graphicsContext();
  canvas.catchUp();
  fadePixels(pixelsOf(buffer->cairoSurface()), pixelsOf(canvas.surface()),
             static_cast<std::uint8_t>(std::lround(opacity * 255)));
  cairo_surface_mark_dirty(buffer->cairoSurface());
  commitFrame(surface, *buffer, {{0, 0, surface.pixelWidth, surface.pixelHeight}});
  return true;
}

}  // namespace quorvane::wayland
