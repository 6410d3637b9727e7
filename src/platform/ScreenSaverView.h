// The base class of a screen-saver module's view, and the duties it does for the host.
//
// A host makes a view with ScreenSaverView::make<View>(frame, isPreview), calls
// viewDidMoveToWindow once the view is placed, startAnimation, then every
// animationTimeInterval() seconds animateOneFrame followed by displayIfNeeded(), and presents
// graphicsContext().surface(). stopAnimation ends it. The base class owns no thread and no timer.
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

  // Allocates a View and runs its initialiser; null when the initialiser yields no view.
  template <class View>
  static std::unique_ptr<View> make(NSRect frame, bool isPreview) {
    std::unique_ptr<View> view(new View());
    if (!view->initWithFrame(frame, isPreview)) return nullptr;
    return view;
  }

  // The base initialiser: fails for a frame whose size is negative, not finite, or too large
  // for a drawing surface.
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

  // Host side: a new size (the surface keeps what fits), or a shifted coordinate system.
  void setFrameSize(NSSize size);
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
  bool preview_ = false;
  bool animating_ = false;
  bool needsDisplay_ = false;
  double animationTimeInterval_ = 1.0 / 30.0;
  std::unique_ptr<GraphicsContext> context_;
};

// Whole device pixels for a size in points: rounded up, so a fractional edge still shows.
int pixelsFor(double points);

}  // namespace quorvane
