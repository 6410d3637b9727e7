/*
 * Holds one counted reference to the current image surface and, when that surface is replaced,
 * paints the old picture into the new one before letting the old one go.
 */
#include "platform/PictureSurface.h"

#include <algorithm>

namespace quorvane {
namespace {

cairo_surface_t* makeSurface(int width, int height) {
  // Cairo clears a new image surface, so whatever is not painted later stays black.
  return cairo_image_surface_create(CAIRO_FORMAT_RGB24, std::max(width, 0), std::max(height, 0));
}

// Paints all of `from` onto `onto` at (x, y), replacing what was there.
void paint(cairo_surface_t* onto, cairo_surface_t* from, int x, int y) {
  cairo_t* cr = cairo_create(onto);
  cairo_set_source_surface(cr, from, x, y);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
}

}  // namespace

PictureSurface::PictureSurface(int width, int height) : surface_(makeSurface(width, height)) {}

bool PictureSurface::fits(cairo_surface_t* surface, int width, int height) {
  return surface != nullptr && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS &&
         cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE &&
         cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24 &&
         cairo_image_surface_get_width(surface) == width &&
         cairo_image_surface_get_height(surface) == height;
}

void PictureSurface::adopt(cairo_surface_t* surface, bool keepPicture) {
  if (surface == surface_.get()) return;
  if (keepPicture) {
    paint(surface, surface_.get(), 0, 0);
    cairo_surface_flush(surface);
  }
  // The handle destroys what it holds, so it needs a reference besides the caller's; resize passes
  // on the one it got from creation.
  surface_.reset(cairo_surface_reference(surface));
}

void PictureSurface::resize(int width, int height) {
  const int oldHeight = cairo_image_surface_get_height(surface_.get());
  cairo_surface_t* resized = makeSurface(width, height);
  // Growing from 100 to 140 rows paints at y = 40; shrinking to 60 paints at y = -40, cutting the
  // top 40 rows.
  paint(resized, surface_.get(), 0, height - oldHeight);
  surface_.reset(resized);
}

}  // namespace quorvane
