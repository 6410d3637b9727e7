#include "hosts/wayland/WaylandFade.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "hosts/common/FrameClock.h"
#include "hosts/wayland/ShmBuffer.h"
#include "hosts/wayland/WaylandBackend.h"

namespace quorvane::wayland {
namespace {

// c * alpha / 255, rounded, without a division.
inline std::uint32_t scaled(std::uint32_t channel, std::uint32_t alpha) {
  const std::uint32_t t = channel * alpha + 128;
  return (t + (t >> 8)) >> 8;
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
      const std::uint32_t p = in[x];
      out[x] = std::uint32_t{alpha} << 24 | scaled(p >> 16 & 0xff, alpha) << 16 |
               scaled(p >> 8 & 0xff, alpha) << 8 | scaled(p & 0xff, alpha);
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
