// The rows a replay onto a region rasterises: the region in spans of the same rows, cut into
// bands where a box edge crosses them; a band an opaque box covers wholly is alike, row for row,
// so cairo draws its first row and the others are copied from it.
#pragma once

#include <cairo.h>

#include <vector>

#include "platform/Damage.h"
#include "platform/OwedRows.h"
#include "platform/PixelRect.h"

namespace quorvane {

class AlikeRowPlan {
 public:
  // Plans the replay of `boxes` within `rects` (disjoint, inside the surface); the bands of
  // alike rows, each at least two rows high, go to `alike`.
  void plan(const std::vector<DeviceBox>& boxes, const std::vector<PixelRect>& rects,
            std::vector<PixelRect>& alike);
  // The spans of the last plan: its rectangles with those of the same rows a few pixels apart
  // joined.
  const std::vector<PixelRect>& spans() const { return spans_; }
  // What cairo is to rasterise: every band, or the first row of an alike one.
  const std::vector<PixelRect>& rasterRects() const { return rasterRects_; }
  // Copies the rows of the alike bands down from their first rows on `target`; with `owed`
  // (the context's own surface) those past its copyDownRows are owed instead.
  void copyRows(cairo_surface_t* target, OwedRows* owed);

 private:
  // Scratch kept to spare allocations.
  std::vector<int> bands_;
  std::vector<PixelRect> spans_;
  std::vector<PixelRect> rasterRects_;
  std::vector<PixelRect> rowCopies_;
};

}  // namespace quorvane
