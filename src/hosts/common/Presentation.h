// What every host does between a view's damage and the pixels it hands its display server:
// clipping, copying 32-bit pixels between buffers, and choosing the rectangles to send.
// Pure functions over memory, with nothing of any one server's API.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <vector>

#include "platform/Drawing.h"

namespace quorvane {

// 32-bit pixels in memory, `stride` bytes from the start of one row to the next.
struct PixelBuffer {
  unsigned char* data = nullptr;
  int width = 0;
  int height = 0;
  std::size_t stride = 0;
};

// The pixels of an RGB24 or ARGB32 image surface (flushed first); empty for any other.
PixelBuffer pixelsOf(cairo_surface_t* surface);

// The byte offset of pixel (x, y): wider than int, since 32767 rows of 32767 pixels are 4 GiB.
std::size_t pixelOffset(std::size_t stride, int x, int y);

// Copies the rectangle (clipped to both buffers) pixel for pixel, with the padding byte that
// cairo's RGB24 leaves undefined set opaque, as a 32-bit visual or an ARGB buffer takes it.
void copyPixels(const PixelBuffer& to, const PixelBuffer& from, PixelRect rect);
// The same for every rectangle, row by row across all of them (forEachRowAcross), which spares
// the cache and the page tables a visit of each row for each rectangle that crosses it.
void copyPixels(const PixelBuffer& to, const PixelBuffer& from, std::vector<PixelRect> rects);

// Sets the padding byte of every pixel in the rectangle (clipped to the buffer) opaque.
void makeOpaque(const PixelBuffer& buffer, PixelRect rect);

// The rectangles to send for `rects`, fewer where that is cheaper for the server: empty ones
// and ones inside another are dropped, rectangles of the same rows less than 16 pixels apart
// become one, and so do rectangles of the same columns with at most 4096 pixels between them.
// The pixels between are sent again as they stand, which is right because the host's buffer
// always holds the whole current picture.
std::vector<PixelRect> presentRects(std::vector<PixelRect> rects);

// The rows of a band of alike rows a server is given once, for it to repeat down the band: a
// tiled fill copies blocks of this many rows at a time, where one row at a time is no cheaper
// than putting every row.
inline constexpr int kTileRows = 64;
// Bands this high and more are worth a tiled fill: the first kTileRows rows go up, then the fill
// costs about half a put per row (Xvfb at 4K), so from about twice kTileRows it costs less than
// putting the band.
inline constexpr int kMinTiledRows = 2 * kTileRows;

// What a frame sends: rectangles put as they stand, and bands whose rows are all alike, for
// each of which its first rows (at most kTileRows) go up once and a tiled fill repeats them.
// The two cover every pixel of the frame's rectangles and never the same pixel twice.
struct PresentPlan {
  std::vector<PixelRect> puts;
  std::vector<PixelRect> tiled;
};

// The plan for `rects` (as presentRects merges them) given bands whose rows are alike in the
// buffer sent from (the view's alikeBands()); `drawnOver` is a rectangle drawn over the buffer
// since (the frame-rate overlay), where the rows are alike no more.
PresentPlan planPresent(std::vector<PixelRect> rects, const std::vector<PixelRect>& alikeBands,
                        PixelRect drawnOver = {});

}  // namespace quorvane
