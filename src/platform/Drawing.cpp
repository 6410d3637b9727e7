#include "platform/Drawing.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorvane {
namespace {

thread_local GraphicsContext* currentContext = nullptr;

cairo_surface_t* makeSurface(int width, int height) {
  return cairo_image_surface_create(CAIRO_FORMAT_RGB24, std::max(width, 0), std::max(height, 0));
}

}  // namespace

std::array<double, 4> DeviceColor::rgba() const {
  const auto [c0, c1, c2, alpha] = components;
  if (model == Model::RGB) return {c0, c1, c2, alpha};
  const double h = c0, s = c1, v = c2;
  if (s <= 0) return {v, v, v, alpha};
  double h6 = (h - std::floor(h)) * 6.0;  // a hue of 1 is the same red as 0
  if (h6 >= 6.0) h6 = 0;
  const int sector = static_cast<int>(h6);
  const double f = h6 - sector;
  const double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  switch (sector) {
    case 0:
      return {v, t, p, alpha};
    case 1:
      return {q, v, p, alpha};
    case 2:
      return {p, v, t, alpha};
    case 3:
      return {p, q, v, alpha};
    case 4:
      return {t, p, v, alpha};
    default:
      return {v, p, q, alpha};
  }
}

NSColor NSColor::colorWithDeviceRed(double red, double green, double blue, double alpha) {
  return NSColor({DeviceColor::Model::RGB, {red, green, blue, alpha}});
}

NSColor NSColor::colorWithDeviceHue(double hue, double saturation, double brightness,
                                    double alpha) {
  return NSColor({DeviceColor::Model::HSB, {hue, saturation, brightness, alpha}});
}

void NSColor::set() const {
  if (GraphicsContext* context = GraphicsContext::current()) context->setFillColor(color_);
}

void NSBezierPath::fillRect(NSRect rect) {
  if (GraphicsContext* context = GraphicsContext::current()) context->fillRect(rect);
}

GraphicsContext::GraphicsContext(int pixelWidth, int pixelHeight)
    : width_(std::max(pixelWidth, 0)),
      height_(std::max(pixelHeight, 0)),
      surface_(makeSurface(pixelWidth, pixelHeight)) {}

GraphicsContext::~GraphicsContext() {
  if (currentContext == this) currentContext = nullptr;
  cairo_surface_destroy(surface_);
}

GraphicsContext* GraphicsContext::current() {
  return currentContext;
}

GraphicsContext::MakeCurrent::MakeCurrent(GraphicsContext& context) : previous_(currentContext) {
  currentContext = &context;
}

GraphicsContext::MakeCurrent::~MakeCurrent() {
  currentContext = previous_;
}

void GraphicsContext::setBoundsOrigin(NSPoint origin) {
  if (origin.x == boundsOrigin_.x && origin.y == boundsOrigin_.y) return;
  boundsOrigin_ = origin;
  lastValid_ = false;
}

void GraphicsContext::resize(int pixelWidth, int pixelHeight) {
  pixelWidth = std::max(pixelWidth, 0);
  pixelHeight = std::max(pixelHeight, 0);
  if (pixelWidth == width_ && pixelHeight == height_) return;
  cairo_surface_t* resized = makeSurface(pixelWidth, pixelHeight);
  // Keep the picture anchored at the bottom-left, where view coordinates start.
  cairo_t* cr = cairo_create(resized);
  cairo_set_source_surface(cr, surface_, 0, pixelHeight - height_);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(surface_);
  surface_ = resized;
  width_ = pixelWidth;
  height_ = pixelHeight;
  lastValid_ = false;
}

bool GraphicsContext::adoptSurface(cairo_surface_t* surface, bool keepPicture) {
  if (surface == nullptr || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(surface) != CAIRO_FORMAT_RGB24 ||
      cairo_image_surface_get_width(surface) != width_ ||
      cairo_image_surface_get_height(surface) != height_) {
    return false;
  }
  if (surface == surface_) return true;
  if (keepPicture) {
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_surface(cr, surface_, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
  }
  cairo_surface_destroy(surface_);
  surface_ = cairo_surface_reference(surface);
  return true;
}

void GraphicsContext::beginRedraw() {
  fills_.clear();
  damage_.clear();
}

void GraphicsContext::fillRect(NSRect rect) {
  fills_.push_back({rect, fillColor_});
}

void GraphicsContext::endRedraw() {
  damage_.clear();
  if (width_ == 0 || height_ == 0) return;
  boxes_.clear();
  boxes_.reserve(fills_.size());
  for (const Fill& fill : fills_) {
    DeviceBox box;
    if (deviceBox(fill, box)) boxes_.push_back(box);
  }
  const PixelRect whole{0, 0, width_, height_};
  if (fullRepaint_) {
    replay(nullptr, 0);
    damage_.push_back(whole);
  } else if (!lastValid_ && !boxes_.empty()) {
    replay(nullptr, hiddenBoxes());
    damage_.push_back(whole);
  } else if (!boxes_.empty()) {
    computeDamage(damage_);
    long long area = 0;
    for (const PixelRect& r : damage_) area += static_cast<long long>(r.width) * r.height;
    // Past half the surface, cutting every box into pieces costs more than it spares.
    if (2 * area >= static_cast<long long>(width_) * height_) damage_.assign(1, whole);
    if (damage_.size() == 1 && damage_.front() == whole) {
      replay(nullptr, hiddenBoxes());
    } else if (!damage_.empty()) {
      replayRegion();
    }
  }
  if (!boxes_.empty()) {
    lastBoxes_.swap(boxes_);
    lastValid_ = true;
  }
}

bool GraphicsContext::deviceBox(const Fill& fill, DeviceBox& box) const {
  // Device coordinates: x from the left, y from the top.
  double x0 = fill.rect.origin.x - boundsOrigin_.x;
  double x1 = x0 + fill.rect.size.width;
  double y0 = height_ - (fill.rect.origin.y - boundsOrigin_.y);
  double y1 = y0 - fill.rect.size.height;
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  // Cut to just beyond the surface: cairo's fixed-point coordinates cannot hold huge values,
  // and nothing outside the surface shows.
  x0 = std::max(x0, -1.0);
  y0 = std::max(y0, -1.0);
  x1 = std::min(x1, width_ + 1.0);
  y1 = std::min(y1, height_ + 1.0);
  if (!(x0 < x1) || !(y0 < y1)) return false;  // empty, off the surface, or NaN
  // cairo_rectangle rounds the origin and the size to 1/256 each, as round-half-even does.
  const auto fixed = [](double v) { return std::nearbyint(v * 256.0) / 256.0; };
  const double ex0 = fixed(x0), ey0 = fixed(y0);
  box = {x0, y0, x1, y1, fill.color.rgba(), ex0, ey0, ex0 + fixed(x1 - x0), ey0 + fixed(y1 - y0)};
  return true;
}

void GraphicsContext::replay(const std::vector<PixelRect>* clip, std::size_t first) const {
  cairo_t* cr = cairo_create(surface_);
  for (std::size_t i = first; i < boxes_.size(); i++) {
    const DeviceBox& box = boxes_[i];
    const auto [r, g, b, a] = box.rgba;
    if (!clip) {
      cairo_set_source_rgba(cr, r, g, b, a);
      cairo_rectangle(cr, box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
      cairo_fill(cr);
      continue;
    }
    // A cairo clip changes how edge pixels are rasterised; a box cut at whole pixels and given
    // in cairo's own fixed point covers every pixel inside the cut exactly as the whole box does.
    // The cuts are disjoint, so one path holds them all.
    bool any = false;
    for (const PixelRect& rect : *clip) {
      const double x0 = std::max(box.ex0, double(rect.x));
      const double x1 = std::min(box.ex1, double(rect.x + rect.width));
      const double y0 = std::max(box.ey0, double(rect.y));
      const double y1 = std::min(box.ey1, double(rect.y + rect.height));
      if (!(x0 < x1) || !(y0 < y1)) continue;
      cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
      any = true;
    }
    if (!any) continue;
    cairo_set_source_rgba(cr, r, g, b, a);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface_);
}

void GraphicsContext::replayRegion() {
  // Rows of a damage rectangle that an opaque box covers wholly, and that no box edge crosses,
  // come out identical: cairo draws the first of them and the others are copies of it.
  rasterRects_.clear();
  rowCopies_.clear();
  for (const PixelRect& rect : damage_) {
    const double rx0 = rect.x, rx1 = rect.x + rect.width;
    const double ry0 = rect.y, ry1 = rect.y + rect.height;
    bands_.assign({rect.y, rect.y + rect.height});
    for (const DeviceBox& box : boxes_) {
      if (!(box.ex0 < rx1 && box.ex1 > rx0 && box.ey0 < ry1 && box.ey1 > ry0)) continue;
      for (double e : {box.ey0, box.ey1}) {
        const double f = std::floor(e);
        if (f > ry0 && f < ry1) bands_.push_back(static_cast<int>(f));
        if (f + 1 > ry0 && f + 1 < ry1 && f != e) bands_.push_back(static_cast<int>(f) + 1);
      }
    }
    std::sort(bands_.begin(), bands_.end());
    bands_.erase(std::unique(bands_.begin(), bands_.end()), bands_.end());
    for (std::size_t i = 0; i + 1 < bands_.size(); i++) {
      const int y0 = bands_[i], y1 = bands_[i + 1];
      bool uniform = false;
      if (y1 - y0 > 1) {
        for (const DeviceBox& box : boxes_) {
          if (!(box.ex0 < rx1 && box.ex1 > rx0 && box.ey0 < y1 && box.ey1 > y0)) continue;
          // The first box to reach the band decides: it must reset every pixel of it.
          uniform = box.rgba[3] >= 1.0 && box.ex0 <= rx0 && box.ex1 >= rx1 && box.ey0 <= y0 &&
                    box.ey1 >= y1;
          break;
        }
      }
      rasterRects_.push_back({rect.x, y0, rect.width, uniform ? 1 : y1 - y0});
      if (uniform) rowCopies_.push_back({rect.x, y0, rect.width, y1 - y0});
    }
  }
  replay(&rasterRects_, 0);
  unsigned char* data = cairo_image_surface_get_data(surface_);
  const auto stride = static_cast<std::ptrdiff_t>(cairo_image_surface_get_stride(surface_));
  for (const PixelRect& copy : rowCopies_) {
    const unsigned char* source = data + copy.y * stride + copy.x * 4;
    const auto bytes = static_cast<std::size_t>(copy.width) * 4;
    for (int y = 1; y < copy.height; y++)
      std::memcpy(data + (copy.y + y) * stride + copy.x * 4, source, bytes);
  }
  cairo_surface_mark_dirty(surface_);
}

// Which pixels a redraw can change.
//
// A pixel's new value is the old one passed through the effect of every box in turn; a box's
// effect on a pixel is fixed by its colour and by the part of the pixel it covers, which along
// each axis is cairo's edge pair cut to the pixel. Boxes at the same position in two lists whose
// effects agree on a pixel leave it as the last redraw did, provided some box of the list covers
// it wholly and opaquely (otherwise partial coverage keeps blending in).
namespace {

// Beyond this many rectangles a host spends more on requests than on pixels.
constexpr int kMaxDamageRects = 256;

using Box = GraphicsContext::DeviceBox;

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
  void addListChanges(const Box* before, std::size_t beforeCount, const Box* after,
                      std::size_t afterCount) {
    const std::size_t common = std::min(beforeCount, afterCount);
    for (std::size_t k = 0; k < common; k++) addChanged(before[k], after[k]);
    for (std::size_t k = common; k < beforeCount; k++) addTouched(before[k]);
    for (std::size_t k = common; k < afterCount; k++) addTouched(after[k]);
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
std::ptrdiff_t lastBackground(const std::vector<Box>& boxes, int width, int height) {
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

// Boxes before the last that covers every pixel opaquely leave nothing of theirs behind.
std::size_t GraphicsContext::hiddenBoxes() const {
  return static_cast<std::size_t>(
      std::max<std::ptrdiff_t>(lastBackground(boxes_, width_, height_), 0));
}

void GraphicsContext::computeDamage(std::vector<PixelRect>& rects) const {
  DamageBuilder damage(width_, height_);
  const std::ptrdiff_t now = lastBackground(boxes_, width_, height_);
  const std::ptrdiff_t before = lastBackground(lastBoxes_, width_, height_);
  if (now >= 0 && before >= 0 &&
      boxes_[static_cast<std::size_t>(now)].rgba ==
          lastBoxes_[static_cast<std::size_t>(before)].rgba) {
    // Both pictures start from the same plain colour: only what follows it matters.
    const auto nowStart = static_cast<std::size_t>(now + 1);
    const auto beforeStart = static_cast<std::size_t>(before + 1);
    damage.addListChanges(lastBoxes_.data() + beforeStart, lastBoxes_.size() - beforeStart,
                          boxes_.data() + nowStart, boxes_.size() - nowStart);
  } else {
    damage.addListChanges(lastBoxes_.data(), lastBoxes_.size(), boxes_.data(), boxes_.size());
    // Pixels that no box of this redraw resets keep blending: the largest opaque box stands for
    // the reset ones.
    Span gx{0, 0}, gy{0, 0};
    long long best = 0;
    for (const Box& b : boxes_) {
      if (!opaque(b)) continue;
      const Span x = fullSpan(b.ex0, b.ex1, width_), y = fullSpan(b.ey0, b.ey1, height_);
      const long long area =
          static_cast<long long>(std::max(0, x.hi - x.lo)) * std::max(0, y.hi - y.lo);
      if (area > 0 && area >= best) best = area, gx = x, gy = y;
    }
    for (const Box& b : boxes_) damage.addOutside(b, gx.lo, gy.lo, gx.hi, gy.hi);
  }
  damage.finish(rects);
}

}  // namespace quorvane
