/*
 * Keeps the buffers, their overlay rectangles and the slots in step, emptied and grown together,
 * so that one index fits all three.
 */
#include "hosts/wayland/BufferChain.h"

#include <utility>

namespace quorvane::wayland {

void BufferChain::reset(int width, int height) {
  buffers_.clear();
  overlays_.clear();
  current_.reset();
  slots_.reset(width, height);
}

std::size_t BufferChain::add(std::unique_ptr<ShmBuffer> buffer, bool holdsPicture) {
  buffers_.push_back(std::move(buffer));
  overlays_.push_back({});
  return slots_.add(holdsPicture);
}

}  // namespace quorvane::wayland
