// A surface's frames while the idle mode's saver fades in: ARGB8888 buffers holding the view's
// picture with every pixel scaled by the fade's opacity (premultiplied), which the compositor
// blends over the desktop (a black field darkens it). Once the fade is whole the surface goes
// back to its opaque buffers.
#pragma once

#include <wayland-client.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hosts/common/Presentation.h"

namespace quorvane::wayland {

class ShmBuffer;

// `from` (RGB24, its top byte unused) into `to` (premultiplied ARGB32 of the same size), every
// channel scaled by alpha / 255 and rounded.
void fadePixels(const PixelBuffer& to, const PixelBuffer& from, std::uint8_t alpha);

// The fade's buffers of one surface, taken in turn as the compositor gives them back; freed
// once the fade is over.
class FadeBuffers {
 public:
  // One the compositor does not hold, of width x height, made when there is none; null, with
  // `error` set, when it cannot be made.
  ShmBuffer* take(wl_shm* shm, int width, int height, std::string* error);
  void clear();

 private:
  struct Slot {
    std::unique_ptr<ShmBuffer> buffer;
    int width = 0;
    int height = 0;
    bool held = false;  // by the compositor
  };
  std::vector<std::unique_ptr<Slot>> slots_;  // each at its own address, for its release
};

}  // namespace quorvane::wayland
