/*
 * Keeps one view's pixels in an XImage and sends rectangles of them to a drawable. create() tries
 * a shared memory segment first and falls back to malloc'd memory, and segment_ then decides which
 * put request is used. Pixels come in through copyFrom(), or by drawing on pixels() or
 * cairoSurface(), which all reach the same memory. present() sends a whole plan, passing bands of
 * alike rows through a small tile pixmap. An empty buffer has no image, and its methods then send
 * nothing.
 */
#include "hosts/x11/XImageBuffer.h"

#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hosts/x11/XErrors.h"

namespace quorvane::x11 {
namespace {

constexpr int kHostByteOrder = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? LSBFirst : MSBFirst;

// Maps every page of a fresh segment at once: one call instead of a fault per page when the
// first picture is drawn, which is most of the start-up time at 4K.
void prefault(char* address, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  // A kernel that does not know this advice returns an error, and the loop below does the work
  // instead.
  if (madvise(address, bytes, MADV_POPULATE_WRITE) == 0) return;
#endif
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // One write per page is enough to map it: 3840x2160 at 4 bytes is 33177600 bytes, or 8100 pages
  // of 4096. A fresh segment is zero already, so the stores change no pixel, and volatile keeps
  // the compiler from dropping them.
  for (std::size_t at = 0; at < bytes; at += page) {
    *static_cast<volatile char*>(address + at) = 0;
  }
}

// Cairo also needs a stride that is a multiple of 4 and no shorter than its own for the width,
// since cairoSurface() passes the image's stride on unchanged.
bool cairoLayout(const XImage* image, int depth) {
  return depth == 24 && image->bits_per_pixel == 32 && image->byte_order == kHostByteOrder &&
         image->red_mask == 0xff0000 && image->green_mask == 0xff00 && image->blue_mask == 0xff &&
         image->bytes_per_line % 4 == 0 &&
         image->bytes_per_line >= cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, image->width);
}

}  // namespace

bool supportedVisual(const Visual* visual, int depth, std::string* why) {
  // Visual's class member is named c_class in C++.
  if (visual == nullptr || visual->c_class != TrueColor) {
    *why = "the visual is not TrueColor";
    return false;
  }
  // Depth 32 passes here though cairoLayout() refuses it: such a buffer can be copied into, but is
  // not adoptable.
  if (depth != 24 && depth != 32) {
    *why = "the depth is " + std::to_string(depth) + " bits (24 or 32 are supported)";
    return false;
  }
  if (visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 || visual->blue_mask != 0xff) {
    *why = "the visual's colour channels are not 8-bit red, green, blue";
    return false;
  }
  return true;
}

std::unique_ptr<XImageBuffer> XImageBuffer::create(Display* display, Visual* visual, int depth,
                                                   int width, int height, bool tryShm,
                                                   std::string* error) {
  std::unique_ptr<XImageBuffer> buffer(new XImageBuffer());
  buffer->display_ = display;
  buffer->depth_ = depth;
  buffer->width_ = std::max(width, 0);
  buffer->height_ = std::max(height, 0);
  // Leaves image_ null, which the other methods test for; this is a success, so `error` stays
  // untouched.
  if (buffer->width_ == 0 || buffer->height_ == 0) return buffer;

  // The server reads the segment's bytes as they lie, with no swap by Xlib on the way, so both
  // orders must match.
  if (tryShm && ImageByteOrder(display) == kHostByteOrder) {
    // The image keeps a pointer to this record, so it lives on the heap, where its address stays
    // the same when ownership moves to segment_.
    auto segment = std::make_unique<XShmSegmentInfo>();
    ImagePtr image(XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr,
                                   segment.get(), static_cast<unsigned>(width),
                                   static_cast<unsigned>(height)));
    if (image != nullptr && image->bits_per_pixel == 32) {
      const std::size_t bytes =
          static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(height);
      segment->shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
      if (segment->shmid >= 0) {
        void* address = shmat(segment->shmid, nullptr, 0);
        if (address != reinterpret_cast<void*>(-1)) {
          segment->shmaddr = image->data = static_cast<char*>(address);
          segment->readOnly = False;
          // XShmAttach only queues a request, and a refusal comes back later as an X error.
          // finish() waits for the answer, so the server has attached or refused before the
          // segment is marked for removal.
          ErrorTrap trap(display);
          const Status attached = XShmAttach(display, segment.get());
          const bool failed = trap.finish() != 0 || !attached;
          // Marked for removal now, so it goes away with the last detach, even if we crash.
          shmctl(segment->shmid, IPC_RMID, nullptr);
          if (!failed) {
            prefault(image->data, bytes);
            buffer->adoptable_ = cairoLayout(image.get(), depth);
            buffer->image_ = std::move(image);
            buffer->segment_ = SegmentPtr(segment.release(), {display});
            return buffer;
          }
          // This was the last attachment of a segment already marked for removal, so the memory
          // goes now, and the ordinary path below takes over.
          shmdt(address);
        } else {
          shmctl(segment->shmid, IPC_RMID, nullptr);
        }
      }
    }
  }

  // Ordinary memory; Xlib swaps bytes on the way if the server wants the other order.
  const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  // The size is computed in size_t, as width * height * 4 could overflow an int; 1920x1080 takes
  // 8294400 bytes.
  char* data = static_cast<char*>(std::malloc(bytes));
  if (data == nullptr) {
    *error =
        "out of memory for a " + std::to_string(width) + "x" + std::to_string(height) + " image";
    return nullptr;
  }
  std::memset(data, 0, bytes);
  ImagePtr image(XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0, data,
                              static_cast<unsigned>(width), static_cast<unsigned>(height), 32,
                              width * 4));
  if (image == nullptr) std::free(data);  // else the image frees it
  if (image == nullptr || image->bits_per_pixel != 32) {
    *error = "the display has no 32-bit pixel format for depth " + std::to_string(depth);
    return nullptr;
  }
  // XCreateImage fills in the server's order, but the pixels are written as host words. XPutImage
  // compares this field with the server's order to decide whether to swap.
  image->byte_order = kHostByteOrder;
  buffer->image_ = std::move(image);
  return buffer;
}

XImageBuffer::~XImageBuffer() = default;

// XDestroyImage would pass the data to free(), which must not get an address from shmat. Clearing
// the pointer leaves the memory to detachSegment().
void destroyImage(XImage* image) {
  // XShmCreateImage points obdata at the segment's record.
  if (image->obdata != nullptr) image->data = nullptr;
  XDestroyImage(image);
}

void detachSegment(Display* display, XShmSegmentInfo* segment) {
  XShmDetach(display, segment);
  XSync(display, False);  // the server lets go before the memory does
  shmdt(segment->shmaddr);
  delete segment;
}

PixelBuffer XImageBuffer::pixels() const {
  if (image_ == nullptr) return {};
  return {reinterpret_cast<unsigned char*>(image_->data), width_, height_,
          static_cast<std::size_t>(image_->bytes_per_line)};
}

void XImageBuffer::copyFrom(cairo_surface_t* canvas, PixelRect rect) {
  copyPixels(pixels(), pixelsOf(canvas), rect);
  // The pixels changed without cairo's knowledge, so a surface already made over them must drop
  // what it has cached.
  if (cairo_ != nullptr) cairo_surface_mark_dirty(cairo_.get());
}

// (x, y) is where the buffer's own corner lands, not the rectangle's: with x = 5, a rectangle at
// column 90 goes to column 95.
void XImageBuffer::put(Drawable drawable, GC gc, PixelRect rect, int x, int y) {
  if (image_ == nullptr) return;
  rect = clipRect(rect, width_, height_);
  if (rect.width == 0) return;
  const auto w = static_cast<unsigned>(rect.width);
  const auto h = static_cast<unsigned>(rect.height);
  if (segment_) {
    // The server reads the pixels from the segment itself when it handles the request; the final
    // False asks for no event to tell when that is done.
    XShmPutImage(display_, drawable, gc, image_.get(), rect.x, rect.y, x + rect.x, y + rect.y, w, h,
                 False);
  } else {
    XPutImage(display_, drawable, gc, image_.get(), rect.x, rect.y, x + rect.x, y + rect.y, w, h);
  }
}

void XImageBuffer::present(Drawable drawable, GC gc, GraphicsContext& canvas,
                           const PresentPlan& plan, int x, int y) {
  // Rows still owed hold old pixels, so those within the puts are written before the loop sends
  // them.
  canvas.settleRows(&plan.puts);
  for (const PixelRect& rect : plan.puts) put(drawable, gc, rect, x, y);
  if (plan.tiled.empty() || image_ == nullptr) return;
  if (!tile_ && !noTile_) {
    // A buffer lower than kTileRows gets a tile of its own height.
    tileRows_ = std::min(kTileRows, height_);
    // XCreatePixmap returns an id even when the server will refuse it, so only the trap can tell.
    // A failure sets noTile_, and later calls do not try again.
    ErrorTrap trap(display_);
    tile_ = PixmapPtr(
        Xid(XCreatePixmap(display_, drawable, static_cast<unsigned>(width_),
                          static_cast<unsigned>(tileRows_), static_cast<unsigned>(depth_))),
        {display_});
    XGCValues values{};
    values.fill_style = FillTiled;
    values.tile = tile_.get().id;
    values.graphics_exposures = False;
    tileGc_ = GcPtr(
        XCreateGC(display_, tile_.get().id, GCFillStyle | GCTile | GCGraphicsExposures, &values),
        {display_});
    if (trap.finish() != 0) {
      tileGc_.reset();
      tile_.reset();
      noTile_ = true;
    }
  }
  // Only this fallback reads a band beyond its first tileRows_ rows, so only here must the owed
  // rows of whole bands be written.
  if (noTile_) canvas.settleRows(&plan.tiled);
  for (PixelRect band : plan.tiled) {
    band = clipRect(band, width_, height_);
    if (band.width == 0) continue;
    if (noTile_) {
      put(drawable, gc, band, x, y);
      continue;
    }
    // Tile column c is buffer column c, and tile row 0 the band's first row. The server takes
    // the requests in order, so the next band may reuse the same columns of the tile.
    put(tile_.get().id, gc, {band.x, band.y, band.width, std::min(band.height, tileRows_)}, 0,
        -band.y);
    // Aligns tile row 0 with the band's first row on the drawable. With y = 10, a band at row 300
    // that is 200 high and a tile of 64 rows, the origin is 310 and the tile repeats at 374, 438
    // and 502, the last time cut off at the band's end.
    XSetTSOrigin(display_, tileGc_.get(), x, y + band.y);
    XFillRectangle(display_, drawable, tileGc_.get(), x + band.x, y + band.y,
                   static_cast<unsigned>(band.width), static_cast<unsigned>(band.height));
  }
}

// Made on the first call and kept. The surface borrows the image's memory, so it must not be used
// after the buffer is gone; an empty buffer gives null.
cairo_surface_t* XImageBuffer::cairoSurface() {
  if (cairo_ == nullptr && image_ != nullptr) {
    cairo_.reset(cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(image_->data),
                                                     CAIRO_FORMAT_RGB24, width_, height_,
                                                     image_->bytes_per_line));
  }
  return cairo_.get();
}

}  // namespace quorvane::x11
