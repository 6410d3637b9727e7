// One wl_buffer over shared memory (a memfd the compositor maps), in XRGB8888, which on a
// little-endian machine is cairo's RGB24 word for word: a view can draw straight into it. A fade
// frame's is ARGB8888, cairo's premultiplied ARGB32, so the compositor blends what is under it.
#pragma once

#include <cairo.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hosts/wayland/WaylandHandles.h"
#include "platform/Drawing.h"
#include "platform/Handle.h"

namespace quorvane::wayland {

// Shared memory as mapped here, unmapped when it goes.
struct Mapping {
  Mapping() = default;
  Mapping(void* data, std::size_t bytes) : data(data), bytes(bytes) {}
  ~Mapping();
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  void* data = nullptr;
  std::size_t bytes = 0;
};

class ShmBuffer {
 public:
  enum class Format { Opaque, Alpha };
  // Null with `error` set when the memory or the buffer cannot be made. `onRelease` runs when
  // the compositor gives the buffer back.
  static std::unique_ptr<ShmBuffer> create(wl_shm* shm, int width, int height,
                                           std::function<void()> onRelease, std::string* error,
                                           Format format = Format::Opaque);
  ShmBuffer(const ShmBuffer&) = delete;
  ShmBuffer& operator=(const ShmBuffer&) = delete;

  wl_buffer* buffer() const { return buffer_.get(); }
  // An RGB24 (ARGB32 for Format::Alpha) image surface over the shared pixels.
  cairo_surface_t* cairoSurface() const { return cairo_.get(); }

  // Copies the rectangles (clipped to both) from an RGB24 image surface of the same layout.
  void copyFrom(cairo_surface_t* source, const std::vector<PixelRect>& rects);
  // Brings the rectangles up to the canvas's picture: rasterised from its current fills, alike
  // rows copied down, so that the other buffer, which the compositor has just read, is not read
  // again; copied from the canvas only where those fills leave pixels to older pictures.
  void catchUp(GraphicsContext& canvas, const std::vector<PixelRect>& rects);

 private:
  ShmBuffer() = default;

  // The memory first, so that the buffer and the surface over it go before it is unmapped.
  std::unique_ptr<Mapping> memory_;
  Proxy<wl_buffer> buffer_;
  int width_ = 0;
  int height_ = 0;
  int stride_ = 0;
  Handle<cairo_surface_t, cairo_surface_destroy> cairo_;
  std::function<void()> onRelease_;
};

}  // namespace quorvane::wayland
