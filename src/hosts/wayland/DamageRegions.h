// The damage requests that tell a compositor which pixels of a new buffer changed, for buffers
// shown one to one, by a buffer scale or through a viewport. Pure: the host sends what this says.
#pragma once

#include <vector>

#include "platform/PixelRect.h"

namespace quorvane::wayland {

// How the attached buffer is shown.
struct DamageTarget {
  int bufferWidth = 0;  // the buffer, in pixels
  int bufferHeight = 0;
  int surfaceWidth = 0;  // the surface, in surface coordinates (a viewport's destination)
  int surfaceHeight = 0;
  bool viewport = false;  // the buffer is scaled to the surface by a viewport
  // wl_compositor version 4 or later: wl_surface.damage_buffer exists.
  bool damageBuffer = true;
  // The compositor turns a viewported surface's damage back into buffer pixels by its
  // output's integer scale, not by the viewport's ratio (KWin 5.27's QPainter renderer), so
  // it copies the wrong part of the buffer; each change then also goes scaled by that.
  bool damageAtOutputScale = false;
  int outputScale = 1;  // that output's wl_output.scale
  // The compositor's own scale for the surface in 120ths (its preferred fractional scale), or 0
  // when it tells none. The same compositor rounds its repaint of two bands of damage that meet
  // between pixels at this scale into a row that neither paints; with damageAtOutputScale every
  // edge goes out to a whole pixel.
  int compositorScale120 = 0;
};

struct DamageRequest {
  enum class Space { Buffer, Surface };  // wl_surface.damage_buffer or wl_surface.damage
  Space space = Space::Buffer;
  PixelRect rect;
  bool operator==(const DamageRequest&) const = default;
};

// The requests for these changed rectangles of the buffer (in buffer pixels, inside it).
std::vector<DamageRequest> damageRequests(const std::vector<PixelRect>& bufferRects,
                                          const DamageTarget& target);

}  // namespace quorvane::wayland
