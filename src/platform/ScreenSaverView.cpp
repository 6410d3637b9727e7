/*
 * Converts sizes in points to device pixels and manages a view's drawing surface through creation,
 * resizing and redraws on request. Frame sizes pass isUsableViewSize before they reach the
 * GraphicsContext. initWithFrame builds that context at the scale make has already stored, so it
 * must succeed before a resize, an origin change or a redraw.
 */
#include "platform/ScreenSaverView.h"

#include <cmath>
#include <limits>

namespace quorvane {
int pixelsFor(double points, double scale) {
  const double pixels = points * scale;
  // Written as a negation so that NaN, which fails every ordered comparison, also gives 0.
  if (!(pixels > 0)) return 0;
  // Must precede the casts below: converting a double beyond int's range is undefined.
  if (pixels >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  // A host's pixels divided by the scale and multiplied again may land a hair above them.
  const double whole = std::round(pixels);
  // At scale 1 the product is exact, so any fraction rounds up: 100.2 gives 101.
  if (scale != 1 && std::abs(pixels - whole) <= whole * 1e-12) return static_cast<int>(whole);
  return static_cast<int>(std::ceil(pixels));
}

NSSize pointSizeFor(int pixelWidth, int pixelHeight, double scale) {
  return {pixelWidth / scale, pixelHeight / scale};
}

bool isUsableViewSize(NSSize size, double scale) {
  // Finiteness is tested first because pixelsFor turns NaN into 0, which would pass the side
  // limit.
  return std::isfinite(scale) && scale > 0 && std::isfinite(size.width) &&
         std::isfinite(size.height) && size.width >= 0 && size.height >= 0 &&
         pixelsFor(size.width, scale) <= kMaxSurfaceSide &&
         pixelsFor(size.height, scale) <= kMaxSurfaceSide;
}

ScreenSaverView::~ScreenSaverView() = default;

bool ScreenSaverView::initWithFrame(NSRect frame, bool isPreview) {
  if (!isUsableViewSize(frame.size, scale_) || !std::isfinite(frame.origin.x) ||
      !std::isfinite(frame.origin.y)) {
    return false;
  }
  frame_ = frame;
  preview_ = isPreview;
  context_ = std::make_unique<GraphicsContext>(pixelsFor(frame.size.width, scale_),
                                               pixelsFor(frame.size.height, scale_), scale_);
  return cairo_surface_status(context_->surface()) == CAIRO_STATUS_SUCCESS;
}

void ScreenSaverView::drawRect(NSRect) {}

bool ScreenSaverView::setFrameSize(NSSize size) {
  return setFrameSize(size, scale_);
}

bool ScreenSaverView::setFrameSize(NSSize size, double scale) {
  if (!isUsableViewSize(size, scale)) return false;
  frame_.size = size;
  scale_ = scale;
  context_->resize(pixelsFor(size.width, scale), pixelsFor(size.height, scale));
  context_->setScale(scale);
  return true;
}

void ScreenSaverView::setBoundsOrigin(NSPoint origin) {
  boundsOrigin_ = origin;
  context_->setBoundsOrigin(origin);
}

bool ScreenSaverView::displayIfNeeded() {
  if (!needsDisplay_) return false;
  // Cleared before drawing, so a drawRect that calls setNeedsDisplay(true) gets another redraw on
  // the next call.
  needsDisplay_ = false;
  context_->beginRedraw();
  {
    GraphicsContext::MakeCurrent current(*context_);
    drawRect(bounds());
  }
  context_->endRedraw();
  return true;
}

}  // namespace quorvane
