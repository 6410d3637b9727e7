// The rows a redraw writes, for Drawing.cpp and AlikeRows.cpp: damage rectangles of the same
// rows a few pixels apart are rasterised as one span.
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/PixelRect.h"

namespace quorvane::drawing {

// Rectangles that follow each other in the same rows, at most 16 pixels apart, as one: the
// pixels between come out as they stand, and one write per row spares the row's second visit.
void mergeSpans(const std::vector<PixelRect>& rects, std::vector<PixelRect>& spans);

// Copies n pixels in a few 16-byte moves: strips are a handful of pixels wide, where a call of
// memcpy costs more than the pixels.
inline void copyRowPixels(unsigned char* to, const unsigned char* from, std::size_t n) {
  const std::size_t bytes = n * 4;
  if (bytes >= 16) {
    std::size_t at = 0;
    for (; at + 16 < bytes; at += 16) std::memcpy(to + at, from + at, 16);
    std::memcpy(to + bytes - 16, from + bytes - 16, 16);
  } else if (bytes >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + bytes - 8, from + bytes - 8, 8);
  } else if (bytes == 4) {
    std::memcpy(to, from, 4);
  }
}

}  // namespace quorvane::drawing
