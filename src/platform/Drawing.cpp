#include "platform/Drawing.h"

#include <algorithm>
#include <cmath>

#include "platform/RowSpans.h"

namespace quorvane {
using drawing::mergeSpans;

namespace {

thread_local GraphicsContext* currentContext = nullptr;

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
      surface_(pixelWidth, pixelHeight) {}

GraphicsContext::~GraphicsContext() {
  if (currentContext == this) currentContext = nullptr;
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
  surface_.resize(pixelWidth, pixelHeight);
  width_ = pixelWidth;
  height_ = pixelHeight;
  lastValid_ = false;
  alikeBands_.clear();  // the picture moved under them
}

bool GraphicsContext::adoptSurface(cairo_surface_t* surface, bool keepPicture) {
  catchUp();
  if (!PictureSurface::fits(surface, width_, height_)) return false;
  if (surface == surface_.get()) return true;
  if (keepPicture) {
    settleRows();
  } else {
    owed_.clear();  // the new memory holds the picture, the host says
  }
  surface_.adopt(surface, keepPicture);
  return true;
}

bool GraphicsContext::adoptStaleSurface(cairo_surface_t* surface,
                                        const std::vector<PixelRect>& stale) {
  if (surface == surface_.get()) return adoptSurface(surface, false);
  settleRows();  // the surface before is where pixels no fill decides are copied from
  const Handle<cairo_surface_t, cairo_surface_destroy> previous(
      cairo_surface_reference(surface_.get()));
  if (!adoptSurface(surface, false)) return false;
  stale_.add(stale, width_, height_, previous.get());
  return true;
}

void GraphicsContext::catchUp() {
  if (!stale_.empty()) catchUpFromLast(stale_.rects());
  stale_.clear();
}

void GraphicsContext::catchUpFromLast(const std::vector<PixelRect>& rects) {
  if (rects.empty()) return;
  std::vector<PixelRect> wanted;
  mergeSpans(rects, wanted);
  std::vector<PixelRect> undecided = wanted;
  if (lastValid_ && !lastBoxes_.empty()) {
    undecided = undecidedBy(lastBoxes_, wanted);
    replayRegion(surface_.get(), lastBoxes_, wanted, replayAlike_);
  }
  stale_.copyFromPrevious(surface_.get(), undecided);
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
    if (undecidedBy(boxes_, {whole}).empty()) stale = stale_.take();
    catchUp();  // what is left, and lets go of the surface drawn into before
  }
  // A replay of the whole surface may blend over any pixel.
  if (!owed_.empty() && (fullRepaint_ || !lastValid_)) settleRows();
  if (fullRepaint_) {
    replay(surface_.get(), boxes_, nullptr, 0);
    damage_.push_back(whole);
  } else if (!lastValid_ && !boxes_.empty()) {
    replay(surface_.get(), boxes_, nullptr, hiddenBoxCount(boxes_, width_, height_));
    damage_.push_back(whole);
  } else if (!boxes_.empty()) {
    std::vector<PixelRect>& drawn = drawScratch_;
    planRedraw(lastBoxes_, boxes_, stale, width_, height_, damage_, drawn);
    if (drawn.size() == 1 && drawn.front() == whole) {
      settleRows();
      replay(surface_.get(), boxes_, nullptr, hiddenBoxCount(boxes_, width_, height_));
    } else if (!drawn.empty()) {
      replayRegion(surface_.get(), boxes_, drawn, alikeBands_);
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

}  // namespace quorvane
