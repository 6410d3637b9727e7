// The rows a redraw writes, for Drawing.cpp and AlikeRows.cpp: damage rectangles of the same
// rows a few pixels apart are rasterised as one span.
#pragma once

#include <vector>

#include "platform/PixelRect.h"

namespace quorvane::drawing {

// Rectangles that follow each other in the same rows, at most 16 pixels apart, as one: the
// pixels between come out as they stand, and one write per row spares the row's second visit.
void mergeSpans(const std::vector<PixelRect>& rects, std::vector<PixelRect>& spans);

}  // namespace quorvane::drawing
