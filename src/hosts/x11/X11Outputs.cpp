#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hosts/common/ExitStatus.h"
#include "hosts/common/FpsOverlay.h"
#include "hosts/common/MemoryBudget.h"
#include "hosts/common/Presentation.h"
#include "hosts/common/Scale.h"
#include "hosts/x11/X11Backend.h"
#include "hosts/x11/XErrors.h"
#include "platform/Log.h"
#include "saver/QuorvaneView.h"

namespace quorvane::x11 {

namespace {

// What an output's view and image hold now: the canvas, and an image of its own unless the view
// draws straight into it.
std::uint64_t heldBytes(const Output& output) {
  return static_cast<std::uint64_t>(output.place.width) *
         static_cast<std::uint64_t>(output.place.height) * (output.adopted ? 4 : 8);
}

}  // namespace

std::vector<PixelRect> X11Backend::layout() const {
  std::vector<PixelRect> places;
  if (perMonitor_ && randrEventBase_ >= 0) {
    int count = 0;
    const MonitorsPtr monitors{XRRGetMonitors(display_.get(), window_, True, &count)};
    for (std::size_t i = 0; monitors && i < static_cast<std::size_t>(count); ++i) {
      const XRRMonitorInfo& monitor = monitors[i];
      const PixelRect place =
          clipRect({monitor.x, monitor.y, monitor.width, monitor.height}, width_, height_);
      if (place.width > 0) places.push_back(place);
    }
  }
  if (places.empty()) places.push_back({0, 0, width_, height_});
  return places;
}

// Makes the output's image for its size. The view draws into it from now on where it can, but
// not with the frame-rate overlay, which must never reach the view's canvas; otherwise the
// view's picture is copied in when `withPicture` asks for it.
bool X11Backend::makeImage(Output& output, bool withPicture) {
  std::string error;
  if (!releaseImage(output)) {
    log::fault("out of memory for a %dx%d canvas", output.place.width, output.place.height);
    return false;
  }
  output.image.reset();
  output.image = XImageBuffer::create(display_.get(), visual_, depth_, output.place.width,
                                      output.place.height, shm_, &error);
  if (!output.image) {
    log::fault("%s", error.c_str());
    return false;
  }
  output.overlay = {};
  GraphicsContext& canvas = output.view->graphicsContext();
  output.adopted = !options_.fps && output.image->adoptable() &&
                   output.image->cairoSurface() != nullptr &&
                   canvas.adoptSurface(output.image->cairoSurface(), withPicture);
  if (!output.adopted && withPicture) {
    output.image->copyFrom(canvas.surface(), {0, 0, output.place.width, output.place.height});
  }
  // Drawn straight into the image, the bands of alike rows need only the rows the tile takes.
  canvas.setCopyDownRows(output.adopted ? kTileRows : 0);
  driver_.frameLog().image(output.place.width, output.place.height,
                           output.adopted ? "adopted" : (output.image->usesShm() ? "shm" : "put"));
  return true;
}

// Before the image goes, a view still drawing into it (its size did not change) gets memory of
// its own, with its picture. False, and the image must stay, when there is no memory for that.
bool X11Backend::releaseImage(Output& output) {
  if (!output.image || !output.view) return true;
  if (!moveToOwnMemory(output.view->graphicsContext(), output.image->cairoSurface())) return false;
  output.adopted = false;
  return true;
}

// Whether a view over `place` and its image fit in memory, `heldNow` bytes of what it replaces
// given back first; when not, one line says so.
bool X11Backend::fits(PixelRect place, std::uint64_t heldNow) {
  // The canvas and the image, with or without shared memory.
  constexpr std::uint64_t kBytesPerPixel = 8;
  const auto refusal = viewRefusal({place.width, place.height}, kBytesPerPixel, heldNow);
  if (refusal) log::fault("%s", refusal->c_str());
  return !refusal;
}

bool X11Backend::makeOutputs() {
  outputs_.clear();
  // A window handed to us by id is xscreensaver-settings' preview.
  const bool preview = target_ == Options::Role::X11WindowId;
  for (const PixelRect& place : layout()) {
    // A monitor without memory for its view stays black; the others are drawn.
    if (!fits(place, 0)) continue;
    Output output;
    output.place = place;
    output.view = makeHostedView({{0, 0}, pointSizeFor(place.width, place.height, scale_)}, scale_,
                                 {.preview = preview, .fullRepaint = options_.fullRepaint});
    if (!output.view) {
      log::fault("cannot make a view of %d x %d pixels", place.width, place.height);
      return false;
    }
    // The image comes first, so that the view can draw its first frame straight into it.
    if (!makeImage(output, false)) return false;
    // The first frame is drawn before anything is shown, so the window never shows black
    // (or garbage) first.
    step(output);
    if (!output.adopted) {
      output.image->copyFrom(output.view->graphicsContext().surface(),
                             {0, 0, output.place.width, output.place.height});
    }
    driver_.viewMade(*output.view);
    outputs_.push_back(std::move(output));
  }
  if (outputs_.empty()) return false;  // nothing at all can be shown
  if (!ownWindow_) {
    for (Output& output : outputs_) present(output, true);
    finishPuts();
  }
  return true;
}

void X11Backend::step(Output& output) {
  // The view may draw into shared memory the server is still to read.
  if (output.adopted && output.putsPending) finishPuts();
  output.view->animateOneFrame();
  output.view->displayIfNeeded();
}

void X11Backend::present(Output& output, bool everything) {
  QuorvaneView& view = *output.view;
  const PixelRect whole{0, 0, output.place.width, output.place.height};
  std::vector<PixelRect> rects;
  if (everything || options_.fullRepaint) {
    rects.push_back(whole);
  } else {
    rects = view.graphicsContext().damage();
  }
  if (options_.fps && output.overlay.width > 0) rects.push_back(output.overlay);
  if (!output.adopted) {
    for (const PixelRect& rect : rects) {
      output.image->copyFrom(view.graphicsContext().surface(), rect);
    }
  }
  if (options_.fps && output.image->cairoSurface() != nullptr) {
    output.overlay = drawFpsOverlay(output.image->cairoSurface(), driver_.fpsMeter().fps(),
                                    driver_.fpsMeter().load(), scale_);
    makeOpaque(output.image->pixels(), output.overlay);
    rects.push_back(output.overlay);
  }
  // The redraw's bands of alike rows, but not after a new image or size: they may be of another.
  const PresentPlan plan =
      everything
          ? planPresent(std::move(rects), {})
          : planPresent(std::move(rects), view.graphicsContext().alikeBands(), output.overlay);
  output.image->present(window_, gc_.get(), view.graphicsContext(), plan, output.place.x,
                        output.place.y);
  output.putsPending = output.putsPending || !plan.puts.empty() || !plan.tiled.empty();
}

void X11Backend::presentArea(PixelRect area) {
  for (Output& output : outputs_) {
    PixelRect local{area.x - output.place.x, area.y - output.place.y, area.width, area.height};
    local = clipRect(local, output.place.width, output.place.height);
    if (local.width > 0) {
      const std::vector<PixelRect> exposed{local};
      output.view->graphicsContext().settleRows(&exposed);
      output.image->put(window_, gc_.get(), local, output.place.x, output.place.y);
      output.putsPending = true;
    }
  }
}

// Shared memory must not be written again before the server has read it.
void X11Backend::finishPuts() {
  for (Output& output : outputs_) output.putsPending = false;
  if (shm_) {
    XSync(display_.get(), False);
  } else {
    XFlush(display_.get());
  }
  driver_.frameLog().shown();
}

void X11Backend::resized(int width, int height) {
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  if (outputs_.empty()) return;  // the idle mode's window between showings
  if (placeOutputs(width, height)) resizeViews();
}

bool X11Backend::placeOutputs(int width, int height) {
  if (!perMonitor_) {
    // Without memory for the new size the view keeps its size and picture.
    if (!fits({0, 0, width, height}, heldBytes(outputs_[0]))) return false;
    outputs_[0].place = {0, 0, width, height};
    return true;
  }
  const std::vector<PixelRect> places = layout();
  if (places.size() != outputs_.size()) {
    // A monitor came or went: new views for the new layout, or the end, as at start-up.
    if (!makeOutputs()) driver_.fail(kExitUsage);
    return false;
  }
  for (std::size_t i = 0; i < places.size(); ++i) {
    if (fits(places[i], heldBytes(outputs_[i]))) outputs_[i].place = places[i];
  }
  return true;
}

void X11Backend::resizeViews() {
  for (Output& output : outputs_) {
    output.view->setFrameSize(pointSizeFor(output.place.width, output.place.height, scale_),
                              scale_);
    // The budget allowed it, but the canvas could not be had after all.
    const bool canvas =
        cairo_surface_status(output.view->graphicsContext().surface()) == CAIRO_STATUS_SUCCESS;
    if (!canvas) {
      log::fault("out of memory for a %dx%d canvas", output.place.width, output.place.height);
    }
    if (!canvas || !makeImage(output, true)) {
      driver_.fail(kExitUsage);
      return;
    }
    present(output, true);
  }
  finishPuts();
  driver_.resized();
}

}  // namespace quorvane::x11
