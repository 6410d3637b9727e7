#include "hosts/wayland/BufferSlots.h"

#include <algorithm>

namespace quorvane::wayland {
namespace {

// Past this many rectangles a slot's stale list becomes its bounding box: a little more copying
// beats a list that grows without bound while a buffer stays held.
constexpr std::size_t kMaxStaleRects = 64;

PixelRect bounding(const std::vector<PixelRect>& rects) {
  int x0 = rects.front().x, y0 = rects.front().y;
  int x1 = x0 + rects.front().width, y1 = y0 + rects.front().height;
  for (const PixelRect& r : rects) {
    x0 = std::min(x0, r.x);
    y0 = std::min(y0, r.y);
    x1 = std::max(x1, r.x + r.width);
    y1 = std::max(y1, r.y + r.height);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

bool inside(const PixelRect& inner, const PixelRect& outer) {
  return inner.x >= outer.x && inner.y >= outer.y &&
         inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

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
    if (!best || area(slots_[i].stale) < area(slots_[*best].stale)) best = i;
  }
  if (best) return best;
  if (slots_.size() < capacity_) return slots_.size();
  return std::nullopt;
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
      if (std::any_of(stale.begin(), stale.end(),
                      [&](const PixelRect& s) { return inside(rect, s); })) {
        continue;
      }
      stale.push_back(rect);
    }
    if (stale.size() > kMaxStaleRects) stale = {bounding(stale)};
  }
}

long long BufferSlots::area(const std::vector<PixelRect>& rects) {
  long long total = 0;
  for (const PixelRect& r : rects) total += static_cast<long long>(r.width) * r.height;
  return total;
}

}  // namespace quorvane::wayland
