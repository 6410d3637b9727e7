// One wl_buffer over shared memory (a memfd the compositor maps), in XRGB8888, which on a
// little-endian machine is cairo's RGB24 word for word: a view can draw straight into it.
#pragma once

#include <cairo.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Drawing.h"
#include "platform/Handle.h"

struct wl_buffer;
struct wl_shm;

namespace quorvane::wayland {

// wl_buffer_destroy, which the protocol header defines inline.
void destroyBuffer(wl_buffer* buffer);

class ShmBuffer {
 public:
  // Null with `error` set when the memory or the buffer cannot be made. `onRelease` runs when
  // the compositor gives the buffer back.
  static std::unique_ptr<ShmBuffer> create(wl_shm* shm, int width, int height,
                                           std::function<void()> onRelease, std::string* error);
  ~ShmBuffer();
  ShmBuffer(const ShmBuffer&) = delete;
  ShmBuffer& operator=(const ShmBuffer&) = delete;

  wl_buffer* buffer() const { return buffer_.get(); }
  // An RGB24 image surface over the shared pixels.
  cairo_surface_t* cairoSurface() const { return cairo_.get(); }

  // Copies the rectangles (clipped to both) from an RGB24 image surface of the same layout.
  void copyFrom(cairo_surface_t* source, const std::vector<PixelRect>& rects);
  // Brings the rectangles up to the canvas's picture: rasterised from its current fills, alike
  // rows copied down, so that the other buffer, which the compositor has just read, is not read
  // again; copied from the canvas only where those fills leave pixels to older pictures.
  void catchUp(GraphicsContext& canvas, const std::vector<PixelRect>& rects);

 private:
  ShmBuffer() = default;

  Handle<wl_buffer, destroyBuffer> buffer_;
  void* data_ = nullptr;
  std::size_t bytes_ = 0;
  int width_ = 0;
  int height_ = 0;
  int stride_ = 0;
  Handle<cairo_surface_t, cairo_surface_destroy> cairo_;
  std::function<void()> onRelease_;
};

}  // namespace quorvane::wayland
