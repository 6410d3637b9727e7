#include "platform/Drawing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

namespace quorvane {
namespace {

thread_local GraphicsContext* currentContext = nullptr;

void mergeSpans(const std::vector<PixelRect>& rects, std::vector<PixelRect>& spans);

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

GraphicsContext::GraphicsContext(int pixelWidth, int pixelHeight, double scale)
    : width_(std::max(pixelWidth, 0)),
      height_(std::max(pixelHeight, 0)),
      scale_(scale),
      surface_(makeSurface(pixelWidth, pixelHeight)) {}

GraphicsContext::~GraphicsContext() {
  if (currentContext == this) currentContext = nullptr;
  if (previous_ != nullptr) cairo_surface_destroy(previous_);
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

void GraphicsContext::setScale(double scale) {
  if (scale == scale_) return;
  scale_ = scale;
  lastValid_ = false;
}

void GraphicsContext::resize(int pixelWidth, int pixelHeight) {
  pixelWidth = std::max(pixelWidth, 0);
  pixelHeight = std::max(pixelHeight, 0);
  if (pixelWidth == width_ && pixelHeight == height_) return;
  catchUp();
  settleRows();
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
  alikeBands_.clear();  // the picture moved under them
}

bool GraphicsContext::adoptSurface(cairo_surface_t* surface, bool keepPicture) {
  catchUp();
  if (surface == nullptr || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(surface) != CAIRO_FORMAT_RGB24 ||
      cairo_image_surface_get_width(surface) != width_ ||
      cairo_image_surface_get_height(surface) != height_) {
    return false;
  }
  if (surface == surface_) return true;
  if (keepPicture) {
    settleRows();
  } else {
    owed_.clear();  // the new memory holds the picture, the host says
  }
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

bool GraphicsContext::adoptStaleSurface(cairo_surface_t* surface,
                                        const std::vector<PixelRect>& stale) {
  if (surface == surface_) return adoptSurface(surface, false);
  settleRows();  // the surface before is where pixels no fill decides are copied from
  cairo_surface_t* previous = cairo_surface_reference(surface_);
  if (!adoptSurface(surface, false)) {
    cairo_surface_destroy(previous);
    return false;
  }
  // Disjoint, as the damage is, so that no pixel is drawn twice.
  std::vector<PixelRect> pieces, next;
  for (const PixelRect& rect : stale) {
    subtractAll(clipRect(rect, width_, height_), stale_, pieces, next);
    for (const PixelRect& piece : pieces) {
      if (piece.width > 0 && piece.height > 0) stale_.push_back(piece);
    }
  }
  if (stale_.empty()) {
    cairo_surface_destroy(previous);
  } else {
    previous_ = previous;
  }
  return true;
}

void GraphicsContext::catchUp() {
  if (!stale_.empty()) catchUpFromLast(stale_);
  stale_.clear();
  if (previous_ != nullptr) cairo_surface_destroy(previous_);
  previous_ = nullptr;
}

void GraphicsContext::catchUpFromLast(const std::vector<PixelRect>& rects) {
  if (rects.empty()) return;
  std::vector<PixelRect> wanted;
  mergeSpans(rects, wanted);
  std::vector<PixelRect> undecided = wanted;
  if (lastValid_ && !lastBoxes_.empty()) {
    undecided = undecidedBy(lastBoxes_, wanted);
    replayRegion(surface_, lastBoxes_, wanted, replayAlike_);
  }
  if (undecided.empty() || previous_ == nullptr) return;
  cairo_surface_flush(previous_);
  cairo_surface_flush(surface_);
  const auto pixels = [](cairo_surface_t* surface, int x, int y) {
    return cairo_image_surface_get_data(surface) +
           static_cast<std::size_t>(y) *
               static_cast<std::size_t>(cairo_image_surface_get_stride(surface)) +
           static_cast<std::size_t>(x) * 4;
  };
  for (const PixelRect& rect : undecided) {
    for (int y = rect.y; y < rect.y + rect.height; y++) {
      std::memcpy(pixels(surface_, rect.x, y), pixels(previous_, rect.x, y),
                  static_cast<std::size_t>(rect.width) * 4);
    }
  }
  cairo_surface_mark_dirty(surface_);
}

std::vector<PixelRect> GraphicsContext::undecidedBy(const std::vector<DeviceBox>& boxes,
                                                    std::vector<PixelRect> rects) const {
  // A pixel an opaque box covers wholly owes nothing to the pictures before that box.
  std::vector<PixelRect> rest;
  for (const DeviceBox& box : boxes) {
    if (box.rgba[3] < 1.0 || rects.empty()) continue;
    const int x0 = static_cast<int>(std::clamp(std::ceil(box.ex0), 0.0, double(width_)));
    const int x1 = static_cast<int>(std::clamp(std::floor(box.ex1), 0.0, double(width_)));
    const int y0 = static_cast<int>(std::clamp(std::ceil(box.ey0), 0.0, double(height_)));
    const int y1 = static_cast<int>(std::clamp(std::floor(box.ey1), 0.0, double(height_)));
    if (x0 >= x1 || y0 >= y1) continue;
    rest.clear();
    for (const PixelRect& rect : rects) subtractRect(rect, {x0, y0, x1 - x0, y1 - y0}, rest);
    rects.swap(rest);
  }
  return rects;
}

void GraphicsContext::beginRedraw() {
  fills_.clear();
  damage_.clear();
  alikeBands_.clear();
}

void GraphicsContext::fillRect(NSRect rect) {
  fills_.push_back({rect, fillColor_});
}

void GraphicsContext::endRedraw() {
  damage_.clear();
  alikeBands_.clear();
  if (width_ == 0 || height_ == 0) return;
  boxes_.clear();
  boxes_.reserve(fills_.size());
  for (const Fill& fill : fills_) {
    if (const auto box = deviceBox(fill)) boxes_.push_back(*box);
  }
  const PixelRect whole{0, 0, width_, height_};
  // Where these fills decide every pixel (an opaque background first), drawing them over a
  // stale pixel gives this picture whatever it held: the stale pixels are drawn with the
  // damage below. Else the last picture goes under them first.
  std::vector<PixelRect> stale;
  if (!stale_.empty()) {
    if (undecidedBy(boxes_, {whole}).empty()) stale.swap(stale_);
    catchUp();  // what is left, and lets go of the surface drawn into before
  }
  // A replay of the whole surface may blend over any pixel.
  if (!owed_.empty() && (fullRepaint_ || !lastValid_)) settleRows();
  if (fullRepaint_) {
    replay(surface_, boxes_, nullptr, 0);
    damage_.push_back(whole);
  } else if (!lastValid_ && !boxes_.empty()) {
    replay(surface_, boxes_, nullptr, hiddenBoxCount(boxes_, width_, height_));
    damage_.push_back(whole);
  } else if (!boxes_.empty()) {
    damage_ = damageBetween(lastBoxes_, boxes_, width_, height_);
    long long area = 0;
    for (const PixelRect& r : damage_) area += static_cast<long long>(r.width) * r.height;
    // Past half the surface, cutting every box into pieces costs more than it spares.
    if (2 * area >= static_cast<long long>(width_) * height_) damage_.assign(1, whole);
    // The stale pixels outside the damage, where this picture is the last one.
    std::vector<PixelRect>& drawn = drawScratch_;
    drawn = damage_;
    if (!stale.empty() && !(damage_.size() == 1 && damage_.front() == whole)) {
      std::vector<PixelRect> pieces, next;
      for (const PixelRect& rect : stale) {
        subtractAll(rect, damage_, pieces, next);
        for (const PixelRect& piece : pieces) {
          area += static_cast<long long>(piece.width) * piece.height;
          drawn.push_back(piece);
        }
      }
      // In the order mergeSpans joins them: a stale strip beside a damaged one is one span.
      std::sort(drawn.begin(), drawn.end(), [](const PixelRect& a, const PixelRect& b) {
        return std::tie(a.y, a.height, a.x) < std::tie(b.y, b.height, b.x);
      });
      if (2 * area >= static_cast<long long>(width_) * height_) drawn.assign(1, whole);
    }
    if (drawn.size() == 1 && drawn.front() == whole) {
      settleRows();
      replay(surface_, boxes_, nullptr, hiddenBoxCount(boxes_, width_, height_));
    } else if (!drawn.empty()) {
      replayRegion(surface_, boxes_, drawn, alikeBands_);
    }
  }
  if (!boxes_.empty()) {
    lastBoxes_.swap(boxes_);
    lastValid_ = true;
  }
}

std::optional<DeviceBox> GraphicsContext::deviceBox(const Fill& fill) const {
  // Device coordinates: x from the left, y from the top. They reach cairo as they are, so the
  // damage is computed from the very edges cairo rasterises; at scale 1 nothing is rounded.
  const double x0 = (fill.rect.origin.x - boundsOrigin_.x) * scale_;
  const double y0 = height_ - (fill.rect.origin.y - boundsOrigin_.y) * scale_;
  return makeDeviceBox(x0, y0, x0 + fill.rect.size.width * scale_,
                       y0 - fill.rect.size.height * scale_, fill.color.rgba(), width_, height_);
}

void GraphicsContext::replay(cairo_surface_t* target, const std::vector<DeviceBox>& boxes,
                             const std::vector<PixelRect>* clip, std::size_t first) {
  cairo_t* cr = cairo_create(target);
  for (std::size_t i = first; i < boxes.size(); i++) {
    const DeviceBox& box = boxes[i];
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
  cairo_surface_flush(target);
}

namespace {

// Damage rectangles of the same rows at most this many pixels apart are rasterised as one: the
// pixels between come out as they stand, and one write per row spares the row's second visit.
constexpr int kRasterGap = 16;

// Copies n pixels in a few 16-byte moves: strips are a handful of pixels wide, where a call of
// memcpy costs more than the pixels.
inline void copyRowPixels(unsigned char* to, const unsigned char* from, std::size_t n) {
  const std::size_t bytes = n * 4;
  if (bytes >= 16) {
    std::size_t at = 0;
    for (; at + 16 < bytes; at += 16) std::memcpy(to + at, from + at, 16);
    std::memcpy(to + bytes - 16, from + bytes - 16, 16);
  } else if (bytes >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + bytes - 8, from + bytes - 8, 8);
  } else if (bytes == 4) {
    std::memcpy(to, from, 4);
  }
}

// Rectangles that follow each other in the same rows, at most kRasterGap apart, as one.
void mergeSpans(const std::vector<PixelRect>& rects, std::vector<PixelRect>& spans) {
  spans.clear();
  for (const PixelRect& rect : rects) {
    if (!spans.empty()) {
      PixelRect& last = spans.back();
      const int gap = rect.x - (last.x + last.width);
      if (last.y == rect.y && last.height == rect.height && gap >= 0 && gap <= kRasterGap) {
        last.width = rect.x + rect.width - last.x;
        continue;
      }
    }
    spans.push_back(rect);
  }
}

}  // namespace

void GraphicsContext::replayRegion(cairo_surface_t* target, const std::vector<DeviceBox>& boxes,
                                   const std::vector<PixelRect>& rects,
                                   std::vector<PixelRect>& alike) {
  // Rows of a span that an opaque box covers wholly, and that no box edge crosses, come out
  // identical: cairo draws the first of them and the others are copies of it.
  rasterRects_.clear();
  rowCopies_.clear();
  alike.clear();
  mergeSpans(rects, spans_);
  for (const PixelRect& rect : spans_) {
    const double rx0 = rect.x, rx1 = rect.x + rect.width;
    const double ry0 = rect.y, ry1 = rect.y + rect.height;
    bands_.assign({rect.y, rect.y + rect.height});
    for (const DeviceBox& box : boxes) {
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
        for (const DeviceBox& box : boxes) {
          if (!(box.ex0 < rx1 && box.ex1 > rx0 && box.ey0 < y1 && box.ey1 > y0)) continue;
          // The first box to reach the band decides: it must reset every pixel of it.
          uniform = box.rgba[3] >= 1.0 && box.ex0 <= rx0 && box.ex1 >= rx1 && box.ey0 <= y0 &&
                    box.ey1 >= y1;
          break;
        }
      }
      rasterRects_.push_back({rect.x, y0, rect.width, uniform ? 1 : y1 - y0});
      // The rows after the first, which they are copied from.
      if (uniform) {
        rowCopies_.push_back({rect.x, y0 + 1, rect.width, y1 - y0 - 1});
        alike.push_back({rect.x, y0, rect.width, y1 - y0});
      }
    }
  }
  if (target == surface_ && !owed_.empty()) settleBefore(spans_, alike);
  replay(target, boxes, &rasterRects_, 0);
  copyRows(target);
  cairo_surface_mark_dirty(target);
}

void GraphicsContext::setCopyDownRows(int rows) {
  copyDownRows_ = std::max(rows, 0);
  if (copyDownRows_ == 0) settleRows();
}

std::vector<PixelRect> GraphicsContext::owedRows() const {
  std::vector<PixelRect> rows;
  for (const OwedCopy& copy : owed_) rows.push_back(copy.rows);
  return rows;
}

void GraphicsContext::writeOwed(const OwedCopy& copy) {
  unsigned char* data = cairo_image_surface_get_data(surface_);
  const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface_));
  const auto at = [data, stride](int x, int y) {
    return data + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
  };
  const auto width = static_cast<std::size_t>(copy.rows.width);
  for (int y = copy.rows.y; y < copy.rows.y + copy.rows.height; y++) {
    if (y + kPrefetchRows < copy.rows.y + copy.rows.height) {
      prefetchPixels(at(copy.rows.x, y + kPrefetchRows), width, true);
    }
    copyRowPixels(at(copy.rows.x, y), at(copy.rows.x, copy.source), width);
  }
}

void GraphicsContext::settleRows(const std::vector<PixelRect>* within) {
  if (owed_.empty()) return;
  cairo_surface_flush(surface_);
  const auto meets = [](const PixelRect& a, const PixelRect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
  };
  std::erase_if(owed_, [&](const OwedCopy& copy) {
    if (within && std::none_of(within->begin(), within->end(),
                               [&](const PixelRect& r) { return meets(r, copy.rows); })) {
      return false;
    }
    writeOwed(copy);
    return true;
  });
  cairo_surface_mark_dirty(surface_);
}

void GraphicsContext::settleBefore(const std::vector<PixelRect>& spans,
                                   const std::vector<PixelRect>& bands) {
  // A band of alike rows resets every pixel of its own: what was owed there is owed no more.
  std::vector<PixelRect> pieces, next;
  owedScratch_.clear();
  for (const OwedCopy& copy : owed_) {
    subtractAll(copy.rows, bands, pieces, next);
    for (const PixelRect& piece : pieces) owedScratch_.push_back({piece, copy.source});
  }
  owed_.swap(owedScratch_);
  // The rest must be written before the spans change their pixels or the rows they copy.
  const auto meets = [](const PixelRect& a, const PixelRect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
  };
  std::erase_if(owed_, [&](const OwedCopy& copy) {
    const PixelRect source{copy.rows.x, copy.source, copy.rows.width, 1};
    for (const PixelRect& span : spans) {
      if (meets(span, copy.rows) || meets(span, source)) {
        writeOwed(copy);
        return true;
      }
    }
    return false;
  });
}

void GraphicsContext::mergeOwed() {
  // A slide leaves a piece of the last frame's band behind at each edge, frame after frame:
  // side by side, they are one.
  std::sort(owed_.begin(), owed_.end(), [](const OwedCopy& a, const OwedCopy& b) {
    return std::tie(a.source, a.rows.y, a.rows.height, a.rows.x) <
           std::tie(b.source, b.rows.y, b.rows.height, b.rows.x);
  });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < owed_.size(); i++) {
    if (kept > 0) {
      OwedCopy& last = owed_[kept - 1];
      const OwedCopy& next = owed_[i];
      if (last.source == next.source && last.rows.y == next.rows.y &&
          last.rows.height == next.rows.height && last.rows.x + last.rows.width == next.rows.x) {
        last.rows.width += next.rows.width;
        continue;
      }
    }
    owed_[kept++] = owed_[i];
  }
  owed_.resize(kept);
}

void GraphicsContext::owe(const PixelRect& rows, int source) {
  // Columns side by side that copy the same row join: a slide's strips, frame after frame.
  for (OwedCopy& copy : owed_) {
    if (copy.source != source || copy.rows.y != rows.y || copy.rows.height != rows.height) {
      continue;
    }
    if (copy.rows.x + copy.rows.width == rows.x) {
      copy.rows.width += rows.width;
      return;
    }
    if (rows.x + rows.width == copy.rows.x) {
      copy.rows.x = rows.x;
      copy.rows.width += rows.width;
      return;
    }
  }
  owed_.push_back({rows, source});
}

std::vector<PixelRect> GraphicsContext::replayOnto(cairo_surface_t* target,
                                                   const std::vector<PixelRect>& rects) {
  catchUp();
  settleRows();  // the caller copies from surface() what the fills leave undecided
  std::vector<PixelRect> clipped, wanted;
  for (const PixelRect& rect : rects) {
    const PixelRect inside = clipRect(rect, width_, height_);
    if (inside.width > 0) clipped.push_back(inside);
  }
  // Joined here as replayRegion would join them, so that the pixels between count as asked for.
  mergeSpans(clipped, wanted);
  if (wanted.empty() || !lastValid_ || lastBoxes_.empty() || target == nullptr ||
      target == surface_ || cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(target) != CAIRO_FORMAT_RGB24 ||
      cairo_image_surface_get_width(target) != width_ ||
      cairo_image_surface_get_height(target) != height_) {
    return wanted;
  }
  std::vector<PixelRect> undecided = undecidedBy(lastBoxes_, wanted);
  cairo_surface_flush(target);
  replayRegion(target, lastBoxes_, wanted, replayAlike_);
  return undecided;
}

void GraphicsContext::copyRows(cairo_surface_t* target) {
  if (rowCopies_.empty()) return;
  if (target == surface_ && copyDownRows_ > 0) {
    // rowCopies_ start one row below their band's first row.
    for (PixelRect& copy : rowCopies_) {
      const int keep = copyDownRows_ - 1;
      if (copy.height <= keep) continue;
      owe({copy.x, copy.y + keep, copy.width, copy.height - keep}, copy.y - 1);
      copy.height = keep;
    }
    std::erase_if(rowCopies_, [](const PixelRect& copy) { return copy.height <= 0; });
    mergeOwed();
    // Past this many, the owed rows are written rather than searched frame after frame.
    if (owed_.size() > 256) settleRows();
  }
  unsigned char* data = cairo_image_surface_get_data(target);
  const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(target));
  const auto at = [data, stride](int x, int y) {
    return data + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
  };
  // Plain stores, without asking for the rows ahead: the store buffer overlaps their misses,
  // where a prefetch (a read, in this build) stalls on each new page and fetches a line the
  // compositor shares only to take it for writing again. Measured under sway at 4K, in one
  // pass over a reused buffer's stale strips and the frame's: the view's share fell by a
  // sixth to a fifth (7 and 20 bars); on X11, which copies 64 rows a band, it did not change.
  forEachRowAcross(rowCopies_, [&at](const PixelRect& copy, int y) {
    copyRowPixels(at(copy.x, y), at(copy.x, copy.y - 1), static_cast<std::size_t>(copy.width));
  });
}

}  // namespace quorvane
