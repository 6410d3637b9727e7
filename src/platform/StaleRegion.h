// The pixels of an adopted buffer that lack the last frames' changes, and the surface drawn into
// before, which holds them: what a context owes its new buffer until it has caught up.
#pragma once

#include <cairo.h>

#include <vector>

#include "platform/Handle.h"
#include "platform/PixelRect.h"

namespace quorvane {

class StaleRegion {
 public:
  bool empty() const { return rects_.empty(); }
  // Disjoint rectangles inside the surface.
  const std::vector<PixelRect>& rects() const { return rects_; }

  // Adds `stale`, cut to a width x height surface and to what is not stale yet, so that no
  // pixel is drawn twice; `previous` is kept (a reference of its own) while any is stale.
  void add(const std::vector<PixelRect>& stale, int width, int height, cairo_surface_t* previous);
  // Hands the stale rectangles over to the caller, keeping the surface before.
  std::vector<PixelRect> take();
  // Copies `rects` of the surface drawn into before onto `surface` (none without it).
  void copyFromPrevious(cairo_surface_t* surface, const std::vector<PixelRect>& rects) const;
  // Forgets the stale pixels and lets go of the surface drawn into before.
  void clear();

 private:
  std::vector<PixelRect> rects_;
  Handle<cairo_surface_t, cairo_surface_destroy> previous_;
};

}  // namespace quorvane
