// A view's life under a host: made, set to repaint as the command line asks, placed, animating;
// and, when its owner lets it go, stopped before it is deleted. Every host makes its views here.
#pragma once

#include <cairo.h>

#include <memory>

#include "platform/Foundation.h"
#include "saver/QuorvaneView.h"

namespace quorvane {

struct StopAndDelete {
  void operator()(QuorvaneView* view) const noexcept;
};
using HostedView = std::unique_ptr<QuorvaneView, StopAndDelete>;

struct HostedViewSettings {
  bool preview = false;
  bool fullRepaint = false;
  // False when the view has nowhere to be placed yet (a widget not realized): the host calls
  // viewDidMoveToWindow itself once it is.
  bool placed = true;
};

// Null when the view cannot be made (a size or scale no view takes).
HostedView makeHostedView(NSRect frame, double scale, const HostedViewSettings& settings);

// Before the buffer `buffer` goes, a view still drawing straight into it gets memory of its
// own, with its picture. False when there is no memory for that: the buffer must stay.
bool moveToOwnMemory(GraphicsContext& canvas, cairo_surface_t* buffer);

}  // namespace quorvane
