// Which of a surface's few shared-memory buffers the next frame is drawn into, and which pixels
// must be brought up to the picture in it first. A buffer the compositor holds (attached, not yet
// released) is never handed out; a reused one needs only the pixels that changed since it was last
// shown.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "platform/Drawing.h"

namespace quorvane::wayland {

class BufferSlots {
 public:
  // At most `capacity` buffers; three let the compositor hold two while we draw the third.
  explicit BufferSlots(std::size_t capacity = 3) : capacity_(capacity) {}
  std::size_t capacity() const { return capacity_; }

  // Forgets every slot (a new size), and sets the size of the ones to come.
  void reset(int width, int height);
  std::size_t size() const { return slots_.size(); }

  // The slot to draw the next frame into: `current` (the one the picture is in now) while the
  // compositor does not hold it, else the free slot with the least to copy, else size() when a
  // new slot may be added. None when every slot is held and there is no room.
  std::optional<std::size_t> pick(std::optional<std::size_t> current) const;
  // Adds a slot. A fresh buffer lacks the whole picture unless it already holds it (zeroed memory
  // for a view that has not drawn yet).
  std::size_t add(bool holdsPicture);

  // The pixels slot lacks, as rectangles; they are to be brought up to the picture: by the
  // view's next redraw when it draws into the buffer (GraphicsContext::adoptStaleSurface), else
  // by ShmBuffer::catchUp before the damage is copied in.
  const std::vector<PixelRect>& stale(std::size_t slot) const { return slots_[slot].stale; }
  void copied(std::size_t slot) { slots_[slot].stale.clear(); }

  // The slot went to the compositor, `damage` being the pixels its frame changed: it is held,
  // and every other slot lacks them.
  void shown(std::size_t slot, const std::vector<PixelRect>& damage);
  void released(std::size_t slot) { slots_[slot].held = false; }
  // Every slot lacks the whole picture: frames went by that none of them was given.
  void lackAll();
  bool held(std::size_t slot) const { return slots_[slot].held; }

 private:
  struct Slot {
    bool held = false;
    std::vector<PixelRect> stale;
  };

  std::size_t capacity_;
  int width_ = 0;
  int height_ = 0;
  std::vector<Slot> slots_;
};

}  // namespace quorvane::wayland
