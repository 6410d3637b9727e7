// The picture as the server takes it: an XImage of 32-bit pixels the size of one view,
// in shared memory (MIT-SHM) when the display is local, in ordinary memory otherwise. Where
// its pixels are cairo's RGB24 words as they stand, the view draws straight into it; otherwise
// the host copies the damaged parts of the view's canvas into it. The host may draw the
// frame-rate overlay over it, and puts rectangles of it to the window. Bands of rows that are all
// alike go up a few rows at a time, into a pixmap of the buffer's width, and reach the window as
// one tiled fill each: the server then copies blocks of rows, not a row of the put at a time.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <cairo.h>

#include <memory>
#include <string>

#include "hosts/common/Presentation.h"
#include "hosts/x11/XHandles.h"

namespace quorvane::x11 {

// Whether pixels of this visual are cairo's RGB24 words (0x00RRGGBB): TrueColor, depth 24 or
// 32, 8 bits per channel. Otherwise `why` says what is wrong.
bool supportedVisual(const Visual* visual, int depth, std::string* why);

// XDestroyImage is a macro; a shared-memory image's pixels belong to its segment.
void destroyImage(XImage* image);
using ImagePtr = Handle<XImage, destroyImage>;
// Detaches the server, then this process, from the segment, and frees its record.
void detachSegment(Display* display, XShmSegmentInfo* segment);
using SegmentPtr = OwnedHandle<XShmSegmentInfo, Display, detachSegment>;

class XImageBuffer {
 public:
  // Null with `error` set when no image can be made. A size of 0 gives an empty buffer.
  static std::unique_ptr<XImageBuffer> create(Display* display, Visual* visual, int depth,
                                              int width, int height, bool tryShm,
                                              std::string* error);
  ~XImageBuffer();
  XImageBuffer(const XImageBuffer&) = delete;
  XImageBuffer& operator=(const XImageBuffer&) = delete;

  bool usesShm() const { return segment_ != nullptr; }
  // Whether a view may draw straight into cairoSurface() and have its pixels put as they are:
  // shared memory (plain XPutImage would copy them anyway), 32 bits a pixel in the host's byte
  // order, red, green and blue where cairo's RGB24 keeps them, and depth 24, so that the
  // padding byte cairo leaves undefined is not taken as alpha.
  bool adoptable() const { return adoptable_; }

  // The image's pixels, for copying into and drawing over; empty when the size is 0.
  PixelBuffer pixels() const;
  // Copies the rectangle of the canvas (an image surface) in, as copyPixels does.
  void copyFrom(cairo_surface_t* canvas, PixelRect rect);
  // Puts the rectangle (clipped to the buffer) at (x + rect.x, y + rect.y) of the drawable.
  void put(Drawable drawable, GC gc, PixelRect rect, int x, int y);
  // Sends the plan's rectangles of the buffer to the drawable at (x, y): its puts as put() does,
  // each band of alike rows by its first rows (at most kTileRows) put to the tile pixmap and one
  // tiled fill whose tile origin lines every row up. The drawable's depth is the buffer's; the
  // pixmap is made on first use, and when it cannot be the bands are put too. `canvas` is the
  // view drawing into the buffer: the rows it still owes are written first where a put reads them.
  void present(Drawable drawable, GC gc, GraphicsContext& canvas, const PresentPlan& plan, int x,
               int y);
  // A cairo surface over the buffer's pixels, for drawing over them.
  cairo_surface_t* cairoSurface();

 private:
  XImageBuffer() = default;

  // Freed in reverse: the overlay's surface, the tile, the server's hold on the shared memory,
  // and then the image over that memory.
  Display* display_ = nullptr;
  ImagePtr image_;
  SegmentPtr segment_;  // set when the image is in shared memory
  int depth_ = 0;
  // The tile the bands of alike rows are filled from, and the GC that fills with it.
  PixmapPtr tile_;
  GcPtr tileGc_;
  int tileRows_ = 0;
  bool noTile_ = false;  // the server would not make the pixmap
  bool adoptable_ = false;
  int width_ = 0;
  int height_ = 0;
  Handle<cairo_surface_t, cairo_surface_destroy> cairo_;
};

}  // namespace quorvane::x11
