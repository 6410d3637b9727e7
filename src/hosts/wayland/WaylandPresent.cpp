// Presenting a surface's view: drawing straight into a shared-memory buffer the compositor does
// not hold (its BufferChain keeps what each buffer lacks), sending only the damage, and holding the
// next frame until the compositor has shown the last.
#include <wayland-client.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "hosts/common/ExitStatus.h"
#include "hosts/common/FpsOverlay.h"
#include "hosts/common/Options.h"
#include "hosts/common/Presentation.h"
#include "hosts/wayland/DamageRegions.h"
#include "hosts/wayland/WaylandBackend.h"
#include "platform/Log.h"

namespace quorvane::wayland {
namespace {

void frameDone(void* data, wl_callback*, std::uint32_t) {
  auto* surface = static_cast<Surface*>(data);
  surface->backend->presented(*surface);
}
const wl_callback_listener kFrameListener = {frameDone};

}  // namespace

// Before the buffers go, a view drawing into one of them gets memory of its own, with its
// picture. False, and the buffers must stay, when there is no memory for that.
bool Backend::detachView(Surface& surface) {
  const std::optional<std::size_t> current = surface.buffers.current();
  if (!surface.view || !current) return true;
  GraphicsContext& canvas = surface.view->graphicsContext();
  if (!moveToOwnMemory(canvas, surface.buffers[*current].cairoSurface())) {
    log::fault("out of memory for a %dx%d canvas", canvas.pixelWidth(), canvas.pixelHeight());
    driver_.fail(kExitUsage);
    return false;
  }
  surface.buffers.setCurrent(std::nullopt);
  return true;
}

// A frame of the surface: a buffer the compositor does not hold, the view's changes drawn, and
// those changes (with the frame-rate overlay) sent with a frame callback.
void Backend::draw(Surface& surface, bool animate) {
  if (!surface.view || !surface.configured || surface.frame) return;
  if (fadesIn(surface, animate)) return;  // a frame of the idle saver's fade-in
  if (surface.band.lines == AlikeLines::Neither && bandDue(surface) && !enterBand(surface)) return;
  if (surface.band.lines != AlikeLines::Neither) {
    if (drawBand(surface, animate)) return;
    animate = false;  // drawn already, its rows no longer alike: the full buffers show it
  }
  const std::optional<std::size_t> slot = takeBuffer(surface);
  if (!slot) return;
  ShmBuffer& buffer = surface.buffers[*slot];
  GraphicsContext& canvas = surface.view->graphicsContext();
  const bool adopted = canvas.surface() == buffer.cairoSurface();

  if (animate) surface.view->animateOneFrame();
  if (surface.view->displayIfNeeded()) {
    surface.drawn = true;
    countAlikeLines(surface);
  }
  canvas.catchUp();  // what the redraw did not draw of the buffer's stale pixels
  std::vector<PixelRect> damage;
  if (surface.wholeNext) {
    damage.push_back({0, 0, surface.pixelWidth, surface.pixelHeight});
  } else if (surface.drawn) {
    damage = canvas.damage();
  }
  const bool overlay = options_.fps && (driver_.fpsChanged() || !damage.empty());
  if (damage.empty() && !overlay) return;  // nothing changed: the buffer stays, with the picture
  surface.wholeNext = false;
  if (!adopted) buffer.copyFrom(canvas.surface(), damage);
  // The merged rectangles are also what other buffers lack: the pixels between two strips are
  // the same in every buffer, and copying across them costs less than a row segment more.
  damage = presentRects(std::move(damage));
  surface.buffers.shown(*slot, damage);
  if (overlay) drawOverlay(surface, *slot, damage);
  commitFrame(surface, buffer, damage);
}

// The buffer this frame goes into, made when none is free, with what it lacks of the picture
// brought up to it (or left for the view to bring, where it draws straight into it); none when
// the compositor holds every buffer, and the frame is skipped.
std::optional<std::size_t> Backend::takeBuffer(Surface& surface) {
  BufferChain& buffers = surface.buffers;
  const std::optional<std::size_t> pick = buffers.pick();
  if (!pick) return std::nullopt;
  std::size_t slot = *pick;
  GraphicsContext& canvas = surface.view->graphicsContext();
  const bool fresh = slot == buffers.size();
  if (fresh) {
    const std::optional<std::size_t> added =
        addBuffer(buffers, surface.pixelWidth, surface.pixelHeight, !surface.drawn);
    if (!added) return std::nullopt;
    slot = *added;
  }
  ShmBuffer& buffer = buffers[slot];
  if (buffers.current() != slot) {
    // The view draws straight into the buffer, and brings what it lacks up to the picture in
    // the same pass as this frame's changes. The frame-rate overlay is drawn over a copy: it
    // must never reach the view's canvas, which then brings the buffer up to date itself.
    if (canvas.surface() == buffer.cairoSurface() ||
        (!options_.fps && canvas.adoptStaleSurface(buffer.cairoSurface(), buffers.stale(slot)))) {
      buffers.setCurrent(slot);
    } else {
      buffer.catchUp(canvas, buffers.stale(slot));
    }
    buffers.copied(slot);
  }
  if (fresh) {
    const bool adopted = canvas.surface() == buffer.cairoSurface();
    driver_.frameLog().image(surface.pixelWidth, surface.pixelHeight,
                             adopted ? "adopted" : "copied");
  }
  return slot;
}

// A new buffer at the end of the chain, given back to it by the compositor's release; none, and
// the run (or the resident mode's showing) fails, when it cannot be made.
std::optional<std::size_t> Backend::addBuffer(BufferChain& buffers, int width, int height,
                                              bool holdsPicture) {
  std::string error;
  BufferChain* chain = &buffers;
  const std::size_t slot = buffers.size();
  auto buffer = ShmBuffer::create(
      shm_.get(), width, height, [chain, slot] { chain->released(slot); }, &error);
  if (!buffer) {
    log::fault("%s", error.c_str());
    // In the resident mode this ends the showing only; the next one tries again.
    driver_.fail(driver_.resident() ? kExitUsage : kExitFailure);
    return std::nullopt;
  }
  return buffers.add(std::move(buffer), holdsPicture);
}

// A frame callback on `target` that holds the surface's next frame until this one is shown.
void Backend::requestFrame(Surface& surface, wl_surface* target) {
  surface.frame.reset(wl_surface_frame(target));
  wl_callback_add_listener(surface.frame.get(), &kFrameListener, &surface);
}

// With --fps: the canvas under this buffer's last overlay, then the overlay as it is now, both
// added to the frame's damage.
void Backend::drawOverlay(Surface& surface, std::size_t slot, std::vector<PixelRect>& damage) {
  ShmBuffer& buffer = surface.buffers[slot];
  PixelRect& last = surface.buffers.overlay(slot);
  buffer.copyFrom(surface.view->graphicsContext().surface(), {last});
  damage.push_back(last);
  last = drawFpsOverlay(buffer.cairoSurface(), driver_.fpsMeter().fps(), driver_.fpsMeter().load(),
                        surface.scale);
  damage.push_back(last);
}

// The buffer attached and its damage sent in the space the compositor reads it in, with a frame
// callback that holds the next frame until this one is shown.
void Backend::commitFrame(Surface& surface, ShmBuffer& buffer,
                          const std::vector<PixelRect>& damage) {
  wl_surface* target = surface.surface.get();
  wl_surface_attach(target, buffer.buffer(), 0, 0);
  DamageTarget shown;
  shown.bufferWidth = surface.pixelWidth;
  shown.bufferHeight = surface.pixelHeight;
  shown.surfaceWidth = surface.width;
  shown.surfaceHeight = surface.height;
  // A fractional scale goes through the viewport (resize in WaylandSurfaces.cpp).
  shown.viewport =
      surface.viewport && surface.bufferScale == 1 && surface.scale != std::floor(surface.scale);
  shown.damageBuffer = compositorVersion_ >= WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION;
  shown.damageAtOutputScale = plasmaShell_;
  shown.outputScale = outputScale(surface);
  shown.compositorScale120 = static_cast<int>(surface.preferred120);
  for (const DamageRequest& request : damageRequests(presentRects(damage), shown)) {
    const PixelRect& r = request.rect;
    if (request.space == DamageRequest::Space::Buffer) {
      wl_surface_damage_buffer(target, r.x, r.y, r.width, r.height);
    } else {
      wl_surface_damage(target, r.x, r.y, r.width, r.height);
    }
  }
  requestFrame(surface, target);
  endBand(surface);
  wl_surface_commit(target);
}

}  // namespace quorvane::wayland
