/*
 * Creates views that are already animating and owned by a pointer whose deleter stops them first,
 * and detaches a canvas from a buffer about to go.
 */
#include "hosts/common/HostedView.h"

namespace quorvane {

void StopAndDelete::operator()(QuorvaneView* view) const noexcept {
  view->stopAnimation();
  delete view;
}

HostedView makeHostedView(NSRect frame, double scale, const HostedViewSettings& settings) {
  // release() hands the view to the pointer with the stopping deleter.
  HostedView view(ScreenSaverView::make<QuorvaneView>(frame, settings.preview, scale).release());
  if (!view) return view;
  view->graphicsContext().setFullRepaint(settings.fullRepaint);
  if (settings.placed) view->viewDidMoveToWindow();
  view->startAnimation();
  return view;
}

bool moveToOwnMemory(GraphicsContext& canvas, cairo_surface_t* buffer) {
  // A canvas that draws elsewhere does not depend on the buffer, so there is nothing to move.
  if (buffer == nullptr || canvas.surface() != buffer) return true;
  cairo_surface_t* own =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, canvas.pixelWidth(), canvas.pixelHeight());
  const bool moved = canvas.adoptSurface(own);
  cairo_surface_destroy(own);
  return moved;
}

}  // namespace quorvane
