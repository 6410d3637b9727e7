#include "hosts/common/Presentation.h"

#include <algorithm>
#include <cstdint>
#include <tuple>

namespace quorvane {
namespace {

// What one more request costs the server, in pixels it could copy instead: each row of a put
// starts far from the last one in memory, so a row of a few pixels costs as much as a cache
// line of them; a request of its own costs about as much as a few thousand pixels. Measured by
// bench/x11-put-cost.sh on Xvfb at 4K: strip pairs 16 pixels apart cost 10 to 25 % less joined,
// 32 apart 5 to 50 % more, 48 and more 20 to 100 % more; full rows one row apart cost the same
// joined or not, two or more rows apart more when joined.
constexpr int kSameRowsGap = 16;
constexpr int kRequestPixels = 4096;

std::uint32_t* row(const PixelBuffer& buffer, int x, int y) {
  return reinterpret_cast<std::uint32_t*>(buffer.data + pixelOffset(buffer.stride, x, y));
}

// Row y of the rectangle, with the padding byte set opaque.
void copyOpaque(const PixelBuffer& to, const PixelBuffer& from, const PixelRect& rect, int y) {
  const std::uint32_t* source = row(from, rect.x, y);
  std::uint32_t* target = row(to, rect.x, y);
  for (int x = 0; x < rect.width; ++x) target[x] = source[x] | 0xff000000u;
}

}  // namespace

PixelBuffer pixelsOf(cairo_surface_t* surface) {
  if (surface == nullptr || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) return {};
  const cairo_format_t format = cairo_image_surface_get_format(surface);
  if (format != CAIRO_FORMAT_RGB24 && format != CAIRO_FORMAT_ARGB32) return {};
  cairo_surface_flush(surface);
  return {cairo_image_surface_get_data(surface), cairo_image_surface_get_width(surface),
          cairo_image_surface_get_height(surface),
          static_cast<std::size_t>(cairo_image_surface_get_stride(surface))};
}

std::size_t pixelOffset(std::size_t stride, int x, int y) {
  return static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
}

void copyPixels(const PixelBuffer& to, const PixelBuffer& from, PixelRect rect) {
  if (to.data == nullptr || from.data == nullptr) return;
  rect = clipRect(rect, std::min(to.width, from.width), std::min(to.height, from.height));
  for (int y = rect.y; y < rect.y + rect.height; ++y) copyOpaque(to, from, rect, y);
}

void copyPixels(const PixelBuffer& to, const PixelBuffer& from, std::vector<PixelRect> rects) {
  if (to.data == nullptr || from.data == nullptr) return;
  for (PixelRect& rect : rects) {
    rect = clipRect(rect, std::min(to.width, from.width), std::min(to.height, from.height));
  }
  forEachRowAcross(rects, [&](const PixelRect& rect, int y) {
    // A host copies between buffers the server has read (the last frame's and this one's):
    // asked for ahead, their rows arrive while the copy goes on (on the Wayland host at 4K, 8 %
    // off Quorvane's share; a quarter when its buffers lacked every strip unmerged).
    if (y + kPrefetchRows < rect.y + rect.height) {
      const auto width = static_cast<std::size_t>(rect.width);
      prefetchPixels(row(from, rect.x, y + kPrefetchRows), width, false);
      prefetchPixels(row(to, rect.x, y + kPrefetchRows), width, true);
    }
    copyOpaque(to, from, rect, y);
  });
}

void makeOpaque(const PixelBuffer& buffer, PixelRect rect) {
  if (buffer.data == nullptr) return;
  rect = clipRect(rect, buffer.width, buffer.height);
  for (int y = rect.y; y < rect.y + rect.height; ++y) {
    std::uint32_t* pixels = row(buffer, rect.x, y);
    for (int x = 0; x < rect.width; ++x) pixels[x] |= 0xff000000u;
  }
}

std::vector<PixelRect> presentRects(std::vector<PixelRect> rects) {
  std::vector<PixelRect> out;
  out.reserve(rects.size());
  for (std::size_t i = 0; i < rects.size(); ++i) {
    if (rects[i].width <= 0 || rects[i].height <= 0) continue;
    bool covered = false;
    for (std::size_t j = 0; j < rects.size() && !covered; ++j) {
      covered = j != i && contains(rects[j], rects[i]) && (!(rects[j] == rects[i]) || j < i);
    }
    if (!covered) out.push_back(rects[i]);
  }
  // Side by side in the same rows, then one above the other in the same columns.
  for (const bool rows : {true, false}) {
    std::sort(out.begin(), out.end(), [rows](const PixelRect& a, const PixelRect& b) {
      return rows ? std::tie(a.y, a.height, a.x) < std::tie(b.y, b.height, b.x)
                  : std::tie(a.x, a.width, a.y) < std::tie(b.x, b.width, b.y);
    });
    std::vector<PixelRect> merged;
    merged.reserve(out.size());
    for (const PixelRect& r : out) {
      if (!merged.empty()) {
        PixelRect& m = merged.back();
        if (rows && m.y == r.y && m.height == r.height && r.x - (m.x + m.width) < kSameRowsGap) {
          m.width = std::max(m.x + m.width, r.x + r.width) - m.x;
          continue;
        }
        const long long between = static_cast<long long>(r.y - (m.y + m.height)) * m.width;
        if (!rows && m.x == r.x && m.width == r.width && between <= kRequestPixels) {
          m.height = std::max(m.y + m.height, r.y + r.height) - m.y;
          continue;
        }
      }
      merged.push_back(r);
    }
    out.swap(merged);
  }
  return out;
}

PresentPlan planPresent(std::vector<PixelRect> rects, const std::vector<PixelRect>& alikeBands,
                        PixelRect drawnOver) {
  PresentPlan plan;
  std::vector<PixelRect> pieces;
  for (const PixelRect& band : alikeBands) {
    pieces.clear();
    subtractRect(band, drawnOver, pieces);
    for (const PixelRect& piece : pieces) {
      if (piece.width > 0 && piece.height >= kMinTiledRows) plan.tiled.push_back(piece);
    }
  }
  // Merged first, then cut: a merge across a band would put the band again.
  plan.puts = presentRects(std::move(rects));
  for (const PixelRect& band : plan.tiled) {
    pieces.clear();
    for (const PixelRect& put : plan.puts) subtractRect(put, band, pieces);
    plan.puts.swap(pieces);
  }
  return plan;
}

}  // namespace quorvane
