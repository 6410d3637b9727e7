#include "platform/Damage.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace quorvane {

std::optional<DeviceBox> makeDeviceBox(double x0, double y0, double x1, double y1,
                                       const std::array<double, 4>& rgba, int width, int height) {
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  // Cut to just beyond the surface: cairo's fixed-point coordinates cannot hold huge values,
  // and nothing outside the surface shows.
  x0 = std::max(x0, -1.0);
  y0 = std::max(y0, -1.0);
  x1 = std::min(x1, width + 1.0);
  y1 = std::min(y1, height + 1.0);
  if (!(x0 < x1) || !(y0 < y1)) return std::nullopt;  // empty, off the surface, or NaN
  // cairo_rectangle rounds the origin and the size to 1/256 each, as round-half-even does.
  const auto fixed = [](double v) { return std::nearbyint(v * 256.0) / 256.0; };
  const double ex0 = fixed(x0), ey0 = fixed(y0);
  return DeviceBox{x0, y0, x1, y1, rgba, ex0, ey0, ex0 + fixed(x1 - x0), ey0 + fixed(y1 - y0)};
}

// A pixel's new value is the old one passed through the effect of every box in turn; a box's
// effect on a pixel is fixed by its colour and by the part of the pixel it covers, which along
// each axis is cairo's edge pair cut to the pixel. Boxes at the same position in two lists whose
// effects agree on a pixel leave it as the last redraw did, provided some box of the list covers
// it wholly and opaquely (otherwise partial coverage keeps blending in).
namespace {

// Beyond this many rectangles a host spends more on requests than on pixels.
constexpr int kMaxDamageRects = 256;

using Box = DeviceBox;

struct Span {
  int lo, hi;  // [lo, hi)
};

int clampTo(double v, int limit) {
  return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(limit)));
}

// Pixels along one axis with any coverage.
Span touchedSpan(double e0, double e1, int limit) {
  return {clampTo(std::floor(e0), limit), clampTo(std::ceil(e1), limit)};
}

// Pixels along one axis covered completely.
Span fullSpan(double e0, double e1, int limit) {
  return {clampTo(std::ceil(e0), limit), clampTo(std::floor(e1), limit)};
}

bool opaque(const Box& box) {
  return box.rgba[3] >= 1.0;
}

// Whether two edge pairs cover pixel p of one axis alike.
bool sameCoverage(double a0, double a1, double b0, double b1, int p) {
  const double alo = std::max(a0, double(p)), ahi = std::min(a1, p + 1.0);
  const double blo = std::max(b0, double(p)), bhi = std::min(b1, p + 1.0);
  const bool aNone = !(alo < ahi), bNone = !(blo < bhi);
  if (aNone || bNone) return aNone && bNone;
  return alo == blo && ahi == bhi;
}

// The pixels of one axis on which two edge pairs may give a different coverage.
void differingSpans(double a0, double a1, double b0, double b1, int limit, std::vector<Span>& out) {
  out.clear();
  if (a0 == b0 && a1 == b1) return;
  int cuts[10] = {0, limit};
  int n = 2;
  for (double e : {a0, a1, b0, b1}) {
    const int f = clampTo(std::floor(e), limit);
    cuts[n++] = f;
    cuts[n++] = std::min(f + 1, limit);
  }
  std::sort(cuts, cuts + n);
  n = static_cast<int>(std::unique(cuts, cuts + n) - cuts);
  // Between cuts no edge falls inside a pixel, so the first pixel stands for all of them.
  for (int i = 0; i + 1 < n; i++) {
    const int p = cuts[i];
    if (sameCoverage(a0, a1, b0, b1, p)) continue;
    if (!out.empty() && out.back().hi == p) {
      out.back().hi = cuts[i + 1];
    } else {
      out.push_back({p, cuts[i + 1]});
    }
  }
}

class DamageBuilder {
 public:
  DamageBuilder(int width, int height) : width_(width), height_(height) {}

  void add(int x0, int y0, int x1, int y1) {
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, width_), y1 = std::min(y1, height_);
    if (x0 < x1 && y0 < y1) rects_.push_back({x0, y0, x1 - x0, y1 - y0});
  }

  void addTouched(const Box& b) {
    const Span x = touchedSpan(b.ex0, b.ex1, width_), y = touchedSpan(b.ey0, b.ey1, height_);
    add(x.lo, y.lo, x.hi, y.hi);
  }

  // What box b of the new list may change where box a stood at the same position before.
  void addChanged(const Box& a, const Box& b) {
    if (a == b) return;
    if (a.rgba != b.rgba) {
      addTouched(a);
      addTouched(b);
      return;
    }
    const Span ax = touchedSpan(a.ex0, a.ex1, width_), bx = touchedSpan(b.ex0, b.ex1, width_);
    const Span ay = touchedSpan(a.ey0, a.ey1, height_), by = touchedSpan(b.ey0, b.ey1, height_);
    const int x0 = std::min(ax.lo, bx.lo), x1 = std::max(ax.hi, bx.hi);
    const int y0 = std::min(ay.lo, by.lo), y1 = std::max(ay.hi, by.hi);
    differingSpans(a.ex0, a.ex1, b.ex0, b.ex1, width_, spans_);
    for (const Span& s : spans_) add(s.lo, y0, s.hi, y1);
    differingSpans(a.ey0, a.ey1, b.ey0, b.ey1, height_, spans_);
    for (const Span& s : spans_) add(x0, s.lo, x1, s.hi);
  }

  // Position by position; a box without a counterpart may change all it touches.
  void addListChanges(std::span<const Box> before, std::span<const Box> after) {
    const std::size_t common = std::min(before.size(), after.size());
    for (std::size_t k = 0; k < common; k++) addChanged(before[k], after[k]);
    for (std::size_t k = common; k < before.size(); k++) addTouched(before[k]);
    for (std::size_t k = common; k < after.size(); k++) addTouched(after[k]);
  }

  // The part of b's touched pixels outside the rectangle g.
  void addOutside(const Box& b, int gx0, int gy0, int gx1, int gy1) {
    const Span x = touchedSpan(b.ex0, b.ex1, width_), y = touchedSpan(b.ey0, b.ey1, height_);
    if (gx0 >= gx1 || gy0 >= gy1) {
      add(x.lo, y.lo, x.hi, y.hi);
      return;
    }
    add(x.lo, y.lo, x.hi, std::min(y.hi, gy0));  // above
    add(x.lo, std::max(y.lo, gy1), x.hi, y.hi);  // below
    const int my0 = std::max(y.lo, gy0), my1 = std::min(y.hi, gy1);
    add(x.lo, my0, std::min(x.hi, gx0), my1);  // left
    add(std::max(x.lo, gx1), my0, x.hi, my1);  // right
  }

  // Disjoint rectangles covering everything added.
  void finish(std::vector<PixelRect>& out) {
    out.clear();
    if (rects_.empty()) return;
    std::vector<cairo_rectangle_int_t> cr(rects_.size());
    for (std::size_t i = 0; i < rects_.size(); i++) {
      cr[i] = {rects_[i].x, rects_[i].y, rects_[i].width, rects_[i].height};
    }
    cairo_region_t* region = cairo_region_create_rectangles(cr.data(), static_cast<int>(cr.size()));
    const int n = cairo_region_num_rectangles(region);
    if (n > kMaxDamageRects) {
      cairo_rectangle_int_t r;
      cairo_region_get_extents(region, &r);
      out.push_back({r.x, r.y, r.width, r.height});
    } else {
      out.reserve(static_cast<std::size_t>(n));
      for (int i = 0; i < n; i++) {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(region, i, &r);
        out.push_back({r.x, r.y, r.width, r.height});
      }
    }
    cairo_region_destroy(region);
  }

 private:
  int width_, height_;
  std::vector<PixelRect> rects_;
  std::vector<Span> spans_;
};

// The last opaque box that covers every pixel, or -1.
std::ptrdiff_t lastBackground(std::span<const Box> boxes, int width, int height) {
  for (std::size_t k = boxes.size(); k-- > 0;) {
    const Box& b = boxes[k];
    if (!opaque(b)) continue;
    const Span x = fullSpan(b.ex0, b.ex1, width), y = fullSpan(b.ey0, b.ey1, height);
    if (x.lo == 0 && x.hi == width && y.lo == 0 && y.hi == height) {
      return static_cast<std::ptrdiff_t>(k);
    }
  }
  return -1;
}

}  // namespace

std::size_t hiddenBoxCount(std::span<const DeviceBox> boxes, int width, int height) {
  return static_cast<std::size_t>(
      std::max<std::ptrdiff_t>(lastBackground(boxes, width, height), 0));
}

AlikeLines alikeLines(std::span<const DeviceBox> boxes, int width, int height) {
  const std::ptrdiff_t background = lastBackground(boxes, width, height);
  if (background < 0) return AlikeLines::Neither;
  bool rows = true, columns = true;
  for (const Box& b : boxes.subspan(static_cast<std::size_t>(background))) {
    // An edge beyond the surface covers its last line wholly; one inside it leaves a line apart.
    rows = rows && b.ey0 <= 0 && b.ey1 >= height;
    columns = columns && b.ex0 <= 0 && b.ex1 >= width;
  }
  if (rows) return AlikeLines::Rows;
  return columns ? AlikeLines::Columns : AlikeLines::Neither;
}

std::vector<PixelRect> damageBetween(std::span<const DeviceBox> before,
                                     std::span<const DeviceBox> after, int width, int height) {
  DamageBuilder damage(width, height);
  const std::ptrdiff_t now = lastBackground(after, width, height);
  const std::ptrdiff_t then = lastBackground(before, width, height);
  if (now >= 0 && then >= 0 &&
      after[static_cast<std::size_t>(now)].rgba == before[static_cast<std::size_t>(then)].rgba) {
    // Both pictures start from the same plain colour: only what follows it matters.
    damage.addListChanges(before.subspan(static_cast<std::size_t>(then + 1)),
                          after.subspan(static_cast<std::size_t>(now + 1)));
  } else {
    damage.addListChanges(before, after);
    // Pixels that no box of the new list resets keep blending: the largest opaque box stands for
    // the reset ones.
    Span gx{0, 0}, gy{0, 0};
    long long best = 0;
    for (const Box& b : after) {
      if (!opaque(b)) continue;
      const Span x = fullSpan(b.ex0, b.ex1, width), y = fullSpan(b.ey0, b.ey1, height);
      const long long area =
          static_cast<long long>(std::max(0, x.hi - x.lo)) * std::max(0, y.hi - y.lo);
      if (area > 0 && area >= best) best = area, gx = x, gy = y;
    }
    for (const Box& b : after) damage.addOutside(b, gx.lo, gy.lo, gx.hi, gy.hi);
  }
  std::vector<PixelRect> rects;
  damage.finish(rects);
  return rects;
}

void planRedraw(std::span<const DeviceBox> before, std::span<const DeviceBox> after,
                const std::vector<PixelRect>& stale, int width, int height,
                std::vector<PixelRect>& damage, std::vector<PixelRect>& drawn) {
  const PixelRect whole{0, 0, width, height};
  const long long surfaceArea = static_cast<long long>(width) * height;
  damage = damageBetween(before, after, width, height);
  long long area = 0;
  for (const PixelRect& r : damage) area += static_cast<long long>(r.width) * r.height;
  if (2 * area >= surfaceArea) damage.assign(1, whole);
  drawn = damage;
  if (stale.empty() || (damage.size() == 1 && damage.front() == whole)) return;
  std::vector<PixelRect> pieces, next;
  for (const PixelRect& rect : stale) {
    subtractAll(rect, damage, pieces, next);
    for (const PixelRect& piece : pieces) {
      area += static_cast<long long>(piece.width) * piece.height;
      drawn.push_back(piece);
    }
  }
  std::sort(drawn.begin(), drawn.end(), [](const PixelRect& a, const PixelRect& b) {
    return std::tie(a.y, a.height, a.x) < std::tie(b.y, b.height, b.x);
  });
  if (2 * area >= surfaceArea) drawn.assign(1, whole);
}

}  // namespace quorvane
