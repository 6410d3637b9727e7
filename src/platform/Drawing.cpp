#include "platform/Drawing.h"

#include <algorithm>
#include <cmath>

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
    case 0: return {v, t, p, alpha};
    case 1: return {q, v, p, alpha};
    case 2: return {p, v, t, alpha};
    case 3: return {p, q, v, alpha};
    case 4: return {t, p, v, alpha};
    default: return {v, p, q, alpha};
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
    : width_(std::max(pixelWidth, 0)), height_(std::max(pixelHeight, 0)),
      surface_(makeSurface(pixelWidth, pixelHeight)) {}

GraphicsContext::~GraphicsContext() {
  if (currentContext == this) currentContext = nullptr;
  cairo_surface_destroy(surface_);
}

GraphicsContext* GraphicsContext::current() { return currentContext; }

GraphicsContext::MakeCurrent::MakeCurrent(GraphicsContext& context) : previous_(currentContext) {
  currentContext = &context;
}

GraphicsContext::MakeCurrent::~MakeCurrent() { currentContext = previous_; }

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
}

void GraphicsContext::beginRedraw() {
  fills_.clear();
  damage_.clear();
}

void GraphicsContext::fillRect(NSRect rect) { fills_.push_back({rect, fillColor_}); }

void GraphicsContext::endRedraw() {
  if (fills_.empty() || width_ == 0 || height_ == 0) return;
  damage_.push_back({0, 0, width_, height_});
  cairo_t* cr = cairo_create(surface_);
  for (const Fill& fill : fills_) rasterise(cr, fill);
  cairo_destroy(cr);
  cairo_surface_flush(surface_);
}

void GraphicsContext::rasterise(cairo_t* cr, const Fill& fill) const {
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
  if (!(x0 < x1) || !(y0 < y1)) return;  // empty, off the surface, or NaN
  const auto [r, g, b, a] = fill.color.rgba();
  cairo_set_source_rgba(cr, r, g, b, a);
  cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
  cairo_fill(cr);
}

}  // namespace quorvane
