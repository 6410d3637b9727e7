#include "hosts/wayland/DamageRegions.h"

#include <algorithm>
#include <cstdint>

namespace quorvane::wayland {
namespace {

constexpr int kWholeSurface = INT32_MAX;

// floor(a * num / den) and ceil(a * num / den) for a >= 0, num >= 0, den > 0.
int floorScaled(int a, int num, int den) {
  return static_cast<int>(static_cast<std::int64_t>(a) * num / den);
}
int ceilScaled(int a, int num, int den) {
  return static_cast<int>((static_cast<std::int64_t>(a) * num + den - 1) / den);
}

}  // namespace

std::vector<DamageRequest> damageRequests(const std::vector<PixelRect>& bufferRects,
                                          const DamageTarget& target) {
  using Space = DamageRequest::Space;
  std::vector<DamageRequest> requests;
  if (bufferRects.empty()) return requests;
  if (!target.damageBuffer) {
    // Surface coordinates do not map a scaled buffer onto whole pixels: all of it.
    requests.push_back({Space::Surface, {0, 0, kWholeSurface, kWholeSurface}});
    return requests;
  }
  const int bw = target.bufferWidth, bh = target.bufferHeight;
  const int sw = target.surfaceWidth, sh = target.surfaceHeight;
  const int k = std::max(target.outputScale, 1);
  if (!target.viewport || !target.damageAtOutputScale || bw <= 0 || bh <= 0 || sw <= 0 || sh <= 0) {
    for (const PixelRect& rect : bufferRects) requests.push_back({Space::Buffer, rect});
    return requests;
  }
  // Such a compositor copies [k * left, k * right) of the buffer for surface damage [left,
  // right), and repaints its screen for [left, right) at the true ratio: the damage must
  // reach back to x / k to be copied and out to x * sw / bw to be repainted. An output scale
  // below the ratio would copy less than the surface's own width: only all of it will do.
  if (static_cast<std::int64_t>(k) * sw < bw || static_cast<std::int64_t>(k) * sh < bh) {
    requests.push_back({Space::Surface, {0, 0, sw, sh}});
    return requests;
  }
  for (const PixelRect& rect : bufferRects) {
    const int x0 = std::min(rect.x / k, floorScaled(rect.x, sw, bw));
    const int y0 = std::min(rect.y / k, floorScaled(rect.y, sh, bh));
    const int x1 = ceilScaled(rect.x + rect.width, sw, bw);
    const int y1 = ceilScaled(rect.y + rect.height, sh, bh);
    const PixelRect surface = clipRect({x0, y0, x1 - x0, y1 - y0}, sw, sh);
    if (surface.width > 0 && surface.height > 0) requests.push_back({Space::Surface, surface});
  }
  return requests;
}

}  // namespace quorvane::wayland
