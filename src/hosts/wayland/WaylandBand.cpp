// The band of a surface whose whole picture has alike rows (or columns): one line of the view's
// canvas stretched over the surface by a subsurface's viewport, so that a frame writes and the
// compositor reads only the changed span of that line, where the plain path has every changed
// pixel of every row written and read.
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

// The band's buffer is that one line. Three copies of it with the viewport's source on the middle
// one (so that a filter blending neighbours at the stretch's edges would blend alike lines) cost
// sway 20 % of a core against 3 % at 4K, 7 bars: pixman takes its general path for a cropped,
// stretched source. Stretched whole, the line shows exactly on sway, weston and Mutter.

// The canvas's lines that `damage` changes, as spans of the band's buffer.
std::vector<PixelRect> bandSpans(const std::vector<PixelRect>& damage, AlikeLines lines) {
  std::vector<PixelRect> spans;
  spans.reserve(damage.size());
  for (const PixelRect& r : damage) {
    spans.push_back(lines == AlikeLines::Rows ? PixelRect{r.x, 0, r.width, 1}
                                              : PixelRect{0, r.y, 1, r.height});
  }
  return presentRects(std::move(spans));
}

// Copies the canvas's first row (or column) within `spans` into the band's buffer.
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
  if (!subcompositor_ || !viewporter_ || compositorVersion_ < 4 || plasmaShell_ || options_.fps ||
      !surface.view || surface.bufferScale != surface.scale) {
    return false;
  }
  for (const auto& output : outputs_) {
    if (output->globalName != surface.outputName) continue;
    return output->modeWidth == surface.pixelWidth && output->modeHeight == surface.pixelHeight;
  }
  return false;  // a window, on no output of its own
}

// Whether the surface's last redraws had alike lines long enough for the band to be worth it,
// and nothing holds it to the parent's path (a new size, whose first commit sends every pixel).
bool Backend::bandDue(const Surface& surface) const {
  return surface.band.streak >= kBandStreak && !surface.wholeNext && bandAllowed(surface);
}

// After a redraw on the parent's path: counts the redraws in a row that changed a picture whose
// lines are all alike.
void Backend::countAlikeLines(Surface& surface) {
  Band& band = surface.band;
  if (surface.view->graphicsContext().damage().empty()) return;
  const AlikeLines lines = surface.view->graphicsContext().alikeLines();
  band.streak = lines != AlikeLines::Neither && lines == band.seen ? band.streak + 1 : 1;
  band.seen = lines;
  if (lines == AlikeLines::Neither) band.streak = 0;
}

// The view moves to memory of its own (the parent's buffers are shown no more, and lack every
// frame from now on), and the band's surface is made on first use.
bool Backend::enterBand(Surface& surface) {
  Band& band = surface.band;
  if (!detachView(surface)) return false;
  surface.buffers.lackAll();
  if (!band.surface) {
    band.surface.reset(wl_compositor_create_surface(compositor_.get()));
    band.subsurface.reset(wl_subcompositor_get_subsurface(subcompositor_.get(), band.surface.get(),
                                                          surface.surface.get()));
    band.viewport.reset(wp_viewporter_get_viewport(viewporter_.get(), band.surface.get()));
    // Input goes through to the parent, whose pointer and keys the saver follows.
    const Proxy<wl_region> none(wl_compositor_create_region(compositor_.get()));
    wl_surface_set_input_region(band.surface.get(), none.get());
  }
  const bool rows = band.seen == AlikeLines::Rows;
  band.buffers.reset(rows ? surface.pixelWidth : 1, rows ? 1 : surface.pixelHeight);
  wp_viewport_set_destination(band.viewport.get(), surface.width, surface.height);
  band.lines = band.seen;
  // Only the first row of each band of alike rows is drawn; the band shows no other.
  surface.view->graphicsContext().setCopyDownRows(rows ? 1 : 0);
  return true;
}

// A frame of a surface its band shows: false when the picture's lines are no longer alike, the
// band is left, and the parent's path is to present the frame already drawn.
bool Backend::drawBand(Surface& surface, bool animate) {
  Band& band = surface.band;
  const std::optional<std::size_t> pick = band.buffers.pick();
  if (!pick) return true;  // the compositor holds every buffer: the frame waits
  std::size_t slot = *pick;
  if (slot == band.buffers.size()) {
    const bool rows = band.lines == AlikeLines::Rows;
    const std::optional<std::size_t> added = addBuffer(band.buffers, rows ? surface.pixelWidth : 1,
                                                       rows ? 1 : surface.pixelHeight, false);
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
  const std::vector<PixelRect> spans = bandSpans(canvas.damage(), band.lines);
  if (spans.empty() && band.mapped) return true;  // nothing changed
  copyLine(buffer.cairoSurface(), canvas.surface(), band.buffers.stale(slot));
  band.buffers.copied(slot);
  copyLine(buffer.cairoSurface(), canvas.surface(), spans);
  band.buffers.shown(slot, spans);

  wl_surface* target = band.surface.get();
  wl_surface_attach(target, buffer.buffer(), 0, 0);
  const PixelBuffer whole = pixelsOf(buffer.cairoSurface());
  for (const PixelRect& r :
       band.mapped ? spans : std::vector<PixelRect>{{0, 0, whole.width, whole.height}}) {
    wl_surface_damage_buffer(target, r.x, r.y, r.width, r.height);
  }
  band.mapped = true;
  requestFrame(surface, target);
  wl_surface_commit(target);
  // Synchronized: the band's state is shown with this commit of the parent's, whole.
  wl_surface_commit(surface.surface.get());
  return true;
}

// Back to the parent's path: every row written, and the next frame sends the whole picture, in
// the commit that takes the band away (unmapBand).
void Backend::leaveBand(Surface& surface) {
  if (surface.band.lines == AlikeLines::Neither) return;
  GraphicsContext& canvas = surface.view->graphicsContext();
  canvas.settleRows();
  canvas.setCopyDownRows(0);
  surface.band.lines = AlikeLines::Neither;
  surface.band.streak = 0;
  surface.wholeNext = true;
}

// Before a commit of the parent's own picture: the band, if shown, goes in the same commit.
void Backend::unmapBand(Surface& surface) {
  Band& band = surface.band;
  if (!band.mapped || band.lines != AlikeLines::Neither) return;
  wl_surface_attach(band.surface.get(), nullptr, 0, 0);
  wl_surface_commit(band.surface.get());
  band.mapped = false;
}

}  // namespace quorvane::wayland
