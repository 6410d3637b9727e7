// The image surface a view's picture is drawn into: one of the context's own, or memory a host
// adopted for it (a shared-memory image the X server reads, a Wayland buffer).
#pragma once

#include <cairo.h>

#include "platform/Handle.h"

namespace quorvane {

class PictureSurface {
 public:
  PictureSurface(int width, int height);

  cairo_surface_t* get() const { return surface_.get(); }

  // Whether `surface` is an RGB24 image surface of width x height, which a context can draw into.
  static bool fits(cairo_surface_t* surface, int width, int height);
  // Draws from now on into `surface` (which fits), holding a reference, with the picture copied
  // into it first when keepPicture.
  void adopt(cairo_surface_t* surface, bool keepPicture);
  // Goes back to a surface of its own of the new size, the picture that fits anchored at the
  // bottom-left, where view coordinates start, and the rest black.
  void resize(int width, int height);

 private:
  Handle<cairo_surface_t, cairo_surface_destroy> surface_;
};

}  // namespace quorvane
