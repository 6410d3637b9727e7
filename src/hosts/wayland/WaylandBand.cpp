// The band of a surface whose whole picture has alike rows: one row of the view's canvas, the
// surface's buffer, stretched over the surface by its viewport, so that a frame
// writes and the compositor reads only the changed span of that line, where the plain path has
// every changed pixel of every row written and read. The surface itself shows the line, not a
// subsurface over it: under a subsurface sway composited the surface's own buffer as well, at
// twice the stretched line's cost (4K, slide right: 2.9 against 1.6 % of a core at 7 bars, 5.2
// against 2.4 % at 20).
#include <wayland-client.h>

#include <cstdint>
#include <vector>

#include "hosts/common/Options.h"
#include "hosts/common/Presentation.h"
#include "hosts/wayland/WaylandBackend.h"

namespace quorvane::wayland {
namespace {

// Redraws with alike lines in a row before the band is taken: a picture that is so for one frame
// (the grow animation's finished bars) would only cost a full copy there and back.
constexpr int kBandStreak = 3;

// The band's buffer is that one row. Three copies of it with the viewport's source on the middle
// one (so that a filter blending neighbours at the stretch's edges would blend alike lines) cost
// sway 20 % of a core against 3 % at 4K, 7 bars: pixman takes its general path for a cropped,
// stretched source. Stretched whole, the line shows exactly on sway, weston and Mutter.

// The columns that `damage` changes, as spans of the band's row.
std::vector<PixelRect> bandSpans(const std::vector<PixelRect>& damage) {
  std::vector<PixelRect> spans;
  spans.reserve(damage.size());
  for (const PixelRect& r : damage) spans.push_back({r.x, 0, r.width, 1});
  return presentRects(std::move(spans));
}

// Copies the canvas's first row within `spans` into the band's row.
void copyLine(cairo_surface_t* band, cairo_surface_t* canvas, const std::vector<PixelRect>& spans) {
  copyPixels(pixelsOf(band), pixelsOf(canvas), spans);
  cairo_surface_mark_dirty(band);
}

}  // namespace

// Only where the band shows exactly the picture, and costs less: on a surface that covers its
// output, whose buffer is the output's pixels one for one (not at a fractional scale, through
// the parent's viewport or a compositor that scales the whole output down, where the stretched
// line's edges fall between pixels); not on KWin, which repaints its whole output for any commit
// and where the stretched line measured dearer; not under the frame-rate overlay, which is drawn
// over the parent's buffer.
bool Backend::bandAllowed(const Surface& surface) const {
  if (!viewporter_ || compositorVersion_ < 4 || plasmaShell_ || options_.fps || !surface.view ||
      surface.bufferScale != surface.scale) {
    return false;
  }
  for (const auto& output : outputs_) {
    if (output->globalName != surface.outputName) continue;
    return output->modeWidth == surface.pixelWidth && output->modeHeight == surface.pixelHeight;
  }
  return false;  // a window, on no output of its own
}

// Whether the surface's last redraws had alike rows long enough for the band to be worth it, and
// nothing holds it to its own buffers (a new size, whose first commit sends every pixel). Alike
// columns (the slide up's) keep the surface's own buffers: sway stretching a column one pixel
// wide across the surface cost 11.4 % of a core at 4K, 20 bars, against 8.4 % for the buffer.
bool Backend::bandDue(const Surface& surface) const {
  return surface.band.seen == AlikeLines::Rows && surface.band.streak >= kBandStreak &&
         !surface.wholeNext && bandAllowed(surface);
}

// After a redraw into the surface's own buffers: counts the redraws in a row that changed a
// picture whose lines are all alike.
void Backend::countAlikeLines(Surface& surface) {
  Band& band = surface.band;
  if (surface.view->graphicsContext().damage().empty()) return;
  const AlikeLines lines = surface.view->graphicsContext().alikeLines();
  band.streak = lines != AlikeLines::Neither && lines == band.seen ? band.streak + 1 : 1;
  band.seen = lines;
  if (lines == AlikeLines::Neither) band.streak = 0;
}

// The view moves to memory of its own (the surface's own buffers are shown no more, and lack
// every frame from now on); the surface's viewport is to stretch the row over it from the next
// commit, which attaches the row.
bool Backend::enterBand(Surface& surface) {
  Band& band = surface.band;
  if (!detachView(surface)) return false;
  surface.buffers.lackAll();
  band.buffers.reset(surface.pixelWidth, 1);
  if (!surface.viewport) {
    surface.viewport.reset(wp_viewporter_get_viewport(viewporter_.get(), surface.surface.get()));
  }
  // A row one pixel high is no multiple of a buffer scale: the viewport gives the size alone.
  wl_surface_set_buffer_scale(surface.surface.get(), 1);
  wp_viewport_set_destination(surface.viewport.get(), surface.width, surface.height);
  band.lines = band.seen;
  // Only the first row of each band of alike rows is drawn; the band shows no other.
  surface.view->graphicsContext().setCopyDownRows(1);
  return true;
}

// A frame of a surface its band shows: false when the picture's rows are no longer alike, the
// band is left, and the surface's own buffers are to present the frame already drawn.
bool Backend::drawBand(Surface& surface, bool animate) {
  Band& band = surface.band;
  const std::optional<std::size_t> pick = band.buffers.pick();
  if (!pick) return true;  // the compositor holds every buffer: the frame waits
  std::size_t slot = *pick;
  if (slot == band.buffers.size()) {
    const std::optional<std::size_t> added = addBuffer(band.buffers, surface.pixelWidth, 1, false);
    if (!added) return true;
    slot = *added;
  }
  GraphicsContext& canvas = surface.view->graphicsContext();
  if (animate) surface.view->animateOneFrame();
  if (surface.view->displayIfNeeded()) surface.drawn = true;
  if (canvas.alikeLines() != band.lines) {
    leaveBand(surface);
    return false;
  }
  ShmBuffer& buffer = band.buffers[slot];
  const std::vector<PixelRect> spans = bandSpans(canvas.damage());
  if (spans.empty() && band.shown) return true;  // nothing changed
  copyLine(buffer.cairoSurface(), canvas.surface(), band.buffers.stale(slot));
  band.buffers.copied(slot);
  copyLine(buffer.cairoSurface(), canvas.surface(), spans);
  band.buffers.shown(slot, spans);

  wl_surface* target = surface.surface.get();
  wl_surface_attach(target, buffer.buffer(), 0, 0);
  const PixelBuffer whole = pixelsOf(buffer.cairoSurface());
  for (const PixelRect& r :
       band.shown ? spans : std::vector<PixelRect>{{0, 0, whole.width, whole.height}}) {
    wl_surface_damage_buffer(target, r.x, r.y, r.width, r.height);
  }
  band.shown = true;
  requestFrame(surface, target);
  wl_surface_commit(target);
  return true;
}

// Back to the surface's own buffers: every row written, and the next frame sends the whole
// picture, in the commit that undoes the row's stretch (endBand).
void Backend::leaveBand(Surface& surface) {
  if (surface.band.lines == AlikeLines::Neither) return;
  GraphicsContext& canvas = surface.view->graphicsContext();
  canvas.settleRows();
  canvas.setCopyDownRows(0);
  surface.band.lines = AlikeLines::Neither;
  surface.band.streak = 0;
  surface.wholeNext = true;
}

// Before a commit of a whole buffer of the surface's own: its scale and viewport as they were,
// in that same commit.
void Backend::endBand(Surface& surface) {
  Band& band = surface.band;
  if (!band.shown || band.lines != AlikeLines::Neither) return;
  wl_surface_set_buffer_scale(surface.surface.get(), surface.bufferScale);
  // The band is taken only where the buffer is the output's pixels: no fractional viewport.
  wp_viewport_set_destination(surface.viewport.get(), -1, -1);
  band.shown = false;
}

}  // namespace quorvane::wayland
