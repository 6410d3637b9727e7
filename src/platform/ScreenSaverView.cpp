#include "platform/ScreenSaverView.h"

#include <cmath>

namespace quorvane {
namespace {

bool usableSize(NSSize size) {
  return std::isfinite(size.width) && std::isfinite(size.height) && size.width >= 0 &&
         size.height >= 0 && size.width <= kMaxSurfaceSide && size.height <= kMaxSurfaceSide;
}

}  // namespace

int pixelsFor(double points) {
  return static_cast<int>(std::ceil(points));
}

ScreenSaverView::~ScreenSaverView() = default;

bool ScreenSaverView::initWithFrame(NSRect frame, bool isPreview) {
  if (!usableSize(frame.size) || !std::isfinite(frame.origin.x) || !std::isfinite(frame.origin.y)) {
    return false;
  }
  frame_ = frame;
  preview_ = isPreview;
  context_ =
      std::make_unique<GraphicsContext>(pixelsFor(frame.size.width), pixelsFor(frame.size.height));
  return cairo_surface_status(context_->surface()) == CAIRO_STATUS_SUCCESS;
}

void ScreenSaverView::drawRect(NSRect) {}

void ScreenSaverView::setFrameSize(NSSize size) {
  if (!usableSize(size)) return;
  frame_.size = size;
  context_->resize(pixelsFor(size.width), pixelsFor(size.height));
}

void ScreenSaverView::setBoundsOrigin(NSPoint origin) {
  boundsOrigin_ = origin;
  context_->setBoundsOrigin(origin);
}

bool ScreenSaverView::displayIfNeeded() {
  if (!needsDisplay_) return false;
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
