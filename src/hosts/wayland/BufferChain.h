// A surface's shared-memory buffers, taken in turn: each one with what it lacks of the picture
// (BufferSlots) and where its frame-rate overlay was last drawn, and which one the view draws
// straight into. They are all of one size; a new size starts the chain again.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "hosts/wayland/BufferSlots.h"
#include "hosts/wayland/ShmBuffer.h"
#include "platform/Drawing.h"

namespace quorvane::wayland {

class BufferChain {
 public:
  std::size_t capacity() const { return slots_.capacity(); }
  std::size_t size() const { return buffers_.size(); }

  // Forgets every buffer (a new size, or a new view); the ones to come are width x height.
  void reset(int width, int height);

  // The buffer to draw the next frame into (BufferSlots::pick, from the current one); size()
  // when a new one is to be added, none when the compositor holds every buffer.
  std::optional<std::size_t> pick() const { return slots_.pick(current_); }
  // Adds a buffer: it lacks the whole picture unless it already holds it (fresh memory is
  // black, as the canvas of a view that has not painted).
  std::size_t add(std::unique_ptr<ShmBuffer> buffer, bool holdsPicture);
  ShmBuffer& operator[](std::size_t i) { return *buffers_[i]; }

  const std::vector<PixelRect>& stale(std::size_t i) const { return slots_.stale(i); }
  void copied(std::size_t i) { slots_.copied(i); }
  // Went to the compositor with `damage` changed: held, and the others lack those pixels.
  void shown(std::size_t i, const std::vector<PixelRect>& damage) { slots_.shown(i, damage); }
  void released(std::size_t i) { slots_.released(i); }
  void lackAll() { slots_.lackAll(); }
  // Where the buffer holds the frame-rate overlay.
  PixelRect& overlay(std::size_t i) { return overlays_[i]; }

  // The buffer the view draws straight into, if any.
  std::optional<std::size_t> current() const { return current_; }
  void setCurrent(std::optional<std::size_t> i) { current_ = i; }

 private:
  BufferSlots slots_;
  std::vector<std::unique_ptr<ShmBuffer>> buffers_;
  std::vector<PixelRect> overlays_;
  std::optional<std::size_t> current_;
};

}  // namespace quorvane::wayland
