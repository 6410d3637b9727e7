#include "hosts/wayland/DamageRegions.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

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
  // Such a compositor copies [k a, k b) of the buffer for surface damage [a, b), and repaints
  // its screen over [a, b) at the true ratio. Each rectangle goes twice: once scaled by 1 / k,
  // which has it copied, and once at the ratio, which has it repainted; either one's extra work
  // is harmless, since the compositor's copy then equals the buffer everywhere. An output scale
  // below the ratio cannot have the buffer's far side copied at all: only all of it will do.
  if (static_cast<std::int64_t>(k) * sw < bw || static_cast<std::int64_t>(k) * sh < bh) {
    requests.push_back({Space::Surface, {0, 0, sw, sh}});
    return requests;
  }
  // The compositor also repaints the screen over the region of these rectangles at its own
  // scale n / d (in lowest terms: 1.25 is 5 / 4) band by band, as measured, with each band's
  // top and height rounded to whole pixels on their own: at 1.25 a band [181, 270), 226.25 and
  // 111.25 pixels, becomes 226 and 111 and ends at 337, and the next, [270, 288), starts at
  // 337.5 rounded to 338, so row 337 keeps its old picture. Edges on multiples of d are whole
  // pixels (and, in a window at a whole offset, all have one fraction, which rounds alike), so
  // each rectangle goes out to them: at most d - 1 more surface units a side.
  const int align =
      target.compositorScale120 > 0 ? 120 / std::gcd(target.compositorScale120, 120) : 1;
  const auto add = [&](int x0, int y0, int x1, int y1) {
    x0 -= x0 % align;
    y0 -= y0 % align;
    x1 = ceilScaled(x1, 1, align) * align;
    y1 = ceilScaled(y1, 1, align) * align;
    const PixelRect surface = clipRect({x0, y0, x1 - x0, y1 - y0}, sw, sh);
    if (surface.width > 0 && surface.height > 0) requests.push_back({Space::Surface, surface});
  };
  for (const PixelRect& rect : bufferRects) {
    const int right = rect.x + rect.width, bottom = rect.y + rect.height;
    add(floorScaled(rect.x, sw, bw), floorScaled(rect.y, sh, bh), ceilScaled(right, sw, bw),
        ceilScaled(bottom, sh, bh));
    add(rect.x / k, rect.y / k, ceilScaled(right, 1, k), ceilScaled(bottom, 1, k));
  }
  return requests;
}

}  // namespace quorvane::wayland
