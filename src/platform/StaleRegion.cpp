/*
 * Tracks which parts of a new buffer are out of date, next to the older surface that still has
 * their pixels. Rectangles gather through add and leave through take. The surface outlasts take,
 * so the taken list can still go to copyFromPrevious; clear drops both.
 */
#include "platform/StaleRegion.h"

#include <cstddef>
#include <cstring>

namespace quorvane {

void StaleRegion::add(const std::vector<PixelRect>& stale, int width, int height,
                      cairo_surface_t* previous) {
  std::vector<PixelRect> pieces, next;
  for (const PixelRect& rect : stale) {
    // rects_ grows inside this loop, so overlaps within one `stale` list are cut as well.
    subtractAll(clipRect(rect, width, height), rects_, pieces, next);
    for (const PixelRect& piece : pieces) {
      if (piece.width > 0 && piece.height > 0) rects_.push_back(piece);
    }
  }
  // The first surface is held until clear, whatever later calls pass.
  if (!rects_.empty() && previous_ == nullptr) previous_.reset(cairo_surface_reference(previous));
}

std::vector<PixelRect> StaleRegion::take() {
  std::vector<PixelRect> taken;
  taken.swap(rects_);
  return taken;
}

void StaleRegion::copyFromPrevious(cairo_surface_t* surface,
                                   const std::vector<PixelRect>& rects) const {
  if (rects.empty() || previous_ == nullptr) return;
  cairo_surface_t* previous = previous_.get();
  // The memcpy below bypasses cairo, so pending drawing must land first.
  cairo_surface_flush(previous);
  cairo_surface_flush(surface);
  const auto pixels = [](cairo_surface_t* image, int x, int y) {
    return cairo_image_surface_get_data(image) +
           static_cast<std::size_t>(y) *
               static_cast<std::size_t>(cairo_image_surface_get_stride(image)) +
           static_cast<std::size_t>(x) * 4;
  };
  for (const PixelRect& rect : rects) {
    for (int y = rect.y; y < rect.y + rect.height; y++) {
      std::memcpy(pixels(surface, rect.x, y), pixels(previous, rect.x, y),
                  static_cast<std::size_t>(rect.width) * 4);
    }
  }
  cairo_surface_mark_dirty(surface);
}

void StaleRegion::clear() {
  rects_.clear();
  previous_.reset();
}

}  // namespace quorvane
