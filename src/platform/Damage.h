// Which device pixels a redraw can change.
//
// A redraw is a list of device boxes replayed in order onto a surface that holds the picture of
// the last list that painted. damageBetween compares the two lists and names every pixel where
// the new list may give another value than the old one; outside those pixels the surface already
// holds what replaying the new list on the whole surface would give. Nothing here touches cairo's
// drawing: it is plain arithmetic on the edges cairo rasterises, so it can be tested by tables.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "platform/PixelRect.h"

namespace quorvane {

// A fill as cairo receives it: device coordinates cut to just beyond the surface, x0 < x1 and
// y0 < y1, and the colour's red, green, blue and alpha; plus the edges cairo makes of them
// (origin and size each rounded to its 24.8 fixed point), which decide every pixel's coverage.
struct DeviceBox {
  double x0, y0, x1, y1;
  std::array<double, 4> rgba;
  double ex0, ey0, ex1, ey1;
  bool operator==(const DeviceBox&) const = default;
};

// The box of a fill between two device corners (in either order) on a surface of width x height
// pixels; none when it is empty, off the surface, or not a number.
std::optional<DeviceBox> makeDeviceBox(double x0, double y0, double x1, double y1,
                                       const std::array<double, 4>& rgba, int width, int height);

// The pixels of a width x height surface where replaying `after` onto the picture of `before`
// may change a pixel: disjoint rectangles inside the surface, empty when none can change.
std::vector<PixelRect> damageBetween(std::span<const DeviceBox> before,
                                     std::span<const DeviceBox> after, int width, int height);

// The pixels a redraw of `after` over the picture of `before` draws when the surface is stale
// within `stale` (disjoint): `damage` gets what may change, all of the surface once that is half
// of it (cutting every box into pieces then costs more than it spares); `drawn` gets the damage
// and the stale pixels outside it, sorted by rows so that strips side by side join into one span,
// and all of the surface again past half.
void planRedraw(std::span<const DeviceBox> before, std::span<const DeviceBox> after,
                const std::vector<PixelRect>& stale, int width, int height,
                std::vector<PixelRect>& damage, std::vector<PixelRect>& drawn);

// How many leading boxes leave nothing of theirs behind: those before the last box that covers
// every pixel opaquely (0 when no box does).
std::size_t hiddenBoxCount(std::span<const DeviceBox> boxes, int width, int height);

// Which lines of the picture `boxes` paint are all alike, pixel for pixel: every row where each
// box from the last opaque one that covers every pixel on spans the whole height, every column
// where each spans the whole width (rows first when both do), neither without such a background.
enum class AlikeLines { Neither, Rows, Columns };
AlikeLines alikeLines(std::span<const DeviceBox> boxes, int width, int height);

}  // namespace quorvane
