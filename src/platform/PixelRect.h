// Rectangles and sizes of whole device pixels, and the few sums every user of them needs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quorvane {

// A rectangle of whole device pixels, x from the left and y from the top.
struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const PixelRect&) const = default;
};

struct PixelSize {
  int width = 0;
  int height = 0;
  bool operator==(const PixelSize&) const = default;
};

// Pixels in the rectangle: wider than int, since 32767 rows of 32767 pixels pass 2^31.
inline std::int64_t area(const PixelRect& rect) {
  return static_cast<std::int64_t>(rect.width) * rect.height;
}
inline std::int64_t area(const std::vector<PixelRect>& rects) {
  std::int64_t total = 0;
  for (const PixelRect& rect : rects) total += area(rect);
  return total;
}

// Whether every pixel of `inner` is in `outer`.
inline bool contains(const PixelRect& outer, const PixelRect& inner) {
  return inner.x >= outer.x && inner.y >= outer.y &&
         inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

// The smallest rectangle holding every one of `rects`; empty for none.
inline PixelRect bounds(const std::vector<PixelRect>& rects) {
  if (rects.empty()) return {};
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

// The rectangle clipped to width x height; of zero size when nothing is left.
inline PixelRect clipRect(PixelRect rect, int width, int height) {
  const int x0 = std::max(rect.x, 0);
  const int y0 = std::max(rect.y, 0);
  const int x1 = std::min(rect.x + std::max(rect.width, 0), width);
  const int y1 = std::min(rect.y + std::max(rect.height, 0), height);
  if (x1 <= x0 || y1 <= y0) return {x0, y0, 0, 0};
  return {x0, y0, x1 - x0, y1 - y0};
}

// Appends to `out` the parts of `rect` outside `hole`: up to four rectangles, the rows above and
// below it at full width, then the pieces left and right of it in its rows.
inline void subtractRect(const PixelRect& rect, const PixelRect& hole,
                         std::vector<PixelRect>& out) {
  if (rect.width <= 0 || rect.height <= 0) return;
  const int x0 = std::max(rect.x, hole.x), x1 = std::min(rect.x + rect.width, hole.x + hole.width);
  const int y0 = std::max(rect.y, hole.y),
            y1 = std::min(rect.y + rect.height, hole.y + hole.height);
  if (hole.width <= 0 || hole.height <= 0 || x0 >= x1 || y0 >= y1) {
    out.push_back(rect);
    return;
  }
  if (y0 > rect.y) out.push_back({rect.x, rect.y, rect.width, y0 - rect.y});
  if (y1 < rect.y + rect.height) out.push_back({rect.x, y1, rect.width, rect.y + rect.height - y1});
  if (x0 > rect.x) out.push_back({rect.x, y0, x0 - rect.x, y1 - y0});
  if (x1 < rect.x + rect.width) out.push_back({x1, y0, rect.x + rect.width - x1, y1 - y0});
}

// Leaves in `pieces` the parts of `rect` outside every rectangle of `holes` (`rect` itself when
// there are none); `next` is working space, kept by the caller so that a loop allocates once.
inline void subtractAll(const PixelRect& rect, const std::vector<PixelRect>& holes,
                        std::vector<PixelRect>& pieces, std::vector<PixelRect>& next) {
  pieces.assign(1, rect);
  for (const PixelRect& hole : holes) {
    next.clear();
    for (const PixelRect& piece : pieces) subtractRect(piece, hole, next);
    pieces.swap(next);
  }
}

}  // namespace quorvane
