/*
 * Tracks for each slot whether the compositor holds it and which rectangles of the picture it
 * lacks. shown() marks one slot held and complete and adds the frame's damage to the others'
 * lists, which pick() later weighs against each other. reset() has to give the size first, since
 * add() and lackAll() build the whole-picture rectangle from it.
 */
#include "hosts/wayland/BufferSlots.h"

#include <algorithm>

namespace quorvane::wayland {
namespace {

// Past this many rectangles a slot's stale list becomes its bounding box: a little more copying
// beats a list that grows without bound while a buffer stays held.
constexpr std::size_t kMaxStaleRects = 64;

}  // namespace

void BufferSlots::reset(int width, int height) {
  width_ = width;
  height_ = height;
  slots_.clear();
}

std::optional<std::size_t> BufferSlots::pick(std::optional<std::size_t> current) const {
  if (current && *current < slots_.size() && !slots_[*current].held) return current;
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].held) continue;
    // On equal areas the lower index stays.
    if (!best || area(slots_[i].stale) < area(slots_[*best].stale)) best = i;
  }
  if (best) return best;
  // An index that no slot has yet: the caller has to add() before using it.
  if (slots_.size() < capacity_) return slots_.size();
  return std::nullopt;
}

void BufferSlots::lackAll() {
  for (Slot& slot : slots_) slot.stale = {{0, 0, width_, height_}};
}

std::size_t BufferSlots::add(bool holdsPicture) {
  Slot slot;
  if (!holdsPicture && width_ > 0 && height_ > 0) slot.stale.push_back({0, 0, width_, height_});
  slots_.push_back(std::move(slot));
  return slots_.size() - 1;
}

void BufferSlots::shown(std::size_t slot, const std::vector<PixelRect>& damage) {
  slots_[slot].held = true;
  slots_[slot].stale.clear();
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (i == slot) continue;
    std::vector<PixelRect>& stale = slots_[i].stale;
    for (const PixelRect& rect : damage) {
      if (rect.width <= 0 || rect.height <= 0) continue;
      // Only a rectangle lying wholly within a listed one is dropped; partial overlaps stay.
      if (std::any_of(stale.begin(), stale.end(),
                      [&](const PixelRect& s) { return contains(s, rect); })) {
        continue;
      }
      stale.push_back(rect);
    }
    if (stale.size() > kMaxStaleRects) stale = {bounds(stale)};
  }
}

}  // namespace quorvane::wayland
