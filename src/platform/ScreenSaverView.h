// The base class of a screen-saver module's view, and the duties it does for the host.
//
// A host makes a view with ScreenSaverView::make<View>(frame, isPreview, scale), calls
// viewDidMoveToWindow once the view is placed, startAnimation, then every
// animationTimeInterval() seconds animateOneFrame followed by displayIfNeeded(), and presents
// graphicsContext().surface(). stopAnimation ends it. The base class owns no thread and no timer.
//
// Points and pixels: the frame and the bounds are in points, the view's own units; the scale is
// the screen's device pixels per point (1 on a plain screen, 2 on a HiDPI one, or anything finite
// above 0 such as 1.25). The surface has the whole device pixels that cover the frame at that
// scale, pixelsFor(width, scale) x pixelsFor(height, scale); damage() and adoptSurface are in
// those pixels. A host that knows its output in pixels makes the frame with
// pointSizeFor(pixelWidth, pixelHeight, scale), which gives back exactly those pixels:
//
//   auto view = ScreenSaverView::make<QuorvaneView>({{0, 0}, pointSizeFor(w, h, scale)}, false,
//                                                    scale);   // a w x h pixel surface
//   view->setFrameSize(pointSizeFor(w2, h2, scale2), scale2);   // the monitor changed
//   canvas.adoptSurface(image) where image is pixelWidth() x pixelHeight() of graphicsContext()
#pragma once

#include <memory>

#include "platform/Drawing.h"
#include "platform/Foundation.h"

namespace quorvane {

class NSWindow;

class ScreenSaverView {
 public:
  virtual ~ScreenSaverView();
  ScreenSaverView(const ScreenSaverView&) = delete;
  ScreenSaverView& operator=(const ScreenSaverView&) = delete;

  // Allocates a View at `scale` device pixels per point and runs its initialiser; null when the
  // initialiser yields no view, as it does for a scale that is not a finite number above 0.
  template <class View>
  static std::unique_ptr<View> make(NSRect frame, bool isPreview, double scale = 1) {
    std::unique_ptr<View> view(new View());
    static_cast<ScreenSaverView&>(*view).scale_ = scale;
    if (!view->initWithFrame(frame, isPreview)) return nullptr;
    return view;
  }

  // The base initialiser: fails for a frame whose size is negative, not finite, or too large
  // for a drawing surface at the view's scale (isUsableViewSize).
  virtual bool initWithFrame(NSRect frame, bool isPreview);

  // Host-facing hooks.
  virtual void startAnimation() { animating_ = true; }
  virtual void stopAnimation() { animating_ = false; }
  virtual void animateOneFrame() {}
  virtual void drawRect(NSRect rect);
  virtual void viewDidMoveToWindow() {}
  virtual bool isOpaque() const { return false; }
  virtual bool hasConfigureSheet() { return false; }
  virtual std::shared_ptr<NSWindow> configureSheet() { return nullptr; }

  NSRect frame() const { return frame_; }
  NSRect bounds() const { return {boundsOrigin_, frame_.size}; }
  bool isPreview() const { return preview_; }
  bool isAnimating() const { return animating_; }
  double animationTimeInterval() const { return animationTimeInterval_; }
  void setAnimationTimeInterval(double interval) { animationTimeInterval_ = interval; }
  void setNeedsDisplay(bool needed) { needsDisplay_ = needed; }
  bool needsDisplay() const { return needsDisplay_; }

  // Device pixels per point.
  double scale() const { return scale_; }

  // Host side: a new size in points at the present scale, or at a new one (the surface keeps
  // the pixels that fit; the next redraw that paints repaints it all). False, and nothing
  // changes, for a size or scale that isUsableViewSize refuses.
  bool setFrameSize(NSSize size);
  bool setFrameSize(NSSize size, double scale);
  // A shifted coordinate system, in points.
  void setBoundsOrigin(NSPoint origin);

  // One redraw if one was asked for: drawRect(bounds) with this view's context current, then
  // rasterisation. Returns whether it drew.
  bool displayIfNeeded();

  GraphicsContext& graphicsContext() { return *context_; }
  const GraphicsContext& graphicsContext() const { return *context_; }

 protected:
  ScreenSaverView() = default;

 private:
  NSRect frame_;
  NSPoint boundsOrigin_;
  double scale_ = 1;
  bool preview_ = false;
  bool animating_ = false;
  bool needsDisplay_ = false;
  double animationTimeInterval_ = 1.0 / 30.0;
  std::unique_ptr<GraphicsContext> context_;
};

// Whole device pixels for a length in points at `scale`: rounded up, so a fractional edge still
// shows, except that a product within rounding error of a whole number is that number (1092.8
// points at 1.25 are 1366 pixels). Saturates at INT_MAX; 0 for a negative or NaN length.
int pixelsFor(double points, double scale = 1);

// A size in points whose pixels at `scale` are exactly pixelWidth x pixelHeight.
NSSize pointSizeFor(int pixelWidth, int pixelHeight, double scale);

// Whether a view may have this size at this scale: both sides finite and not negative, the scale
// finite and above 0, and no side past kMaxSurfaceSide pixels.
bool isUsableViewSize(NSSize size, double scale);

}  // namespace quorvane
